// The month and day names shared by the lexer and the parser; not part of
// the cron interface.
#pragma once

#include <optional>
#include <string_view>

namespace cron::detail {

// "JAN" 1 ... "DEC" 12; "MON" 1 ... "SUN" 7. Names in upper case only.
std::optional<int> MonthNumber(std::string_view upper);
std::optional<int> DayNumber(std::string_view upper);

}  // namespace cron::detail
