#include "externalnotifications/externalnotifications.h"

#include <gtest/gtest.h>

#include "broadcast/recorder_testing.h"
#include "platform/notifications.h"
#include "platform/platform_testing.h"

namespace externalnotifications {
namespace {

using platform::testing::LoopedBroadcasts;
using platform::testing::StandInMachine;

TEST(BridgeTest, RenamesTheStreamsNotifications) {
  StandInMachine machine;
  // The stream's output, given before it starts: one notification outside
  // the six, then one of them.
  ASSERT_FALSE(machine.Tool({"reply", "default", "0", "x accounts.didchange\nx timezone.didchange\n"}));
  LoopedBroadcasts looped;
  std::unique_ptr<platform::Notifications> stream;
  std::unique_ptr<Bridge> bridge;
  looped.OnLoop([&] {
    auto made = platform::NewNotifications(looped.controller(), base::Logger());
    ASSERT_TRUE(made.has_value()) << made.error().Message();
    stream = std::move(*made);
    bridge = NewBridge(*looped.controller(), stream.get());
    looped.controller()->AddObserver(&looped, bridge.get());  // in the same cycle: nothing is missed
  });

  ASSERT_TRUE(looped.Await(1));
  auto got = looped.Got();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "externalnotifications.timezonedidchange");
  EXPECT_EQ(got[0].info.size(), 0u);
  looped.OnLoop([&] {
    EXPECT_FALSE(stream->Close());
    bridge.reset();
  });
}

TEST(BridgeTest, WithoutAStreamItStillAnswers) {
  StandInMachine machine;
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  auto bridge = NewBridge(*bc, nullptr);
  base::Context ctx;
  // It observes no one: a platform name from anywhere is not renamed.
  broadcast::testing::Recorder rec(*bc);
  rec.Observe(bridge.get());
  int stranger = 0;
  for (broadcast::Broadcaster from : {static_cast<broadcast::Broadcaster>(&stranger), broadcast::Broadcaster()}) {
    bc->Post(ctx, from, "platform.timezone.didchange");
  }
  EXPECT_TRUE(rec.posts.empty());
  auto inUse = bridge->IsPrimaryConsoleInUse(ctx);
  ASSERT_TRUE(inUse.has_value()) << inUse.error().Message();
  auto boot = bridge->StartUpTime(ctx);
  ASSERT_TRUE(boot.has_value()) << boot.error().Message();
  EXPECT_FALSE(boot->IsZero());
}

}  // namespace
}  // namespace externalnotifications
