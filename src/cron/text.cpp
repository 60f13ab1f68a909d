#include <utf8proc.h>

#include <array>
#include <utility>

#include "base/utf8.h"
#include "cron/text_internal.h"

namespace cron::detail {

bool IsLetter(char32_t r) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

std::string ToUpper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto [r, size] = base::DecodeRune(s);
    s.remove_prefix(size);
    if (r < 0x80) {
      out.push_back(static_cast<char>(r >= 'a' && r <= 'z' ? r - 'a' + 'A' : r));
    } else {
      base::AppendRune(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r))));
    }
  }
  return out;
}

namespace {
// Go's unicode.IsSpace.
bool IsSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}
}  // namespace

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, begin = std::string_view::npos;
  while (i < s.size()) {
    auto [r, size] = base::DecodeRune(s.substr(i));
    if (IsSpace(r)) {
      if (begin != std::string_view::npos) out.push_back(s.substr(begin, i - begin));
      begin = std::string_view::npos;
    } else if (begin == std::string_view::npos) {
      begin = i;
    }
    i += size;
  }
  if (begin != std::string_view::npos) out.push_back(s.substr(begin));
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    auto [r, size] = base::DecodeRune(s);
    if (!IsSpace(r)) break;
    s.remove_prefix(size);
  }
  while (!s.empty()) {
    auto [r, size] = base::DecodeLastRune(s);
    if (!IsSpace(r)) break;
    s.remove_suffix(size);
  }
  return s;
}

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
