#include "conditions/timerange/timerange.h"

#include <utility>

#include "internal/utilities.h"

namespace conditions::timerange {

namespace {

base::LogValue limitValue(const std::optional<int64_t>& seconds) {
  return seconds ? base::LogValue::Of(*seconds * base::Second) : base::LogValue::String("nil");
}

}  // namespace

base::Result<std::any> Condition::CanPerform(const base::Context& ctx, const events::Environment& env,
                                             const std::shared_ptr<specification::Condition>& c) {
  auto view = QK_TRY(condition::KindView<specification::ConditionTimeRange>(c));
  int64_t t = internal::DurationFromMidnight(env.Time()) / base::Second;
  auto notBefore = view->NotBefore();
  if (notBefore.err) return std::unexpected(notBefore.err);
  auto notAfter = view->NotAfter();
  if (notAfter.err) return std::unexpected(notAfter.err);
  const std::optional<int64_t>& b = notBefore.value;
  const std::optional<int64_t>& a = notAfter.value;

  bool perform = false;
  std::string_view message = "comparing within time condition";
  if (a && b) {
    if (*a >= *b) {
      perform = *b <= t && t <= *a;
    } else {
      message = "comparing without time condition";
      perform = t >= *b || t <= *a;
    }
  } else if (a) {
    perform = t <= *a;
  } else if (b) {
    perform = t >= *b;
  }
  Logger.Debug(ctx, message, "not before", limitValue(b), "seconds from midnight", t * base::Second, "not after",
               limitValue(a), "perform", perform);
  return std::any(perform);
}

}  // namespace conditions::timerange
