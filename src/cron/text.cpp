#include <array>
#include <utility>

#include "cron/text_internal.h"

namespace cron::detail {

namespace {
// Built once, read only afterwards.
constexpr std::array<std::pair<std::string_view, int>, 12> kMonths{{
    {"JAN", 1}, {"FEB", 2}, {"MAR", 3}, {"APR", 4}, {"MAY", 5}, {"JUN", 6},
    {"JUL", 7}, {"AUG", 8}, {"SEP", 9}, {"OCT", 10}, {"NOV", 11}, {"DEC", 12},
}};
constexpr std::array<std::pair<std::string_view, int>, 7> kDays{{
    {"MON", 1}, {"TUE", 2}, {"WED", 3}, {"THU", 4}, {"FRI", 5}, {"SAT", 6}, {"SUN", 7},
}};

template <size_t N>
std::optional<int> Lookup(const std::array<std::pair<std::string_view, int>, N>& table, std::string_view name) {
  for (const auto& [n, v] : table) {
    if (n == name) return v;
  }
  return std::nullopt;
}
}  // namespace

std::optional<int> MonthNumber(std::string_view upper) { return Lookup(kMonths, upper); }
std::optional<int> DayNumber(std::string_view upper) { return Lookup(kDays, upper); }

}  // namespace cron::detail
