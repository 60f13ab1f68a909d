/*
 * Gives the action kinds their shared trigger and lengthy-work behaviour. Starting lengthy work
 * maps a notifying ID to the performance ID under lengthyMutex_; when the work ends, the entry is
 * erased and a notification named after the performance ID is posted, the same name that
 * CreateTriggers puts into the continuation's trigger. Worker threads sit in a separate list under
 * workersMutex_ and keep using the Base until they return, so they must be joined before it goes.
 */
#include "actions/action/action.h"

#include <utility>

#include "specification/enumerations.h"
#include "specification/inmemory/records.h"

namespace actions::action {

namespace {

const base::Error errUnsupported = base::New("unsupported lengthy triggers");

// Shared by every kind; advanced on the run-loop thread.
std::atomic<int64_t> lengthyCounter{0};

}  // namespace

Base::Base(broadcast::BroadcastController& broadcast, base::Logger logger)
    : Broadcast(broadcast), Logger(std::move(logger)) {}

// Joining in the destructor body, before the members are destroyed, matters because running
// workers still use Logger, Broadcast and the lengthy map through this.
Base::~Base() { JoinLengthyActions(); }

std::unique_ptr<Base> NewBase(broadcast::BroadcastController& broadcast, base::Logger logger) {
  return std::make_unique<Base>(broadcast, std::move(logger));
}

base::Result<TriggerList> Base::CreateTriggers(const base::Context& ctx, PerformanceContext& performance,
                                               const ActionPtr&) {
  if (!lengthyPostAs_) return std::unexpected(base::New("not implemented"));
  std::string actionID = QK_TRY(performance.ActionID(ctx));
  auto notification = std::make_shared<specification::inmemory::Trigger>();
  notification->PrivateType = specification::TriggerType::kNotification;
  notification->PrivateScope = specification::Scope::kEngine;
  // Must match the name that DidFinishLengthyActionWithNotifyingID posts, or the continuation
  // would miss the end of the work; performance ID "P" gives "kivo.tarnwick.action.P".
  notification->PrivateNotification = specification::Notification(std::string(kLengthyNotificationPrefix) + actionID);
  auto startUp = std::make_shared<specification::inmemory::Trigger>();
  startUp->PrivateType = specification::TriggerType::kStartUp;
  return TriggerList{notification, startUp};
}

base::Error Base::Perform(const base::Context&, PerformanceContext&, const ActionPtr& action) {
  if (action == nullptr) return base::New("unexpected type");
  return {};
}

base::Result<bool> Base::RequiresTrigger(const base::Context&, const ActionPtr&) { return requiresTrigger_; }

base::Error Base::DidStartLengthyActionWithNotifyingID(const base::Context& ctx, PerformanceContext& performance,
                                                       const std::string& notifyingID) {
  if (!lengthyPostAs_) return errUnsupported;
  std::lock_guard lock(lengthyMutex_);
  if (!lengthyActions_) lengthyActions_.emplace();
  auto actionID = performance.ActionID(ctx);
  if (!actionID) return actionID.error();
  if (lengthyActions_->contains(notifyingID)) return base::Errorf("duplicate lengthy action ID: %q", notifyingID);
  lengthyActions_->emplace(notifyingID, *actionID);
  Logger.Debug(ctx, "starting lengthy action", "lengthy id", notifyingID, "action id", *actionID);
  return {};
}

base::Error Base::DidFinishLengthyActionWithNotifyingID(const base::Context& ctx, const std::string& notifyingID) {
  if (!lengthyPostAs_) return errUnsupported;
  std::lock_guard lock(lengthyMutex_);
  // An absent map and an empty one mean the same here: the start creates the map before it asks
  // for the performance ID, so a failure there can leave it empty.
  if (!lengthyActions_ || lengthyActions_->empty()) {
    Logger.Debug(ctx, "skipping unknown lengthy id, nothing pending", "lengthy id", notifyingID);
    return {};
  }
  auto found = lengthyActions_->find(notifyingID);
  if (found == lengthyActions_->end()) {
    Logger.Debug(ctx, "unknown lengthy action id", "lengthy id", notifyingID);
    return {};
  }
  // Copied out because erase destroys the entry. Erasing before the post means that a second
  // finish of the same ID announces nothing.
  std::string actionID = found->second;
  lengthyActions_->erase(found);
  if (lengthyActions_->empty()) lengthyActions_.reset();
  // Only queued here: delivered on the run loop at the end of a cycle.
  Broadcast.Post(ctx, *lengthyPostAs_, std::string(kLengthyNotificationPrefix) + actionID, {},
                 {broadcast::kPostOptionDelayed});
  Logger.Debug(ctx, "finished lengthy action", "lengthy id", notifyingID, "action id", actionID);
  return {};
}

base::Error Base::PerformLengthyAction(const base::Context& ctx, PerformanceContext& performance,
                                       std::function<base::Error()> work) {
  std::string notifyingID = "lengthy/" + std::to_string(++lengthyCounter);
  // Recorded before the thread exists, so that even work that ends at once finds its entry; on an
  // error no thread is started.
  if (base::Error err = DidStartLengthyActionWithNotifyingID(ctx, performance, notifyingID)) return err;
  base::Logger log = Logger.With("action", notifyingID);

  std::lock_guard lock(workersMutex_);
  workers_.remove_if([](const worker& w) { return w.done->load(); });  // joins the finished ones
  auto done = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back(worker{std::jthread([this, ctx, log, notifyingID, work = std::move(work), done] {
                              log.Debug(ctx, "starting lengthy action");
                              // A failure is only logged and the finish below still runs, since
                              // the continuation waits for the end of the work, not for its
                              // success.
                              if (base::Error err = work()) log.Error(ctx, "lengthy action", "error", err);
                              if (base::Error err = DidFinishLengthyActionWithNotifyingID(ctx, notifyingID)) {
                                log.Error(ctx, "finish lengthy action", "error", err);
                              }
                              log.Debug(ctx, "finished lengthy action");
                              // Set as the last step, so a later call that prunes the list waits
                              // only for the thread to return.
                              done->store(true);
                            }),
                            done});
  return {};
}

void Base::JoinLengthyActions() {
  std::list<worker> running;
  {
    // The list is swapped out under the lock and joined outside it, so a long wait does not block
    // others that need workersMutex_. The lambda takes no stop token, so the stop request of
    // jthread does not cut the work short.
    std::lock_guard lock(workersMutex_);
    running.swap(workers_);
  }
  running.clear();  // joins
}

base::Result<Identifiers> PerformanceIdentifiers(const base::Context& ctx, PerformanceContext& performance) {
  specification::UniqueID continuation = QK_TRY(performance.ContinuationEventID(ctx));
  // A non-empty ID means that this run has already split its list, so the chain's IDs are reported
  // instead of the run's own.
  if (!continuation.value.empty()) {
    std::string actionID = QK_TRY(performance.ContinuationActionID(ctx));
    return Identifiers{continuation, actionID, true};
  }
  specification::UniqueID eventID = QK_TRY(performance.EventID(ctx));
  std::string actionID = QK_TRY(performance.ActionID(ctx));
  return Identifiers{eventID, actionID, false};
}

}  // namespace actions::action
