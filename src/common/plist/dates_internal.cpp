#include "common/plist/dates_internal.h"

#include <chrono>

#include "base/format.h"

namespace common::plist::detail {
namespace {

constexpr std::string_view kSpacedLayout = "2006-01-02 15:04:05 -0700";

}  // namespace

base::Result<base::Time> ParseRFC3339(std::string_view s) {
  base::Result<base::Time> t = base::Parse(base::kRFC3339, s);
  if (t && t->ZoneOffset() == 0) return t->UTC();
  return t;
}

base::Result<base::Time> ParseSpacedDate(std::string_view s) {
  base::Result<base::Time> t = base::Parse(kSpacedLayout, s);
  if (!t) return t;
  return t->UTC();
}

base::Result<std::string> FormatUTC(const base::Time& t, bool rfc3339) {
  // The first and last second of the years 0 to 9999.
  constexpr int64_t kFirst = -62167219200;
  constexpr int64_t kLast = 253402300799;
  const int64_t sec = t.Unix();
  if (sec < kFirst || sec > kLast) {
    return std::unexpected(base::Errorf(
        "plist: cannot write a date in the year %d (only years 0 to 9999 have a text form)", t.UTC().Year()));
  }
  namespace chrono = std::chrono;
  const chrono::sys_seconds at{chrono::seconds{sec}};
  const chrono::sys_days day = chrono::floor<chrono::days>(at);
  const chrono::year_month_day date{day};
  const chrono::hh_mm_ss clock{at - day};
  char text[] = "0000-00-00T00:00:00";
  auto digits = [&text](size_t pos, unsigned value, size_t width) {
    for (size_t i = pos + width; i > pos; value /= 10) text[--i] = static_cast<char>('0' + value % 10);
  };
  digits(0, static_cast<unsigned>(static_cast<int>(date.year())), 4);
  digits(5, static_cast<unsigned>(date.month()), 2);
  digits(8, static_cast<unsigned>(date.day()), 2);
  digits(11, static_cast<unsigned>(clock.hours().count()), 2);
  digits(14, static_cast<unsigned>(clock.minutes().count()), 2);
  digits(17, static_cast<unsigned>(clock.seconds().count()), 2);
  if (!rfc3339) text[10] = ' ';
  std::string out(text, sizeof text - 1);
  out += rfc3339 ? "Z" : " +0000";
  return out;
}

}  // namespace common::plist::detail
