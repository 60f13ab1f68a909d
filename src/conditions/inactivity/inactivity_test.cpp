/*
 * Drives the kind through one table that pairs a condition's JSON with a faked idle time, then
 * counts the log lines to see which cases got as far as the comparison.
 */
#include "conditions/inactivity/inactivity.h"

#include <gtest/gtest.h>

#include "conditions/condition/condition_testing.h"
#include "internal/log_testing.h"

namespace conditions::inactivity {
namespace {

TEST(InactivityTest, IdleTimeAgainstTheRequired) {
  using Answer = std::variant<bool, std::string>;
  struct Case {
    std::string json;
    // An error here makes the faked query fail, and its text is then the wanted answer.
    base::Result<base::Duration> idle;
    Answer want;
  };
  const std::vector<Case> cases = {
      {R"({"type":"inactive"})", 900 * base::Second, true},
      {R"({"type":"inactive"})", 899 * base::Second, false},
      {R"({"type":"inactive","secondsOfInactivity":300})", 300 * base::Second, true},
      {R"({"type":"inactive","secondsOfInactivity":300})", 299 * base::Second + 999 * base::Millisecond, false},
      {R"({"type":"inactive"})", std::unexpected(base::New("idle time unreadable")), "idle time unreadable"},
      {R"({"type":"console user"})", 900 * base::Second, "unexpected type"},
  };
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  internal::testing::Lines logs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // The query refers to the loop's current case, so the kind is built anew for each one and does
    // not outlive it.
    auto kind = New(*bc, [&](const base::Context&) { return c.idle; }, logs.Logger());
    EXPECT_TRUE(kind->Behaviours().Has(condition::kImmediate));
    EXPECT_EQ(testing::AnswerAt(*kind, c.json, base::Time()), c.want);
  }
  // Six cases but four lines: the failing query and the wrong type both return before the
  // comparison is logged.
  EXPECT_EQ(logs.With("comparing required with current inactivity").size(), 4u);
}

}  // namespace
}  // namespace conditions::inactivity
