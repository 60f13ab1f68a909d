#include "actions/audiovolume/audiovolume.h"

#include <gtest/gtest.h>

#include "actions/action/action_testing.h"
#include "base/json/json.h"
#include "platform/platform_testing.h"
#include "specification/inmemory/records.h"

namespace actions::audiovolume {
namespace {

action::ActionPtr Parse(const std::string& json) {
  auto a = std::make_shared<specification::inmemory::Action>();
  EXPECT_FALSE(base::json::Unmarshal(json, *a));
  return a;
}

TEST(AudioVolumeActionTest, LevelsAreHeldToTheScale) {
  platform::testing::StandInMachine machine;
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  auto kind = New(*bc, base::Logger(), platform::AudioDeviceFromName);
  action::testing::Performance p;
  // The stored record keeps out-of-range levels as they were written.
  for (const char* level : {"150", "-5", "20"}) {
    auto a = std::make_shared<specification::inmemory::Action>();
    a->PrivateType = specification::ActionType::kAudioVolume;
    // The level is set on the record directly and not parsed from JSON, so the out-of-range values
    // reach Perform as they are.
    a->PrivateLevel = specification::AudioVolume(std::stoll(level));
    EXPECT_FALSE(kind->Perform(base::Background(), p, a)) << level;
  }
  EXPECT_FALSE(kind->Perform(base::Background(), p,
                             Parse(R"({"type":"audio volume","audioDevice":"default system output"})")));
  auto sets = machine.JournalWith("\"effect\":\"volume\"");
  ASSERT_EQ(sets.size(), 4u);
  // Levels 150, -5 and 20 give 1, 0 and 0.2. The fourth action names no level, so its 0.2 comes
  // from the default of 20, and it goes to the system output.
  const char* want[] = {R"("device":"output","value":"1")", R"("device":"output","value":"0")",
                        R"("device":"output","value":"0.2")", R"("device":"system-output","value":"0.2")"};
  for (size_t i = 0; i < 4; i++) EXPECT_NE(sets[i].find(want[i]), std::string::npos) << sets[i];

  EXPECT_EQ(kind->Perform(base::Background(), p, Parse(R"({"type":"audio mute"})")).Message(), "unexpected type");
  // Makes the machine answer the output volume command with exit status 1, and Perform must pass
  // that error on.
  ASSERT_FALSE(machine.Tool({"reply", "output-volume-set", "1", ""}));
  EXPECT_EQ(kind->Perform(base::Background(), p, Parse(R"({"type":"audio volume"})")).Message(), "exit status 1");
}

}  // namespace
}  // namespace actions::audiovolume
