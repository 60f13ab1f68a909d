#include "astronomic/astronomic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "base/golden_testing.h"
#include "base/testdata_testing.h"

namespace astronomic {
namespace {

constexpr double kGreenwichLat = 51.476853;
constexpr double kGreenwichLng = -0.0005;
constexpr double kTromsoLat = 69.65;
constexpr double kTromsoLng = 18.96;

base::Time At(const std::string& zone, const std::string& local) {
  auto loc = base::LoadLocation(zone);
  EXPECT_TRUE(loc) << zone;
  if (!loc) return base::Time();
  auto t = base::ParseInLocation(base::kDateTime, local, *loc);
  EXPECT_TRUE(t) << local;
  return t.value_or(base::Time());
}

// Whether got lies within 3 minutes of want.
::testing::AssertionResult Near(const base::Time& got, const base::Time& want) {
  if (got.Sub(want).Abs() <= 3 * base::Minute) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got.String() << " is not within 3 minutes of " << want.String();
}

TEST(SunTimesTest, Greenwich) {
  struct Case {
    std::string day, rise, set;  // UTC
  };
  // The ephemeris's times (the sun's centre at -0.8333 degrees).
  const Case cases[] = {
      {"2024-06-21 12:00:00", "2024-06-21 03:42:52", "2024-06-21 20:20:58"},
      {"2024-12-21 12:00:00", "2024-12-21 08:03:20", "2024-12-21 15:53:16"},
      // Any instant of the day gives that day's times.
      {"2024-12-21 00:00:01", "2024-12-21 08:03:20", "2024-12-21 15:53:16"},
      {"2024-12-21 23:59:00", "2024-12-21 08:03:20", "2024-12-21 15:53:16"},
  };
  for (const auto& c : cases) {
    auto t = SunTimes(At("UTC", c.day), EventFor(Event::kSunrise)->horizon, kGreenwichLat, kGreenwichLng);
    ASSERT_TRUE(t) << t.error().Message();
    EXPECT_LE(t->rise.Sub(At("UTC", c.rise)).Abs(), 30 * base::Second) << c.day << ": " << t->rise.String();
    EXPECT_LE(t->set.Sub(At("UTC", c.set)).Abs(), 30 * base::Second) << c.day << ": " << t->set.String();
  }
}

TEST(SunCrossingTest, AgreesWithAnEphemeris) {
  // Places and days 1990-2060, polar days and nights and their first and
  // last days included: each crossing within 30 s (sunrise, sunset) or 60 s
  // (twilight) of the ephemeris, and each day without one an error.
  auto rows = base::golden::ReadTable(std::string(base::testdata::kFolder) + "/sun.txt");
  ASSERT_GT(rows.size(), 500u);
  int nones = 0;
  for (const auto& r : rows) {
    const double lat = std::stod(r[1]), lng = std::stod(r[2]), horizon = std::stod(r[5]);
    const base::Time day = base::Time::FromUnix(std::stoll(r[3]), 0, base::UTC());
    const SunEvent event{horizon, r[6] == "1"};
    auto t = SunCrossing(day, event, lat, lng);
    const std::string what = r[0] + " " + r[4] + " " + r[5] + (event.rising ? " rising" : " setting");
    if (r[7] == "none") {
      ++nones;
      EXPECT_FALSE(t) << what << ": " << t->String();
      continue;
    }
    ASSERT_TRUE(t) << what << ": " << t.error().Message();
    const base::Duration tolerance = horizon < -1 ? 60 * base::Second : 30 * base::Second;
    const base::Time want = base::Time::FromUnix(std::stoll(r[7]), 0, base::UTC());
    EXPECT_LE(t->Sub(want).Abs(), tolerance) << what << ": " << t->String() << " against " << want.String();
  }
  EXPECT_GT(nones, 100);
}

TEST(SunTimesTest, EventsInDayOrder) {
  // Each event of a spring day at Greenwich follows the one before.
  base::Time previous;
  for (int code = 1; code <= 10; ++code) {
    auto sun = EventFor(Event(code));
    ASSERT_TRUE(sun) << code;
    auto t = SunTimes(At("UTC", "2024-03-20 12:00:00"), sun->horizon, kGreenwichLat, kGreenwichLng);
    ASSERT_TRUE(t) << code;
    base::Time at = sun->rising ? t->rise : t->set;
    EXPECT_FALSE(at.Before(previous)) << code << ": " << at.String();
    previous = at;
  }
  EXPECT_FALSE(EventFor(Event(0)));
  EXPECT_FALSE(EventFor(Event(11)));
}

TEST(NextTimeTest, Errors) {
  auto ctx = base::Background();
  const base::Time june = At("UTC", "2024-06-21 00:00:00");
  const base::Time december = At("UTC", "2024-12-21 00:00:00");
  struct Case {
    Event event;
    base::Time reference;
    int64_t offset;
    double lat, lng;
    std::string want;
  };
  const Case cases[] = {
      {Event(0), june, 0, kGreenwichLat, kGreenwichLng, "unimplemented: "},
      {Event(11), june, 0, kGreenwichLat, kGreenwichLng, "unimplemented: "},
      // The sun never gets 18 degrees down: the calculator's error, no later day.
      {Event::kNightEnd, june, 0, kGreenwichLat, kGreenwichLng,
       "sun stays above -18 degrees all day on 2024-06-21 at 51.476853, -0.0005"},
      {Event::kSunrise, june, 0, kTromsoLat, kTromsoLng,
       "sun stays above -0.8333 degrees all day on 2024-06-21 at 69.65, 18.96"},
      {Event::kSunrise, december, 0, kTromsoLat, kTromsoLng,
       "sun stays below -0.8333 degrees all day on 2024-12-21 at 69.65, 18.96"},
      // The first night whose nautical dusk falls after midnight: dawn that
      // day, no dusk, and so no later day either.
      {Event::kNauticalDusk, At("UTC", "1999-04-11 10:44:10"), 0, kTromsoLat, kTromsoLng,
       "sun does not set below -12 degrees on 1999-04-11 at 69.65, 18.96"},
      // Every shifted time lies before the reference.
      {Event::kSunset, june, -400 * 86400, kGreenwichLat, kGreenwichLng, "beyond range"},
      {Event::kSunset, june, std::numeric_limits<int64_t>::max(), kGreenwichLat, kGreenwichLng, "beyond range"},
  };
  for (const auto& c : cases) {
    auto t = NextTime(ctx, c.event, c.reference, c.offset, c.lat, c.lng);
    ASSERT_FALSE(t) << c.want << ": " << t->String();
    EXPECT_EQ(t.error().Message(), c.want);
  }
}

// Passing over the days without the event: the first day that has it.
TEST(NextTimeTest, SkippingFindsTheFirstDayWithTheEvent) {
  auto ctx = base::Background();
  struct Case {
    Event event;
    base::Time reference;
    double lat, lng;
  };
  const Case cases[] = {
      {Event::kNightEnd, At("UTC", "2024-06-21 00:00:00"), kGreenwichLat, kGreenwichLng},
      {Event::kSunrise, At("UTC", "2024-12-21 00:00:00"), kTromsoLat, kTromsoLng},
  };
  for (const auto& c : cases) {
    auto t = NextTime(ctx, c.event, c.reference, 0, c.lat, c.lng, MissingDay::kSkip);
    ASSERT_TRUE(t) << t.error().Message();
    EXPECT_TRUE(t->After(c.reference.Add(7 * 24 * base::Hour))) << t->String();
    const SunEvent sun = *EventFor(c.event);
    auto same = SunCrossing(*t, sun, c.lat, c.lng);
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->Equal(*t));
    EXPECT_FALSE(SunCrossing(t->Add(-24 * base::Hour), sun, c.lat, c.lng));
  }
  // Still beyond range when no day within the year serves.
  auto t = NextTime(ctx, Event::kSunset, At("UTC", "2024-06-21 00:00:00"), -400 * 86400, kGreenwichLat,
                    kGreenwichLng, MissingDay::kSkip);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Message(), "beyond range");
}

TEST(NextTimeTest, Offsets) {
  auto ctx = base::Background();
  const double horizon = EventFor(Event::kSunset)->horizon;
  auto today = SunTimes(At("UTC", "2024-06-21 12:00:00"), horizon, kGreenwichLat, kGreenwichLng);
  auto tomorrow = SunTimes(At("UTC", "2024-06-22 12:00:00"), horizon, kGreenwichLat, kGreenwichLng);
  ASSERT_TRUE(today && tomorrow);

  // Today's sunset is ahead but its shifted time has passed: tomorrow's.
  auto before = today->set.Add(-(29 * base::Minute + 59 * base::Second));
  auto t = NextTime(ctx, Event::kSunset, before, -1800, kGreenwichLat, kGreenwichLng);
  ASSERT_TRUE(t) << t.error().Message();
  EXPECT_EQ(*t, tomorrow->set.Add(-30 * base::Minute));
  // Exactly 30 minutes before, the shifted time is the reference itself and
  // not ahead of it; a second earlier still, it is.
  t = NextTime(ctx, Event::kSunset, before.Add(-base::Second), -1800, kGreenwichLat, kGreenwichLng);
  EXPECT_EQ(*t, tomorrow->set.Add(-30 * base::Minute));
  t = NextTime(ctx, Event::kSunset, before.Add(-2 * base::Second), -1800, kGreenwichLat, kGreenwichLng);
  EXPECT_EQ(*t, today->set.Add(-30 * base::Minute));

  // Today's sunrise has just passed: tomorrow's, even though today's plus
  // ten minutes still lies ahead.
  t = NextTime(ctx, Event::kSunrise, today->rise.Add(base::Minute), 600, kGreenwichLat, kGreenwichLng);
  ASSERT_TRUE(t) << t.error().Message();
  EXPECT_EQ(*t, tomorrow->rise.Add(10 * base::Minute));
}

TEST(NextTimeTest, DaysAreTheDaysOfThePlace) {
  // 23:30 GMT on the night the clocks go forward: the next sunset is on 31
  // March (19:32 BST), not on 1 April.
  auto ctx = base::Background();
  const base::Time reference = At("Europe/London", "2024-03-30 23:30:00");
  auto t = NextTime(ctx, Event::kSunset, reference, 0, kGreenwichLat, kGreenwichLng);
  ASSERT_TRUE(t) << t.error().Message();
  EXPECT_TRUE(Near(*t, At("Europe/London", "2024-03-31 19:32:00")));
  EXPECT_EQ(t->Location(), reference.Location());
  EXPECT_EQ(t->ZoneName(), "BST");

  // Longitudes count east: Tokyo's sunrise, read in its own zone.
  const base::Time tokyo = At("Asia/Tokyo", "2024-06-21 00:30:00");
  t = NextTime(ctx, Event::kSunrise, tokyo, 0, 35.68, 139.69);
  ASSERT_TRUE(t) << t.error().Message();
  EXPECT_TRUE(Near(*t, At("Asia/Tokyo", "2024-06-21 04:25:00")));
}

TEST(NextTimeTest, ZeroReferenceReadsTheContextClock) {
  auto clock = std::make_shared<base::FakeClock>(At("UTC", "2024-12-21 12:00:00"));
  auto ctx = base::WithClock(base::Background(), clock);
  auto t = NextTime(ctx, Event::kSunset, base::Time(), 0, kGreenwichLat, kGreenwichLng);
  ASSERT_TRUE(t) << t.error().Message();
  EXPECT_TRUE(Near(*t, At("UTC", "2024-12-21 15:53:00")));
  clock->Set(At("UTC", "2024-12-21 16:00:00"));
  t = NextTime(ctx, Event::kSunset, base::Time(), 0, kGreenwichLat, kGreenwichLng);
  EXPECT_TRUE(Near(*t, At("UTC", "2024-12-22 15:54:00")));
}

}  // namespace
}  // namespace astronomic
