/*
 * Evaluates JSON conditions at one fixed instant, noon UTC on 4 May 2026, with limits on, beside
 * and around it.
 */
#include "conditions/daterange/daterange.h"

#include <gtest/gtest.h>

#include "conditions/condition/condition_testing.h"

namespace conditions::daterange {
namespace {

TEST(DateRangeTest, InclusiveLimits) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  auto kind = New(*bc, base::Logger());
  base::Time now = base::Date(2026, base::Month::kMay, 4, 12, 0, 0, 0, base::UTC());
  using Answer = std::variant<bool, std::string>;
  EXPECT_EQ(testing::AnswerAt(*kind, R"({"type":"date range","notBefore":"2026-05-04T12:00:00Z"})", now), Answer(true));
  // 14:00 at +02:00 is 12:00 UTC, so this limit equals now: limits compare as instants, whatever
  // offset they are written in.
  EXPECT_EQ(testing::AnswerAt(*kind, R"({"type":"date range","notAfter":"2026-05-04T14:00:00+02:00"})", now),
            Answer(true));
  EXPECT_EQ(testing::AnswerAt(*kind, R"({"type":"date range","notBefore":"2026-05-04T12:00:01Z"})", now), Answer(false));
  // The limits are reversed, so no instant satisfies both; the answer is false, not an error.
  EXPECT_EQ(testing::AnswerAt(
                *kind, R"({"type":"date range","notBefore":"2026-05-05T00:00:00Z","notAfter":"2026-05-01T00:00:00Z"})",
                now),
            Answer(false));
  EXPECT_EQ(testing::AnswerAt(*kind, R"({"type":"date range"})", now), Answer(true));
}

}  // namespace
}  // namespace conditions::daterange
