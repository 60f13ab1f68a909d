#include "actions/logout/logout.h"

#include <utility>

#include "assistants/assistants.h"
#include "base/without_cancel.h"

namespace actions::logout {

Action::Action(broadcast::BroadcastController& broadcast, assistants::WithLogOut& assistants,
               broadcast::Broadcaster as, base::Logger logger)
    : action::Base(broadcast, std::move(logger)), assistants_(assistants) {
  AlwaysRequiresTrigger(true);
  LengthyTriggersAs(as);
}

std::unique_ptr<Action> New(broadcast::BroadcastController& broadcast, assistants::WithLogOut& assistants,
                            broadcast::Broadcaster as, base::Logger logger) {
  return std::make_unique<Action>(broadcast, assistants, as, std::move(logger));
}

base::Error Action::Perform(const base::Context& ctx, action::PerformanceContext& performance,
                            const action::ActionPtr& action) {
  if (action == nullptr) return specification::ErrUnexpectedKind;
  // The type is read before the view is looked for: its read error is the
  // answer, not the missing view.
  QK_GET(type, action->Type());
  if (type != specification::ActionType::kLogOut) return specification::ErrUnexpectedKind;
  QK_TRY(action::KindView<specification::ActionLogOut>(action));
  return PerformLengthyAction(ctx, performance, [&assistants = assistants_, ctx = base::WithoutCancel(ctx)] { return assistants.LogOut(ctx); });
}

}  // namespace actions::logout
