/*
 * Checks FormatUTC's hand-laid digits against the general layout formatter, in both text forms.
 * Chosen edge instants and an even sweep over the years 0 to 9999 go through one comparison loop.
 * A second loop takes the nearest instants outside that range and expects the exact error message.
 */
#include "common/plist/dates_internal.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/format.h"

namespace common::plist::detail {
namespace {

// The writers' date texts are what the layouts print for the instant in UTC,
// for every instant of the years 0 to 9999; just outside them there is none.
TEST(DateText, IsTheLayoutsTextInUTC) {
  const base::Time first = base::Date(0, base::Month::kJanuary, 1, 0, 0, 0, 0, base::UTC());
  const base::Time last = base::Date(9999, base::Month::kDecember, 31, 23, 59, 59, 999999999, base::UTC());
  // The fractions of last and of the instant just before 1970 must be dropped, not rounded up. The
  // last entry is 05:00 on 1 July in UTC, so its day and month change.
  std::vector<base::Time> instants = {
      first,
      last,
      base::Time::FromUnix(-1, 999999999, base::UTC()),
      base::Time::FromUnix(0, 0, base::UTC()),
      base::Date(2000, base::Month::kFebruary, 29, 12, 0, 0, 0, base::UTC()),
      base::Date(1900, base::Month::kMarch, 1, 0, 0, 0, 0, base::UTC()),
      base::Date(1600, base::Month::kFebruary, 29, 23, 59, 59, 0, base::UTC()),
      base::Date(2024, base::Month::kJune, 30, 23, 30, 0, 0, base::FixedZone("east", -(5 * 3600 + 1800))),
  };
  // The extra 12345 seconds (3:25:45) shift the time of day at each step, so the sweep varies the
  // clock as well as the date.
  for (int64_t s = first.Unix(); s <= last.Unix(); s += 97 * 86400 + 12345) {
    instants.push_back(base::Time::FromUnix(s, 0, base::UTC()));
  }
  for (const base::Time& t : instants) {
    auto rfc = FormatUTC(t, true);
    auto spaced = FormatUTC(t, false);
    ASSERT_TRUE(rfc && spaced) << t.Unix();
    ASSERT_EQ(*rfc, t.UTC().Format(base::kRFC3339)) << t.Unix();
    ASSERT_EQ(*spaced, t.UTC().Format("2006-01-02 15:04:05 -0700")) << t.Unix();
  }

  struct Outside {
    base::Time t;
    int year;
  };
  // One nanosecond before the year 0, and the first second of 10000.
  for (const Outside& o : {Outside{base::Time::FromUnix(first.Unix() - 1, 999999999, base::UTC()), -1},
                           Outside{base::Time::FromUnix(last.Unix() + 1, 0, base::UTC()), 10000}}) {
    for (bool rfc3339 : {true, false}) {
      auto text = FormatUTC(o.t, rfc3339);
      ASSERT_FALSE(text) << o.year;
      EXPECT_EQ(text.error().Message(),
                base::Sprintf("plist: cannot write a date in the year %d (only years 0 to 9999 have a text form)", o.year));
    }
  }
}

}  // namespace
}  // namespace common::plist::detail
