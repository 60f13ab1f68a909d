#include "conditions/audiovolume/audiovolume.h"

#include <gtest/gtest.h>

#include "conditions/condition/condition_testing.h"
#include "platform/platform_testing.h"

namespace conditions::audiovolume {
namespace {

using Answer = std::variant<bool, std::string>;

TEST(AudioVolumeConditionTest, ComparesTheTruncatedLevel) {
  platform::testing::StandInMachine machine;
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  auto kind = New(*bc, base::Logger(), platform::AudioDeviceFromName);
  EXPECT_TRUE(kind->Behaviours().Has(condition::kImmediate));
  struct Case {
    std::string volume;  // the device's reply
    std::string json;
    Answer want;
  };
  const std::vector<Case> cases = {
      {"0.5", R"({"type":"audio volume","level":50})", false},
      {"0.5", R"({"type":"audio volume","level":50,"comparison":"greater than or equal to"})", true},
      {"0.5", R"({"type":"audio volume","level":49})", true},
      {"0.9999", R"({"type":"audio volume","level":100,"comparison":"equal to"})", false},
      {"0.9999", R"({"type":"audio volume","level":99,"comparison":"equal to"})", true},
      // The stored record's level is 20 when unset.
      {"0.21", R"({"type":"audio volume"})", true},
      {"0.2", R"({"type":"audio volume"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume + " " + c.json);
    // The reply must be set before each question, since the condition reads the volume anew every
    // time.
    ASSERT_FALSE(machine.Tool({"reply", "output-volume", "0", "volume:default output device:" + c.volume + "\n"}));
    EXPECT_EQ(testing::AnswerAt(*kind, c.json, base::Time()), c.want);
  }
  ASSERT_FALSE(machine.Tool({"volume", "system-output", "0.8"}));
  // 80 is greater than 70. Were audioDevice ignored, the last reply for the default output, 0.2,
  // would give 20 and the answer would be false.
  EXPECT_EQ(testing::AnswerAt(*kind, R"({"type":"audio volume","level":70,"audioDevice":"default system output"})",
                              base::Time()),
            Answer(true));
  EXPECT_EQ(testing::AnswerAt(*kind, R"({"type":"audio mute"})", base::Time()), Answer("unexpected type"));
}

}  // namespace
}  // namespace conditions::audiovolume
