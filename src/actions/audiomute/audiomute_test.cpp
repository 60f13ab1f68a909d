#include "actions/audiomute/audiomute.h"

#include <gtest/gtest.h>

#include "actions/action/action_testing.h"
#include "base/json/json.h"
#include "platform/platform_testing.h"
#include "specification/inmemory/records.h"

namespace actions::audiomute {
namespace {

action::ActionPtr Parse(const std::string& json) {
  auto a = std::make_shared<specification::inmemory::Action>();
  // A parse failure is recorded but does not stop the test, because ASSERT cannot be used in a
  // function that returns a value.
  EXPECT_FALSE(base::json::Unmarshal(json, *a));
  return a;
}

TEST(AudioMuteActionTest, SetsTheDevice) {
  platform::testing::StandInMachine machine;
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  auto kind = New(*bc, base::Logger(), platform::AudioDeviceFromName);
  action::testing::Performance p;
  EXPECT_FALSE(kind->RequiresTrigger(base::Background(), Parse(R"({"type":"audio mute"})")).value());
  // Without a mute value the action mutes.
  EXPECT_FALSE(kind->Perform(base::Background(), p, Parse(R"({"type":"audio mute"})")));
  EXPECT_FALSE(kind->Perform(base::Background(), p, Parse(R"({"type":"audio mute","mute":false})")));
  EXPECT_FALSE(
      kind->Perform(base::Background(), p, Parse(R"({"type":"audio mute","audioDevice":"default input"})")));
  // Only mute effects are selected, in the order they were made, so each index below matches one
  // of the three calls above.
  auto sets = machine.JournalWith("\"effect\":\"mute\"");
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_NE(sets[0].find(R"("device":"output","muted":"true")"), std::string::npos) << sets[0];
  EXPECT_NE(sets[1].find(R"("device":"output","muted":"false")"), std::string::npos) << sets[1];
  EXPECT_NE(sets[2].find(R"("device":"input","muted":"true")"), std::string::npos) << sets[2];

  EXPECT_EQ(kind->Perform(base::Background(), p, Parse(R"({"type":"audio volume"})")).Message(), "unexpected type");
  EXPECT_EQ(kind->Perform(base::Background(), p, nullptr).Message(), "unexpected type");
  // This lookup succeeds with a null device, which has to be reported as an error and not
  // dereferenced.
  auto none = New(*bc, base::Logger(), [](specification::AudioDevice) {
    return base::Result<std::shared_ptr<platform::AudioDevice>>(nullptr);
  });
  EXPECT_EQ(none->Perform(base::Background(), p, Parse(R"({"type":"audio mute"})")).Message(), "nil device");
}

}  // namespace
}  // namespace actions::audiomute
