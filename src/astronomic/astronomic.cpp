#include "astronomic/astronomic.h"

#include <libnova/julian_day.h>
#include <libnova/rise_set.h>
#include <libnova/solar.h>

#include <cmath>
#include <mutex>

#include "base/format.h"

namespace astronomic {

namespace {

constexpr double kUnixEpochJD = 2440587.5;
constexpr int64_t kSecondsPerDay = 86400;

// The calculator keeps caches in statics: one caller at a time.
std::mutex& calculatorMutex() {
  static std::mutex m;
  return m;
}

int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// A Julian day as a whole-second instant; none when it is not a number or
// beyond any date the search can reach.
std::optional<int64_t> unixSeconds(double jd) {
  double sec = std::round((jd - kUnixEpochJD) * kSecondsPerDay);
  if (!std::isfinite(sec) || std::fabs(sec) > 1e15) return std::nullopt;
  return static_cast<int64_t>(sec);
}

const base::Error ErrBeyondRange = base::New("beyond range");

}  // namespace

std::optional<SunEvent> EventFor(specification::AstronomicalSunEvent event) {
  constexpr double kSun = LN_SOLAR_STANDART_HORIZON;
  switch (event.code) {
    case 1: return SunEvent{LN_SOLAR_ASTRONOMICAL_HORIZON, true};
    case 2: return SunEvent{LN_SOLAR_NAUTIC_HORIZON, true};
    case 3: return SunEvent{LN_SOLAR_CIVIL_HORIZON, true};
    case 4:
    case 5: return SunEvent{kSun, true};
    case 6:
    case 7: return SunEvent{kSun, false};
    case 8: return SunEvent{LN_SOLAR_CIVIL_HORIZON, false};
    case 9: return SunEvent{LN_SOLAR_NAUTIC_HORIZON, false};
    case 10: return SunEvent{LN_SOLAR_ASTRONOMICAL_HORIZON, false};
    default: return std::nullopt;
  }
}

base::Result<RiseSet> SunTimes(const base::Time& day, double horizon, double latitude, double longitude) {
  // The date on the place's mean solar clock, and the instant its midnight
  // falls on (as a Julian day).
  const int64_t meanLocal = day.Unix() + static_cast<int64_t>(std::llround(longitude * 240));
  const int64_t days = floorDiv(meanLocal, kSecondsPerDay);
  const double jd = static_cast<double>(days) + kUnixEpochJD - longitude / 360;
  auto date = [&] { return base::Time::FromUnix(days * kSecondsPerDay, 0, base::UTC()).Format("2006-01-02"); };

  ln_lnlat_posn observer{longitude, latitude};
  ln_rst_time rst{};
  int found;
  {
    std::lock_guard lock(calculatorMutex());
    // NAN: the day runs from jd itself, not from the civil day around it.
    found = ln_get_body_rst_horizon_offset(jd, &observer, ln_get_solar_equ_coords, horizon, &rst, NAN);
  }
  if (found == 1) {
    return std::unexpected(base::Errorf("sun stays above %g degrees all day on %s at %g, %g", horizon, date(),
                                        latitude, longitude));
  }
  if (found != 0) {
    return std::unexpected(base::Errorf("sun stays below %g degrees all day on %s at %g, %g", horizon, date(),
                                        latitude, longitude));
  }
  auto rise = unixSeconds(rst.rise);
  auto set = unixSeconds(rst.set);
  if (!rise || !set) {
    return std::unexpected(base::Errorf("no sun times on %s at %g, %g", date(), latitude, longitude));
  }
  return RiseSet{base::Time::FromUnix(*rise, 0, day.Location()), base::Time::FromUnix(*set, 0, day.Location())};
}

base::Result<base::Time> NextTime(const base::Context& ctx, specification::AstronomicalSunEvent event,
                                  base::Time reference, int64_t offset, specification::Latitude latitude,
                                  specification::Longitude longitude) {
  auto sun = EventFor(event);
  if (!sun) return std::unexpected(base::Errorf("unimplemented: %s", event.String()));
  if (reference.IsZero()) reference = ctx.Clock().Now();
  const base::Time limit = reference.Add(365 * 24 * base::Hour);

  for (base::Time day = reference; !day.After(limit); day = day.Add(24 * base::Hour)) {
    auto times = QK_TRY(SunTimes(day, sun->horizon, latitude, longitude));
    const base::Time& at = sun->rising ? times.rise : times.set;
    if (!at.After(reference)) continue;
    int64_t shifted;
    if (__builtin_add_overflow(at.Unix(), offset, &shifted)) return std::unexpected(ErrBeyondRange);
    base::Time moved = base::Time::FromUnix(shifted, 0, at.Location());
    if (moved.After(reference)) return moved;
  }
  return std::unexpected(ErrBeyondRange);
}

}  // namespace astronomic
