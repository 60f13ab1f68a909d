/*
 * Drives the condition with a fake bridge whose answer the test changes between evaluations, and
 * checks that the bridge's result, error included, comes back as the condition's own.
 */
#include "conditions/consoleuser/consoleuser.h"

#include <gtest/gtest.h>

#include "conditions/condition/condition_testing.h"

namespace conditions::consoleuser {
namespace {

struct FakeBridge : Bridge {
  base::Result<bool> IsPrimaryConsoleInUse(const base::Context&) const override { return answer; }
  base::Result<bool> answer = false;
};

TEST(ConsoleUserTest, AsksTheBridge) {
  using Answer = std::variant<bool, std::string>;
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  FakeBridge bridge;
  auto kind = New(*bc, bridge, base::Logger());
  const char* json = R"({"type":"console user"})";
  EXPECT_EQ(testing::AnswerAt(*kind, json, base::Time()), Answer(false));  // the log-in window
  bridge.answer = true;
  EXPECT_EQ(testing::AnswerAt(*kind, json, base::Time()), Answer(true));
  bridge.answer = std::unexpected(base::New("no owner"));
  EXPECT_EQ(testing::AnswerAt(*kind, json, base::Time()), Answer("no owner"));
  // The bridge still holds its error here, yet the answer is about the type: a condition of
  // another type is refused before the bridge is asked.
  EXPECT_EQ(testing::AnswerAt(*kind, R"({"type":"inactive"})", base::Time()), Answer("unexpected type"));
}

}  // namespace
}  // namespace conditions::consoleuser
