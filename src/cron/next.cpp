// Matching a parsed expression against times, and the search for the next
// matching time.
#include <bit>
#include <variant>

#include "base/format.h"
#include "cron/cron.h"
#include "cron/cron_internal.h"

namespace cron {

using detail::field;
using detail::fieldMatches;
using detail::matchesDate;
using detail::matchesTime;
using detail::number;
using detail::numberRange;
using detail::wildcard;

namespace {

constexpr uint64_t kAll = ~uint64_t{0};

bool isStar(const numberRange& r) { return r.original == "*" || r.original == "?"; }

// Whether the field narrows the days: only its first value decides.
bool restricted(const field& f) {
  if (f.values.empty()) return false;
  if (std::holds_alternative<number>(f.values.front())) return true;
  if (auto* r = std::get_if<numberRange>(&f.values.front())) return !isStar(*r);
  return false;
}

bool allNumbers(const field& f) {
  for (const auto& v : f.values) {
    if (!std::holds_alternative<number>(v)) return false;
  }
  return true;
}

bool allZero(const field& f) {
  for (const auto& v : f.values) {
    auto* n = std::get_if<number>(&v);
    if (!n || n->i != 0) return false;
  }
  return true;
}

int64_t floorMod(int64_t a, int64_t b) {
  int64_t m = a % b;
  return m < 0 ? m + b : m;
}

// The first instant at or after t at which t's local clock shows a whole
// step. Offsets are read at the instant reached, so that after a clock
// change by a part of the step (30 minutes) the candidate moves on to the
// next whole step of the new local clock.
base::Time ceilStep(const base::Time& t, base::Duration step) {
  const int64_t stepSec = step / base::Second;
  int64_t sec = t.Unix() + (t.Nanosecond() > 0 ? 1 : 0);
  for (int i = 0; i < 4; ++i) {
    base::Time at = base::Time::FromUnix(sec, 0, t.Location());
    int64_t rem = floorMod(sec + at.ZoneOffset(), stepSec);
    if (rem == 0) return at;
    sec += stepSec - rem;
  }
  return base::Time::FromUnix(sec, 0, t.Location());
}

constexpr int64_t kSecondsPerDay = 24 * 60 * 60;

// The day number (since 1970-01-01) of t's date on its local clock.
int64_t localDay(const base::Time& t) {
  int64_t local = t.Unix() + t.ZoneOffset();
  return local / kSecondsPerDay - (local % kSecondsPerDay < 0 ? 1 : 0);
}

// The first instant of the date that noon (a UTC time) shows, in loc.
base::Time dayStart(const base::Time& noon, const base::Location& loc) {
  return base::StartOfDay(base::Date(noon.Year(), noon.Month(), noon.Day(), 0, 0, 0, 0, loc));
}

// The candidate after one that did not match: the next whole step, or the
// start of the next hour of the local clock when the hour does not match,
// or, stepping by minutes through minutes the expression lists as a set,
// the next listed minute of the hour (or the next hour when none is left).
// Where the clock changes before the place jumped to, every step is looked
// at.
base::Result<base::Time> following(const Expression& e, const base::Time& candidate, base::Duration step) {
  if (step < base::Hour && (e.hour || step == base::Minute)) {
    const int offset = candidate.ZoneOffset();
    const int64_t ofHour = floorMod(candidate.Unix() + offset, 60 * 60);
    const base::Time nextHour = base::Time::FromUnix(candidate.Unix() + 60 * 60 - ofHour, 0, candidate.Location());
    const int64_t hour = floorMod(candidate.Unix() + offset, kSecondsPerDay) / (60 * 60);
    if (e.hour && !QK_TRY(detail::fieldMatches(*e.hour, hour))) {
      if (nextHour.ZoneOffset() == offset) return nextHour;
    } else if (step == base::Minute && e.minute && e.minute->bitMatch != 0 && e.minute->bitMatch != kAll) {
      // The minutes fieldMatches reads from the bit set, after this one.
      const int64_t minute = ofHour / 60;
      const uint64_t later = minute >= 59 ? 0 : e.minute->bitMatch & (kAll << (minute + 1)) & ((uint64_t{1} << 60) - 1);
      const base::Time jump =
          later == 0 ? nextHour
                     : base::Time::FromUnix(candidate.Unix() + (std::countr_zero(later) - minute) * 60, 0,
                                            candidate.Location());
      if (ofHour % 60 == 0 && jump.ZoneOffset() == offset) return jump;
    }
  }
  return ceilStep(candidate.Add(step), step);
}

// The end of every search: 2199-01-01 00:00 on the local clock in force
// when first asked.
const base::Time& searchEnd() {
  static const base::Time end = base::Date(2199, base::Month::kJanuary, 1, 0, 0, 0, 0, base::Local());
  return end;
}

}  // namespace

void field::resolveBits() {
  bitMatch = 0;
  for (const auto& v : values) {
    if (auto* n = std::get_if<number>(&v)) {
      if (maximum < 64 && n->i >= 0 && n->i < 64) bitMatch |= uint64_t{1} << n->i;
    } else if (auto* r = std::get_if<numberRange>(&v)) {
      if (isStar(*r)) {
        bitMatch = kAll;
      } else if (maximum < 64) {
        for (int64_t b = std::max<int64_t>(r->start.i, 0); b <= r->end.i && b < 64; ++b) bitMatch |= uint64_t{1} << b;
      }
    }
  }
}

base::Duration Expression::minimumIncrement() const {
  if (second && !allZero(*second)) return base::Second;
  if (!minute || !allNumbers(*minute)) return base::Minute;
  return allZero(*minute) ? base::Hour : base::Minute;
}

base::Result<bool> detail::fieldMatches(const field& f, int64_t v) {
  if (f.bitMatch == kAll) return true;
  if (f.bitMatch != 0) return v >= 0 && v < 64 && (f.bitMatch >> v & 1) != 0;
  for (const auto& val : f.values) {
    if (auto* n = std::get_if<number>(&val)) {
      if (n->i == v) return true;
    } else if (auto* r = std::get_if<numberRange>(&val)) {
      if (r->start.i <= v && v <= r->end.i) return true;
    } else {
      return std::unexpected(base::Errorf("unsupported value: %T", std::get<wildcard>(val)));
    }
  }
  return false;
}

base::Result<bool> detail::matchesTime(const Expression& e, const base::Time& t) {
  if (e.second) {
    if (!QK_TRY(fieldMatches(*e.second, t.Second()))) return false;
  } else if (t.Second() != 0) {
    return false;
  }
  if (e.minute && !QK_TRY(fieldMatches(*e.minute, t.Minute()))) return false;
  if (e.hour && !QK_TRY(fieldMatches(*e.hour, t.Hour()))) return false;
  return true;
}

base::Result<bool> detail::matchesDate(const Expression& e, const base::Time& t) {
  if (!e.month || !QK_TRY(fieldMatches(*e.month, static_cast<int64_t>(t.Month())))) return false;

  bool domMatch = false, domRestricted = false;
  if (e.dayOfMonth) {
    domMatch = QK_TRY(fieldMatches(*e.dayOfMonth, t.Day()));
    domRestricted = restricted(*e.dayOfMonth);
  }
  bool dowMatch = false, dowRestricted = false, explicitAnd = false;
  if (e.dayOfWeek) {
    // Monday 1 ... Sunday 7; Sunday also matches as 0.
    int wd = static_cast<int>(t.Weekday());
    if (wd == 0) {
      dowMatch = QK_TRY(fieldMatches(*e.dayOfWeek, 7)) || QK_TRY(fieldMatches(*e.dayOfWeek, 0));
    } else {
      dowMatch = QK_TRY(fieldMatches(*e.dayOfWeek, wd));
    }
    dowRestricted = restricted(*e.dayOfWeek);
    explicitAnd = e.dayOfWeek->explicitAnd;
  }
  bool day;
  if (explicitAnd) {
    day = domMatch && dowMatch;
  } else if (domRestricted && dowRestricted) {
    day = domMatch || dowMatch;
  } else {
    day = domMatch && dowMatch;
  }
  if (!day) return false;

  if (e.year && !QK_TRY(fieldMatches(*e.year, t.Year()))) return false;
  return true;
}

base::Result<base::Time> Next(const Expression& e, const base::Time& start) {
  if (e.reboot || start.IsZero()) return base::Time();
  const base::Duration step = e.minimumIncrement();
  const base::Time& end = searchEnd();
  const base::Time first = ceilStep(start.Add(base::Nanosecond), step);
  const base::Location& loc = start.Location();

  // Days are counted on the local calendar, not reached by adding a day to
  // an instant: where a zone skips a whole date (or its midnight) adding a
  // day can land on the same instant, and the walk must always advance.
  // The date check reads the day's own date (noon UTC of it), so a skipped
  // midnight never makes the day before stand in for it.
  const int64_t lastDay = localDay(end.In(loc));
  for (int64_t day = localDay(first); day <= lastDay; ++day) {
    const base::Time noon = base::Time::FromUnix(day * kSecondsPerDay + kSecondsPerDay / 2, 0, base::UTC());
    if (!QK_TRY(matchesDate(e, noon))) continue;
    const base::Time midnight = dayStart(noon, loc);
    if (localDay(midnight) != day) continue;  // a date the zone skipped
    const base::Time next = dayStart(noon.Add(24 * base::Hour), loc);
    base::Time candidate = midnight.After(start) ? ceilStep(midnight, step) : first;
    while (candidate.Before(next) && candidate.Before(end)) {
      if (QK_TRY(matchesTime(e, candidate)) && QK_TRY(matchesDate(e, candidate))) return candidate;
      candidate = QK_TRY(following(e, candidate, step));
    }
  }
  return base::Time();
}

}  // namespace cron
