/*
 * Feeds lists of assertion names to one kind through a faked query and checks which of them make
 * the condition hold, along with the query's failure and a condition of another type.
 */
#include "conditions/powerassertion/powerassertion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conditions/condition/condition_testing.h"

namespace conditions::powerassertion {
namespace {

using Answer = std::variant<bool, std::string>;

TEST(PowerAssertionConditionTest, OnlyTheUserIdleAssertionsHold) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  // Captured by reference in the query below, so each case has to assign it before asking.
  base::Result<std::vector<std::string>> reply;
  auto kind = New(*bc, [&](const base::Context&) { return reply; }, base::Logger());
  EXPECT_TRUE(kind->Behaviours().Has(condition::kImmediate));
  const char* json = R"({"type":"power assertions"})";
  struct Case {
    base::Result<std::vector<std::string>> names;
    Answer want;
  };
  // The second case puts the match after an unknown name, so the scan has to go past the first
  // entry.
  const std::vector<Case> cases = {
      {std::vector<std::string>{"powerassertion.useridle.display"}, true},
      {std::vector<std::string>{"powerassertion.unknown.Foo", "powerassertion.useridle.system"}, true},
      {std::vector<std::string>{"powerassertion.unknown.PreventSystemSleep",
                                "powerassertion.unknown.PreventUserIdleSystemSleep"},
       false},
      {std::vector<std::string>{}, false},
      {std::unexpected(base::New("exit status 1")), "exit status 1"},
  };
  for (const Case& c : cases) {
    reply = c.names;
    EXPECT_EQ(testing::AnswerAt(*kind, json, base::Time()), c.want);
  }
  // The reply still holds the last case's error, so this answer also shows that the type is
  // checked before the query runs.
  EXPECT_EQ(testing::AnswerAt(*kind, R"({"type":"power state"})", base::Time()), Answer("unexpected type"));
}

}  // namespace
}  // namespace conditions::powerassertion
