/*
 * Walks the condition's days once, turning their codes into weekdays and comparing them with the
 * weekday of the evaluation's time.
 */
#include "conditions/days/days.h"

#include <utility>
#include <vector>

#include "common/specification/runtime/core/iterator.h"
#include "internal/utilities.h"

namespace conditions::days {

base::Result<bool> Condition::Answer(const base::Context& ctx, const events::Environment& env,
                                     specification::ConditionDays& view) {
  base::Time now = env.Time();
  base::Weekday today = now.Weekday();
  QK_GET(days, view.Days(ctx));
  if (!days || *days == nullptr) return false;
  common::specification::runtime::IteratorCloser& collection = **days;

  std::vector<std::string> within;
  bool perform = false;
  base::Error err = common::specification::runtime::WalkIterator<specification::Day>(
      ctx, collection, [&](specification::Day day) -> base::Error {
        base::Weekday weekday = QK_TRY(internal::Weekday(day.code));
        within.push_back(base::WeekdayName(weekday));
        // A match does not end the walk, so the log lists the days after it and an unknown code
        // there still gives an error.
        perform = perform || weekday == today;
        return {};
      });
  // Closed before err is looked at, so a failed walk closes the collection too.
  internal::DeferClose(ctx, collection, Logger, "can perform days");
  if (err) return std::unexpected(err);
  Logger.Info(ctx, "comparing days condition", "day", base::WeekdayName(today), "within",
              base::Sprintf("%v", within), "perform", perform);
  return perform;
}

}  // namespace conditions::days
