/*
 * Evaluates the condition at a Saturday noon in UTC and a Monday night in New York, then with a
 * day code that has no weekday.
 */
#include "conditions/days/days.h"

#include <gtest/gtest.h>

#include "conditions/condition/condition_testing.h"

namespace conditions::days {
namespace {

TEST(DaysTest, DayOfTheWeekInItsOwnZone) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  auto kind = New(*bc, base::Logger());
  using Answer = std::variant<bool, std::string>;
  base::Time saturday = base::Date(2026, base::Month::kMay, 2, 12, 0, 0, 0, base::UTC());
  EXPECT_EQ(testing::AnswerAt(*kind, R"({"type":"days","days":["Saturday"]})", saturday), Answer(true));
  EXPECT_EQ(testing::AnswerAt(*kind, R"({"type":"days","days":["Sunday","Monday"]})", saturday), Answer(false));
  // With no day to match, perform keeps its starting value of false.
  EXPECT_EQ(testing::AnswerAt(*kind, R"({"type":"days","days":[]})", saturday), Answer(false));
  // 23:30 on a Monday in New York is already Tuesday in UTC.
  base::Time monday = base::Date(2026, base::Month::kMay, 4, 23, 30, 0, 0, base::LoadLocation("America/New_York").value());
  EXPECT_EQ(testing::AnswerAt(*kind, R"({"type":"days","days":["Monday"]})", monday), Answer(true));

  base::Context ctx;
  auto c = testing::Parse(R"({"type":"days"})");
  // The code is set on the parsed condition directly, and the test calls CanPerform itself to
  // reach the error: internal::Weekday refuses 8 and the refusal ends the evaluation.
  c->PrivateDays = std::vector<specification::Day>{specification::Day(8)};
  auto answer = kind->CanPerform(ctx, events::Environment(ctx).WithTime(saturday), c);
  EXPECT_EQ(answer.error().Message(), "unknown day");
}

}  // namespace
}  // namespace conditions::days
