/*
 * Checks the threshold from both sides by evaluating at instants counted from a fixed boot time.
 */
#include "conditions/startup/startup.h"

#include <gtest/gtest.h>

#include "conditions/condition/condition_testing.h"

namespace conditions::startup {
namespace {

struct FakeBridge : Bridge {
  base::Result<base::Time> StartUpTime(const base::Context&) const override { return boot; }
  base::Time boot = base::Date(2026, base::Month::kMay, 4, 8, 0, 0, 0, base::UTC());
};

TEST(StartUpConditionTest, EnoughTimeSinceBoot) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  // Declared before kind, which holds a reference to it, so that it is destroyed after kind.
  FakeBridge bridge;
  auto kind = New(*bc, bridge, base::Logger());
  using Answer = std::variant<bool, std::string>;
  // Unset seconds mean 300 as well.
  for (const std::string json : {R"({"type":"start up","seconds":300})", R"({"type":"start up"})"}) {
    EXPECT_EQ(testing::AnswerAt(*kind, json, bridge.boot.Add(299 * base::Second)), Answer(false)) << json;
    // The exact threshold must pass, which pins the comparison as "at least" rather than "more
    // than".
    EXPECT_EQ(testing::AnswerAt(*kind, json, bridge.boot.Add(300 * base::Second)), Answer(true)) << json;
  }
}

}  // namespace
}  // namespace conditions::startup
