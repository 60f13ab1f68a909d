#include "actions/external/external.h"

#include <utility>

#include "specification/enumerations.h"

namespace actions::external {

namespace {

base::Result<bool> waitsForExit(const specification::ActionExecuteExternal& view) {
  QK_GET(continues, view.Continue());
  return continues.value_or(specification::ExternalContinues::kImmediately) ==
         specification::ExternalContinues::kOnExit;
}

}  // namespace

Action::Action(broadcast::BroadcastController& broadcast, executables::WithCreateProcess& executables,
               broadcast::Broadcaster lengthy, base::Logger logger)
    : action::Base(broadcast, std::move(logger)), ScopedObserver(broadcast), executables_(executables) {
  LengthyTriggersAs(lengthy);
}

std::unique_ptr<Action> New(broadcast::BroadcastController& broadcast, executables::WithCreateProcess& executables,
                            broadcast::Broadcaster lengthy, base::Logger logger) {
  auto a = std::make_unique<Action>(broadcast, executables, lengthy, std::move(logger));
  broadcast.AddObserver(a.get(), dynamic_cast<const void*>(&executables), {std::string(executables::kDidExit)});
  return a;
}

base::Result<bool> Action::RequiresTrigger(const base::Context&, const action::ActionPtr& action) {
  auto view = QK_TRY(action::KindView<specification::ActionExecuteExternal>(action));
  return waitsForExit(*view);
}

base::Error Action::Perform(const base::Context& ctx, action::PerformanceContext& performance,
                            const action::ActionPtr& action) {
  auto view = QK_TRY(action::KindView<specification::ActionExecuteExternal>(action));
  bool wait = QK_TRY(waitsForExit(*view));
  QK_GET(external, view->External(ctx));
  if (!external || *external == nullptr) return base::New("missing external");
  // The process outlives the performance that starts it.
  std::string signature = QK_TRY(executables_.CreateProcess(base::Background(), *external));
  if (wait) return DidStartLengthyActionWithNotifyingID(base::Background(), performance, signature);
  return {};
}

base::Error Action::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                         broadcast::Broadcaster, std::string_view name,
                                         const broadcast::Info& info) {
  if (name != executables::kDidExit) return broadcast::ErrUnexpectedNotification;
  if (info.size() == 0) return base::New("require info");
  const std::string* signature = info.Get<std::string>(executables::kSignature);
  if (signature == nullptr) return base::New("expect executable id");
  return DidFinishLengthyActionWithNotifyingID(ctx, *signature);
}

}  // namespace actions::external
