// Shared by time.cpp and time_format.cpp; not part of the base interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"

namespace base::detail {

inline constexpr int64_t kSecondsPerDay = 86400;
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
// The offset the zone gives the abbreviation near unix_sec, if it uses it.
std::optional<int> LookupAbbrev(const Location& loc, std::string_view abbrev, int64_t unix_sec);

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);
void CivilFromDays(int64_t days, int64_t& y, unsigned& m, unsigned& d);
int DaysIn(Month m, int64_t year);
bool IsLeap(int64_t year);

}  // namespace base::detail
