/*
 * Checks the time library against golden tables and hand-picked edge cases. The table tests read
 * rows of strings, rebuild the instant, zone or duration a row names and compare the printed
 * result, so the expected behaviour lives in the data and not in the code. The other tests state
 * their expectations inline: rounding, offset limits, date overflow, summer-time changes, closing
 * zone rules and monotonic readings. ReadTable and Zone serve the table tests, and Zone serves
 * most of the others too. Expectations that mention the local zone rest on TZ being set before
 * anything asks for it.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/golden_testing.h"
#include "base/testdata_testing.h"
#include "base/time_internal.h"
#include "base/time_rfc3339.h"

namespace base {
namespace {

// The golden tables were made with the machine's zone set to UTC; so is the
// zone of this test binary, before anything asks for it.
const int kUTCLocal = (setenv("TZ", "UTC", 1), 0);

// Each row comes back as its columns, still text; the tests convert numbers themselves with
// std::stoll.
std::vector<std::vector<std::string>> ReadTable(const std::string& name) {
  return golden::ReadTable(std::string(base::testdata::kFolder) + "/" + name);
}

// A zone that does not load is recorded as a failure but replaced by UTC, so a loop over a table
// goes on and reports its other rows too.
Location Zone(const std::string& name) {
  auto loc = LoadLocation(name);
  EXPECT_TRUE(loc.has_value()) << name;
  return loc.value_or(UTC());
}

TEST(Duration, PrintsLikeTheGoldenTable) {
  auto rows = ReadTable("durations.txt");
  // The size check keeps a table that is empty or cut short from passing without having compared
  // anything.
  ASSERT_GT(rows.size(), 20u);
  for (const auto& r : rows) {
    Duration d(std::stoll(r[0]));
    EXPECT_EQ(d.String(), r[1]) << r[0];
  }
  EXPECT_EQ(Sprintf("%v %T", 90 * Minute, Second), "1h30m0s time.Duration");
}

TEST(Duration, Arithmetic) {
  EXPECT_EQ((1500 * Millisecond).Seconds(), 1.5);
  EXPECT_EQ((90 * Minute).Hours(), 1.5);
  EXPECT_EQ(Duration(std::chrono::milliseconds(1500)), 1500 * Millisecond);
  EXPECT_EQ((1499 * Millisecond).Round(Second), Second);
  // Halves round away from zero on both sides: 1.5 s gives 2 s, and -1.5 s below gives -2 s.
  EXPECT_EQ((1500 * Millisecond).Round(Second), 2 * Second);
  EXPECT_EQ((-1500 * Millisecond).Round(Second), -2 * Second);
  EXPECT_EQ((1999 * Millisecond).Truncate(Second), Second);
  // INT64_MIN has no positive counterpart in 64 bits, so Abs gives the largest duration instead.
  EXPECT_EQ(Duration(INT64_MIN).Abs(), Duration(INT64_MAX));
}

TEST(Time, FormatsLikeTheGoldenTable) {
  auto rows = ReadTable("time_format.txt");
  ASSERT_GT(rows.size(), 1000u);
  for (const auto& r : rows) {
    // The columns are Unix seconds, nanoseconds, zone, layout and the expected text.
    Time t = Time::FromUnix(std::stoll(r[0]), std::stoll(r[1]), Zone(r[2]));
    EXPECT_EQ(t.Format(r[3]), r[4]) << r[2] << " " << r[3];
  }
}

TEST(Time, ParsesLikeTheGoldenTable) {
  auto rows = ReadTable("time_parse.txt");
  ASSERT_GT(rows.size(), 250u);
  for (const auto& r : rows) {
    const std::string &zone = r[0], &layout = r[1], &value = r[2], &want = r[3];
    // A "-" in the zone column selects plain Parse; any other value is the location in which a
    // text without a zone of its own is read.
    Result<Time> got = zone == "-" ? Parse(layout, value) : ParseInLocation(layout, value, Zone(zone));
    std::string text;
    // Success and failure are flattened into one string, so a single column can hold either the
    // parsed fields or the exact error message.
    if (got) {
      text = Sprintf("ok %d %d %d %s", got->Unix(), got->Nanosecond(), got->ZoneOffset(), got->ZoneName());
    } else {
      text = "err " + got.error().Message();
    }
    EXPECT_EQ(text, want) << zone << " | " << layout << " | " << value;
  }
}

// The codecs' own writer of the layout gives Format's bytes for every
// instant and zone, and leaves to Format what it does not write.
TEST(Time, FormatRFC3339NanoIsFormatsText) {
  // Offsets with odd seconds, such as -09:30:15, are included because the layout's hh:mm offset
  // has no place for them.
  const std::vector<Location> zones = {UTC(), Zone("Europe/Zurich"), Zone("America/St_Johns"), Zone("Asia/Kolkata"),
                                       FixedZone("", -(9 * 3600 + 30 * 60 + 15)), FixedZone("", 45),
                                       FixedZone("", 14 * 3600)};
  // The first and last entries sit at the edges of the year range: 9999-12-31 23:59:59 UTC is
  // already the year 10000 in a zone ahead of UTC, which the writer must decline.
  const std::vector<int64_t> seconds = {detail::kZeroUnix, detail::kZeroUnix + 86399, -1, 0, 951782400 /* 2000-02-29 */,
                                        1742000000, 4102444800 - 1, 253402300799 /* 9999-12-31 23:59:59 */};
  // The values vary how many trailing zeros are dropped: 0 writes no fraction, 120000000 writes
  // ".12" and 10 writes ".00000001".
  const std::vector<int> nanos = {0, 1, 10, 120000000, 999999999, 500000};
  size_t written = 0;
  for (const Location& zone : zones) {
    for (int64_t s : seconds) {
      for (int ns : nanos) {
        Time t = Time::FromUnix(s, ns, zone);
        char buf[kRFC3339NanoMax];
        size_t n = FormatRFC3339Nano(t, buf);
        if (t.Year() < 0 || t.Year() > 9999) {
          EXPECT_EQ(n, 0u) << t.Format(kRFC3339Nano);
          continue;
        }
        ++written;
        EXPECT_EQ(std::string(buf, n), t.Format(kRFC3339Nano)) << s << " " << ns;
      }
    }
  }
  // Shows that the loop did not skip nearly everything: 7 zones x 8 instants x 6 fractions are 336
  // cases, less 24 for the last instant in the four zones ahead of UTC, which leaves 312.
  EXPECT_GT(written, 300u);
  char buf[kRFC3339NanoMax];
  EXPECT_EQ(FormatRFC3339Nano(Time::FromUnix(0, 0, FixedZone("", 100 * 3600)), buf), 0u);
}

TEST(Time, RFC3339RoundTripKeepsOffsetAndNanoseconds) {
  for (std::string_view text : {"2025-03-14T09:05:03.123456789+05:30", "2025-03-14T09:05:03.000000001-07:00",
                                "1999-12-31T23:59:59.5Z"}) {
    auto t = Parse(kRFC3339Nano, text);
    ASSERT_TRUE(t.has_value()) << text;
    EXPECT_EQ(t->Format(kRFC3339Nano), text);
  }
  // Formatting with the same layout, as the last check does, drops the fraction again.
  auto t = Parse(kRFC3339, "2025-03-14T09:05:03.25+01:00");  // a fraction the layout does not name
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->Nanosecond(), 250000000);
  EXPECT_EQ(t->ZoneOffset(), 3600);
  EXPECT_EQ(t->Format(kRFC3339), "2025-03-14T09:05:03+01:00");
}

// An offset that is read formats back as a text that reads as the same
// offset: past 24 hours or 59 minutes it is refused, naming which.
TEST(Time, ZoneOffsetsReadOnlyWhereTheyFormatBack) {
  // An empty part marks a value that must be read with the given offset; otherwise part is the
  // start of the expected "out of range" message and offset is not looked at.
  struct Case {
    std::string_view layout, value;
    int offset;             // when read
    std::string_view part;  // else the part out of range
  };
  const Case cases[] = {
      {kRFC3339, "2096-01-02T12:41:20+99:96", 0, "time zone offset hour"},
      {kRFC3339, "2025-03-14T09:05:03+01:60", 0, "time zone offset minute"},
      {kRFC3339, "2025-03-14T09:05:03-25:00", 0, "time zone offset hour"},
      {"2006-01-02 15:04 -0700", "2025-03-14 09:05 +0075", 0, "time zone offset minute"},
      {"2006-01-02 15:04 -07", "2025-03-14 09:05 +30", 0, "time zone offset hour"},
      {kRFC3339, "2025-03-14T09:05:03+24:00", 24 * 3600, ""},
      {kRFC3339, "2025-03-14T09:05:03-23:59", -(23 * 3600 + 59 * 60), ""},
  };
  for (const Case& c : cases) {
    Result<Time> t = Parse(c.layout, c.value);
    if (c.part.empty()) {
      // The streamed t.error() is evaluated only when the assertion fails, so it is not touched on
      // a result that holds a value.
      ASSERT_TRUE(t.has_value()) << c.value << ": " << t.error().Message();
      EXPECT_EQ(t->ZoneOffset(), c.offset) << c.value;
      Result<Time> again = Parse(c.layout, t->Format(c.layout));
      ASSERT_TRUE(again.has_value()) << t->Format(c.layout);
      EXPECT_EQ(again->ZoneOffset(), c.offset) << c.value;
      continue;
    }
    ASSERT_FALSE(t.has_value()) << c.value << " read as " << t->Format(c.layout);
    EXPECT_NE(t.error().Message().find(std::string(c.part) + " out of range"), std::string::npos)
        << t.error().Message();
  }
}

// The layout has "-" where a clock usually has ":" and names no zone, so the text is read back as
// UTC.
TEST(Time, BackupStampLayoutInUTC) {
  Time t = Date(2025, Month::kMarch, 14, 9, 5, 3, 120000000, UTC());
  EXPECT_EQ(t.Format("2006-01-02T15-04-05.000"), "2025-03-14T09-05-03.120");
  auto back = Parse("2006-01-02T15-04-05.000", "2025-03-14T09-05-03.120");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, t);
  EXPECT_EQ(back->Location().String(), "UTC");
}

TEST(Time, ZeroTime) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.Year(), 1);
  EXPECT_EQ(zero.Month(), Month::kJanuary);
  EXPECT_EQ(zero.Day(), 1);
  EXPECT_EQ(zero.Weekday(), Weekday::kMonday);
  EXPECT_EQ(zero.String(), "0001-01-01 00:00:00 +0000 UTC");
  EXPECT_FALSE(Date(1, Month::kJanuary, 1, 0, 0, 0, 1, UTC()).IsZero());
  // The exact value is -62135596800 s x 10^9, far below INT64_MIN; adding 2^64 three times brings
  // it into range and gives this number.
  EXPECT_EQ(zero.UnixNano(), -6795364578871345152);  // wraps around, as in Go
  EXPECT_EQ(Duration(INT64_MAX) + Nanosecond, Duration(INT64_MIN));
}

TEST(Time, DateNormalises) {
  Location utc = UTC();
  // Fields out of range carry into the next larger one: month 13 is January of the next year, day
  // 0 the last day of the month before, hour 25 is 01:00 on the next day.
  EXPECT_EQ(Date(2025, Month(13), 1, 0, 0, 0, 0, utc), Date(2026, Month::kJanuary, 1, 0, 0, 0, 0, utc));
  EXPECT_EQ(Date(2025, Month::kMarch, 0, 0, 0, 0, 0, utc), Date(2025, Month::kFebruary, 28, 0, 0, 0, 0, utc));
  EXPECT_EQ(Date(2024, Month::kDecember, 31, 25, 0, 0, 0, utc), Date(2025, Month::kJanuary, 1, 1, 0, 0, 0, utc));
  EXPECT_EQ(Date(2025, Month::kJanuary, 1, 0, 0, -1, 0, utc).Format(kDateTime), "2024-12-31 23:59:59");
  Time oct31 = Date(2025, Month::kOctober, 31, 12, 0, 0, 0, utc);
  // Adding a month gives 31 November, which normalises to 1 December; the day is not clamped to
  // the 30th.
  EXPECT_EQ(oct31.AddDate(0, 1, 0).Format(kDateOnly), "2025-12-01");
  EXPECT_EQ(oct31.YearDay(), 304);
}

TEST(Time, DaylightSavingDays) {
  Location zurich = Zone("Europe/Zurich");
  // 30 March 2025: clocks go from 02:00 to 03:00.
  Time before = Date(2025, Month::kMarch, 29, 12, 0, 0, 0, zurich);
  Time after = before.AddDate(0, 0, 1);
  EXPECT_EQ(after.Format("2006-01-02 15:04 MST"), "2025-03-30 12:00 CEST");
  // AddDate keeps the wall reading at 12:00, so the day that loses an hour is only 23 hours long.
  EXPECT_EQ(after.Sub(before), 23 * Hour);
  EXPECT_TRUE(after.IsDST());
  // A wall time inside the gap takes the offset before it.
  EXPECT_EQ(Date(2025, Month::kMarch, 30, 2, 30, 0, 0, zurich).Format(kRFC3339), "2025-03-30T03:30:00+02:00");
  // Local midnight of the long autumn day, and the length of that day.
  Time evening = Date(2025, Month::kOctober, 26, 20, 0, 0, 0, zurich);
  // The evening is at +01:00 but midnight was still at +02:00, so the start of the day needs its
  // own zone lookup and cannot be had by subtracting 20 hours.
  Time midnight = StartOfDay(evening);
  EXPECT_EQ(midnight.Format(kRFC3339), "2025-10-26T00:00:00+02:00");
  EXPECT_EQ(midnight.AddDate(0, 0, 1).Sub(midnight), 25 * Hour);
}

TEST(Time, ZonesAgreeWithTheGoldenTable) {
  // Instants on both sides of every change 2030-2050 (past the zone files'
  // last transitions in 2037, where their closing rule decides), and wall
  // readings around changes, gaps and overlaps included.
  auto rows = ReadTable("zones.txt");
  ASSERT_GT(rows.size(), 2000u);
  for (const auto& r : rows) {
    Location loc = Zone(r[1]);
    // An "at" row holds zone, Unix seconds, offset, abbreviation and a summer-time flag of "1"
    // when set. The other rows hold zone, wall reading and one or more acceptable Unix seconds.
    if (r[0] == "at") {
      Time t = Time::FromUnix(std::stoll(r[2]), 0, loc);
      EXPECT_EQ(Sprintf("%d %s %t", t.ZoneOffset(), t.ZoneName(), t.IsDST()),
                Sprintf("%s %s %t", r[3], r[4], r[5] == "1"))
          << r[1] << " " << r[2];
      continue;
    }
    // UTC serves only to split the text into fields: it has no gaps, so each reading survives
    // unchanged until Date applies the real zone.
    auto wall = ParseInLocation(kDateTime, r[2], UTC());
    ASSERT_TRUE(wall.has_value()) << r[2];
    Time got = Date(wall->Year(), wall->Month(), wall->Day(), wall->Hour(), wall->Minute(), wall->Second(), 0, loc);
    std::vector<std::string> want(r.begin() + 3, r.end());
    // A wall reading in an overlap happens twice, so any of the instants the row lists is
    // accepted.
    EXPECT_NE(std::find(want.begin(), want.end(), std::to_string(got.Unix())), want.end())
        << r[1] << " " << r[2] << " gave " << got.Unix();
  }
}

TEST(Time, ZoneRules) {
  struct Case {
    std::string text;
    std::string want;  // "std offset [dst offset start-kind...]" or "invalid"
  };
  // The string counts offsets west of UTC and the result counts them east, so "EST5EDT" gives
  // -18000. Summer time without an offset of its own is one hour ahead of standard time, here
  // -14400.
  const Case cases[] = {
      {"GMT0BST,M3.5.0/1,M10.5.0", "GMT 0 BST 3600"},
      {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", "+1030 37800 +11 39600"},
      {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", "-02 -7200 -01 -3600"},
      {"EST5EDT", "EST -18000 EDT -14400"},
      {"<+0330>-3:30", "+0330 12600"},
      {"XXX3XXX,J60/25,300/-167", "XXX -10800 XXX -7200"},
      {"", "invalid"},
      {"UTC0", "UTC 0"},
      {"GM0", "invalid"},
      {"<+03", "invalid"},
      {"GMT0BST,M3.5.0", "invalid"},
      {"GMT0BST,M13.5.0,M10.5.0", "invalid"},
      {"GMT0BST,M3.6.0,M10.5.0", "invalid"},
      {"GMT0BST,M3.5.0/168,M10.5.0", "invalid"},
      {"GMT25", "invalid"},
      {"GMT0BST,J366,J1", "invalid"},
      {"GMT0 trailing", "invalid"},
  };
  for (const auto& c : cases) {
    auto r = detail::ParseZoneRule(c.text);
    std::string got = "invalid";
    if (r) {
      got = Sprintf("%s %d", r->std_abbrev, r->std_offset);
      if (r->has_dst) got += Sprintf(" %s %d", r->dst_abbrev, r->dst_offset);
    }
    EXPECT_EQ(got, c.want) << c.text;
  }

  // A southern rule: summer across the new year; the span runs from change
  // to change. Lord Howe 2040: +11 until 1 April 02:00, +1030 until 7 October.
  auto howe = detail::ParseZoneRule("<+1030>-10:30<+11>-11,M10.1.0,M4.1.0");
  ASSERT_TRUE(howe);
  // The last second of summer time: the rule's end, the first Sunday of April, is 1 April 2040 at
  // 02:00 on the summer clock, one second later.
  Time april = Date(2040, Month::kApril, 1, 1, 59, 59, 0, FixedZone("", 11 * 3600));
  detail::ZoneAt z = detail::RuleZoneAt(*howe, april.Unix());
  EXPECT_EQ(z.abbrev, "+11");
  EXPECT_EQ(z.end, april.Unix() + 1);
  // The start of a rule is read on the standard clock, hence +10:30 here although the span that
  // begins is at +11.
  EXPECT_EQ(Time::FromUnix(z.start, 0, FixedZone("", 10 * 3600 + 1800)).Format(kDateTime), "2039-10-02 02:00:00");
  z = detail::RuleZoneAt(*howe, april.Unix() + 1);
  EXPECT_EQ(z.offset, 37800);
  // 1 October 2040 is a Monday, so the first Sunday is six days on, the 7th.
  EXPECT_EQ(Time::FromUnix(z.end, 0, FixedZone("", 37800)).Format(kDateTime), "2040-10-07 02:00:00");
}

TEST(Time, ArithmeticAndMonotonicReadings) {
  Time t = Date(2025, Month::kMarch, 14, 9, 5, 3, 999999999, UTC());
  EXPECT_EQ(t.Add(Nanosecond).Format(kRFC3339Nano), "2025-03-14T09:05:04Z");
  EXPECT_EQ(t.Add(-Hour).Hour(), 8);
  EXPECT_EQ(t.Truncate(Second).Nanosecond(), 0);
  EXPECT_EQ(t.Round(Second).Second(), 4);
  EXPECT_EQ(t.Round(Hour).Format("15:04"), "09:00");

  // With readings on both sides, Sub trusts them over the wall clock.
  Time a = Time::WithMonotonic(t, 1000);
  // The wall clock goes back an hour while the monotonic reading advances five seconds, so the two
  // give clearly different answers.
  Time b = Time::WithMonotonic(t.Add(-Hour), 1000 + 5 * Second.Nanoseconds());
  EXPECT_EQ(b.Sub(a), 5 * Second);
  // With a reading on one side only, Sub falls back to the wall clock.
  EXPECT_EQ(b.StripMonotonic().Sub(a), -Hour);
  // Rounding to a zero duration leaves the time as it is but drops the monotonic reading.
  EXPECT_FALSE(a.Round(Duration()).HasMonotonic());
  EXPECT_EQ(a.String(), "2025-03-14 09:05:03.999999999 +0000 UTC m=+0.000001000");
  // The true difference, nearly ten thousand years, is beyond the roughly 292 years an int64 of
  // nanoseconds holds, so Sub stops at the minimum and does not wrap.
  EXPECT_EQ(Time().Sub(Date(9999, Month::kJanuary, 1, 0, 0, 0, 0, UTC())), Duration(INT64_MIN));
}

TEST(Time, Zones) {
  EXPECT_EQ(LoadLocation("Nowhere/City").error().Message(), "unknown time zone Nowhere/City");
  // Names that climb out of the zone database or are absolute paths are refused, even where such a
  // file exists.
  EXPECT_FALSE(LoadLocation("../../etc/passwd").has_value());
  EXPECT_FALSE(LoadLocation("/etc/localtime").has_value());
  EXPECT_EQ(LoadLocation("").value().String(), "UTC");
  EXPECT_EQ(Local().String(), "Local");
  Time t = Date(2025, Month::kJuly, 4, 12, 0, 0, 0, UTC());
  EXPECT_EQ(t.In(Zone("America/New_York")).Format("15:04 MST -0700"), "08:00 EDT -0400");
  EXPECT_EQ(t.In(FixedZone("X", -90 * 60)).Format("15:04 MST Z07:00"), "10:30 X -01:30");
  EXPECT_EQ(t.In(Zone("Asia/Kolkata")).ZoneOffset(), 19800);
  EXPECT_EQ(Unix(0, 0).Location().String(), "Local");
  // One millisecond before the epoch is second -1 plus 999 ms, so the nanoseconds stay positive.
  // The "Z" comes from the local zone being UTC here.
  EXPECT_EQ(UnixMilli(-1).Format(kRFC3339Nano), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(FromSystem(t.ToSystem()), t);
}

}  // namespace
}  // namespace base
