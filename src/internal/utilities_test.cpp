/*
 * Checks the internal helpers against exact results: the progress lines of a lengthy process, the
 * override markers, random text and time-of-day arithmetic. The progress tests put a fake clock in
 * the context and step it from inside the measured function, so they need no real waiting. The
 * override test sets a support directory that accepts only one value, so it has to be the first in
 * its process to set it.
 */
#include "internal/utilities.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "internal/log_testing.h"

namespace internal {
namespace {

// Takes the parts in calendar order, with the month as a plain number, so 5 is May.
base::Time At(int y, int mo, int d, int h, int mi, int s, int ns, const base::Location& loc) {
  return base::Date(y, base::Month(mo), d, h, mi, s, ns, loc);
}

// The function moves a fake clock in steps, each once the watcher waits.
TEST(LogLengthyProcess, LogsEveryIntervalOnTheContextsClock) {
  struct Case {
    std::vector<int> steps;  // seconds
    size_t lines;
  };
  const base::Error failed = base::New("failed");
  // With a line due every 30 seconds, 30+30+5 ends at 65 s with lines at 30 and 60, 10 s gives
  // none, and 29+1 lands exactly on 30, which counts.
  for (const Case& c : {Case{{30, 30, 5}, 2}, Case{{10}, 0}, Case{{29, 1}, 1}}) {
    auto clock = std::make_shared<base::FakeClock>(At(2024, 5, 1, 12, 0, 0, 0, base::UTC()));
    base::Context ctx = base::WithClock(base::Background(), clock);
    testing::Lines log;
    base::Error err = LogLengthyProcess(ctx, log.Logger(), "waiting for assistant's external", [&] {
      for (int s : c.steps) {
        // The step must not come before the watcher has a timer pending, or there would be nothing
        // for it to fire.
        clock->WaitForTimers(1);
        clock->Advance(s * base::Second);
      }
      clock->WaitForTimers(1);  // the watcher has written what was due
      return failed;
    });
    // The function's own error comes back as the result.
    EXPECT_EQ(err, failed);
    auto lines = log.With("waiting for assistant's external");
    // Stops the test on a wrong count, because the checks below index the lines.
    ASSERT_EQ(lines.size(), c.lines) << c.steps.size();
    if (c.lines == 2) {
      EXPECT_NE(lines[0].find("level=DEBUG"), std::string::npos) << lines[0];
      EXPECT_NE(lines[0].find("duration=30s started=2024-05-01T12:00:00.000Z"), std::string::npos) << lines[0];
      // The duration runs from the start, not from the previous line: the second line says one
      // minute, not 30 seconds.
      EXPECT_NE(lines[1].find("duration=1m0s"), std::string::npos) << lines[1];
    }
  }
}

TEST(LogLengthyProcess, LinesStopWhenTheContextEndsButTheFunctionGoesOn) {
  auto clock = std::make_shared<base::FakeClock>(At(2024, 5, 1, 12, 0, 0, 0, base::UTC()));
  auto [ctx, cancel] = base::WithCancel(base::WithClock(base::Background(), clock));
  testing::Lines log;
  bool finished = false;
  base::Error err = LogLengthyProcess(ctx, log.Logger(), "lengthy", [&, cancel = cancel] {
    clock->WaitForTimers(1);
    clock->Advance(30 * base::Second);
    clock->WaitForTimers(1);
    cancel();
    // These 60 seconds would be worth two more lines if the context still ran, so the single line
    // expected below is the one from before cancel.
    clock->Advance(60 * base::Second);
    finished = true;
    return base::Error();
  });
  EXPECT_FALSE(err);
  EXPECT_TRUE(finished);
  EXPECT_EQ(log.With("lengthy").size(), 1u);
}

TEST(HasOverride, AnyMarkerInTheSupportDirectoryCounts) {
  // The process id keeps runs at the same time out of each other's directory.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qk-support-" + std::to_string(::getpid()));
  // The marker is made as a directory, not a file: it counts by being there.
  std::filesystem::create_directories(dir / "log.override");
  ASSERT_FALSE(SetSupportDirectory(dir.string()));
  EXPECT_EQ(SupportDirectory(), dir.string());
  EXPECT_TRUE(SetSupportDirectory("/elsewhere"));  // fixed once

  testing::Lines log;
  base::Context ctx = base::Background();
  EXPECT_TRUE(HasOverride(ctx, "log.override", log.Logger()));
  EXPECT_FALSE(HasOverride(ctx, "authentication.override", log.Logger()));
  auto lines = log.Get();
  // The marker that was found is logged; the missing one adds no line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("level=INFO msg=override filepath=" + (dir / "log.override").string()), std::string::npos)
      << lines[0];
  std::filesystem::remove_all(dir);
}

TEST(Random, HexTextOfTwiceTheCount) {
  std::string s = *MakeRandomString(6);
  // Six bytes at two hex digits each.
  EXPECT_EQ(s.size(), 12u);
  EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos) << s;
  // Twelve hex digits allow 16^12 texts, so two equal draws would point to a broken source, not to
  // chance.
  EXPECT_NE(s, *MakeRandomString(6));
  EXPECT_EQ(MakeRandomBytes(32)->size(), 32u);
  // A negative count is an error, not an empty result.
  EXPECT_FALSE(MakeRandomBytes(-1).has_value());
}

TEST(TimeOfDay, ReadsAndPlacesTheWallClock) {
  base::Location london = *base::LoadLocation("Europe/London");
  base::Location berlin = *base::LoadLocation("Europe/Berlin");
  // The fraction is cut off, not rounded: 999 ms past 23:59:59 still reads 23:59:59.
  EXPECT_EQ(DurationFromMidnight(At(2024, 5, 1, 23, 59, 59, 999000000, berlin)),
            23 * base::Hour + 59 * base::Minute + 59 * base::Second);
  // 02:30 on a day whose clock moved at 01:00.
  EXPECT_EQ(DurationFromMidnight(At(2024, 3, 31, 2, 30, 0, 0, london)), 2 * base::Hour + 30 * base::Minute);

  struct Case {
    base::Time day;
    int64_t seconds;
    std::string want;  // RFC 3339 in the day's location
  };
  // The time of day in the first column plays no part, and seconds beyond one day roll over: 86400
  // is the next midnight, here across the year's end, 90000 is 25 hours and so 01:00 on the next
  // day, and -3600 is 23:00 on the day before.
  const Case cases[] = {
      {At(2024, 12, 31, 15, 4, 5, 6, berlin), 86400, "2025-01-01T00:00:00+01:00"},
      {At(2024, 5, 1, 9, 0, 0, 0, base::UTC()), 90000, "2024-05-02T01:00:00Z"},
      {At(2024, 5, 1, 9, 0, 0, 0, base::UTC()), -3600, "2024-04-30T23:00:00Z"},
      // The clock moved from 01:00 to 02:00: 7200 is 02:00 on the wall.
      {At(2024, 3, 31, 12, 0, 0, 0, london), 7200, "2024-03-31T02:00:00+01:00"},
      // 02:30 is skipped here: read with the offset before the gap.
      {At(2024, 3, 31, 12, 0, 0, 0, berlin), 9000, "2024-03-31T03:30:00+02:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeFromMidnight(c.day, c.seconds).Format(base::kRFC3339), c.want) << c.seconds;
    EXPECT_EQ(TimeFromMidnight(c.day, c.seconds).Location(), c.day.Location());
  }
  // 02:30 occurs twice here: either reading, on the wall clock.
  base::Time twice = TimeFromMidnight(At(2024, 10, 27, 12, 0, 0, 0, berlin), 9000);
  // 9000 seconds are 2 h 30 min. The offset is left unchecked, since both +02:00 and +01:00 are
  // accepted.
  EXPECT_EQ(twice.Hour(), 2);
  EXPECT_EQ(twice.Minute(), 30);
}

}  // namespace
}  // namespace internal

// Numbers outside 1 to 7 are refused, not wrapped round: 8 does not become Saturday again.
TEST(Weekday, CountsFromSaturday) {
  const std::vector<std::pair<int64_t, base::Weekday>> table = {
      {1, base::Weekday::kSaturday}, {2, base::Weekday::kSunday},    {3, base::Weekday::kMonday},
      {4, base::Weekday::kTuesday},  {5, base::Weekday::kWednesday}, {6, base::Weekday::kThursday},
      {7, base::Weekday::kFriday}};
  for (const auto& [day, weekday] : table) EXPECT_EQ(internal::Weekday(day).value(), weekday) << day;
  for (int64_t bad : {0, 8, -1}) EXPECT_EQ(internal::Weekday(bad).error().Message(), "unknown day") << bad;
}
