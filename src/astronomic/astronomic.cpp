#include "astronomic/astronomic.h"

#include <libnova/dynamical_time.h>
#include <libnova/nutation.h>
#include <libnova/precession.h>
#include <libnova/solar.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"

namespace astronomic {

namespace {

constexpr double kUnixEpochJD = 2440587.5;
constexpr double kJ2000 = 2451545.0;
constexpr int64_t kSecondsPerDay = 86400;
constexpr double kRad = M_PI / 180;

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

// The sun's apparent right ascension and declination of date (degrees), and
// the equation of the equinoxes (degrees) that turns mean sidereal time into
// apparent.
struct SunPlace {
  double ra = 0, dec = 0, eqeq = 0;
  double parallax = 0;  // horizontal parallax, degrees
};

// The calculator's solar coordinates are referred to the ecliptic and
// equinox of J2000, while the hour angle needs the sun of date: used as they
// are, the sun runs early by about 3.5 s a year from 2000. So: turn them
// into J2000 equatorial coordinates, precess those to the date, and add
// nutation and aberration on the ecliptic of date. The position is taken at
// terrestrial time (jd is universal time).
SunPlace apparentSun(double jd) {
  constexpr double kObliquityJ2000 = 23.4392911 * kRad;
  ln_helio_posn earth{};
  ln_nutation nutation{};
  ln_equ_posn mean{}, ofDate{};
  {
    std::lock_guard lock(calculatorMutex());
    const double jde = ln_get_jde(jd);
    ln_get_solar_geom_coords(jde, &earth);
    ln_get_nutation(jde, &nutation);
    const double l = earth.L * kRad, b = earth.B * kRad;
    const double x = std::cos(b) * std::cos(l);
    const double y = std::cos(b) * std::sin(l) * std::cos(kObliquityJ2000) - std::sin(b) * std::sin(kObliquityJ2000);
    const double z = std::cos(b) * std::sin(l) * std::sin(kObliquityJ2000) + std::sin(b) * std::cos(kObliquityJ2000);
    mean.ra = std::atan2(y, x) / kRad;
    mean.dec = std::asin(z) / kRad;
    ln_get_equ_prec2(&mean, kJ2000, jde, &ofDate);
  }
  // On the ecliptic of date: nutation and aberration move the longitude.
  const double meanObliquity = nutation.ecliptic * kRad;
  const double trueObliquity = (nutation.ecliptic + nutation.obliquity) * kRad;
  const double ra = ofDate.ra * kRad, dec = ofDate.dec * kRad;
  double lambda = std::atan2(std::sin(ra) * std::cos(meanObliquity) + std::tan(dec) * std::sin(meanObliquity), std::cos(ra));
  const double beta = std::asin(std::sin(dec) * std::cos(meanObliquity) - std::cos(dec) * std::sin(meanObliquity) * std::sin(ra));
  lambda += (nutation.longitude - 20.4898 / 3600 / earth.R) * kRad;
  SunPlace p;
  p.ra = std::atan2(std::sin(lambda) * std::cos(trueObliquity) - std::tan(beta) * std::sin(trueObliquity), std::cos(lambda)) / kRad;
  p.dec = std::asin(std::sin(beta) * std::cos(trueObliquity) + std::cos(beta) * std::sin(trueObliquity) * std::sin(lambda)) / kRad;
  p.eqeq = nutation.longitude * std::cos(trueObliquity);
  p.parallax = 8.794 / 3600 / earth.R;
  return p;
}

// apparentSun through a few recent results of this thread: a search walks
// day by day, and each day's end is the next day's start.
SunPlace cachedSun(double jd) {
  struct Entry {
    double jd = NAN;
    SunPlace place;
  };
  thread_local std::array<Entry, 4> recent;
  thread_local size_t next = 0;
  for (const Entry& e : recent) {
    if (std::fabs(e.jd - jd) < 1e-9) return e.place;
  }
  Entry& e = recent[next++ % recent.size()];
  e.jd = jd;
  e.place = apparentSun(jd);
  return e.place;
}

// Mean sidereal time at Greenwich, degrees.
double meanSidereal(double jd) {
  const double d = jd - kJ2000;
  const double t = d / 36525;
  return 280.46061837 + 360.98564736629 * d + t * t * (0.000387933 - t / 38710000);
}

// The sun's altitude over one mean solar day at a place. Its position is
// taken at the day's start, middle and end and read in between on the
// parabola through them (the error stays far below an arcsecond); only the
// earth's turning is computed at each instant.
class SunDay {
 public:
  SunDay(double jd0, double latitude, double longitude) : jd0_(jd0), longitude_(longitude) {
    for (int i = 0; i < 3; ++i) node_[i] = cachedSun(jd0 + 0.5 * i);
    // Right ascension crosses 360 once a year: keep the nodes together.
    for (int i = 1; i < 3; ++i) {
      while (node_[i].ra - node_[0].ra > 180) node_[i].ra -= 360;
      while (node_[i].ra - node_[0].ra < -180) node_[i].ra += 360;
    }
    sinLat_ = std::sin(latitude * kRad);
    cosLat_ = std::cos(latitude * kRad);
  }

  // Degrees above the geometric horizon at jd, as seen from the ground (the
  // sun's parallax lowers it by up to 9": minutes of time near the poles).
  double altitude(double jd) const {
    const double u = (jd - jd0_) * 2 - 1;  // -1 .. 1 over the day
    auto at = [u](double a, double b, double c) { return b + u * (c - a) / 2 + u * u * (c - 2 * b + a) / 2; };
    const double ra = at(node_[0].ra, node_[1].ra, node_[2].ra);
    const double dec = at(node_[0].dec, node_[1].dec, node_[2].dec) * kRad;
    const double hourAngle = (meanSidereal(jd) + node_[1].eqeq + longitude_ - ra) * kRad;
    const double s = sinLat_ * std::sin(dec) + cosLat_ * std::cos(dec) * std::cos(hourAngle);
    const double geocentric = std::asin(std::clamp(s, -1.0, 1.0));
    return geocentric / kRad - node_[1].parallax * std::cos(geocentric);
  }

  double start() const { return jd0_; }

 private:
  double jd0_;
  double longitude_;
  double sinLat_ = 0, cosLat_ = 0;
  std::array<SunPlace, 3> node_;
};

// The crossings of a horizon in one day: the first rising and the first
// setting (none when the day has no such crossing), and the lowest and
// highest altitudes of the day.
struct Crossings {
  std::optional<double> rise, set;
  double lowest = 0, highest = 0;
};

Crossings findCrossings(const SunDay& sun, double horizon) {
  // Samples every half hour, one beyond each end of the day; between
  // neighbouring extremes the altitude only rises or only falls, so each
  // stretch holds at most one crossing. An extreme between samples is found
  // by golden-section search, so that a sun that only grazes the horizon
  // for minutes is still seen.
  constexpr int kSamples = 48;
  constexpr double kStep = 1.0 / kSamples;
  const double jd0 = sun.start();
  std::array<double, kSamples + 3> f{};
  for (int i = 0; i < kSamples + 3; ++i) f[i] = sun.altitude(jd0 + (i - 1) * kStep) - horizon;

  std::vector<std::pair<double, double>> points{{jd0, f[1]}};  // instant, altitude - horizon
  for (int i = 1; i <= kSamples + 1; ++i) {
    const bool peak = f[i] >= f[i - 1] && f[i] >= f[i + 1];
    const bool trough = f[i] <= f[i - 1] && f[i] <= f[i + 1];
    if (!peak && !trough) continue;
    double a = jd0 + (i - 2) * kStep, b = jd0 + i * kStep;
    const double sign = peak ? 1 : -1;
    constexpr double kGolden = 0.6180339887498949;
    double c = b - kGolden * (b - a), d = a + kGolden * (b - a);
    double fc = sign * sun.altitude(c), fd = sign * sun.altitude(d);
    while (b - a > 1.0 / kSecondsPerDay) {
      if (fc > fd) {
        b = d, d = c, fd = fc;
        c = b - kGolden * (b - a);
        fc = sign * sun.altitude(c);
      } else {
        a = c, c = d, fc = fd;
        d = a + kGolden * (b - a);
        fd = sign * sun.altitude(d);
      }
    }
    const double at = (a + b) / 2;
    if (at > jd0 && at < jd0 + 1) points.emplace_back(at, sun.altitude(at) - horizon);
  }
  points.emplace_back(jd0 + 1, f[kSamples + 1]);
  std::sort(points.begin(), points.end());

  Crossings out;
  out.lowest = out.highest = points.front().second;
  for (const auto& [at, v] : points) {
    out.lowest = std::min(out.lowest, v);
    out.highest = std::max(out.highest, v);
  }
  out.lowest += horizon;
  out.highest += horizon;
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    auto [a, fa] = points[i];
    auto [b, fb] = points[i + 1];
    const bool rising = fa < 0 && fb >= 0;
    const bool setting = fa >= 0 && fb < 0;
    if (!(rising && !out.rise) && !(setting && !out.set)) continue;
    // Bisection to well under a second.
    while (b - a > 0.05 / kSecondsPerDay) {
      const double m = (a + b) / 2;
      const double fm = sun.altitude(m) - horizon;
      if ((fm >= 0) == rising) {
        b = m;
      } else {
        a = m;
      }
    }
    (rising ? out.rise : out.set) = (a + b) / 2;
  }
  return out;
}

// The day on the place's mean solar clock that `day` falls in: its date and
// the Julian day of its midnight.
struct SolarDay {
  int64_t days;  // since 1970-01-01
  double jd0;
  std::string date() const {
    return base::Time::FromUnix(days * kSecondsPerDay, 0, base::UTC()).Format("2006-01-02");
  }
};

SolarDay solarDay(const base::Time& day, double longitude) {
  const int64_t meanLocal = day.Unix() + static_cast<int64_t>(std::llround(longitude * 240));
  const int64_t days = floorDiv(meanLocal, kSecondsPerDay);
  return SolarDay{days, static_cast<double>(days) + kUnixEpochJD - longitude / 360};
}

// The crossing in the event's direction, or the error that says why the
// day has none.
base::Result<base::Time> crossingOf(const Crossings& c, const SolarDay& day, SunEvent event, double latitude,
                                    double longitude, const base::Location& loc) {
  if (c.lowest > event.horizon) {
    return std::unexpected(base::Errorf("sun stays above %g degrees all day on %s at %g, %g", event.horizon,
                                        day.date(), latitude, longitude));
  }
  if (c.highest < event.horizon) {
    return std::unexpected(base::Errorf("sun stays below %g degrees all day on %s at %g, %g", event.horizon,
                                        day.date(), latitude, longitude));
  }
  const std::optional<double>& at = event.rising ? c.rise : c.set;
  if (!at) {
    return std::unexpected(base::Errorf("sun does not %s %g degrees on %s at %g, %g",
                                        event.rising ? "rise above" : "set below", event.horizon, day.date(),
                                        latitude, longitude));
  }
  auto sec = unixSeconds(*at);
  if (!sec) return std::unexpected(base::Errorf("no sun times on %s at %g, %g", day.date(), latitude, longitude));
  return base::Time::FromUnix(*sec, 0, loc);
}

}  // namespace

std::optional<SunEvent> EventFor(Event event) {
  constexpr double kSun = -0.8333;
  switch (event) {
    case Event::kNightEnd: return SunEvent{-18, true};
    case Event::kNauticalDawn: return SunEvent{-12, true};
    case Event::kDawn: return SunEvent{-6, true};
    case Event::kSunrise:
    case Event::kSunriseLimit: return SunEvent{kSun, true};
    case Event::kSunsetLimit:
    case Event::kSunset: return SunEvent{kSun, false};
    case Event::kDusk: return SunEvent{-6, false};
    case Event::kNauticalDusk: return SunEvent{-12, false};
    case Event::kNightBegin: return SunEvent{-18, false};
  }
  return std::nullopt;
}

base::Result<base::Time> SunCrossing(const base::Time& day, SunEvent event, double latitude, double longitude) {
  if (!std::isfinite(latitude) || !std::isfinite(longitude) || !std::isfinite(event.horizon)) {
    return std::unexpected(base::Errorf("no sun times at %g, %g", latitude, longitude));
  }
  const SolarDay solar = solarDay(day, longitude);
  const Crossings c = findCrossings(SunDay(solar.jd0, latitude, longitude), event.horizon);
  return crossingOf(c, solar, event, latitude, longitude, day.Location());
}

base::Result<RiseSet> SunTimes(const base::Time& day, double horizon, double latitude, double longitude) {
  if (!std::isfinite(latitude) || !std::isfinite(longitude) || !std::isfinite(horizon)) {
    return std::unexpected(base::Errorf("no sun times at %g, %g", latitude, longitude));
  }
  const SolarDay solar = solarDay(day, longitude);
  const Crossings c = findCrossings(SunDay(solar.jd0, latitude, longitude), horizon);
  auto rise = QK_TRY(crossingOf(c, solar, SunEvent{horizon, true}, latitude, longitude, day.Location()));
  auto set = QK_TRY(crossingOf(c, solar, SunEvent{horizon, false}, latitude, longitude, day.Location()));
  return RiseSet{rise, set};
}

base::Result<base::Time> NextTime(const base::Context& ctx, Event event, base::Time reference, int64_t offset,
                                  double latitude, double longitude, MissingDay missing) {
  auto sun = EventFor(event);
  // The schedule's text of a code that is no event is empty.
  if (!sun) return std::unexpected(base::New("unimplemented: "));
  if (reference.IsZero()) reference = ctx.Clock().Now();
  const base::Time limit = reference.Add(365 * 24 * base::Hour);

  for (base::Time day = reference; !day.After(limit); day = day.Add(24 * base::Hour)) {
    auto crossing = SunCrossing(day, *sun, latitude, longitude);
    if (!crossing) {
      if (missing == MissingDay::kSkip) continue;
      return std::unexpected(crossing.error());
    }
    const base::Time at = *crossing;
    if (!at.After(reference)) continue;
    int64_t shifted;
    if (__builtin_add_overflow(at.Unix(), offset, &shifted)) return std::unexpected(ErrBeyondRange);
    base::Time moved = base::Time::FromUnix(shifted, 0, at.Location());
    if (moved.After(reference)) return moved;
  }
  return std::unexpected(ErrBeyondRange);
}

}  // namespace astronomic
