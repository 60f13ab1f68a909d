#include "triggers/inactivity/inactivity.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "events/domains/domains.h"
#include "events/events.h"
#include "specification/inmemory/records.h"

namespace triggers::inactivity {
namespace {

using base::Second;

// The registry as the history sees it: the IDs it knows belong to event E.
struct KnownTriggers : events::history::Triggers {
  base::Result<events::history::TriggerOwner> EventIDWithTriggerID(std::string_view id) const override {
    if (!known.contains(std::string(id))) return std::unexpected(base::Errorf("unknown trigger id: %q", id));
    return events::history::TriggerOwner{"E", 0};
  }
  std::set<std::string> known;
};

trigger::TriggerPtr Idle(int64_t seconds, std::optional<int64_t> limit = std::nullopt) {
  auto t = std::make_shared<specification::inmemory::Trigger>();
  t->PrivateType = specification::TriggerType::kInactive;
  t->PrivateSecondsOfInactivity = seconds;
  t->PrivateTriggerLimit = limit;
  return t;
}

struct Fixture {
  Fixture() {
    auto made = timer::New(ctx, base::Logger());
    timer = std::move(made.timer);
    due = made.due;
    kind = MakeKind();
  }
  ~Fixture() {
    bc->RemoveObservationsBy(&fired);
  }
  std::unique_ptr<Trigger> MakeKind() {
    auto k = New(*bc, *timer, [this](const base::Context&) -> base::Result<base::Duration> { return idle; }, *history,
                 base::Logger());
    bc->AddObserver(&fired, trigger::Identity(*k), {"triggers.triggered"});
    return k;
  }
  void Add(const std::string& id, const trigger::TriggerPtr& t) {
    ASSERT_FALSE(kind->Add(ctx, id, t));
    known.known.insert(id);  // the registry records it after the add
  }
  // The idle time grows by d while the clock does; runs the timer's function
  // when one comes due.
  void IdleFor(base::Duration d, bool expectDue = true) {
    ASSERT_TRUE(timer->WaitIdle());
    idle = idle + d;
    clock->Advance(d);
    if (!expectDue) return;
    auto [c, cancel] = base::WithTimeout(base::Background(), 10 * Second);
    auto f = due.Receive(c);
    cancel();
    ASSERT_TRUE(f.has_value());
    (*f)();
  }
  base::Time NextDue() {
    base::LogValue v = timer->LogValue();
    return v.group().size() < 2 ? base::Time() : v.group()[1].value.group()[1].value.time();
  }

  struct Counter : broadcast::Observer {
    base::Error BroadcasterDidNotify(const base::Context&, broadcast::BroadcastController&, broadcast::Broadcaster,
                                     std::string_view, const broadcast::Info&) override {
      count++;
      return {};
    }
    int count = 0;
  } fired;

  std::shared_ptr<base::FakeClock> clock =
      std::make_shared<base::FakeClock>(base::Date(2026, base::Month::kMay, 4, 9, 0, 0, 0, base::UTC()));
  base::Context ctx = base::WithClock(base::Background(), clock);
  base::Duration idle;
  std::unique_ptr<broadcast::BroadcastController> bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  std::unique_ptr<events::domains::Domains> domains = events::domains::New(*bc);
  std::unique_ptr<events::Events> events = events::New(*bc, *domains, base::Logger());
  KnownTriggers known;
  std::unique_ptr<events::history::History> history = events::history::New(*bc, *events, known);
  std::unique_ptr<timer::Timer> timer;
  runloop::FuncChan due;
  std::unique_ptr<Trigger> kind;
};

TEST(InactivityTest, RepeatsEveryIntervalAndStartsOverAfterInput) {
  Fixture f;
  f.Add("t", Idle(300));
  f.IdleFor(300 * Second);
  EXPECT_EQ(f.fired.count, 1);
  f.IdleFor(300 * Second);
  EXPECT_EQ(f.fired.count, 2);
  f.IdleFor(300 * Second);
  EXPECT_EQ(f.fired.count, 3);
  // Input: the idle time falls back, and the count starts over.
  f.idle = base::Duration(0);
  f.IdleFor(300 * Second);
  EXPECT_EQ(f.fired.count, 4);
  // A sample one second short of the threshold fires nothing.
  f.idle = base::Duration(0);
  f.IdleFor(299 * Second, /*expectDue=*/false);
  EXPECT_EQ(f.fired.count, 4);
}

TEST(InactivityTest, LimitZeroFiresOncePerIdlePeriod) {
  Fixture f;
  f.Add("t", Idle(300, 0));
  f.IdleFor(300 * Second);
  f.IdleFor(300 * Second);  // looks again, fires nothing
  f.IdleFor(300 * Second);
  EXPECT_EQ(f.fired.count, 1);
}

// After input, the firing that starts the new idle period is kept: the next
// one comes a whole limit later, not at the next look.
TEST(InactivityTest, NewIdlePeriodKeepsItsFirstFiring) {
  Fixture f;
  f.Add("t", Idle(300, 900));
  f.IdleFor(300 * Second);
  f.IdleFor(300 * Second);  // 600 s: waits for 1200
  EXPECT_EQ(f.fired.count, 1);
  f.idle = base::Duration(0);  // input, then 300 s idle by the next look
  f.IdleFor(300 * Second);
  EXPECT_EQ(f.fired.count, 2);
  f.IdleFor(300 * Second);
  f.IdleFor(300 * Second);
  EXPECT_EQ(f.fired.count, 2);
  f.IdleFor(300 * Second);  // 1200 s: 300 + 900
  EXPECT_EQ(f.fired.count, 3);
}

TEST(InactivityTest, NearestIntervalAndRestart) {
  Fixture f;
  f.idle = 20 * Second;
  f.Add("short", Idle(60));
  f.Add("long", Idle(600));
  EXPECT_TRUE(f.NextDue().Equal(f.clock->Now().Add(40 * Second)));

  // The kind fires the short one at 60 s; a new kind over the same history
  // (a restart of the daemon) does not fire it again at 60 s.
  f.IdleFor(40 * Second);
  EXPECT_EQ(f.fired.count, 1);
  f.kind.reset();
  f.kind = f.MakeKind();
  f.idle = 70 * Second;
  ASSERT_FALSE(f.kind->Add(f.ctx, "short", Idle(60)));
  EXPECT_TRUE(f.NextDue().Equal(f.clock->Now().Add(50 * Second)));  // 60 + 60 - 70
}

}  // namespace
}  // namespace triggers::inactivity
