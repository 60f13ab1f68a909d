#include "conditions/daterange/daterange.h"

#include <utility>

namespace conditions::daterange {

base::Result<std::any> Condition::CanPerform(const base::Context&, const events::Environment& env,
                                             const std::shared_ptr<specification::Condition>& c) {
  auto view = QK_TRY(condition::KindView<specification::ConditionDateRange>(c));
  base::Time now = env.Time();
  auto notBefore = view->NotBefore();
  if (notBefore.err) return std::unexpected(notBefore.err);
  auto notAfter = view->NotAfter();
  if (notAfter.err) return std::unexpected(notAfter.err);
  bool perform = !notBefore.value || !now.Before(*notBefore.value);
  if (notAfter.value && now.After(*notAfter.value)) perform = false;
  return std::any(perform);
}

}  // namespace conditions::daterange
