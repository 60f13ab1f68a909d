#include "actions/shutdown/shutdown.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/external/external.h"
#include "specification/inmemory/records.h"

namespace actions::shutdown {

namespace detail {

// Queues the command for the action type and posts kDelayed, deferred, as
// from; any thread.
template <class Queue>
base::Error enqueue(Queue& q, broadcast::BroadcastController& bc, broadcast::Broadcaster from,
                    const base::Context& ctx, specification::ActionType type) {
  std::string option;
  if (type == specification::ActionType::kRestart) {
    option = "-r";
  } else if (type == specification::ActionType::kShutDown) {
    option = "-h";
  } else {
    return specification::ErrUnexpectedKind;
  }
  auto external = std::make_shared<specification::inmemory::External>();
  external->PrivateType = specification::ExternalType::kExternal;
  external->PrivateExecutable = platform::external::System().Shutdown;
  external->PrivateUser = "root";
  external->PrivateArguments = std::vector<std::string>{option, "now"};
  {
    std::lock_guard lock(q.mu);
    q.pending.push_back(std::move(external));
  }
  bc.Post(ctx, from, kDelayed, {}, {broadcast::kPostOptionDelayed});
  return {};
}

}  // namespace detail

Action::Action(broadcast::BroadcastController& broadcast, assistants::WithLogOut& logOut,
               executables::WithCreateProcess& executables, broadcast::Broadcaster lengthy, base::Logger logger)
    : action::Base(broadcast, std::move(logger)),
      ScopedObserver(broadcast),
      logOut_(logOut),
      executables_(executables) {
  AlwaysRequiresTrigger(true);
  LengthyTriggersAs(lengthy);
  Broadcast.AddObserver(this, broadcast::Identity(*this), {std::string(kDelayed)});
}

std::unique_ptr<Action> New(broadcast::BroadcastController& broadcast, assistants::WithLogOut& logOut,
                            executables::WithCreateProcess& executables, broadcast::Broadcaster lengthy,
                            base::Logger logger) {
  return std::make_unique<Action>(broadcast, logOut, executables, lengthy, std::move(logger));
}

base::Error Action::Perform(const base::Context&, action::PerformanceContext& performance,
                            const action::ActionPtr& action) {
  if (action == nullptr) return specification::ErrUnexpectedKind;
  QK_GET(type, action->Type());
  if (type != specification::ActionType::kRestart && type != specification::ActionType::kShutDown) {
    return specification::ErrUnexpectedKind;
  }
  specification::ActionType t = *type;
  broadcast::Broadcaster from = broadcast::Identity(*this);
  // The work outlives the performance: its context must not end with it.
  return PerformLengthyAction(base::Background(), performance,
                              [&logOut = logOut_, &bc = Broadcast, q = queue_, from, t]() -> base::Error {
                                // Logged-out sessions or not, the machine goes down.
                                base::Error loggedOut = logOut.LogOut(base::Background());
                                base::Error queued = detail::enqueue(*q, bc, from, base::Background(), t);
                                return base::Join({loggedOut, queued});
                              });
}

base::Error Action::enqueueDelayedExecutable(const base::Context& ctx, specification::ActionType type) {
  return detail::enqueue(*queue_, Broadcast, broadcast::Identity(*this), ctx, type);
}

base::Error Action::BroadcasterDidNotify(const base::Context&, broadcast::BroadcastController&,
                                         broadcast::Broadcaster, std::string_view name, const broadcast::Info&) {
  if (name != kDelayed) return broadcast::ErrUnexpectedNotification;
  std::shared_ptr<specification::External> next;
  {
    std::lock_guard lock(queue_->mu);
    if (queue_->pending.empty()) return base::New("expect pending executable");
    next = std::move(queue_->pending.front());
    queue_->pending.pop_front();
  }
  // The signature is not kept: the continuation waits on the lengthy
  // action's own notification, not on the command's exit.
  auto started = executables_.CreateProcess(base::Background(), next);
  return started ? base::Error() : started.error();
}

}  // namespace actions::shutdown
