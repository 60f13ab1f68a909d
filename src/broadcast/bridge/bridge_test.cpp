/*
 * Sends notifications from two broadcasters through a bridge and checks the names and values that
 * one observer of the bridge's own broadcaster receives. The controller has no run loop, so each
 * post has arrived by the time Post returns.
 */
#include "broadcast/bridge/bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace broadcast::bridge {
namespace {

struct Recorder : Observer {
  base::Error BroadcasterDidNotify(const base::Context&, BroadcastController&, Broadcaster, std::string_view name,
                                   const Info& info) override {
    // Null when v is absent, which leaves the bare name as the entry; name b with v = 1 gives b=1.
    const int* v = info.Get<int>("v");
    got.push_back(std::string(name) + (v ? "=" + std::to_string(*v) : ""));
    return {};
  }
  std::vector<std::string> got;
};

TEST(BridgeTest, RepostsUnderMappedNames) {
  auto bc = NewBroadcastController("test", nullptr, base::Logger());
  int as = 0, scheduler = 0, other = 0;
  auto bridge = New(*bc, base::Logger(), &as);
  Recorder r;
  bc->AddObserver(&r, &as);

  ASSERT_FALSE(bridge->AddMapping(&scheduler, "a", "b"));
  EXPECT_EQ(bridge->AddMapping(&scheduler, "a", "c").Message(), "duplicate mapping: a / c");
  ASSERT_FALSE(bridge->AddMapping(&other, "a", "d"));  // the same name for another broadcaster
  // The clash on a sits between x and y, so the two z entries below show that y was still mapped
  // after the failure.
  base::Error err = bridge->AddMappingsTo(&scheduler, "z", {"x", "a", "y"});
  EXPECT_EQ(err.Message(), "duplicate mapping: a / z");

  bc->Post(base::Context(), &scheduler, "a", Info{{"v", 1}});
  bc->Post(base::Context(), &scheduler, "x");
  bc->Post(base::Context(), &scheduler, "y");
  bc->Post(base::Context(), &scheduler, "unmapped", Info{{"v", 2}});
  bc->Post(base::Context(), &other, "a");
  EXPECT_EQ(r.got, (std::vector<std::string>{"b=1", "z", "z", "unmapped=2", "d"}));
  EXPECT_EQ(bridge->BroadcasterDidNotify(base::Context(), *bc, &r, "a", {}).Message(), "unknown broadcaster");
}

}  // namespace
}  // namespace broadcast::bridge
