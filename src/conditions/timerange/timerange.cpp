/*
 * Reduces the evaluation's time to whole seconds since midnight and tests it against two optional
 * limits, both inclusive.
 */
#include "conditions/timerange/timerange.h"

#include <utility>

#include "internal/utilities.h"

namespace conditions::timerange {

namespace {

base::LogValue limitValue(const std::optional<int64_t>& seconds) {
  return seconds ? base::LogValue::Of(*seconds * base::Second) : base::LogValue::String("nil");
}

}  // namespace

base::Result<bool> Condition::Answer(const base::Context& ctx, const events::Environment& env,
                                     specification::ConditionTimeRange& view) {
  int64_t t = internal::DurationFromMidnight(env.Time()) / base::Second;
  QK_GET(notBefore, view.NotBefore());
  QK_GET(notAfter, view.NotAfter());
  const std::optional<int64_t>& b = notBefore;
  const std::optional<int64_t>& a = notAfter;

  // Stays false when neither limit is set.
  bool perform = false;
  std::string_view message = "comparing within time condition";
  if (a && b) {
    // Equal limits belong here and match a single second; the other branch would make them match
    // the whole day.
    if (*a >= *b) {
      perform = *b <= t && t <= *a;
    } else {
      message = "comparing without time condition";
      // One side of midnight is enough: with 79200 to 21600, 82800 passes the first test, 18000
      // the second and 43200 neither.
      perform = t >= *b || t <= *a;
    }
  } else if (a) {
    perform = t <= *a;
  } else if (b) {
    perform = t >= *b;
  }
  Logger.Debug(ctx, message, "not before", limitValue(b), "seconds from midnight", t * base::Second, "not after",
               limitValue(a), "perform", perform);
  return perform;
}

}  // namespace conditions::timerange
