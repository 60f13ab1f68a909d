#include "conditions/audiomute/audiomute.h"

#include <gtest/gtest.h>

#include "conditions/condition/condition_testing.h"
#include "platform/platform_testing.h"

namespace conditions::audiomute {
namespace {

using Answer = std::variant<bool, std::string>;

TEST(AudioMuteConditionTest, AsksTheDevice) {
  platform::testing::StandInMachine machine;
  ASSERT_FALSE(machine.Tool({"mute", "output", "true"}));
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  auto kind = New(*bc, base::Logger(), platform::AudioDeviceFromName);
  EXPECT_TRUE(kind->Behaviours().Has(condition::kImmediate));
  auto ask = [&](const char* json) { return testing::AnswerAt(*kind, json, base::Time()); };
  EXPECT_EQ(ask(R"({"type":"audio mute"})"), Answer(true));
  EXPECT_EQ(ask(R"({"type":"audio mute","audioDevice":"default input"})"), Answer(false));
  // The journal shows that the input device was really asked, so the false above is its own state
  // and not a default.
  EXPECT_EQ(machine.JournalWith("\"run\":\"input-mute\"").size(), 1u);
  EXPECT_EQ(ask(R"({"type":"audio volume"})"), Answer("unexpected type"));

  // A volume line in reply to a mute query cannot be parsed, and the error quotes it.
  ASSERT_FALSE(machine.Tool({"reply", "output-mute", "0", "volume:default output device:1\n"}));
  EXPECT_EQ(ask(R"({"type":"audio mute"})"), Answer(R"(malformed: "volume:default output device:1\n")"));
  auto none = New(*bc, base::Logger(), [](specification::AudioDevice) {
    return base::Result<std::shared_ptr<platform::AudioDevice>>(nullptr);
  });
  EXPECT_EQ(testing::AnswerAt(*none, R"({"type":"audio mute"})", base::Time()), Answer("nil device"));
}

}  // namespace
}  // namespace conditions::audiomute
