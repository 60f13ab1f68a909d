// The cron package's internals: the field parsers behind the validators and
// the matching steps of the search, for the package and its tests.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "cron/cron.h"

namespace cron::detail {

// The field parsers behind the validators (no trimming).
base::Result<field> parseSecondField(std::string_view text);
base::Result<field> parseMinuteField(std::string_view text);
base::Result<field> parseHourField(std::string_view text);
base::Result<field> parseDayOfMonthField(std::string_view text);
base::Result<field> parseMonthField(std::string_view text);
base::Result<field> parseDayOfWeekField(std::string_view text);
base::Result<field> parseYearField(std::string_view text);

// Whether the field allows v.
base::Result<bool> fieldMatches(const field& f, int64_t v);
// Second, minute and hour of t (second 0 only, without a second field).
base::Result<bool> matchesTime(const Expression& e, const base::Time& t);
// Month, day of month with day of week, and year of t.
base::Result<bool> matchesDate(const Expression& e, const base::Time& t);

}  // namespace cron::detail
