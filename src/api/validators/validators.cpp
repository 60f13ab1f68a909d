/*
 * Connects the model's cron validator slots to the cron parser. The slots are global, so one call
 * serves the whole process, and validation done before it runs without these checks.
 */
#include "api/validators/validators.h"

#include <string>

#include "cron/cron.h"
#include "specification/validators.h"

namespace api::validators {

namespace {

// One segment's check: the context is not read.
template <base::Error (*check)(std::string_view)>
base::Error segment(const base::Context&, const std::string& text) {
  // The check is a template argument, so each instantiation is a plain function that captures
  // nothing.
  return check(text);
}

}  // namespace

base::Error SetDynamicValidators() {
  namespace s = specification;
  s::CronDynamicValidator = [](const base::Context&, const std::string& text) -> base::Error {
    // Only the error counts; the parsed expression is dropped.
    auto parsed = cron::Parse(text);
    return parsed ? base::Error() : parsed.error();
  };
  s::CronSecondDynamicValidator = segment<cron::ValidateSecond>;
  s::CronMinuteDynamicValidator = segment<cron::ValidateMinute>;
  s::CronHourDynamicValidator = segment<cron::ValidateHour>;
  s::CronDayOfMonthDynamicValidator = segment<cron::ValidateDayOfMonth>;
  s::CronMonthDynamicValidator = segment<cron::ValidateMonth>;
  s::CronDayOfWeekDynamicValidator = segment<cron::ValidateDayOfWeek>;
  s::CronYearDynamicValidator = segment<cron::ValidateYear>;
  return {};
}

}  // namespace api::validators
