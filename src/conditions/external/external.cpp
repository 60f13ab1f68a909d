/*
 * Ties process exits to evaluations. CanPerform starts a process and files its signature with a
 * fresh ID in pending_; BroadcasterDidNotify looks the signature up when the process ends, removes
 * the entry and posts the exit's success for that ID. Nothing arrives until the create hook has
 * registered the observer, which New sees to.
 */
#include "conditions/external/external.h"

#include <utility>

namespace conditions::external {

Condition::Condition(broadcast::BroadcastController& broadcast, executables::WithCreateProcess& executables,
                     base::Logger logger)
    : condition::Base(broadcast, std::move(logger)), ScopedObserver(broadcast), executables_(executables) {
  // The cast to const void* gives the address of the whole object, which the base reference need
  // not have; the exits are posted under that address.
  broadcast::Broadcaster service = dynamic_cast<const void*>(&executables_);
  DidCreate = [this, service](const base::Context&) {
    Broadcast.AddObserver(this, service, {std::string(executables::kDidExit)});
    return base::Error();
  };
  DidRelease = [this, service](const base::Context&) {
    Broadcast.RemoveObserver(this, service, {std::string(executables::kDidExit)});
    return base::Error();
  };
}

base::Result<std::unique_ptr<Condition>> New(broadcast::BroadcastController& broadcast,
                                             executables::WithCreateProcess& executables, base::Logger logger) {
  auto c = std::make_unique<Condition>(broadcast, executables, std::move(logger));
  QK_RETURN_IF_ERROR(c->Create(base::Background()));
  return c;
}

base::Result<std::any> Condition::CanPerform(const base::Context& ctx, const events::Environment&,
                                             const std::shared_ptr<specification::Condition>& c) {
  auto view = QK_TRY(condition::KindView<specification::ConditionExecuteExternal>(c));
  QK_GET(external, view->External(ctx));
  // Refused before an ID is drawn, so none is used up.
  if (!external || *external == nullptr) return std::unexpected(base::New("require external"));
  std::string id = condition::DelayedID();
  // The process outlives the evaluation that starts it.
  std::string signature = QK_TRY(executables_.CreateProcess(base::Background(), *external));
  // The signature is known only now; an exit is matched from here on.
  pending_[signature] = id;
  return std::any(id);
}

base::Error Condition::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                            broadcast::Broadcaster, std::string_view name,
                                            const broadcast::Info& info) {
  if (name != executables::kDidExit) return broadcast::ErrUnexpectedNotification;
  if (info.size() == 0) return base::New("require info");
  const std::string* signature = info.Get<std::string>(executables::kSignature);
  if (signature == nullptr) return base::New("info missing executable signature");
  const bool* success = info.Get<bool>(executables::kExitSuccess);
  if (success == nullptr) return base::New("info missing executable exit success");
  auto found = pending_.find(*signature);
  if (found == pending_.end()) return {};
  std::string id = found->second;
  // The ID is copied out first, since erasing invalidates the iterator. With the entry gone, a
  // second exit under the same signature posts nothing.
  pending_.erase(found);
  NotifyDelayedEvaluationAs(ctx, condition::Identity(*this), id, *success);
  return {};
}

}  // namespace conditions::external
