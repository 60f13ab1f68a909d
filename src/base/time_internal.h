// Shared by time.cpp and time_format.cpp; not part of the base interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"

namespace base::detail {

inline constexpr int64_t kSecondsPerDay = 86400;

// The longest single sleep of a timed wait, in nanoseconds. A wait centuries
// long (a timer for a trigger in the year 9999) reaches near the end of
// int64 on the steady clock, and the standard waits add it to their own
// later reading of the clock: that overflows, and the wait returns at once,
// so a loop around it spins. A longer wait is taken in such steps.
inline constexpr int64_t kLongestSleep = 3600 * int64_t{1000000000};
// Seconds from 0001-01-01 to 1970-01-01.
inline constexpr int64_t kZeroUnix = -62135596800;

// The zone in force at one instant, and the span [start, end) of instants
// (Unix seconds) during which it stays so.
struct ZoneAt {
  std::string abbrev;
  int offset = 0;
  bool dst = false;
  int64_t start = INT64_MIN;
  int64_t end = INT64_MAX;
};

ZoneAt LookupZone(const Location& loc, int64_t unix_sec);

// The zone Local stands for when the environment's TZ is env (null: unset,
// the machine's zone): a name of the database, with or without a leading
// ":", or UTC for anything else.
Location LocalFromTZ(const char* env);

// The rule of a POSIX TZ string, as zone files state it for the times after
// their last transition: standard time, and optionally summer time between
// two dates of every year.
struct ZoneRule {
  struct When {
    enum Kind { kJulian, kDayOfYear, kMonthWeekDay } kind = kJulian;
    int day = 0;    // Jn: 1..365 without 29 February; n: 0..365; Mm.w.d: the weekday d (0 Sunday)
    int month = 0;  // Mm.w.d only
    int week = 0;   // Mm.w.d only: 1..4, 5 the last
    int time = 0;   // seconds after local midnight, -167h..167h
  };
  std::string std_abbrev, dst_abbrev;
  int std_offset = 0;  // east of UTC, as everywhere in base (the string counts west)
  int dst_offset = 0;
  bool has_dst = false;
  When start, end;  // start on the standard clock, end on the summer clock
};

std::optional<ZoneRule> ParseZoneRule(std::string_view text);
// The zone the rule gives at unix_sec, with the span between the rule's
// changes around it.
ZoneAt RuleZoneAt(const ZoneRule& rule, int64_t unix_sec);
// The rule at the end of a zone file of version 2 or later.
std::optional<ZoneRule> ReadZoneRule(const std::string& path);
// The offset the zone gives the abbreviation near unix_sec, if it uses it.
std::optional<int> LookupAbbrev(const Location& loc, std::string_view abbrev, int64_t unix_sec);

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);
void CivilFromDays(int64_t days, int64_t& y, unsigned& m, unsigned& d);
int DaysIn(Month m, int64_t year);
bool IsLeap(int64_t year);

}  // namespace base::detail
