#include "triggers/login/login.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "internal/log_testing.h"
#include "specification/inmemory/records.h"
#include "triggers/trigger/trigger_testing.h"

namespace triggers::login {
namespace {

using specification::UserSessionType;

const base::Time kNow = base::Date(2026, base::Month::kMay, 4, 9, 0, 0, 0, base::UTC());

struct FakeMonitor : UserMonitor {
  std::optional<usermonitor::Session> Match(std::string_view user, std::string_view device) const override {
    for (const auto& s : sessions) {
      if (s.Match(user, device)) return s;
    }
    return std::nullopt;
  }
  broadcast::Broadcaster Broadcaster() const override { return this; }
  std::vector<usermonitor::Session> sessions;
};

// Profile IDs "501.x" belong to "alice" and have graphical access, "502.x"
// to "bob" without it; anything else is unknown.
struct FakeAssistants : Assistants {
  base::Result<bool> HasGraphicsAccess(const base::Context&, std::string_view id) const override {
    if (id.starts_with("501.")) return true;
    if (id.starts_with("502.")) return false;
    return std::unexpected(base::New("unknown profile"));
  }
  base::Result<std::string> Username(const base::Context&, std::string_view id) const override {
    if (id.starts_with("501.")) return std::string("alice");
    if (id.starts_with("502.")) return std::string("bob");
    return std::unexpected(base::New("unknown profile"));
  }
  broadcast::Broadcaster Broadcaster() const override { return this; }
};

trigger::TriggerPtr LogIn(UserSessionType type, std::optional<int64_t> age = std::nullopt) {
  auto t = std::make_shared<specification::inmemory::Trigger>();
  t->PrivateType = specification::TriggerType::kLogIn;
  t->PrivateSessionType = type;
  t->PrivateSessionAge = age;
  return t;
}

struct Fixture {
  explicit Fixture(bool withMonitor = true) {
    kind = New(*bc, withMonitor ? &monitor : nullptr, assistants, logs.Logger());
    bc->AddObserver(&posts, trigger::Identity(*kind), {"triggers.triggered"});
  }
  ~Fixture() { bc->RemoveObservationsBy(&posts); }

  void Queue(const std::string& id, trigger::TriggerPtr t) { ASSERT_FALSE(kind->Add(ctx, id, std::move(t))); }
  void Console(const std::string& user, base::Duration age) {
    monitor.sessions.push_back({user, 1, "console", kNow.Add(-age)});
  }
  // Posted the way the sources post, through the controller.
  void Connect(const std::string& profile) {
    bc->Post(ctx, &assistants, "assistants.didconnect", {{"assistants.profileid", profile}});
  }
  void Begin(const std::string& device, base::Duration age = base::Duration(0)) {
    bc->Post(ctx, &monitor, "usermonitor.session.didbegin",
             {{"usermonitor.session", usermonitor::Session{"carol", 7, device, kNow.Add(-age)}}});
  }
  base::Error Direct(std::string_view name, const broadcast::Info& info) {
    return kind->BroadcasterDidNotify(ctx, *bc, &assistants, name, info);
  }

  trigger::testing::Fired posts;

  base::Context ctx = base::WithClock(base::Background(), std::make_shared<base::FakeClock>(kNow));
  internal::testing::Lines logs;
  std::unique_ptr<broadcast::BroadcastController> bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  FakeMonitor monitor;
  FakeAssistants assistants;
  std::unique_ptr<Trigger> kind;
};

TEST(LogInTest, WhichTriggersFire) {
  using base::Second;
  struct Case {
    std::string name;
    std::optional<int64_t> graphicalAge;       // the "g" trigger's session age
    std::optional<base::Duration> consoleAge;  // alice's console session, if any
    std::string connect;                       // a registration of this profile, or
    std::string device;                        // a session beginning on this device
    std::vector<std::string> fired;
  };
  const std::vector<Case> cases = {
      {"fresh console session", {}, 120 * Second, "501.10", "", {"g", "a"}},
      {"console session too old", {}, 121 * Second, "501.10", "", {}},
      // "a" keeps the default age of 120 s.
      {"longer age, daemon restarted", 3600, 30 * 60 * Second, "501.10", "", {"g"}},
      {"no console session known", {}, std::nullopt, "501.10", "", {"g", "a"}},
      {"no graphical access", {}, std::nullopt, "502.10", "", {"a"}},
      {"terminal log-in", {}, std::nullopt, "", "ttys003", {"t", "a"}},
      {"console session from the monitor", {}, std::nullopt, "", "console", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.Queue("g", LogIn(UserSessionType::kGraphical, c.graphicalAge));
    f.Queue("t", LogIn(UserSessionType::kTerminal));
    f.Queue("a", LogIn(UserSessionType::kAll));
    if (c.consoleAge) f.Console("alice", *c.consoleAge);
    if (!c.connect.empty()) f.Connect(c.connect);
    if (!c.device.empty()) f.Begin(c.device);
    EXPECT_EQ(f.posts.fired, c.fired);
  }
}

TEST(LogInTest, TheAgeTestAppliesToMonitorSessionsToo) {
  Fixture f;
  f.Queue("a", LogIn(UserSessionType::kAll));
  f.Queue("t", LogIn(UserSessionType::kTerminal, 600));
  f.Begin("ttys001", 300 * base::Second);
  EXPECT_EQ(f.posts.fired, (std::vector<std::string>{"t"}));
}

TEST(LogInTest, MatchesPostInListOrder) {
  Fixture f;
  f.Queue("second", LogIn(UserSessionType::kAll));
  f.Queue("first", LogIn(UserSessionType::kGraphical));
  f.Connect("501.3");
  EXPECT_EQ(f.posts.fired, (std::vector<std::string>{"second", "first"}));
}

TEST(LogInTest, ErrorsOfOneTriggerLeaveTheOthers) {
  Fixture f;
  f.Queue("g", LogIn(UserSessionType::kGraphical));
  f.Queue("a", LogIn(UserSessionType::kAll));
  f.Queue("odd", LogIn(UserSessionType{9}));

  // No profile ID: the graphical trigger errs, "all" needs none.
  base::Error err = f.Direct("assistants.didconnect", {{"other", 1}});
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("missing profile id"), std::string::npos);
  EXPECT_NE(err.Message().find("unknown session type: 9"), std::string::npos);
  EXPECT_EQ(f.posts.fired, (std::vector<std::string>{"a"}));

  // A profile the service cannot answer for: its error; "all" still fires,
  // accepted without an age test since the user cannot be named.
  f.posts.fired.clear();
  err = f.Direct("assistants.didconnect", {{"assistants.profileid", std::string("999.1")}});
  EXPECT_NE(err.Message().find("unknown profile"), std::string::npos);
  EXPECT_EQ(f.posts.fired, (std::vector<std::string>{"a"}));
  EXPECT_EQ(f.logs.With("assistants username error").size(), 1u);

  // No session in a monitor notification.
  f.posts.fired.clear();
  err = f.Direct("usermonitor.session.didbegin", {{"other", 1}});
  EXPECT_NE(err.Message().find("missing session"), std::string::npos);
  EXPECT_TRUE(f.posts.fired.empty());

  // A registration without any information matches no graphical trigger and
  // is no error for it.
  f.posts.fired.clear();
  err = f.Direct("assistants.didconnect", {});
  EXPECT_EQ(err.Message().find("missing profile id"), std::string::npos);
  EXPECT_EQ(f.posts.fired, (std::vector<std::string>{"a"}));

  EXPECT_TRUE(base::Is(f.Direct("assistants.diddisconnect", {}), broadcast::ErrUnexpectedNotification));
}

TEST(LogInTest, AnUnreadableSessionTypeEndsThePass) {
  Fixture f;
  f.Queue("a", LogIn(UserSessionType::kAll));
  auto other = std::make_shared<specification::inmemory::Trigger>();
  other->PrivateType = specification::TriggerType::kStartUp;
  f.Queue("startup", other);
  EXPECT_TRUE(f.Direct("assistants.didconnect", {{"assistants.profileid", std::string("501.1")}}));
  EXPECT_TRUE(f.posts.fired.empty());
}

// A trigger of another kind whose session type reads: it matches, but has no
// session age to test.
TEST(LogInTest, AMatchWithoutALogInView) {
  Fixture f;
  auto out = std::make_shared<specification::inmemory::Trigger>();
  out->PrivateType = specification::TriggerType::kLogOut;
  out->PrivateSessionType = UserSessionType::kAll;
  f.Queue("out", out);
  f.Queue("a", LogIn(UserSessionType::kAll));
  base::Error err = f.Direct("assistants.didconnect", {{"assistants.profileid", std::string("501.1")}});
  EXPECT_NE(err.Message().find("unexpected trigger type"), std::string::npos);
  EXPECT_EQ(f.posts.fired, (std::vector<std::string>{"a"}));
}

TEST(LogInTest, ObservesOnlyWhileHoldingTriggers) {
  Fixture f;
  f.Queue("a", LogIn(UserSessionType::kAll));
  ASSERT_FALSE(f.kind->Remove(f.ctx, "a"));
  f.Connect("501.1");
  f.Begin("ttys001");
  EXPECT_TRUE(f.posts.fired.empty());

  // Without a monitor only the registrations are observed, ages unknown.
  Fixture lone(/*withMonitor=*/false);
  lone.Queue("g", LogIn(UserSessionType::kGraphical));
  lone.Queue("t", LogIn(UserSessionType::kTerminal));
  lone.Begin("ttys001");
  lone.Connect("501.1");
  EXPECT_EQ(lone.posts.fired, (std::vector<std::string>{"g"}));
}

}  // namespace
}  // namespace triggers::login
