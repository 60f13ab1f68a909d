#include "triggers/logout/logout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/log_testing.h"
#include "specification/inmemory/records.h"
#include "triggers/trigger/trigger_testing.h"
#include "usermonitor/usermonitor.h"

namespace triggers::logout {
namespace {

using specification::UserSessionType;

trigger::TriggerPtr LogOut(std::optional<UserSessionType> type) {
  auto t = std::make_shared<specification::inmemory::Trigger>();
  t->PrivateType = specification::TriggerType::kLogOut;
  t->PrivateSessionType = type;
  return t;
}

struct Fixture {
  Fixture() {
    kind = New(*bc, &monitor, logs.Logger());
    bc->AddObserver(&posts, trigger::Identity(*kind), {"triggers.triggered"});
  }
  ~Fixture() { bc->RemoveObservationsBy(&posts); }

  void Queue(const std::string& id, trigger::TriggerPtr t) { ASSERT_FALSE(kind->Add(ctx, id, std::move(t))); }
  void End(const std::string& device) {
    bc->Post(ctx, &monitor, "usermonitor.session.didend",
             {{"usermonitor.session", usermonitor::Session{"alice", 3, device, base::Time()}}});
  }

  trigger::testing::Fired posts;

  base::Context ctx = base::Background();
  internal::testing::Lines logs;
  std::unique_ptr<broadcast::BroadcastController> bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  int monitor = 0;  // stands for the monitor's address
  std::unique_ptr<Trigger> kind;
};

TEST(LogOutTest, WhichTriggersFire) {
  struct Case {
    std::string device;
    std::vector<std::string> fired;
  };
  for (const Case& c : std::vector<Case>{{"console", {"unset", "g", "a"}}, {"ttys003", {"t", "a"}}, {"pts/1", {"a"}}}) {
    SCOPED_TRACE(c.device);
    Fixture f;
    // Every field unset: graphical.
    f.Queue("unset", LogOut(std::nullopt));
    f.Queue("g", LogOut(UserSessionType::kGraphical));
    f.Queue("t", LogOut(UserSessionType::kTerminal));
    f.Queue("a", LogOut(UserSessionType::kAll));
    f.End(c.device);
    EXPECT_EQ(f.posts.fired, c.fired);
    EXPECT_EQ(f.logs.With("user log out trigger firing").size(), c.fired.size());
    EXPECT_EQ(f.logs.With("ignored because session type mismatch").size(), 4 - c.fired.size());
  }
}

TEST(LogOutTest, Errors) {
  Fixture f;
  f.Queue("a", LogOut(UserSessionType::kAll));
  f.Queue("odd", LogOut(UserSessionType{9}));
  auto other = std::make_shared<specification::inmemory::Trigger>();
  other->PrivateType = specification::TriggerType::kStartUp;
  f.Queue("startup", other);

  // No session: refused before any trigger is looked at.
  base::Error err = f.kind->BroadcasterDidNotify(f.ctx, *f.bc, &f.monitor, "usermonitor.session.didend", {});
  EXPECT_EQ(err.Message(), "missing session");
  EXPECT_TRUE(f.posts.fired.empty());
  EXPECT_TRUE(f.logs.With("log out trigger").empty());

  // Unknown and unreadable session types are collected; the others fire.
  broadcast::Info info{{"usermonitor.session", usermonitor::Session{"alice", 3, "console", base::Time()}}};
  err = f.kind->BroadcasterDidNotify(f.ctx, *f.bc, &f.monitor, "usermonitor.session.didend", info);
  EXPECT_NE(err.Message().find("unknown session type: 9"), std::string::npos);
  EXPECT_NE(err.Message().find("unexpected trigger type"), std::string::npos);
  EXPECT_EQ(f.posts.fired, (std::vector<std::string>{"a"}));

  EXPECT_TRUE(base::Is(f.kind->BroadcasterDidNotify(f.ctx, *f.bc, &f.monitor, "usermonitor.session.didbegin", info),
                       broadcast::ErrUnexpectedNotification));
}

TEST(LogOutTest, ObservesOnlyWhileHoldingTriggers) {
  Fixture f;
  f.Queue("a", LogOut(UserSessionType::kAll));
  ASSERT_FALSE(f.kind->Remove(f.ctx, "a"));
  f.End("console");
  EXPECT_TRUE(f.posts.fired.empty());
  f.Queue("a", LogOut(UserSessionType::kAll));
  f.End("console");
  EXPECT_EQ(f.posts.fired, (std::vector<std::string>{"a"}));
}

}  // namespace
}  // namespace triggers::logout
