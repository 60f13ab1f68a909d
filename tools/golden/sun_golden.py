#!/usr/bin/env python3
"""Writes src/astronomic/testdata/sun.txt: sun crossings from an independent
ephemeris (Debian's python3-ephem), the sun's centre against a horizon with
no refraction, for places and days 1990-2060, polar ones included.

    /usr/bin/python3 tools/golden/sun_golden.py > src/astronomic/testdata/sun.txt

A day is a day of the place's mean solar clock (UTC plus longitude / 15
hours), starting at its mean midnight. Rows, tab-separated:
  place  latitude  longitude  unix-of-mean-noon  date  horizon  rising(1/0)  crossing
where crossing is the unix second of the day's first crossing in that
direction, or "none" when the day has none. Days on which the sun's highest
or lowest altitude lies within 0.01 degrees of the horizon, or a crossing
within a minute of the day's ends, are left out: whether those cross depends
on arcseconds that no two ephemerides share. Crossings are found from the
ephemeris's altitudes sampled every 4 minutes and bisected to 0.05 s.
"""
import math
import random

import ephem

UNIX_JD = 2440587.5
DUBLIN_JD = 2415020.0  # ephem's dates count days from this Julian day

PLACES = [
    ("Greenwich", 51.476853, -0.0005), ("Tokyo", 35.68, 139.69), ("Sydney", -33.87, 151.21),
    ("Quito", -0.18, -78.47), ("Singapore", 1.29, 103.85), ("CapeTown", -33.92, 18.42),
    ("BuenosAires", -34.6, -58.38), ("Honolulu", 21.31, -157.86), ("Delhi", 28.61, 77.21),
    ("Nairobi", -1.29, 36.82), ("LosAngeles", 34.05, -118.24), ("Auckland", -36.85, 174.76),
    ("Apia", -13.83, -171.76), ("Kiritimati", 1.87, -157.4), ("Moscow", 55.75, 37.62),
    ("NewYork", 40.71, -74.01), ("Zurich", 47.37, 8.54), ("Ushuaia", -54.8, -68.3),
    ("Helsinki", 60.17, 24.94), ("Anchorage", 61.22, -149.9), ("Reykjavik", 64.15, -21.94),
]
POLAR = [
    ("Rovaniemi", 66.5, 25.73), ("Murmansk", 68.97, 33.08), ("Tromso", 69.65, 18.96),
    ("Utqiagvik", 71.29, -156.79), ("Longyearbyen", 78.22, 15.65), ("Alert", 82.5, -62.35),
    ("McMurdo", -77.85, 166.67), ("Vostok", -78.46, 106.84), ("SouthPole", -90.0, 0.0),
]
HORIZONS = [-0.8333, -6.0, -12.0, -18.0]


def observer(lat, lng, jd):
    o = ephem.Observer()
    o.lat = math.radians(lat)
    o.lon = math.radians(lng)
    o.elevation = 0
    o.pressure = 0  # no refraction: the horizon carries it
    o.date = ephem.Date(jd - DUBLIN_JD)
    return o


def altitude(o, sun, jd):
    o.date = ephem.Date(jd - DUBLIN_JD)
    sun.compute(o)
    return math.degrees(float(sun.alt))


SAMPLES = 360  # every 4 minutes


def day_altitudes(lat, lng, jd0):
    o = observer(lat, lng, jd0)
    sun = ephem.Sun()
    return [altitude(o, sun, jd0 + i / SAMPLES) for i in range(SAMPLES + 1)]


def crossing(lat, lng, jd0, alts, horizon, rising):
    """The day's first crossing in the direction, from the altitudes sampled
    over the day and bisection between the samples; None when it has none.
    (The ephemeris's own rise and set search looks only at the transits
    nearest its start, so it misses a day's crossing near the polar
    thresholds.)"""
    o = observer(lat, lng, jd0)
    sun = ephem.Sun()
    for i in range(SAMPLES):
        a, b = alts[i] - horizon, alts[i + 1] - horizon
        if (a < 0 <= b) if rising else (a >= 0 > b):
            lo, hi = jd0 + i / SAMPLES, jd0 + (i + 1) / SAMPLES
            while (hi - lo) * 86400 > 0.05:
                mid = (lo + hi) / 2
                above = altitude(o, sun, mid) >= horizon
                if above == rising:
                    hi = mid
                else:
                    lo = mid
            return (lo + hi) / 2
    return None


def day_of(days, lng):
    jd0 = days + UNIX_JD - lng / 360
    noon = days * 86400 + 43200 - round(lng * 240)
    return jd0, noon


def row(name, lat, lng, days, horizon, rising, alts=None):
    """The row for a day, or None when the day is too close to call."""
    jd0, noon = day_of(days, lng)
    alts = alts or day_altitudes(lat, lng, jd0)
    if abs(min(alts) - horizon) < 0.01 or abs(max(alts) - horizon) < 0.01:
        return None
    t = crossing(lat, lng, jd0, alts, horizon, rising)
    if t is not None and (t - jd0 < 60 / 86400 or jd0 + 1 - t < 60 / 86400):
        return None
    if t is None and any(abs(alts[i] - horizon) < 0.01 for i in (0, SAMPLES)):
        return None  # a crossing just outside the day
    crossing_text = "none" if t is None else str(round((t - UNIX_JD) * 86400))
    date = ephem.Date(days + UNIX_JD - DUBLIN_JD).datetime().strftime("%Y-%m-%d")
    return f"{name}\t{lat}\t{lng}\t{noon}\t{date}\t{horizon}\t{1 if rising else 0}\t{crossing_text}"


def days_since_epoch(year, month, day):
    return int(ephem.Date(f"{year}/{month}/{day}") + DUBLIN_JD - UNIX_JD + 0.5)


def main():
    rng = random.Random(35)
    first, last = days_since_epoch(1990, 1, 1), days_since_epoch(2060, 12, 31)
    print("# " + __doc__.strip().replace("\n", "\n# "))
    rows = []

    # Days at random.
    while len(rows) < 420:
        name, lat, lng = rng.choice(PLACES if len(rows) < 360 else POLAR)
        r = row(name, lat, lng, rng.randint(first, last), rng.choice(HORIZONS), rng.random() < 0.5)
        if r:
            rows.append(r)

    # The first and last days of polar days and nights, and of nights without
    # full darkness, on both sides, one year per place.
    for name, lat, lng in POLAR + [("Helsinki", 60.17, 24.94), ("Greenwich", 51.476853, -0.0005)]:
        year = rng.randint(1990, 2060)
        start = days_since_epoch(year, 1, 1)
        horizons = HORIZONS if abs(lat) > 60.5 else [-12.0, -18.0]
        days_range = range(start, start + 366)
        alts = {d: day_altitudes(lat, lng, day_of(d, lng)[0]) for d in days_range}
        for horizon in horizons:
            for rising in (True, False):
                before = None
                for days in days_range:
                    jd0, _ = day_of(days, lng)
                    has = crossing(lat, lng, jd0, alts[days], horizon, rising) is not None
                    if before is not None and has != before:
                        for d in (days - 1, days):
                            r = row(name, lat, lng, d, horizon, rising, alts.get(d))
                            if r and r not in rows:
                                rows.append(r)
                    before = has

    # The day the search once answered with a setting time for "night end".
    r = row("Utqiagvik", 71.29, -156.79, days_since_epoch(2024, 9, 22), -18.0, True)
    if r and r not in rows:
        rows.append(r)
    print("\n".join(rows))


main()
