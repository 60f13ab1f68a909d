// Instants, durations and time zones.
//
// base::Duration is a signed count of nanoseconds that prints the short way
// ("1.5s", "1h30m0s", "0s"). base::Time is an instant with nanoseconds, a
// zone (base::Location, from the operating system's time-zone database) and,
// when it came from the system clock, a monotonic reading that makes Sub
// immune to wall-clock steps. The zero Time is 1 January of year 1, UTC.
//
// Format and Parse take reference layouts built from the reference time
// Mon Jan 2 15:04:05 MST 2006 ("2006-01-02T15:04:05Z07:00" and so on):
//
//   auto t = base::Parse(base::kRFC3339, "2025-03-14T09:05:03+01:00");
//   t->Format("2006-01-02T15-04-05.000");     // "2025-03-14T09-05-03.000"
//
// Every "now" comes from a base::Clock (see clock.h), never from here.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

class Duration {
 public:
  constexpr Duration() = default;
  constexpr explicit Duration(int64_t nanoseconds) : ns_(nanoseconds) {}
  template <class Rep, class Period>
  constexpr Duration(std::chrono::duration<Rep, Period> d)  // NOLINT: chrono durations convert
      : ns_(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) {}

  constexpr int64_t Nanoseconds() const { return ns_; }
  constexpr int64_t Microseconds() const { return ns_ / 1000; }
  constexpr int64_t Milliseconds() const { return ns_ / 1000000; }
  double Seconds() const;
  double Minutes() const;
  double Hours() const;
  constexpr std::chrono::nanoseconds ToChrono() const { return std::chrono::nanoseconds(ns_); }

  // "72h3m0.5s", "1.5s", "300ms", "2µs", "0s".
  std::string String() const;

  // Rounds toward zero / half away from zero to a multiple of m (m <= 0
  // leaves the duration unchanged).
  Duration Truncate(Duration m) const;
  Duration Round(Duration m) const;
  Duration Abs() const;

  constexpr auto operator<=>(const Duration&) const = default;
  // Arithmetic wraps around on overflow, as two's-complement integers do.
  constexpr Duration operator-() const { return Duration(Wrap(0 - U(ns_))); }
  constexpr Duration& operator+=(Duration d) { return *this = *this + d; }
  constexpr Duration& operator-=(Duration d) { return *this = *this - d; }
  friend constexpr Duration operator+(Duration a, Duration b) { return Duration(Wrap(U(a.ns_) + U(b.ns_))); }
  friend constexpr Duration operator-(Duration a, Duration b) { return Duration(Wrap(U(a.ns_) - U(b.ns_))); }
  friend constexpr Duration operator*(Duration a, int64_t n) { return Duration(Wrap(U(a.ns_) * U(n))); }
  friend constexpr Duration operator*(int64_t n, Duration a) { return a * n; }
  friend constexpr Duration operator/(Duration a, int64_t n) { return Duration(a.ns_ / n); }
  friend constexpr int64_t operator/(Duration a, Duration b) { return a.ns_ / b.ns_; }
  friend constexpr Duration operator%(Duration a, Duration b) { return Duration(a.ns_ % b.ns_); }

 private:
  static constexpr uint64_t U(int64_t v) { return static_cast<uint64_t>(v); }
  static constexpr int64_t Wrap(uint64_t v) { return static_cast<int64_t>(v); }
  int64_t ns_ = 0;
};

inline constexpr Duration Nanosecond{1};
inline constexpr Duration Microsecond{1000};
inline constexpr Duration Millisecond{1000000};
inline constexpr Duration Second{1000000000};
inline constexpr Duration Minute{60 * 1000000000LL};
inline constexpr Duration Hour{3600 * 1000000000LL};

enum class Month { kJanuary = 1, kFebruary, kMarch, kApril, kMay, kJune, kJuly, kAugust, kSeptember, kOctober, kNovember, kDecember };
enum class Weekday { kSunday = 0, kMonday, kTuesday, kWednesday, kThursday, kFriday, kSaturday };
// "January", "Sunday".
std::string MonthName(Month m);
std::string WeekdayName(Weekday d);

// A time zone: UTC, the machine's local zone, a zone of the time-zone
// database ("Europe/Zurich") or a fixed offset. A cheap shared handle; the
// default is UTC.
class Location {
 public:
  class Impl;
  Location() = default;
  explicit Location(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

  // "UTC", "Local", "Europe/Zurich" or a fixed zone's name.
  std::string String() const;
  const Impl* impl() const { return impl_.get(); }
  friend bool operator==(const Location& a, const Location& b) { return a.impl_ == b.impl_; }

 private:
  std::shared_ptr<const Impl> impl_;  // empty: UTC
};

Location UTC();
// The zone of the TZ environment variable when set (empty: UTC), else the
// machine's zone (/etc/localtime), else UTC. Named "Local".
Location Local();
// A zone of the database by name; "" and "UTC" give UTC, "Local" gives Local.
// Fails with "unknown time zone NAME".
Result<Location> LoadLocation(std::string_view name);
// A zone that is always offset_seconds east of UTC.
Location FixedZone(std::string name, int offset_seconds);

class Time {
 public:
  // The zero time: 0001-01-01 00:00:00 UTC.
  Time() = default;

  bool IsZero() const;

  // Calendar fields in the time's zone.
  int Year() const;
  base::Month Month() const;
  int Day() const;
  int Hour() const;
  int Minute() const;
  int Second() const;
  int Nanosecond() const { return nsec_; }
  base::Weekday Weekday() const;
  int YearDay() const;  // 1..366
  // The zone's abbreviation ("CET") and offset east of UTC in seconds.
  std::string ZoneName() const;
  int ZoneOffset() const;
  // Whether the zone is in daylight-saving time at this instant.
  bool IsDST() const;
  const base::Location& Location() const { return loc_; }

  int64_t Unix() const { return sec_; }
  int64_t UnixMilli() const;
  int64_t UnixMicro() const;
  int64_t UnixNano() const;

  // The same instant in another zone (the monotonic reading stays).
  Time In(const base::Location& loc) const;
  Time UTC() const;
  Time Local() const;

  Time Add(Duration d) const;
  // t - u, using the monotonic readings when both carry one; saturates at
  // the extremes of Duration.
  Duration Sub(const Time& u) const;
  // Adds years, months and days in the time's zone, normalising as Date does
  // (31 October plus one month is 1 December). Adding days keeps the wall
  // clock across daylight-saving changes.
  Time AddDate(int years, int months, int days) const;

  // Rounds down / half up to a multiple of d since the zero time; both strip
  // the monotonic reading. d <= 0 strips it and changes nothing else.
  Time Truncate(Duration d) const;
  Time Round(Duration d) const;
  bool HasMonotonic() const { return has_mono_; }
  Time StripMonotonic() const;

  bool Equal(const Time& u) const { return sec_ == u.sec_ && nsec_ == u.nsec_; }
  bool Before(const Time& u) const { return sec_ < u.sec_ || (sec_ == u.sec_ && nsec_ < u.nsec_); }
  bool After(const Time& u) const { return u.Before(*this); }
  // Instants compare; zones and monotonic readings do not.
  friend bool operator==(const Time& a, const Time& b) { return a.Equal(b); }
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.sec_ <=> b.sec_; c != 0) return c;
    return a.nsec_ <=> b.nsec_;
  }

  // Formats with a reference layout (see the file comment).
  std::string Format(std::string_view layout) const;
  // "2006-01-02 15:04:05.999999999 -0700 MST", plus " m=±s.nnnnnnnnn" when
  // the time carries a monotonic reading.
  std::string String() const;

  // Construction; see also Date, Unix and Parse below.
  static Time FromUnix(int64_t sec, int64_t nsec, const base::Location& loc);
  static Time WithMonotonic(Time t, int64_t mono_ns);
  std::chrono::system_clock::time_point ToSystem() const;

 private:
  int64_t sec_ = -62135596800;  // seconds since 1970-01-01 UTC
  int32_t nsec_ = 0;            // 0..999999999
  bool has_mono_ = false;
  int64_t mono_ = 0;  // nanoseconds of the steady clock
  base::Location loc_;

  friend Time Date(int, base::Month, int, int, int, int, int, const base::Location&);
};

// The instant of sec and nsec since 1970-01-01 UTC, in Local.
Time Unix(int64_t sec, int64_t nsec);
Time UnixMilli(int64_t msec);
// Normalises out-of-range fields (month 13 is January of the next year, day
// 0 the last day of the month before). A wall time inside a daylight-saving
// gap is read with the offset in force before the gap (02:30 on the night
// clocks go from 02:00 to 03:00 gives 03:30); one that occurs twice, in an
// overlap, may take either offset.
Time Date(int year, Month month, int day, int hour, int min, int sec, int nsec, const Location& loc);
// The first instant of t's day in t's zone: midnight, or where the clock
// skips midnight, the instant Date gives for 00:00 (the end of the gap).
Time StartOfDay(const Time& t);
Time FromSystem(std::chrono::system_clock::time_point tp);

// The names %T prints.
inline std::string QkTypeName(const Duration*) { return "time.Duration"; }
inline std::string QkTypeName(const Time*) { return "time.Time"; }
inline std::string QkTypeName(const Location*) { return "*time.Location"; }

// Reference layouts.
inline constexpr std::string_view kLayout = "01/02 03:04:05PM '06 -0700";
inline constexpr std::string_view kANSIC = "Mon Jan _2 15:04:05 2006";
inline constexpr std::string_view kUnixDate = "Mon Jan _2 15:04:05 MST 2006";
inline constexpr std::string_view kRubyDate = "Mon Jan 02 15:04:05 -0700 2006";
inline constexpr std::string_view kRFC822 = "02 Jan 06 15:04 MST";
inline constexpr std::string_view kRFC822Z = "02 Jan 06 15:04 -0700";
inline constexpr std::string_view kRFC850 = "Monday, 02-Jan-06 15:04:05 MST";
inline constexpr std::string_view kRFC1123 = "Mon, 02 Jan 2006 15:04:05 MST";
inline constexpr std::string_view kRFC1123Z = "Mon, 02 Jan 2006 15:04:05 -0700";
inline constexpr std::string_view kRFC3339 = "2006-01-02T15:04:05Z07:00";
inline constexpr std::string_view kRFC3339Nano = "2006-01-02T15:04:05.999999999Z07:00";
inline constexpr std::string_view kKitchen = "3:04PM";
inline constexpr std::string_view kStamp = "Jan _2 15:04:05";
inline constexpr std::string_view kStampMilli = "Jan _2 15:04:05.000";
inline constexpr std::string_view kStampMicro = "Jan _2 15:04:05.000000";
inline constexpr std::string_view kStampNano = "Jan _2 15:04:05.000000000";
inline constexpr std::string_view kDateTime = "2006-01-02 15:04:05";
inline constexpr std::string_view kDateOnly = "2006-01-02";
inline constexpr std::string_view kTimeOnly = "15:04:05";
// The HTTP date (IMF-fixdate): always written in GMT.
inline constexpr std::string_view kHTTPDate = "Mon, 02 Jan 2006 15:04:05 GMT";

// Parses value with a reference layout. Without a zone in the value the time
// is UTC (Parse) or in loc (ParseInLocation). Strict: every field must be in
// range for its calendar ("30 February", hour 24 and the like fail).
Result<Time> Parse(std::string_view layout, std::string_view value);
Result<Time> ParseInLocation(std::string_view layout, std::string_view value, const Location& loc);

// The first and last second of the years 0 to 9999 in UTC. The texts that
// the daemon writes its dates in (the state file's, RFC 3339 in UTC) have
// four digits for the year: these are the dates they can write back.
inline constexpr int64_t kFirstTextSecond = -62167219200;
inline constexpr int64_t kLastTextSecond = 253402300799;
bool HasTextForm(const Time& t);
// Parse for a date from outside (a request body, a form, a parameter of the
// tool): a date outside the years 0 to 9999 in UTC is refused, as an offset
// can carry the text of a date in the year 0 or 9999 there
// ("0000-01-01T00:00:00+00:01"), so that what is read can be stored and
// written back.
Result<Time> ParseWritable(std::string_view layout, std::string_view value);

}  // namespace base
