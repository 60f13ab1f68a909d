#include "triggers/audioproperty/audioproperty.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/json.h"
#include "internal/log_testing.h"
#include "platform/external/external.h"
#include "platform/platform_testing.h"
#include "specification/inmemory/records.h"

namespace triggers::audioproperty {
namespace {

using platform::testing::StandInMachine;

trigger::TriggerPtr Parse(const std::string& json) {
  auto t = std::make_shared<specification::inmemory::Trigger>();
  base::Error err = base::json::Unmarshal(json, *t);
  EXPECT_FALSE(err) << json << ": " << err.Message();
  return t;
}

// The kind on a controller without a run loop: the stream runs (on the
// stand-in) but its own reports are dropped; the test hands the kind the
// reports itself.
struct Fixture {
  Fixture() {
    kind = New(ctx, *bc, logs.Logger());
    bc->AddObserver(&posts, trigger::Identity(*kind), {"triggers.triggered"});
  }
  ~Fixture() { bc->RemoveObservationsBy(&posts); }

  void Queue(const std::string& id, const std::string& json) { ASSERT_FALSE(kind->Add(ctx, id, Parse(json))); }
  std::vector<std::string> Volume(float v, std::string_view name = "platform.audio.volume.didchange") {
    posts.fired.clear();
    EXPECT_FALSE(kind->BroadcasterDidNotify(ctx, *bc, nullptr, name, {{"platform.audio.volume", v}}));
    return posts.fired;
  }
  std::vector<std::string> Muted(bool m, std::string_view name = "platform.audio.mute.didchange") {
    posts.fired.clear();
    EXPECT_FALSE(kind->BroadcasterDidNotify(ctx, *bc, nullptr, name, {{"platform.audio.muted", m}}));
    return posts.fired;
  }

  struct Posts : broadcast::Observer {
    base::Error BroadcasterDidNotify(const base::Context&, broadcast::BroadcastController&, broadcast::Broadcaster,
                                     std::string_view, const broadcast::Info& info) override {
      fired.push_back(trigger::TriggerID(info).value().value);
      return {};
    }
    std::vector<std::string> fired;
  } posts;

  StandInMachine machine;
  base::Context ctx = base::Background();
  internal::testing::Lines logs;
  std::unique_ptr<broadcast::BroadcastController> bc =
      broadcast::NewBroadcastController("test", nullptr, base::Logger());
  std::unique_ptr<Trigger> kind;
};

using Ids = std::vector<std::string>;

TEST(AudioPropertyTriggerTest, Levels) {
  EXPECT_EQ(Level(0.5f), 50);
  EXPECT_EQ(Level(0.501f), 50);
  EXPECT_EQ(Level(0.9999f), 99);
  EXPECT_EQ(Level(1.0f), 100);
  EXPECT_EQ(Level(0.0f), 0);
}

TEST(AudioPropertyTriggerTest, VolumeChanges) {
  Fixture f;
  f.Queue("any", R"({"type":"audio volume"})");
  f.Queue("above50", R"({"type":"audio volume","level":50})");
  f.Queue("is50", R"({"type":"audio volume","level":50,"comparison":"equal to"})");
  f.Queue("system", R"({"type":"audio volume","audioDevice":"default system output"})");
  f.Queue("input", R"({"type":"audio volume","audioDevice":"default input"})");
  f.Queue("mute", R"({"type":"audio mute"})");

  EXPECT_EQ(f.Volume(0.50f), (Ids{"any", "is50"}));
  EXPECT_EQ(f.Volume(0.501f), Ids{});
  EXPECT_EQ(f.logs.With("ignoring duplicate volume").size(), 1u);
  EXPECT_EQ(f.Volume(0.51f), (Ids{"any", "above50"}));
  EXPECT_EQ(f.Volume(0.60f), (Ids{"any", "above50"}));
  // The memory is per device.
  EXPECT_EQ(f.Volume(0.60f, "platform.audio.system.volume.didchange"), Ids{"system"});
  EXPECT_EQ(f.Muted(true), Ids{"mute"});
  EXPECT_EQ(f.Volume(0.60f), Ids{});
}

TEST(AudioPropertyTriggerTest, MuteChanges) {
  Fixture f;
  f.Queue("any", R"({"type":"audio mute"})");
  f.Queue("muting", R"({"type":"audio mute","mute":true})");
  f.Queue("system", R"({"type":"audio mute","audioDevice":"default system output"})");
  f.Queue("volume", R"({"type":"audio volume"})");
  EXPECT_EQ(f.Muted(true), (Ids{"any", "muting"}));
  EXPECT_EQ(f.Muted(true), Ids{});
  EXPECT_EQ(f.logs.With("ignoring duplicate muted").size(), 1u);
  EXPECT_EQ(f.Muted(false), Ids{"any"});
  EXPECT_EQ(f.Muted(false, "platform.audio.system.mute.didchange"), Ids{"system"});
}

TEST(AudioPropertyTriggerTest, EveryStartForgetsTheLastReports) {
  Fixture f;
  f.Queue("t", R"({"type":"audio volume"})");
  EXPECT_EQ(f.Volume(0.5f), Ids{"t"});
  ASSERT_FALSE(f.kind->Remove(f.ctx, "t"));
  f.Queue("t", R"({"type":"audio volume"})");
  EXPECT_EQ(f.Volume(0.5f), Ids{"t"});
  EXPECT_TRUE(f.logs.With("audio close").empty());
}

TEST(AudioPropertyTriggerTest, Refusals) {
  Fixture f;
  f.Queue("odd", R"({"type":"power state"})");
  f.Queue("t", R"({"type":"audio volume"})");
  EXPECT_EQ(f.kind->BroadcasterDidNotify(f.ctx, *f.bc, nullptr, "platform.audio.input.volume.didchange",
                                         {{"platform.audio.volume", 0.5f}})
                .Message(),
            "unknown device for notification: platform.audio.input.volume.didchange");
  EXPECT_EQ(f.kind->BroadcasterDidNotify(f.ctx, *f.bc, nullptr, "platform.audio.volume.didchange", {}).Message(),
            "require info");
  EXPECT_EQ(f.kind->BroadcasterDidNotify(f.ctx, *f.bc, nullptr, "platform.audio.mute.didchange",
                                         {{"platform.audio.muted", 1}})
                .Message(),
            "require info");
  // Nothing was stored by the refused report; the odd trigger is reported
  // and the other still fires.
  EXPECT_EQ(f.kind->BroadcasterDidNotify(f.ctx, *f.bc, nullptr, "platform.audio.volume.didchange",
                                         {{"platform.audio.volume", 0.5f}})
                .Message(),
            "unexpected trigger type");
  EXPECT_EQ(f.posts.fired, Ids{"t"});
}

// A stream that cannot start fails the addition that needed it; the trigger
// stays queued and nothing is observed until the list empties and fills
// again.
TEST(AudioPropertyTriggerTest, AStreamThatCannotStart) {
  std::string old = platform::external::Path();
  platform::external::SetPath("kivo.tarnwick.qkd.darwin");  // never started: not absolute
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  auto kind = New(base::Background(), *bc, base::Logger());
  base::Error err = kind->Add(base::Background(), "t", Parse(R"({"type":"audio volume"})"));
  EXPECT_NE(err.Message().find("path is not absolute"), std::string::npos) << err.Message();
  EXPECT_EQ(kind->Len(), 1u);
  EXPECT_FALSE(kind->Add(base::Background(), "u", Parse(R"({"type":"audio volume"})")));
  EXPECT_FALSE(kind->Remove(base::Background(), "t"));
  EXPECT_FALSE(kind->Remove(base::Background(), "u"));
  platform::external::SetPath(old);
}

// The stream's own reports, on a running loop.
TEST(AudioPropertyTriggerTest, FiresOnTheMachinesChange) {
  StandInMachine machine;
  platform::testing::LoopedBroadcasts loop;
  std::unique_ptr<Trigger> kind;
  loop.OnLoop([&] {
    kind = New(base::Background(), *loop.controller(), base::Logger());
    EXPECT_FALSE(kind->Add(base::Background(), "t", Parse(R"({"type":"audio volume","level":70})")));
    loop.controller()->AddObserver(&loop, trigger::Identity(*kind), {"triggers.triggered"});
  });
  ASSERT_TRUE(machine.AwaitJournal("\"run\":\"audio-stream\""));
  ASSERT_FALSE(machine.Tool({"volume", "output", "0.6"}));
  ASSERT_FALSE(machine.Tool({"volume", "output", "0.8"}));
  ASSERT_TRUE(loop.Await(1));
  loop.OnLoop([&] {
    EXPECT_FALSE(kind->Remove(base::Background(), "t"));
    loop.controller()->RemoveObservationsBy(&loop);
  });
  EXPECT_EQ(loop.Names(), Ids{"triggers.triggered"});
  loop.OnLoop([&] { kind.reset(); });
}

}  // namespace
}  // namespace triggers::audioproperty
