#include "usermonitor/usermonitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform_testing.h"

namespace usermonitor {
namespace {

using platform::testing::LoopedBroadcasts;
using platform::testing::StandInMachine;

std::string SessionsJSON(const std::vector<std::tuple<int, std::string, std::string>>& sessions) {
  std::string out = "[";
  for (const auto& [id, user, device] : sessions) {
    if (out.size() > 1) out += ",";
    out += R"({"id":)" + std::to_string(id) + R"(,"seconds":1767258000,"microseconds":0,"user":")" + user +
           R"(","device":")" + device + R"(","deviceID":"d","host":""})";
  }
  return out + "]";
}

TEST(MonitorTest, PostsEndedThenBegunSessions) {
  StandInMachine machine;
  ASSERT_FALSE(machine.ToolWithInput({"write", "sessions.json"},
                                     SessionsJSON({{9, "bob", "ttys003"}, {4, "alice", "console"}})));
  LoopedBroadcasts looped;
  auto logs = std::make_shared<platform::testing::LogCapture>();
  std::unique_ptr<Monitor> monitor;
  looped.OnLoop([&] {
    auto made = New(base::Background(), *looped.controller(), base::Logger(logs));
    ASSERT_TRUE(made.has_value()) << made.error().Message();
    monitor = std::move(*made);
  });
  looped.Observe(monitor.get());
  ASSERT_EQ(monitor->Sessions().size(), 2u);
  EXPECT_EQ(monitor->Sessions()[0].UserShortName, "alice");  // by ID
  EXPECT_EQ(monitor->ConsoleSession()->UserShortName, "alice");
  EXPECT_EQ(monitor->Match("", "ttys003")->UserShortName, "bob");
  EXPECT_FALSE(monitor->Match("alice", "ttys003").has_value());

  // Nothing changed: nothing posted.
  looped.OnLoop([&] { EXPECT_FALSE(monitor->BroadcasterDidNotify(base::Background(), *looped.controller(), nullptr,
                                                                 "platform.account.didchange", {})); });
  EXPECT_TRUE(looped.Got().empty());

  // Alice leaves the screen and Carol logs in there.
  ASSERT_FALSE(machine.ToolWithInput({"write", "sessions.json"},
                                     SessionsJSON({{9, "bob", "ttys003"}, {12, "carol", "console"}})));
  looped.OnLoop([&] { (void)monitor->BroadcasterDidNotify(base::Background(), *looped.controller(), nullptr, "x", {}); });
  auto got = looped.Got();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "usermonitor.session.didend");
  EXPECT_EQ(got[0].info.Get<Session>("usermonitor.session")->UserShortName, "alice");
  EXPECT_EQ(got[1].name, "usermonitor.session.didbegin");
  EXPECT_EQ(got[1].info.Get<Session>("usermonitor.session")->UserShortName, "carol");

  // A failing read keeps the list and posts nothing.
  ASSERT_FALSE(machine.Tool({"reply", "utx", "1"}));
  ASSERT_FALSE(machine.ToolWithInput({"write", "sessions.json"}, SessionsJSON({})));
  looped.OnLoop([&] { (void)monitor->BroadcasterDidNotify(base::Background(), *looped.controller(), nullptr, "x", {}); });
  EXPECT_EQ(looped.Got().size(), 2u);
  EXPECT_EQ(monitor->Sessions().size(), 2u);
  EXPECT_EQ(logs->With("latest sessions").size(), 1u);
  looped.OnLoop([&] { monitor.reset(); });
}

TEST(SessionTest, Predicates) {
  for (const char* device : {"console", "", "tt"}) EXPECT_FALSE((Session{"a", 1, device, {}}.IsTerminal())) << device;
  EXPECT_TRUE((Session{"a", 1, "ttys000", {}}.IsTerminal()));
  EXPECT_TRUE((Session{"a", 1, "console", {}}.IsConsole()));
  Session s{"a", 1, "console", base::Unix(100, 0)};
  Session other = s;
  EXPECT_TRUE(s.Equal(&other));
  other.Time = base::Unix(101, 0);
  EXPECT_FALSE(s.Equal(&other));
  EXPECT_FALSE(s.Equal(nullptr));
}

}  // namespace
}  // namespace usermonitor
