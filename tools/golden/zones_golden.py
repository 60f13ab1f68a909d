#!/usr/bin/env python3
"""Writes src/base/testdata/zones.txt: what Python's zoneinfo (which applies
the zone files' closing TZ rule after their last transition) says about
instants and wall-clock readings in a few zones.

    python3 tools/golden/zones_golden.py > src/base/testdata/zones.txt

Rows, tab-separated:
  at    zone  unix-seconds  offset  abbreviation  dst(0/1)
  date  zone  wall-clock "YYYY-MM-DD HH:MM:SS"  unix-seconds...
A date row lists one instant, or two for a reading that occurs twice (either
is right); a reading inside a gap takes the offset in force before the gap
(fold=0).
"""
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

ZONES = ["America/New_York", "Europe/London", "Australia/Lord_Howe", "America/Santiago",
         "Australia/Sydney", "America/Nuuk", "Pacific/Chatham", "Asia/Tehran", "Europe/Dublin",
         "Pacific/Apia"]
UTC = timezone.utc


def offset(zone, unix):
    return int(datetime.fromtimestamp(unix, zone).utcoffset().total_seconds())


def transitions(zone, first_year, last_year):
    start = int(datetime(first_year, 1, 1, tzinfo=UTC).timestamp())
    end = int(datetime(last_year + 1, 1, 1, tzinfo=UTC).timestamp())
    step = 6 * 3600
    out = []
    t = start
    while t < end:
        if offset(zone, t) != offset(zone, t + step):
            lo, hi = t, t + step  # offset(lo) != offset(hi): the change is in (lo, hi]
            while hi - lo > 1:
                mid = (lo + hi) // 2
                if offset(zone, mid) == offset(zone, lo):
                    lo = mid
                else:
                    hi = mid
            out.append(hi)
        t += step
    return out


def at_row(name, zone, unix):
    d = datetime.fromtimestamp(unix, zone)
    dst = 1 if d.dst() else 0
    return f"at\t{name}\t{unix}\t{int(d.utcoffset().total_seconds())}\t{d.tzname()}\t{dst}"


def wall_instants(zone, wall):
    out = []
    for fold in (0, 1):
        u = int(wall.replace(tzinfo=zone, fold=fold).timestamp())
        if u not in out:
            out.append(u)
    # A reading that does not exist gives two instants with fold 0 and 1 too;
    # only fold 0 (the offset before the gap) is the rule then.
    back = [datetime.fromtimestamp(u, zone).replace(tzinfo=None) for u in out]
    if any(b != wall for b in back):
        return out[:1]
    return out


def main():
    print(__doc__.strip().replace("\n", "\n# ").join(["# ", ""]))
    for name in ZONES:
        zone = ZoneInfo(name)
        # Instants: both sides of every change 2030-2050, and mid-month noons.
        for t in transitions(zone, 2030, 2050):
            for u in (t - 1, t):
                print(at_row(name, zone, u))
        for year in range(2036, 2051, 2):
            for month in (1, 4, 7, 10):
                print(at_row(name, zone, int(datetime(year, month, 15, 12, tzinfo=UTC).timestamp())))
        # Wall-clock readings around the changes of some years, before and
        # after the zone files' last transitions.
        for t in transitions(zone, 2010, 2013) + transitions(zone, 2024, 2024) + transitions(zone, 2044, 2044):
            before = offset(zone, t - 1)
            after = offset(zone, t)
            base = datetime.fromtimestamp(t, UTC).replace(tzinfo=None)
            for wall_offset in sorted({before, after}):
                middle = abs(after - before) // 120  # inside a gap or overlap of a day
                for minutes in sorted({-1, 0, 1, 15, 29, 30, 59, 60, 61, middle}):
                    wall = base + timedelta(seconds=wall_offset, minutes=minutes)
                    us = "\t".join(str(u) for u in wall_instants(zone, wall))
                    print(f"date\t{name}\t{wall:%Y-%m-%d %H:%M:%S}\t{us}")


main()
