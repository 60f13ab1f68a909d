#include "conditions/boolean/boolean.h"

#include <utility>

namespace conditions::boolean {

base::Result<std::any> Condition::CanPerform(const base::Context&, const events::Environment&,
                                             const std::shared_ptr<specification::Condition>& c) {
  auto view = QK_TRY(condition::KindView<specification::ConditionBoolean>(c));
  auto value = view->CanPerform();
  if (value.err) return std::unexpected(value.err);
  // The stored records supply true when it is unset.
  return std::any(value.value.value_or(true));
}

}  // namespace conditions::boolean
