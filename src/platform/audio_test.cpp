#include "platform/audio.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/platform_testing.h"

namespace platform {
namespace {

using testing::LogCapture;
using testing::LoopedBroadcasts;
using testing::StandInMachine;

class AudioTest : public ::testing::Test {
 protected:
  StandInMachine machine_;
  base::Context ctx_;
};

TEST_F(AudioTest, RepliesAreTrimmedAndChecked) {
  struct Case {
    std::string reply;
    std::string want;  // the value, or the error
  } volumes[] = {
      {"volume:default output device:0.75\n", "0.75"},
      {"volume:default output device: 0.25 \n", "0.25"},
      {"volume:0.75", "malformed: \"volume:0.75\""},
      {"level:x:0.75\n", "malformed: \"level:x:0.75\\n\""},
      {"volume:x:loud\n", "strconv.ParseFloat: parsing \"loud\": invalid syntax"},
  };
  for (const auto& c : volumes) {
    ASSERT_FALSE(machine_.Tool({"reply", "output-volume", "0", c.reply}));
    auto v = audioDevice("output").Volume(ctx_);
    EXPECT_EQ(v ? base::Sprintf("%v", *v) : v.error().Message(), c.want) << c.reply;
  }
  Case mutes[] = {
      {"mute:default output device: true\n", "true"},
      {"mute:default output device:0", "false"},
      {"mute:default output device:yes\n", "strconv.ParseBool: parsing \"yes\": invalid syntax"},
  };
  for (const auto& c : mutes) {
    ASSERT_FALSE(machine_.Tool({"reply", "output-mute", "0", c.reply}));
    auto m = audioDevice("output").Mute(ctx_);
    EXPECT_EQ(m ? base::Sprintf("%t", *m) : m.error().Message(), c.want) << c.reply;
  }
  ASSERT_FALSE(machine_.Tool({"reply", "input-volume", "1", "volume:x:1\n"}));
  EXPECT_EQ(audioDevice("input").Volume(ctx_).error().Message(), "exit status 1");
}

TEST_F(AudioTest, SettingSendsTheShortestText) {
  audioDevice out("output"), sys("system-output");
  EXPECT_FALSE(out.SetVolume(ctx_, 0.5f));
  EXPECT_FALSE(out.SetVolume(ctx_, 1.0f));
  EXPECT_FALSE(sys.SetVolume(ctx_, 0.3f));
  EXPECT_FALSE(sys.SetMute(ctx_, true));
  auto volumes = machine_.JournalWith("\"effect\":\"volume\"");
  ASSERT_EQ(volumes.size(), 3u);
  EXPECT_NE(volumes[0].find("\"value\":\"0.5\""), std::string::npos) << volumes[0];
  EXPECT_NE(volumes[1].find("\"value\":\"1\""), std::string::npos) << volumes[1];
  EXPECT_NE(volumes[2].find("\"value\":\"0.3\""), std::string::npos) << volumes[2];
  EXPECT_EQ(machine_.JournalWith("\"muted\":\"true\"").size(), 1u);
  // The machine now answers with what was set.
  EXPECT_EQ(sys.Volume(ctx_).value_or(-1), 0.3f);
  EXPECT_EQ(sys.Mute(ctx_).value_or(false), true);
  EXPECT_EQ(out.Volume(ctx_).value_or(-1), 1.0f);
}

TEST(AudioDeviceTest, ModelDevicesMapToNames) {
  std::pair<int64_t, std::string> cases[] = {{1, "output"}, {2, "input"}, {3, "system-output"}, {0, ""}, {4, ""}};
  for (const auto& [code, name] : cases) {
    auto d = AudioDeviceFromName(specification::AudioDevice(code));
    if (name.empty()) {
      EXPECT_EQ(d.error(), ErrNotSupported) << code;
    } else {
      ASSERT_TRUE(d) << code;
      EXPECT_EQ(dynamic_cast<audioDevice&>(**d).device, name);
    }
  }
}

TEST(AudioParseTest, StreamValuesAreNotTrimmed) {
  auto ok = audioParse("volume:default system output device:0.3");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->prefix, "volume:default system output device:");
  EXPECT_EQ(ok->key, "platform.audio.volume");
  EXPECT_EQ(std::get<float>(ok->value), 0.3f);
  EXPECT_EQ(std::get<bool>(audioParse("mute:default output device:1")->value), true);

  std::pair<std::string, std::string> bad[] = {
      {"no colon", "missing colon"},
      {"volume:default output device:0.3 ", "malformed float \"0.3 \": strconv.ParseFloat: parsing \"0.3 \": invalid syntax"},
      {"mute:default output device:on", "malformed bool \"on\": strconv.ParseBool: parsing \"on\": invalid syntax"},
      {"level:x:1", "unknown value type: \"level:x:\""},
  };
  for (const auto& [line, want] : bad) EXPECT_EQ(audioParse(line).error().Message(), want) << line;
}

TEST_F(AudioTest, StreamLinesBecomeBroadcasts) {
  LoopedBroadcasts loop;
  auto log = std::make_shared<LogCapture>();
  ASSERT_FALSE(machine_.Tool({"reply", "audio-stream", "0",
                              "volume:default input device:0.4\nvolume:default output device:0.3 \n"
                              "mute:default output device:1\nvolume:default system output device:0.3\n"}));
  auto stream = loop.StartObserved([&] { return NewAudioNotifications(loop.controller(), base::Logger(log)); });
  ASSERT_TRUE(stream) << stream.error().Message();
  ASSERT_TRUE(loop.Await(2));
  auto got = loop.Got();
  EXPECT_EQ(got[0].name, "platform.audio.mute.didchange");
  EXPECT_EQ(*got[0].info.Get<bool>("platform.audio.muted"), true);
  EXPECT_EQ(got[1].name, "platform.audio.system.volume.didchange");
  EXPECT_EQ(*got[1].info.Get<float>("platform.audio.volume"), 0.3f);
  ASSERT_EQ(log->With("unknown audio prefix").size(), 1u);
  EXPECT_EQ(log->With("unknown audio prefix")[0].attrs["prefix"], "volume:default input device:");
  ASSERT_EQ(log->With("malformed audio output").size(), 1u);
  EXPECT_EQ(log->With("malformed audio output")[0].attrs["line"], "volume:default output device:0.3 ");
  EXPECT_FALSE((*stream)->Close());
}

TEST_F(AudioTest, StreamFollowsTheMachine) {
  LoopedBroadcasts loop;
  auto stream = loop.StartObserved(
      [&] { return NewAudioNotifications(loop.controller(), base::Logger(std::make_shared<LogCapture>())); });
  ASSERT_TRUE(stream) << stream.error().Message();
  ASSERT_TRUE(machine_.AwaitJournal("\"run\":\"audio-stream\""));
  ASSERT_FALSE(machine_.Tool({"volume", "output", "0.25"}));
  ASSERT_TRUE(loop.Await(1));
  ASSERT_FALSE(audioDevice("system-output").SetMute(ctx_, true));
  ASSERT_TRUE(loop.Await(2));
  auto got = loop.Got();
  EXPECT_EQ(got[0].name, "platform.audio.volume.didchange");
  EXPECT_EQ(*got[0].info.Get<float>("platform.audio.volume"), 0.25f);
  EXPECT_EQ(got[1].name, "platform.audio.system.mute.didchange");
  EXPECT_FALSE((*stream)->Close());
}

}  // namespace
}  // namespace platform
