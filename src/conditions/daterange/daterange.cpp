/*
 * Checks the evaluation's instant against each limit in turn; a limit that is absent rules nothing
 * out.
 */
#include "conditions/daterange/daterange.h"

#include <utility>

namespace conditions::daterange {

base::Result<bool> Condition::Answer(const base::Context&, const events::Environment& env,
                                     specification::ConditionDateRange& view) {
  base::Time now = env.Time();
  QK_GET(notBefore, view.NotBefore());
  QK_GET(notAfter, view.NotAfter());
  bool perform = !notBefore || !now.Before(*notBefore);
  // Strict After keeps an instant equal to notAfter inside.
  if (notAfter && now.After(*notAfter)) perform = false;
  return perform;
}

}  // namespace conditions::daterange
