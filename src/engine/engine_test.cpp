#include "engine/engine.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "actions/action/action_testing.h"
#include "base/json/json.h"
#include "enginetest/harness.h"
#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "specification/inmemory/records.h"

namespace engine {
namespace {

using specification::ActionType;
using specification::ConditionType;
using specification::TriggerType;

base::Time T0() { return base::Date(2026, base::Month::kJanuary, 5, 9, 0, 0, 0, base::UTC()); }

std::set<int64_t> Served(int64_t last, const std::function<bool(int64_t)>& has) {
  std::set<int64_t> out;
  for (int64_t t = 1; t <= last; ++t) {
    if (has(t)) out.insert(t);
  }
  return out;
}

std::set<int64_t> AllBut(int64_t last, std::set<int64_t> missing) {
  return Served(last, [&](int64_t t) { return !missing.contains(t); });
}

TEST(EngineTest, EveryKindIsServedUnderItsTypes) {
  enginetest::Harness h(T0());
  Engine& e = h.Engine();

  auto trigger = [&](int64_t t) { return e.Triggers->Controller(TriggerType(t)); };
  auto condition = [&](int64_t t) { return e.Conditions->Controller(ConditionType(t)); };
  auto action = [&](int64_t t) { return e.Actions->Controller(ActionType(t)); };

  // Daily, duration, cron and sun triggers are turned into dated ones.
  EXPECT_EQ(Served(21, [&](int64_t t) { return trigger(t) != nullptr; }), AllBut(21, {2, 3, 4, 16}));
  // Still to come: the execute-external condition (6); the execute-external
  // (23), notification (27) and warn (31) actions.
  EXPECT_EQ(Served(20, [&](int64_t t) { return condition(t) != nullptr; }), AllBut(20, {6}));
  EXPECT_EQ(Served(31, [&](int64_t t) { return action(t) != nullptr; }), AllBut(31, {23, 27, 31}));

  // One kind under two types.
  EXPECT_EQ(trigger(20), trigger(21));
  EXPECT_EQ(action(28), action(29));
  EXPECT_NE(action(3), action(4));

  // Behaviours: none for the kinds that answer later, both flags for the
  // calendar and clock kinds, "immediate" for the rest.
  for (int64_t t = 1; t <= 20; ++t) {
    auto kind = condition(t);
    if (kind == nullptr) continue;
    uint8_t want = std::set<int64_t>{2, 6, 7, 9}.contains(t)           ? 0
                   : std::set<int64_t>{3, 4, 5, 14, 18}.contains(t) ? 3
                                                                    : 1;
    EXPECT_EQ(kind->Behaviours().bits, want) << "condition type " << t;
  }

  // What waits: the await kinds, warn and log out; the kinds built plain do
  // not.
  for (int64_t t = 1; t <= 31; ++t) {
    auto kind = action(t);
    if (kind == nullptr) continue;
    bool want = (t >= 3 && t <= 22) || t == 26 || t == 28 || t == 29 || t == 30 || t == 31;
    EXPECT_EQ(kind->RequiresTrigger(h.Context(), nullptr).value_or(!want), want) << "action type " << t;
  }

  // An await kind becomes the trigger of its row: "await relative date"
  // waits for a duration.
  auto relative = std::make_shared<specification::inmemory::Action>();
  ASSERT_FALSE(base::json::Unmarshal(R"({"type":"await relative date","seconds":60})", *relative));
  actions::action::testing::Performance p;
  auto made = action(16)->CreateTriggers(h.Context(), p, relative);
  ASSERT_TRUE(made.has_value()) << made.error().Message();
  ASSERT_EQ(made->size(), 1u);
  EXPECT_EQ(made->at(0)->Type().value, TriggerType::kDuration);
}

TEST(EngineTest, StoresAndDomainsInTheirOrder) {
  enginetest::Harness h(T0());
  Engine& e = h.Engine();
  EXPECT_EQ(e.Continuation->Keys(),
            (std::vector<std::string>{"qke.ondemand", "qke.scheduler", "qke.actions", "qke.history", "qke.modifications",
                                      "qke.domains", "qke.events", "qke.store"}));
  std::vector<std::string> domains;
  ASSERT_FALSE(e.Domains->WalkDomains([&](const specification::UniqueID& id, const std::string&) {
    domains.push_back(id.value);
    return base::Error();
  }));
  EXPECT_EQ(domains, (std::vector<std::string>{".engine", ".host"}));
  EXPECT_NE(e.EngineIdentity(), nullptr);
}

// A stream that closes with a failure.
class FailingStream final : public platform::NotificationStream, public platform::HostNotificationStream {
 public:
  explicit FailingStream(std::string why) : why_(std::move(why)) {}
  broadcast::Broadcaster Broadcaster() const override { return this; }
  base::Error Add(std::string_view) override { return {}; }
  base::Error Remove(std::string_view) override { return {}; }
  base::Error Close() override { return base::New(why_); }

 private:
  std::string why_;
};

TEST(EngineTest, UnsupportedStreamsAndMonitorAreTolerated) {
  auto capture = std::make_shared<platform::testing::LogCapture>();
  Options options;
  options.NewNotifications = [](broadcast::BroadcastController&, base::Logger)
      -> base::Result<std::unique_ptr<platform::NotificationStream>> {
    return std::unexpected(platform::ErrNotSupported);
  };
  options.NewHostNotifications = [](broadcast::BroadcastController&, base::Logger)
      -> base::Result<std::unique_ptr<platform::HostNotificationStream>> {
    return std::unexpected(platform::ErrNotSupported);
  };
  options.NewUserMonitor = [](const base::Context&, broadcast::BroadcastController&,
                              base::Logger) -> base::Result<std::unique_ptr<usermonitor::Monitor>> {
    return std::unexpected(base::Errorf("sessions: %w", platform::ErrNotSupported));
  };
  enginetest::Harness h(T0(), base::Logger(capture), options);
  Engine& e = h.Engine();
  EXPECT_EQ(e.platform, nullptr);
  EXPECT_EQ(e.host, nullptr);
  EXPECT_EQ(e.UserMonitor, nullptr);
  for (const char* message : {"platform", "host", "usermonitor"}) {
    auto lines = capture->With(message);
    ASSERT_EQ(lines.size(), 1u) << message;
    EXPECT_EQ(lines[0].level, base::Level::kError);
    EXPECT_NE(lines[0].attrs["error"].find("not supported"), std::string::npos) << message;
  }
  // The kinds handed the absent components still serve.
  EXPECT_NE(e.Triggers->Controller(TriggerType::kLogIn), nullptr);
  EXPECT_NE(e.Conditions->Controller(ConditionType::kUserSessionTime), nullptr);
}

TEST(EngineTest, OtherFailuresEndAssembly) {
  {
    Options options;
    options.NewHostNotifications = [](broadcast::BroadcastController&, base::Logger)
        -> base::Result<std::unique_ptr<platform::HostNotificationStream>> { return std::unexpected(base::New("boom")); };
    enginetest::Harness h(T0());
    auto loop = runloop::New();
    auto bc = broadcast::NewBroadcastController("second", loop.get(), base::Logger());
    auto made = New(h.Context(), *loop, *bc, nullptr, h.Folder() + "/run/b.sock", base::Logger(), options);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().Message(), "boom");
  }
  // A second engine on one loop: the timer's input is taken.
  enginetest::Harness h(T0());
  base::Result<std::unique_ptr<Engine>> second = std::unexpected(base::New("not run"));
  h.OnLoop([&] {
    second = New(h.Context(), h.Loop(), h.Broadcast(), nullptr, h.Folder() + "/run/b.sock", base::Logger());
  });
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().Message(), "duplicate runloop role: timer");
}

TEST(EngineTest, CloseReportsEveryFailure) {
  Options options;
  options.NewNotifications = [](broadcast::BroadcastController&, base::Logger)
      -> base::Result<std::unique_ptr<platform::NotificationStream>> {
    return std::make_unique<FailingStream>("platform stream: broken pipe");
  };
  options.NewHostNotifications = [](broadcast::BroadcastController&, base::Logger)
      -> base::Result<std::unique_ptr<platform::HostNotificationStream>> {
    return std::make_unique<FailingStream>("host stream: broken pipe");
  };
  enginetest::Harness h(T0(), base::Logger(), options);
  base::Error err;
  h.OnLoop([&] { err = h.Engine().Close(); });
  EXPECT_EQ(err.Message(), "platform stream: broken pipe\nhost stream: broken pipe");
}

}  // namespace
}  // namespace engine
