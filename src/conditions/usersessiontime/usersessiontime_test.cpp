/*
 * Evaluates the kind against a fake session with a fixed log-in time, moving the evaluation's
 * instant instead of waiting. A table covers ages and comparison methods, followed by a method the
 * comparison does not know. A second test covers an empty screen and a null monitor.
 */
#include "conditions/usersessiontime/usersessiontime.h"

#include <gtest/gtest.h>

#include "conditions/condition/condition_testing.h"

namespace conditions::usersessiontime {
namespace {

using Answer = std::variant<bool, std::string>;

// The session's start; a case's elapsed time is added to it to give the evaluation's instant.
const base::Time kLogIn = base::Date(2026, base::Month::kMay, 4, 9, 0, 0, 0, base::UTC());

struct FakeMonitor : Monitor {
  std::optional<usermonitor::Session> ConsoleSession() const override { return session; }
  // Tests can reset this to leave the screen empty.
  std::optional<usermonitor::Session> session = usermonitor::Session{"alice", 1, "console", kLogIn};
};

TEST(UserSessionTimeConditionTest, ElapsedAgainstTheSessionAge) {
  struct Case {
    std::string json;
    base::Duration elapsed;
    Answer want;
  };
  const std::vector<Case> cases = {
      // Unset comparison: "greater than".
      {R"({"type":"user session time","sessionAge":3600})", 3601 * base::Second, true},
      {R"({"type":"user session time","sessionAge":3600})", 3600 * base::Second, false},
      {R"({"type":"user session time"})", 1 * base::Second, true},
      {R"({"type":"user session time","sessionAge":600,"comparison":"less than"})", 0 * base::Second, true},
      {R"({"type":"user session time","sessionAge":600,"comparison":"less than"})", 599 * base::Second, true},
      {R"({"type":"user session time","sessionAge":600,"comparison":"less than"})", 600 * base::Second, false},
      // Whole seconds, truncated.
      {R"({"type":"user session time","sessionAge":59,"comparison":"equal to"})", 59900 * base::Millisecond, true},
      {R"({"type":"console user"})", 0 * base::Second, "unexpected type"},
  };
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  // Declared before kind, which keeps its address.
  FakeMonitor monitor;
  auto kind = New(*bc, &monitor, base::Logger());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(testing::AnswerAt(*kind, c.json, kLogIn.Add(c.elapsed)), c.want);
  }

  auto odd = testing::Parse(R"({"type":"user session time"})");
  // Written straight into the parsed condition, so the value reaches the comparison without going
  // through the JSON.
  odd->PrivateComparison = specification::NumericComparison(9);
  base::Context ctx;
  auto answer = kind->CanPerform(ctx, events::Environment(ctx).WithTime(kLogIn), odd);
  // Has to be an ASSERT: error() below may only be read when the result holds no value.
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().Message().find("unknown comparison method"), std::string::npos);
}

TEST(UserSessionTimeConditionTest, NobodyAtTheScreenIsFalse) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  FakeMonitor monitor;
  monitor.session.reset();
  // With a session this would be true at log-in, as 0 < 600, so the false results below can only
  // come from the session being absent.
  const char* json = R"({"type":"user session time","sessionAge":600,"comparison":"less than"})";
  auto kind = New(*bc, &monitor, base::Logger());
  EXPECT_EQ(testing::AnswerAt(*kind, json, kLogIn), Answer(false));
  // Takes the null pointer route, where there is no monitor to ask.
  auto unmonitored = New(*bc, nullptr, base::Logger());
  EXPECT_EQ(testing::AnswerAt(*unmonitored, json, kLogIn), Answer(false));
}

}  // namespace
}  // namespace conditions::usersessiontime
