#include "triggers/usersessiontime/usersessiontime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/log_testing.h"
#include "specification/inmemory/records.h"

namespace triggers::usersessiontime {
namespace {

using base::Minute;

base::Time At(int hour, int minute) { return base::Date(2026, base::Month::kMay, 4, hour, minute, 0, 0, base::UTC()); }

struct FakeMonitor : Monitor {
  base::Result<std::vector<usermonitor::Session>> Sessions() const override { return sessions; }
  broadcast::Broadcaster Broadcaster() const override { return this; }
  std::vector<usermonitor::Session> sessions;
};

trigger::TriggerPtr SessionTime(int64_t age, bool wake = false) {
  auto t = std::make_shared<specification::inmemory::Trigger>();
  t->PrivateType = specification::TriggerType::kUserSessionTime;
  t->PrivateSessionAge = age;
  if (wake) t->PrivateWakeUp = true;
  return t;
}

struct Fixture {
  explicit Fixture(base::Time start) : clock(std::make_shared<base::FakeClock>(start)) {
    auto made = timer::New(ctx, base::Logger());
    timer = std::move(made.timer);
    due = made.due;
    kind = New(*bc, &monitor, *timer, logs.Logger());
    bc->AddObserver(&posts, trigger::Identity(*kind));
  }
  ~Fixture() { bc->RemoveObservationsBy(&posts); }
  void Console(int id, base::Time began) { monitor.sessions.push_back({"user" + std::to_string(id), id, "console", began}); }
  // Moves the clock to t and runs the timer's function when one comes due.
  void ClockTo(base::Time t, bool expectDue) {
    ASSERT_TRUE(timer->WaitIdle());
    clock->Set(t);
    if (!expectDue) {
      ASSERT_TRUE(timer->WaitIdle());
      return;
    }
    auto [c, cancel] = base::WithTimeout(base::Background(), 10 * base::Second);
    auto f = due.Receive(c);
    cancel();
    ASSERT_TRUE(f.has_value());
    (*f)();
  }
  base::Time Pending(const std::string& id) {
    auto q = kind->QueuedWithTriggerID(ctx, id);
    if (!q || *q == nullptr) return base::Time();
    return *std::static_pointer_cast<specification::inmemory::Trigger>(*q)->PrivateDate;
  }

  struct Posts : broadcast::Observer {
    base::Error BroadcasterDidNotify(const base::Context&, broadcast::BroadcastController&, broadcast::Broadcaster,
                                     std::string_view name, const broadcast::Info&) override {
      names.emplace_back(name);
      return {};
    }
    std::vector<std::string> names;
  } posts;

  std::shared_ptr<base::FakeClock> clock;
  base::Context ctx = base::WithClock(base::Background(), clock);
  internal::testing::Lines logs;
  std::unique_ptr<broadcast::BroadcastController> bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  FakeMonitor monitor;
  std::unique_ptr<timer::Timer> timer;
  runloop::FuncChan due;
  std::unique_ptr<Trigger> kind;
};

TEST(UserSessionTimeTest, PendingDatesAndTheirNotifications) {
  Fixture f(At(9, 10));
  f.Console(1, At(9, 0));
  ASSERT_FALSE(f.kind->Add(f.ctx, "t", SessionTime(3600, /*wake=*/true)));
  EXPECT_EQ(f.posts.names, (std::vector<std::string>{"triggers.added", "triggers.added"}));
  EXPECT_TRUE(f.Pending("t").Equal(At(10, 0)));  // 50 minutes ahead
  auto queued = std::static_pointer_cast<specification::inmemory::Trigger>(f.kind->QueuedWithTriggerID(f.ctx, "t").value());
  EXPECT_EQ(*queued->PrivateType, specification::TriggerType::kOnce);
  EXPECT_EQ(*queued->PrivateAvailability, specification::Power::kWakeUp);

  ASSERT_FALSE(f.kind->Add(f.ctx, "zero", SessionTime(0)));
  EXPECT_TRUE(f.Pending("zero").IsZero());  // an age of 0 never gets a date
}

TEST(UserSessionTimeTest, FiresThenMovesToTheNextSession) {
  Fixture f(At(9, 40));
  f.Console(1, At(9, 0));
  f.Console(2, At(9, 30));
  ASSERT_FALSE(f.kind->Add(f.ctx, "t", SessionTime(3600)));
  f.posts.names.clear();
  f.ClockTo(At(10, 0), true);
  EXPECT_EQ(f.posts.names, (std::vector<std::string>{"triggers.triggered", "triggers.changed"}));
  EXPECT_TRUE(f.Pending("t").Equal(At(10, 30)));
}

TEST(UserSessionTimeTest, CancelSkipsOneOccurrence) {
  Fixture f(At(9, 40));
  f.Console(1, At(9, 0));
  f.Console(2, At(9, 30));
  ASSERT_FALSE(f.kind->Add(f.ctx, "t", SessionTime(3600)));
  EXPECT_FALSE(f.kind->Cancel(f.ctx, "nope").value());
  EXPECT_EQ(f.logs.With("unable to cancel non-pending trigger").size(), 1u);
  EXPECT_TRUE(f.kind->Cancel(f.ctx, "t").value());
  EXPECT_TRUE(f.Pending("t").Equal(At(10, 30)));
  f.posts.names.clear();
  f.ClockTo(At(10, 30), true);
  EXPECT_EQ(f.posts.names, (std::vector<std::string>{"triggers.triggered", "triggers.removed"}));
  EXPECT_FALSE(f.kind->Reset(f.ctx, "nope").value());
  EXPECT_TRUE(f.kind->Reset(f.ctx, "t").value());
}

// The machine slept past the date by more than the drift: nothing fires and
// the date moves on.
TEST(UserSessionTimeTest, MissedByMoreThanTheDrift) {
  Fixture f(At(9, 40));
  f.Console(1, At(9, 0));
  f.Console(2, At(9, 30));
  ASSERT_FALSE(f.kind->Add(f.ctx, "t", SessionTime(3600)));
  f.ClockTo(At(9, 59), false);
  f.posts.names.clear();
  f.ClockTo(At(10, 3), true);
  EXPECT_EQ(f.posts.names, (std::vector<std::string>{"triggers.changed"}));
  EXPECT_TRUE(f.Pending("t").Equal(At(10, 30)));
}

}  // namespace
}  // namespace triggers::usersessiontime
