/*
 * Drives the date kind through a real timer and a fake clock, and compares the notifications it
 * posts, in order, with the expected ones. Adding a trigger arms the timer; ClockTo then moves the
 * clock, takes the evaluation the timer hands over on a channel and runs it on the test's own
 * thread. The posts land in a recorder, which the tests clear to drop those of earlier steps.
 */
#include "triggers/date/date.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "specification/inmemory/records.h"

namespace triggers::date {
namespace {

base::Time At(int hour, int minute, int second = 0) {
  return base::Date(2026, base::Month::kMay, 4, hour, minute, second, 0, base::UTC());
}

// Without a drift argument PrivateDrift is left untouched, which is how the window test reaches
// the default drift.
trigger::TriggerPtr Once(base::Time date, std::optional<int64_t> drift = std::nullopt) {
  auto t = std::make_shared<specification::inmemory::Trigger>();
  t->PrivateType = specification::TriggerType::kOnce;
  t->PrivateDate = date;
  if (drift) t->PrivateDrift = *drift;
  return t;
}

// Member order matters: ctx is built from clock, and kind, declared last, is destroyed first,
// while the timer and the broadcast controller it refers to still exist.
struct Fixture {
  Fixture() {
    auto made = timer::New(ctx, base::Logger());
    timer = std::move(made.timer);
    due = made.due;
    kind = New(*bc, *timer, base::Logger());
    bc->AddObserver(&posts, trigger::Identity(*kind));
  }
  ~Fixture() { bc->RemoveObservationsBy(&posts); }
  // Sets the clock; runs the evaluation when it comes due.
  void ClockTo(base::Time t, bool expectDue) {
    ASSERT_TRUE(timer->WaitIdle());
    clock->Set(t);
    if (!expectDue) {
      ASSERT_TRUE(timer->WaitIdle());
      return;
    }
    // The timeout turns an evaluation that never comes due into a failed assertion instead of a
    // hanging test.
    auto [c, cancel] = base::WithTimeout(base::Background(), 10 * base::Second);
    auto f = due.Receive(c);
    cancel();
    ASSERT_TRUE(f.has_value());
    (*f)();
  }
  int64_t TimerEntries() { return timer->LogValue().group()[0].value.int_value(); }

  struct Posts : broadcast::Observer {
    base::Error BroadcasterDidNotify(const base::Context&, broadcast::BroadcastController&, broadcast::Broadcaster,
                                     std::string_view name, const broadcast::Info& info) override {
      got.push_back(std::string(name) + " " + trigger::TriggerID(info).value().value);
      return {};
    }
    std::vector<std::string> got;
  } posts;

  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>(At(8, 0));
  base::Context ctx = base::WithClock(base::Background(), clock);
  std::unique_ptr<broadcast::BroadcastController> bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  std::unique_ptr<timer::Timer> timer;
  runloop::FuncChan due;
  std::unique_ptr<Trigger> kind;
};

TEST(DateTest, WindowOfADatedTrigger) {
  struct Case {
    base::Time now;
    std::vector<std::string> want;
  };
  // For a date of 9:00:00 and the default drift the window runs to 9:02:00, both ends included.
  // One second later now is after the end, so the trigger counts as missed and only the invalid
  // post is left.
  const std::vector<Case> cases = {
      {At(8, 59, 59), {}},
      {At(9, 0, 0), {"triggers.triggered t", "triggers.invalid t"}},
      {At(9, 2, 0), {"triggers.triggered t", "triggers.invalid t"}},  // the default drift, 120 s
      {At(9, 2, 1), {"triggers.invalid t"}},
  };
  for (const Case& c : cases) {
    Fixture f;
    ASSERT_FALSE(f.kind->Add(f.ctx, "t", Once(At(9, 0))));
    f.posts.got.clear();
    f.ClockTo(c.now, !c.want.empty());
    EXPECT_EQ(f.posts.got, c.want) << c.now.String();
  }
}

TEST(DateTest, OrderTimeZoneAndOneTimerEntry) {
  Fixture f;
  ASSERT_FALSE(f.kind->Add(f.ctx, "late", Once(At(10, 0))));
  // The earlier date moves the entry from 10:00 to 9:00; the equal date of b then leaves it alone.
  ASSERT_FALSE(f.kind->Add(f.ctx, "a", Once(At(9, 0))));
  ASSERT_FALSE(f.kind->Add(f.ctx, "b", Once(At(9, 0))));
  EXPECT_EQ(f.TimerEntries(), 1);

  f.posts.got.clear();
  ASSERT_FALSE(f.kind->BroadcasterDidNotify(f.ctx, *f.bc, nullptr, "externalnotifications.timezonedidchange", {}));
  EXPECT_EQ(f.posts.got, (std::vector<std::string>{"triggers.invalid a", "triggers.invalid b", "triggers.invalid late"}));
  EXPECT_EQ(f.kind->BroadcasterDidNotify(f.ctx, *f.bc, nullptr, "externalnotifications.clockdidchange", {}),
            broadcast::ErrUnexpectedNotification);

  f.posts.got.clear();
  // 9:01 is inside the window of a and b and before the date of late. The triggered posts of both
  // go out before the first invalid one.
  f.ClockTo(At(9, 1), true);
  EXPECT_EQ(f.posts.got, (std::vector<std::string>{"triggers.triggered a", "triggers.triggered b",
                                                   "triggers.invalid a", "triggers.invalid b"}));

  // Validity is strict: a date one second ahead counts, a date equal to now does not.
  EXPECT_TRUE(f.kind->IsValid(f.ctx, Once(f.clock->Now().Add(base::Second))).value());
  EXPECT_FALSE(f.kind->IsValid(f.ctx, Once(f.clock->Now())).value());

  // The evaluation spent the entry. Removing a arms it for b's past date, removing b moves it to
  // 10:00, and removing late leaves no date to arm for.
  ASSERT_FALSE(f.kind->Remove(f.ctx, "a"));
  ASSERT_FALSE(f.kind->Remove(f.ctx, "b"));
  ASSERT_FALSE(f.kind->Remove(f.ctx, "late"));
  EXPECT_EQ(f.TimerEntries(), 0);
}

// The timer's one entry follows the earliest date: kept while later dates
// arrive, moved when the earliest leaves, armed again after it was spent.
TEST(DateTest, TimerEntryFollowsTheEarliestDate) {
  Fixture f;
  ASSERT_FALSE(f.kind->Add(f.ctx, "late", Once(At(10, 0))));
  ASSERT_FALSE(f.kind->Add(f.ctx, "later", Once(At(11, 0))));
  ASSERT_FALSE(f.kind->Add(f.ctx, "latest", Once(At(12, 0))));
  EXPECT_EQ(f.TimerEntries(), 1);
  ASSERT_FALSE(f.kind->Remove(f.ctx, "late"));
  EXPECT_EQ(f.TimerEntries(), 1);

  f.posts.got.clear();
  // 10:30 is past the removed date but before the next one, 11:00.
  f.ClockTo(At(10, 30), false);
  EXPECT_TRUE(f.posts.got.empty());
  f.ClockTo(At(11, 0), true);
  EXPECT_EQ(f.posts.got, (std::vector<std::string>{"triggers.triggered later", "triggers.invalid later"}));

  // As the scheduler does with a fired trigger: removed, and its next date
  // queued, the same as the one still waiting.
  ASSERT_FALSE(f.kind->Remove(f.ctx, "later"));
  ASSERT_FALSE(f.kind->Add(f.ctx, "next", Once(At(12, 0))));
  EXPECT_EQ(f.TimerEntries(), 1);
  f.posts.got.clear();
  // Both triggers share the one entry, so a single evaluation fires them.
  f.ClockTo(At(12, 0), true);
  EXPECT_EQ(f.posts.got, (std::vector<std::string>{"triggers.triggered latest", "triggers.triggered next",
                                                   "triggers.invalid latest", "triggers.invalid next"}));
}

}  // namespace
}  // namespace triggers::date
