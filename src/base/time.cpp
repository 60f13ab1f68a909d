#include "base/time.h"

#include <date/tz.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <vector>
#include <algorithm>

#include "base/time_internal.h"

namespace base {

using detail::CivilFromDays;
using detail::DaysFromCivil;
using detail::LookupZone;
using detail::ReadZoneRule;
using detail::ZoneAt;
using detail::ZoneRule;
using detail::kSecondsPerDay;
using detail::kZeroUnix;

// ---------------------------------------------------------------- Duration

double Duration::Seconds() const {
  int64_t sec = ns_ / Second.ns_;
  int64_t nsec = ns_ % Second.ns_;
  return static_cast<double>(sec) + static_cast<double>(nsec) / 1e9;
}

double Duration::Minutes() const {
  int64_t min = ns_ / Minute.ns_;
  int64_t nsec = ns_ % Minute.ns_;
  return static_cast<double>(min) + static_cast<double>(nsec) / (60 * 1e9);
}

double Duration::Hours() const {
  int64_t hour = ns_ / Hour.ns_;
  int64_t nsec = ns_ % Hour.ns_;
  return static_cast<double>(hour) + static_cast<double>(nsec) / (60 * 60 * 1e9);
}

namespace {

// Writes the fraction v/10^prec into buf ending at w, dropping trailing
// zeros (and the dot when nothing is left); returns the new start and v
// divided by 10^prec.
size_t FormatFraction(char* buf, size_t w, uint64_t& v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; i++) {
    uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

size_t FormatUnsigned(char* buf, size_t w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

std::string Duration::String() const {
  char buf[32];
  size_t w = sizeof buf;
  uint64_t u = static_cast<uint64_t>(ns_);
  bool neg = ns_ < 0;
  if (neg) u = -u;
  if (u < static_cast<uint64_t>(Second.ns_)) {
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) return "0s";
    if (u < static_cast<uint64_t>(Microsecond.ns_)) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < static_cast<uint64_t>(Millisecond.ns_)) {
      prec = 3;
      buf[--w] = '\xb5';  // U+00B5, the micro sign
      buf[--w] = '\xc2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = FormatFraction(buf, w, u, prec);
    w = FormatUnsigned(buf, w, u);
  } else {
    buf[--w] = 's';
    w = FormatFraction(buf, w, u, 9);
    w = FormatUnsigned(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = FormatUnsigned(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = FormatUnsigned(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

Duration Duration::Truncate(Duration m) const {
  if (m.ns_ <= 0) return *this;
  return Duration(ns_ - ns_ % m.ns_);
}

Duration Duration::Round(Duration m) const {
  if (m.ns_ <= 0) return *this;
  int64_t r = ns_ % m.ns_;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  if (ns_ < 0) {
    r = -r;
    if (static_cast<uint64_t>(r) + static_cast<uint64_t>(r) < static_cast<uint64_t>(m.ns_)) return Duration(ns_ + r);
    if (int64_t d = ns_ - m.ns_ + r; d < ns_) return Duration(d);
    return Duration(kMin);
  }
  if (static_cast<uint64_t>(r) + static_cast<uint64_t>(r) < static_cast<uint64_t>(m.ns_)) return Duration(ns_ - r);
  if (int64_t d = ns_ + m.ns_ - r; d > ns_) return Duration(d);
  return Duration(kMax);
}

Duration Duration::Abs() const {
  if (ns_ >= 0) return *this;
  if (ns_ == std::numeric_limits<int64_t>::min()) return Duration(std::numeric_limits<int64_t>::max());
  return Duration(-ns_);
}

// ---------------------------------------------------------------- calendar

namespace detail {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool IsLeap(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysIn(Month m, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == Month::kFebruary && IsLeap(year)) return 29;
  return kDays[static_cast<int>(m) - 1];
}

}  // namespace detail

std::string MonthName(Month m) {
  static constexpr const char* kNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                           "July",    "August",   "September", "October", "November", "December"};
  int i = static_cast<int>(m);
  if (i >= 1 && i <= 12) return kNames[i - 1];
  return "%!Month(" + std::to_string(i) + ")";
}

std::string WeekdayName(Weekday d) {
  static constexpr const char* kNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  int i = static_cast<int>(d);
  if (i >= 0 && i <= 6) return kNames[i];
  return "%!Weekday(" + std::to_string(i) + ")";
}

// ---------------------------------------------------------------- zones

class Location::Impl {
 public:
  std::string name;
  const date::time_zone* tz = nullptr;  // null: a fixed zone
  // The zone file's rule for the times after its last transition; null when
  // it has none or states no summer time (the last transition then holds).
  std::shared_ptr<const detail::ZoneRule> rule;
  std::string fixed_abbrev;
  int fixed_offset = 0;
  // Local's: the zone is found when a time is first read in it (Resolve).
  bool deferred = false;
};

namespace {

int64_t ToUnix(date::sys_seconds s) { return s.time_since_epoch().count(); }

const date::time_zone* FindZone(std::string_view name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The database's files; the directory date/tz reads its transitions from.
constexpr std::string_view kZoneDir = "/usr/share/zoneinfo/";

// The rule of a zone's file, read once per zone and kept for the program.
std::shared_ptr<const ZoneRule> RuleOf(const date::time_zone* tz) {
  if (tz == nullptr) return nullptr;
  static std::mutex mu;
  static std::map<const date::time_zone*, std::shared_ptr<const ZoneRule>> rules;
  std::lock_guard lock(mu);
  auto [it, added] = rules.try_emplace(tz);
  if (added) {
    auto rule = ReadZoneRule(std::string(kZoneDir) + tz->name());
    if (rule && rule->has_dst) it->second = std::make_shared<const ZoneRule>(std::move(*rule));
  }
  return it->second;
}

// Names of the database never climb out of it.
bool ValidZoneName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

Location detail::LocalFromTZ(const char* env) {
  auto impl = std::make_shared<Location::Impl>();
  impl->name = "Local";
  if (env != nullptr) {
    std::string_view tz = env;
    if (!tz.empty() && tz.front() == ':') tz.remove_prefix(1);
    if (!tz.empty() && tz != "UTC" && ValidZoneName(tz)) impl->tz = FindZone(tz);
  } else {
    try {
      impl->tz = date::current_zone();
    } catch (const std::exception&) {
      impl->tz = nullptr;
    }
  }
  if (impl->tz == nullptr) impl->fixed_abbrev = "UTC";
  impl->rule = RuleOf(impl->tz);
  return Location(std::move(impl));
}

namespace {

// The zone that Local stands for, found once, when a time is first read in
// it: every Now() is a Local time, and finding the machine's zone indexes
// the whole database (a stat of each of its 600 files, 5 ms of processor
// time), which a program that only stamps times in UTC never needs (a short
// run of the platform stand-in took 9.3 ms with it, 4.4 ms without).
const Location::Impl* Resolve(const Location::Impl* impl) {
  if (impl == nullptr || !impl->deferred) return impl;
  static const Location local = detail::LocalFromTZ(std::getenv("TZ"));
  return local.impl();
}

}  // namespace

std::string Location::String() const { return impl_ ? impl_->name : "UTC"; }

Location UTC() { return Location(); }

Location Local() {
  static const Location local = [] {
    auto impl = std::make_shared<Location::Impl>();
    impl->name = "Local";
    impl->deferred = true;
    return Location(std::move(impl));
  }();
  return local;
}

Result<Location> LoadLocation(std::string_view name) {
  if (name.empty() || name == "UTC") return UTC();
  if (name == "Local") return Local();
  const date::time_zone* tz = ValidZoneName(name) ? FindZone(name) : nullptr;
  if (tz == nullptr) return std::unexpected(New("unknown time zone " + std::string(name)));
  auto impl = std::make_shared<Location::Impl>();
  impl->name = std::string(name);
  impl->tz = tz;
  impl->rule = RuleOf(tz);
  return Location(std::move(impl));
}

Location FixedZone(std::string name, int offset_seconds) {
  auto impl = std::make_shared<Location::Impl>();
  impl->name = name;
  impl->fixed_abbrev = std::move(name);
  impl->fixed_offset = offset_seconds;
  return Location(std::move(impl));
}

namespace detail {

ZoneAt LookupZone(const Location& loc, int64_t unix_sec) {
  const Location::Impl* impl = Resolve(loc.impl());
  if (impl == nullptr) return ZoneAt{"UTC", 0, false};
  if (impl->tz == nullptr) return ZoneAt{impl->fixed_abbrev, impl->fixed_offset, false};
  // The database's range of years is narrower than ours; clamp.
  constexpr int64_t kLow = -30000LL * 366 * kSecondsPerDay;
  constexpr int64_t kHigh = 30000LL * 366 * kSecondsPerDay;
  int64_t probe = std::clamp(unix_sec, kLow, kHigh);
  date::sys_info info = impl->tz->get_info(date::sys_seconds(std::chrono::seconds(probe)));
  ZoneAt z;
  z.abbrev = info.abbrev;
  z.offset = static_cast<int>(info.offset.count());
  z.dst = info.save.count() != 0;
  z.start = ToUnix(info.begin);
  z.end = ToUnix(info.end);
  if (z.start <= kLow) z.start = INT64_MIN;
  if (z.end >= kHigh) {
    // After the last transition the file's rule decides.
    if (impl->rule && probe >= z.start) {
      ZoneAt r = RuleZoneAt(*impl->rule, probe);
      r.start = std::max(r.start, z.start);
      return r;
    }
    z.end = INT64_MAX;
  }
  return z;
}

std::optional<int> LookupAbbrev(const Location& loc, std::string_view abbrev, int64_t unix_sec) {
  const Location::Impl* impl = Resolve(loc.impl());
  if (impl == nullptr) {
    if (abbrev == "UTC") return 0;
    return std::nullopt;
  }
  if (impl->tz == nullptr) {
    if (abbrev == impl->fixed_abbrev) return impl->fixed_offset;
    return std::nullopt;
  }
  // The zones in force around the time: a few periods back and forth.
  std::vector<ZoneAt> nearby{LookupZone(loc, unix_sec)};
  for (int i = 0; i < 4 && nearby.front().start != INT64_MIN; i++) {
    nearby.insert(nearby.begin(), LookupZone(loc, nearby.front().start - 1));
  }
  for (int i = 0; i < 4 && nearby.back().end != INT64_MAX; i++) nearby.push_back(LookupZone(loc, nearby.back().end));
  // First a zone of that name that is in force when the time is read with
  // its offset; else any zone of that name.
  for (const ZoneAt& z : nearby) {
    if (z.abbrev != abbrev) continue;
    ZoneAt then = LookupZone(loc, unix_sec - z.offset);
    if (then.abbrev == abbrev) return then.offset;
  }
  for (const ZoneAt& z : nearby) {
    if (z.abbrev == abbrev) return z.offset;
  }
  return std::nullopt;
}

}  // namespace detail

// ---------------------------------------------------------------- Time

namespace {

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
  return q;
}

struct Civil {
  int64_t year;
  unsigned month, day;
  int hour, minute, second;
  int64_t days;  // since 1970-01-01
};

Civil CivilOf(int64_t local_sec) {
  Civil c{};
  c.days = FloorDiv(local_sec, kSecondsPerDay);
  int64_t rem = local_sec - c.days * kSecondsPerDay;
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem % 3600 / 60);
  c.second = static_cast<int>(rem % 60);
  CivilFromDays(c.days, c.year, c.month, c.day);
  return c;
}

Civil LocalCivil(int64_t sec, const Location& loc) { return CivilOf(sec + LookupZone(loc, sec).offset); }

}  // namespace

bool Time::IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }

int Time::Year() const { return static_cast<int>(LocalCivil(sec_, loc_).year); }
Month Time::Month() const { return static_cast<base::Month>(LocalCivil(sec_, loc_).month); }
int Time::Day() const { return static_cast<int>(LocalCivil(sec_, loc_).day); }
int Time::Hour() const { return LocalCivil(sec_, loc_).hour; }
int Time::Minute() const { return LocalCivil(sec_, loc_).minute; }
int Time::Second() const { return LocalCivil(sec_, loc_).second; }

Weekday Time::Weekday() const {
  int64_t days = LocalCivil(sec_, loc_).days;
  // 1970-01-01 was a Thursday.
  int64_t wd = (days % 7 + 7 + 4) % 7;
  return static_cast<base::Weekday>(wd);
}

int Time::YearDay() const {
  Civil c = LocalCivil(sec_, loc_);
  return static_cast<int>(c.days - DaysFromCivil(c.year, 1, 1)) + 1;
}

std::string Time::ZoneName() const { return LookupZone(loc_, sec_).abbrev; }
int Time::ZoneOffset() const { return LookupZone(loc_, sec_).offset; }
bool Time::IsDST() const { return LookupZone(loc_, sec_).dst; }

// Like Go's, these wrap around for times too far from 1970 to fit.
int64_t Time::UnixMilli() const { return static_cast<int64_t>(static_cast<uint64_t>(sec_) * 1000 + nsec_ / 1000000); }
int64_t Time::UnixMicro() const { return static_cast<int64_t>(static_cast<uint64_t>(sec_) * 1000000 + nsec_ / 1000); }
int64_t Time::UnixNano() const { return static_cast<int64_t>(static_cast<uint64_t>(sec_) * 1000000000 + nsec_); }

Time Time::In(const base::Location& loc) const {
  Time t = *this;
  t.loc_ = loc;
  return t;
}

Time Time::UTC() const { return In(base::UTC()); }
Time Time::Local() const { return In(base::Local()); }

Time Time::Add(Duration d) const {
  Time t = *this;
  int64_t dsec = d.Nanoseconds() / 1000000000;
  int64_t nsec = nsec_ + d.Nanoseconds() % 1000000000;
  if (nsec >= 1000000000) {
    dsec++;
    nsec -= 1000000000;
  } else if (nsec < 0) {
    dsec--;
    nsec += 1000000000;
  }
  t.sec_ += dsec;
  t.nsec_ = static_cast<int32_t>(nsec);
  if (t.has_mono_) {
    int64_t m;
    if (__builtin_add_overflow(t.mono_, d.Nanoseconds(), &m)) {
      t.has_mono_ = false;
      t.mono_ = 0;
    } else {
      t.mono_ = m;
    }
  }
  return t;
}

Duration Time::Sub(const Time& u) const {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  if (has_mono_ && u.has_mono_) {
    int64_t d;
    if (__builtin_sub_overflow(mono_, u.mono_, &d)) return Duration(mono_ > u.mono_ ? kMax : kMin);
    return Duration(d);
  }
  __int128 d = static_cast<__int128>(sec_ - u.sec_) * 1000000000 + (nsec_ - u.nsec_);
  if (d > kMax) return Duration(kMax);
  if (d < kMin) return Duration(kMin);
  return Duration(static_cast<int64_t>(d));
}

Time Time::AddDate(int years, int months, int days) const {
  Civil c = LocalCivil(sec_, loc_);
  return Date(static_cast<int>(c.year) + years, static_cast<base::Month>(static_cast<int>(c.month) + months),
              static_cast<int>(c.day) + days, c.hour, c.minute, c.second, nsec_, loc_);
}

Time Time::StripMonotonic() const {
  Time t = *this;
  t.has_mono_ = false;
  t.mono_ = 0;
  return t;
}

namespace {

// The remainder of t since the zero time modulo d.
int64_t SinceZeroMod(int64_t sec, int32_t nsec, Duration d) {
  __int128 total = static_cast<__int128>(sec - kZeroUnix) * 1000000000 + nsec;
  return static_cast<int64_t>(total % d.Nanoseconds());
}

}  // namespace

Time Time::Truncate(Duration d) const {
  Time t = StripMonotonic();
  if (d.Nanoseconds() <= 0) return t;
  return t.Add(Duration(-SinceZeroMod(sec_, nsec_, d)));
}

Time Time::Round(Duration d) const {
  Time t = StripMonotonic();
  if (d.Nanoseconds() <= 0) return t;
  int64_t r = SinceZeroMod(sec_, nsec_, d);
  if (static_cast<uint64_t>(r) + static_cast<uint64_t>(r) < static_cast<uint64_t>(d.Nanoseconds())) {
    return t.Add(Duration(-r));
  }
  return t.Add(Duration(d.Nanoseconds() - r));
}

Time Time::FromUnix(int64_t sec, int64_t nsec, const base::Location& loc) {
  if (nsec < 0 || nsec >= 1000000000) {
    int64_t n = nsec / 1000000000;
    sec += n;
    nsec -= n * 1000000000;
    if (nsec < 0) {
      nsec += 1000000000;
      sec--;
    }
  }
  Time t;
  t.sec_ = sec;
  t.nsec_ = static_cast<int32_t>(nsec);
  t.loc_ = loc;
  return t;
}

Time Time::WithMonotonic(Time t, int64_t mono_ns) {
  t.has_mono_ = true;
  t.mono_ = mono_ns;
  return t;
}

std::chrono::system_clock::time_point Time::ToSystem() const {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(sec_) + std::chrono::nanoseconds(nsec_)));
}

Time FromSystem(std::chrono::system_clock::time_point tp) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  return Time::FromUnix(FloorDiv(ns, 1000000000), ns - FloorDiv(ns, 1000000000) * 1000000000, Local());
}

Time Unix(int64_t sec, int64_t nsec) { return Time::FromUnix(sec, nsec, Local()); }

Time UnixMilli(int64_t msec) { return Time::FromUnix(FloorDiv(msec, 1000), (msec - FloorDiv(msec, 1000) * 1000) * 1000000, Local()); }

namespace {

// Carries overflow of lo (base `base`) into hi.
void Norm(int64_t& hi, int64_t& lo, int64_t base) {
  if (lo < 0) {
    int64_t n = (-lo - 1) / base + 1;
    hi -= n;
    lo += n * base;
  }
  if (lo >= base) {
    int64_t n = lo / base;
    hi += n;
    lo -= n * base;
  }
}

// The offset that turns a wall-clock reading (seconds since 1970-01-01 as if
// it were UTC) into an instant of loc.
int OffsetForWall(const Location& loc, int64_t wall) {
  // The zone in force at the reading taken as UTC is right unless a change
  // lies between; then the zone in force at the corrected instant.
  ZoneAt z = LookupZone(loc, wall);
  if (z.offset == 0) return 0;
  if (wall - z.offset >= z.start && wall - z.offset < z.end) return z.offset;
  ZoneAt then = LookupZone(loc, wall - z.offset);
  if (wall - then.offset >= then.start && wall - then.offset < then.end) return then.offset;
  // Neither reads back as the wall clock: it lies in a gap (or among changes
  // closer together than their size). Walk the zones of the days around it;
  // a zone that shows the reading wins, else the one in force before the gap.
  std::vector<ZoneAt> zones{LookupZone(loc, wall - 2 * kSecondsPerDay)};
  while (zones.size() < 64 && zones.back().end != INT64_MAX && zones.back().end <= wall + 2 * kSecondsPerDay) {
    zones.push_back(LookupZone(loc, zones.back().end));
  }
  for (const ZoneAt& c : zones) {
    if (wall - c.offset >= c.start && wall - c.offset < c.end) return c.offset;
  }
  for (size_t i = 0; i + 1 < zones.size(); ++i) {
    const int64_t change = zones[i].end;
    if (wall >= change + zones[i].offset && wall < change + zones[i + 1].offset) return zones[i].offset;
  }
  return then.offset;
}

}  // namespace

Time Date(int year, Month month, int day, int hour, int min, int sec, int nsec, const Location& loc) {
  int64_t y = year, m = static_cast<int>(month) - 1;
  Norm(y, m, 12);
  int64_t s = sec, ns = nsec, mi = min, h = hour, d = day;
  Norm(s, ns, 1000000000);
  Norm(mi, s, 60);
  Norm(h, mi, 60);
  Norm(d, h, 24);

  int64_t days = DaysFromCivil(y, static_cast<unsigned>(m + 1), 1) + (d - 1);
  int64_t wall = days * kSecondsPerDay + h * 3600 + mi * 60 + s;
  return Time::FromUnix(wall - OffsetForWall(loc, wall), ns, loc);
}

Time StartOfDay(const Time& t) {
  Time midnight = Date(t.Year(), t.Month(), t.Day(), 0, 0, 0, 0, t.Location());
  // Where the clock went back across midnight, the zone before the change
  // showed 00:00 first.
  ZoneAt z = LookupZone(t.Location(), midnight.Unix());
  if (z.start != INT64_MIN && z.start > midnight.Unix() - kSecondsPerDay) {
    ZoneAt before = LookupZone(t.Location(), z.start - 1);
    int64_t earlier = midnight.Unix() + z.offset - before.offset;
    if (earlier < z.start && earlier >= before.start) return Time::FromUnix(earlier, 0, t.Location());
  }
  return midnight;
}

}  // namespace base
