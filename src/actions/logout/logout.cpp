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
  if (action == nullptr) return base::New("unexpected type");
  // The type is read before the view is looked for: its read error is the
  // answer, not the missing view.
  auto type = action->Type();
  if (type.err) return type.err;
  if (type.value != specification::ActionType::kLogOut ||
      std::dynamic_pointer_cast<specification::ActionLogOut>(action->Type_()) == nullptr) {
    return base::New("unexpected type");
  }
  return PerformLengthyAction(ctx, performance, [&assistants = assistants_, ctx = base::WithoutCancel(ctx)] { return assistants.LogOut(ctx); });
}

}  // namespace actions::logout
