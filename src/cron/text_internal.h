// Character classes, field splitting and the month and day names shared by
// the lexer and the parser; not part of the cron interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cron::detail {

// Any Unicode letter (categories Lu, Ll, Lt, Lm, Lo).
bool IsLetter(char32_t r);
// s with every character mapped to upper case.
std::string ToUpper(std::string_view s);

// The runs of s between Unicode white space; s without leading and trailing
// Unicode white space.
std::vector<std::string_view> Fields(std::string_view s);
std::string_view TrimSpace(std::string_view s);

// "JAN" 1 ... "DEC" 12; "MON" 1 ... "SUN" 7. Names in upper case only.
std::optional<int> MonthNumber(std::string_view upper);
std::optional<int> DayNumber(std::string_view upper);

}  // namespace cron::detail
