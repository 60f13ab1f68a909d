/*
 * Checks the count-down text across units, omitted zeros, zero itself and a passed time.
 */
#include "notifications/count_down.h"

#include <gtest/gtest.h>

#include "local/local_testing.h"

namespace notifications {
namespace count_down_test {

TEST(CountDown, NarrowUnitsWithoutZerosUntilTheDueTimePasses) {
  // The expected texts are in one locale's units, so the locale is fixed first.
  local::testing::PinLocale();
  const base::Time now = base::Unix(1'800'000'000, 0);
  struct Case {
    base::Duration ahead;
    std::string text;
  };
  // 178.6 s is cut to 178, not rounded: 2 * 60 + 58 gives "2m 58s".
  const std::vector<Case> cases = {
      {90 * base::Second, "1m 30s"},
      {178 * base::Second + 600 * base::Millisecond, "2m 58s"},
      {0 * base::Second, "0s"},
      {3 * base::Hour + 5 * base::Second, "3h 5s"},
      {26 * base::Hour, "26h"},
      {-1 * base::Second, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(statusCountDown(now.Add(c.ahead), now), c.text) << c.ahead.Nanoseconds();
}

}  // namespace count_down_test
}  // namespace notifications
