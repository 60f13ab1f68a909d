/*
 * Draws an ID from the shared counter, posts the stored value for it and returns the ID to the
 * evaluator.
 */
#include "conditions/delayedboolean/delayedboolean.h"

#include <utility>

namespace conditions::delayedboolean {

base::Result<std::any> Condition::CanPerform(const base::Context& ctx, const events::Environment&,
                                             const std::shared_ptr<specification::Condition>& c) {
  auto view = QK_TRY(condition::KindView<specification::ConditionDelayedBoolean>(c));
  QK_GET(value, view->CanPerform());
  std::string id = condition::DelayedID();
  // A condition that stores no value answers true.
  NotifyDelayedEvaluationAs(ctx, condition::Identity(*this), id, value.value_or(true));
  return std::any(id);
}

}  // namespace conditions::delayedboolean
