#include "conditions/boolean/boolean.h"

#include <utility>

namespace conditions::boolean {

base::Result<bool> Condition::Answer(const base::Context&, const events::Environment&,
                                     specification::ConditionBoolean& view) {
  QK_GET(value, view.CanPerform());
  // The stored records supply true when it is unset.
  return value.value_or(true);
}

}  // namespace conditions::boolean
