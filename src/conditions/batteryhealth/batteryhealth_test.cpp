/*
 * Feeds the condition made-up power sources through a listed bridge. The first test tries each of
 * the six health codes against several comparisons; the second covers sources without a health
 * value, the filter and a record of the wrong type.
 */
#include "conditions/batteryhealth/batteryhealth.h"

#include <gtest/gtest.h>

#include "conditions/condition/condition_testing.h"
#include "internal/log_testing.h"
#include "powersource/powersource_testing.h"

namespace conditions::batteryhealth {
namespace {

using ::powersource::testing::NewSource;
using specification::PowerHealth;
using Answer = std::variant<bool, std::string>;

// Which of the six health values ("good" to "unknown") satisfy a condition.
TEST(BatteryHealthConditionTest, HealthCodesCompareInOrder) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  ::powersource::testing::Listed bridge;
  auto kind = New(*bc, bridge, base::Logger());
  struct Case {
    std::string json;
    std::vector<bool> holds;  // for codes 1 to 6
  };
  const std::vector<Case> cases = {
      {R"({"type":"battery health","health":"fair","comparison":"greater than"})",
       {false, false, true, true, true, true}},
      {R"({"type":"battery health","health":"fair","comparison":"less than or equal to"})",
       {true, true, false, false, false, false}},
      {R"({"type":"battery health","health":"poor"})", {false, false, true, false, false, false}},
      {R"({"type":"battery health"})", {true, false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    for (int64_t code = 1; code <= 6; code++) {
      SCOPED_TRACE(c.json + " at " + PowerHealth(code).String());
      bridge.list = {NewSource({.health = PowerHealth(code)})};
      // Codes start at 1 and the vector at 0, so code 3 ("poor") is looked up in holds[2].
      EXPECT_EQ(testing::AnswerAt(*kind, c.json, base::Time()), Answer(c.holds[code - 1]));
    }
  }
}

TEST(BatteryHealthConditionTest, MissingHealthAndFailures) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  internal::testing::Lines logs;
  ::powersource::testing::Listed bridge;
  auto kind = New(*bc, bridge, logs.Logger());
  // The source without health is listed first, so the loop has to get past it to reach the good
  // one.
  bridge.list = {NewSource({.name = "UPS"}), NewSource({.health = PowerHealth::kGood})};
  EXPECT_EQ(testing::AnswerAt(*kind, R"({"type":"battery health"})", base::Time()), Answer(true));
  // Counted before the next question, which meets the same source and would log a second warning.
  EXPECT_EQ(logs.With("power source missing health").size(), 1u);
  // The filter leaves only the UPS, which has no health to compare, so nothing matches.
  EXPECT_EQ(testing::AnswerAt(*kind, R"({"type":"battery health","filter":{"name":"UPS"}})", base::Time()),
            Answer(false));
  EXPECT_EQ(testing::AnswerAt(*kind, R"({"type":"power state"})", base::Time()), Answer("unexpected type"));
}

}  // namespace
}  // namespace conditions::batteryhealth
