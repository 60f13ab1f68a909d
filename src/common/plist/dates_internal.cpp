/*
 * Converts date texts to instants and back, with base::HasTextForm as the range rule in both
 * directions. ParseRFC3339 tries the strict fixed-width ParsePlainUTC first and falls back to
 * base::Parse, whose result passes through Writable. The plain form skips that check, since four
 * digits in UTC cannot leave the years 0 to 9999. FormatUTC tests the range before it lays out
 * digits, and FormatExact borrows its error.
 */
#include "common/plist/dates_internal.h"

#include <chrono>
#include <optional>

#include "base/format.h"

namespace common::plist::detail {
namespace {

constexpr std::string_view kSpacedLayout = "2006-01-02 15:04:05 -0700";

// The form the writers write, "2006-01-02T15:04:05Z" with every field in its
// range; anything else is left to the general parser and its errors.
std::optional<base::Time> ParsePlainUTC(std::string_view s) {
  // The size test comes first, so the fixed indexes here and in number() stay inside s.
  if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' || s[19] != 'Z') {
    return std::nullopt;
  }
  bool ok = true;
  auto number = [&](size_t at, size_t width) {
    int v = 0;
    for (size_t i = at; i < at + width; ++i) {
      // A non-digit only clears ok; the number built from it is meaningless and must not be used
      // before ok is tested.
      ok &= s[i] >= '0' && s[i] <= '9';
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  const int hour = number(11, 2), min = number(14, 2), sec = number(17, 2);
  // The month must be in range before it indexes kDays below.
  if (!ok || month < 1 || month > 12 || day < 1 || hour > 23 || min > 59 || sec > 59) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  // 1900-02-29 stops here: 1900 divides by 100 but not by 400, so February keeps 28 days.
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
  return base::Date(year, static_cast<base::Month>(month), day, hour, min, sec, 0, base::UTC());
}

// A date read from a text whose offset carries it out of the years the
// writers can write is refused, so that what is read can be written back.
base::Result<base::Time> Writable(base::Result<base::Time> t, std::string_view text) {
  // "9999-12-31T23:30:00-01:00" is 00:30 on 1 January 10000 in UTC, so it is refused.
  if (t && !base::HasTextForm(*t))
    return std::unexpected(base::Errorf("plist: the date %q falls in the year %d (only years 0 to 9999 have a text form)",
                                        text, t->UTC().Year()));
  return t;
}

}  // namespace

base::Result<base::Time> ParseRFC3339(std::string_view s) {
  if (std::optional<base::Time> t = ParsePlainUTC(s)) return *t;
  base::Result<base::Time> t = base::Parse(base::kRFC3339, s);
  if (t && t->ZoneOffset() == 0) return Writable(t->UTC(), s);
  return Writable(std::move(t), s);
}

base::Result<base::Time> ParseSpacedDate(std::string_view s) {
  base::Result<base::Time> t = base::Parse(kSpacedLayout, s);
  if (!t) return t;
  return Writable(t->UTC(), s);
}

base::Result<std::string> FormatUTC(const base::Time& t, bool rfc3339) {
  const int64_t sec = t.Unix();
  if (!base::HasTextForm(t)) {
    return std::unexpected(base::Errorf(
        "plist: cannot write a date in the year %d (only years 0 to 9999 have a text form)", t.UTC().Year()));
  }
  namespace chrono = std::chrono;
  const chrono::sys_seconds at{chrono::seconds{sec}};
  // Floor, not truncation, keeps the clock non-negative before 1970: second -1 gives day -1 and
  // 23:59:59.
  const chrono::sys_days day = chrono::floor<chrono::days>(at);
  const chrono::year_month_day date{day};
  const chrono::hh_mm_ss clock{at - day};
  char text[] = "0000-00-00T00:00:00";
  auto digits = [&text](size_t pos, unsigned value, size_t width) {
    // Fills from the right and pads with zeros: 7 in width 2 becomes "07". Digits beyond width
    // would be dropped.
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

base::Result<std::string> FormatExact(const base::Time& t) {
  if (!base::HasTextForm(t)) return FormatUTC(t, true);
  // 23:30 UTC on 31 December 9999 at +01:00 is already in the year 10000 locally, hence UTC.
  if (const int year = t.Year(); year < 0 || year > 9999) return t.UTC().Format(base::kRFC3339Nano);
  return t.Format(base::kRFC3339Nano);
}

}  // namespace common::plist::detail
