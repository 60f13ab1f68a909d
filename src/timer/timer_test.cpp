#include "timer/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/time.h"

namespace timer {
namespace {

using base::Minute;

base::Time T0() { return base::Date(2026, base::Month::kMarch, 2, 9, 0, 0, 0, base::UTC()); }

// Stands in for the run loop: takes handed-over functions and runs them.
class Fixture {
 public:
  explicit Fixture(bool steady = false)
      : clock_(std::make_shared<base::FakeClock>(T0(), base::FakeClock::Options{.monotonic = steady})),
        ctx_(base::WithClock(base::Background(), clock_)) {
    auto made = New(ctx_, base::Logger());
    timer_ = std::move(made.timer);
    due_ = made.due;
  }

  // Runs the next handed-over function; fails the test after a few seconds
  // of real time rather than hanging.
  void RunNext() {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 10 * base::Second);
    auto f = due_.Receive(ctx);
    cancel();
    ASSERT_TRUE(f.has_value()) << f.error().Message();
    (*f)();
  }
  // Nothing was handed over once the worker rests.
  void ExpectNothingDue() {
    ASSERT_TRUE(timer_->WaitIdle());
    EXPECT_FALSE(due_.TryReceive().has_value());
  }
  void Advance(base::Duration d) {
    ASSERT_TRUE(timer_->WaitIdle());
    clock_->Advance(d);
  }
  TimerFunc Record(std::string name) {
    return [this, name] { ran.push_back(name); };
  }

  std::shared_ptr<base::FakeClock> clock_;
  base::Context ctx_;
  std::unique_ptr<Timer> timer_;
  runloop::FuncChan due_;
  std::vector<std::string> ran;
};

TEST(TimerTest, RunsInTimeThenArrivalOrder) {
  Fixture f;
  f.timer_->ScheduleWithTime(T0().Add(10 * Minute), "a", f.Record("a"));
  f.timer_->ScheduleWithTime(T0().Add(10 * Minute), "b", f.Record("b"));
  f.timer_->ScheduleWithTime(T0().Add(5 * Minute), "c", f.Record("c"));  // earlier: the worker re-arms
  f.timer_->ScheduleWithTime(T0().Add(-Minute), "past", f.Record("past"));
  f.RunNext();  // the past entry, without the clock moving
  EXPECT_EQ(f.ran, (std::vector<std::string>{"past"}));
  f.ExpectNothingDue();

  f.Advance(5 * Minute);
  f.RunNext();
  f.ExpectNothingDue();
  f.Advance(5 * Minute);
  f.RunNext();
  f.RunNext();
  EXPECT_EQ(f.ran, (std::vector<std::string>{"past", "c", "a", "b"}));
  f.ExpectNothingDue();
}

TEST(TimerTest, RemovalByRole) {
  Fixture f;
  f.timer_->ScheduleWithTime(T0().Add(Minute), "x", f.Record("x1"));
  f.timer_->ScheduleWithTime(T0().Add(2 * Minute), "y", f.Record("y"));
  f.timer_->ScheduleWithTime(T0().Add(3 * Minute), "x", f.Record("x2"));  // same role: both kept
  f.timer_->ScheduleWithTime(T0().Add(4 * Minute), "z", f.Record("z"));
  {
    base::LogValue v = f.timer_->LogValue();
    ASSERT_EQ(v.group().size(), 2u);
    EXPECT_EQ(v.group()[0].key, "queued");
    EXPECT_EQ(v.group()[0].value.int_value(), 4);
    EXPECT_EQ(v.group()[1].key, "next");
    ASSERT_EQ(v.group()[1].value.group().size(), 2u);
    EXPECT_EQ(v.group()[1].value.group()[0].value.str(), "x");
    EXPECT_TRUE(v.group()[1].value.group()[1].value.time().Equal(T0().Add(Minute)));
  }

  f.timer_->RemoveScheduledWithRole("y");
  f.timer_->RemoveScheduledWithRole("nobody");
  // Both entries of x give way to one after z.
  f.timer_->RescheduleWithRole(T0().Add(5 * Minute), "x", f.Record("x3"));
  f.timer_->RescheduleWithRole(T0().Add(6 * Minute), "new", f.Record("new"));
  f.Advance(10 * Minute);
  f.RunNext();
  f.RunNext();
  f.RunNext();
  EXPECT_EQ(f.ran, (std::vector<std::string>{"z", "x3", "new"}));

  // The only entry removed while the worker waits for it: its expiry finds
  // nothing due.
  f.timer_->ScheduleWithTime(T0().Add(20 * Minute), "gone", f.Record("gone"));
  ASSERT_TRUE(f.timer_->WaitIdle());
  f.timer_->RemoveAllScheduled();
  f.Advance(20 * Minute);
  f.ExpectNothingDue();
  EXPECT_EQ(f.timer_->LogValue().group().size(), 1u);
}

// A fake clock that counts the one-shots armed on it.
class CountingClock final : public base::Clock {
 public:
  explicit CountingClock(base::Time start) : clock_(start) {}
  base::Time Now() override { return clock_.Now(); }
  base::Timer AfterFunc(base::Duration d, std::function<void()> fn) override {
    armed++;
    return clock_.AfterFunc(d, std::move(fn));
  }
  base::FakeClock& Fake() { return clock_; }
  std::atomic<int> armed{0};

 private:
  base::FakeClock clock_;
};

// A burst of changes that each move the first entry (a restore queueing
// triggers at falling dates) wakes the worker to measure again a few times,
// not once per change; the earliest entry still runs first, on time.
TEST(TimerTest, ABurstOfEarlierEntriesIsMeasuredOnceItSettles) {
  auto clock = std::make_shared<CountingClock>(T0());
  auto made = New(base::WithClock(base::Background(), clock), base::Logger());
  std::vector<std::string> ran;
  constexpr int kBurst = 2000;
  for (int i = kBurst; i >= 1; --i) {
    made.timer->RescheduleWithRole(T0().Add(i * Minute), "first", [&ran, i] { ran.push_back(std::to_string(i)); });
  }
  ASSERT_TRUE(made.timer->WaitIdle()) << "the worker did not rest after the burst";
  EXPECT_LT(clock->armed.load(), kBurst / 10) << "the worker re-armed its one-shot for most changes of the burst";
  clock->Fake().Advance(Minute);
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 10 * base::Second);
  auto f = made.due.Receive(ctx);
  cancel();
  ASSERT_TRUE(f.has_value()) << "the earliest entry was not handed over: " << f.error().Message();
  (*f)();
  EXPECT_EQ(ran, (std::vector<std::string>{"1"}));
}

// An entry the loop has taken but not yet run is recalled by a removal of
// its role (or its rescheduling), of everything, or by the timer going away;
// a later entry of the role runs.
TEST(TimerTest, RemovalRecallsEntriesHandedToTheLoop) {
  Fixture f;
  auto take = [&] {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 10 * base::Second);
    auto fn = f.due_.Receive(ctx);
    cancel();
    EXPECT_TRUE(fn.has_value());
    return fn ? std::move(*fn) : TimerFunc([] {});
  };
  struct Case {
    std::string name;
    std::function<void()> remove;
  };
  for (const Case& c : std::vector<Case>{
           {"role", [&] { f.timer_->RemoveScheduledWithRole("r"); }},
           {"rescheduled", [&] { f.timer_->RescheduleWithRole(T0().Add(base::Hour), "r", f.Record("moved")); }},
           {"all", [&] { f.timer_->RemoveAllScheduled(); }},
       }) {
    SCOPED_TRACE(c.name);
    f.ran.clear();
    f.timer_->ScheduleWithTime(T0(), "r", f.Record("recalled"));
    TimerFunc taken = take();
    c.remove();
    taken();
    EXPECT_TRUE(f.ran.empty());
    f.timer_->ScheduleWithTime(T0(), "r", f.Record("later"));
    f.RunNext();
    EXPECT_EQ(f.ran, std::vector<std::string>{"later"});
  }

  f.ran.clear();
  f.timer_->ScheduleWithTime(T0(), "r", f.Record("orphan"));
  TimerFunc taken = take();
  f.timer_.reset();
  taken();
  EXPECT_TRUE(f.ran.empty());
}

// A calendar entry follows the wall clock; an entry made "ten minutes from
// now" keeps its elapsed time when the clock is set.
TEST(TimerTest, ClockChangeMovesCalendarEntriesOnly) {
  Fixture f(/*steady=*/true);
  f.timer_->ScheduleWithRelativeDuration(f.ctx_, 10 * Minute, "relative", f.Record("relative"));
  f.Advance(Minute);
  f.timer_->ScheduleWithTime(T0().Add(5 * Minute), "calendar", f.Record("calendar"));
  ASSERT_TRUE(f.timer_->WaitIdle());

  // Past both entries by the wall clock; the relative one has nine minutes
  // of elapsed time to go.
  f.clock_->StepWall(T0().Add(Minute + 60 * Minute));
  auto& bc = broadcast::MainBroadcaster();
  ASSERT_FALSE(f.timer_->BroadcasterDidNotify(f.ctx_, bc, nullptr, "externalnotifications.clockdidchange", {}));
  f.RunNext();
  EXPECT_EQ(f.ran, (std::vector<std::string>{"calendar"}));

  f.Advance(8 * Minute);
  f.ExpectNothingDue();
  f.Advance(Minute);
  f.RunNext();
  EXPECT_EQ(f.ran, (std::vector<std::string>{"calendar", "relative"}));
}

// A clock that jumps while the worker arms its one-shot, once: the wait
// measured before the jump is armed after it, too late by the jump.
class jumpsWhileArming final : public base::FakeClock {
 public:
  jumpsWhileArming(base::Time start, base::Duration jump) : FakeClock(start), jump_(jump) {}
  base::Timer AfterFunc(base::Duration d, std::function<void()> fn) override {
    if (jump_ != base::Duration(0)) {
      Advance(std::exchange(jump_, base::Duration(0)));
    }
    return FakeClock::AfterFunc(d, std::move(fn));
  }

 private:
  base::Duration jump_;
};

// An entry whose one-shot was armed across a jump of the clock is due and
// never fires until the jump is announced; then the worker measures again.
TEST(TimerTest, AnAnnouncedJumpRearmsAWaitMeasuredBeforeIt) {
  auto clock = std::make_shared<jumpsWhileArming>(T0(), 10 * Minute);
  base::Context ctx = base::WithClock(base::Background(), clock);
  auto made = New(ctx, base::Logger());
  bool ran = false;
  made.timer->ScheduleWithTime(T0().Add(10 * Minute), "due", [&] { ran = true; });
  clock->WaitForTimers(1);
  // Due at the clock's present, armed for ten minutes past it: never idle.
  EXPECT_FALSE(made.timer->WaitIdle(200 * base::Millisecond));
  EXPECT_FALSE(made.due.TryReceive().has_value());

  auto& bc = broadcast::MainBroadcaster();
  ASSERT_FALSE(made.timer->BroadcasterDidNotify(ctx, bc, nullptr, "externalnotifications.clockdidchange", {}));
  auto [wait, cancel] = base::WithTimeout(base::Background(), 10 * base::Second);
  auto f = made.due.Receive(wait);
  cancel();
  ASSERT_TRUE(f.has_value()) << f.error().Message();
  (*f)();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(made.timer->WaitIdle());
}

// The hand-over waits for a loop that never takes it; ending the context
// still ends the worker.
TEST(TimerTest, CancelEndsAWaitingHandOver) {
  auto clock = std::make_shared<base::FakeClock>(T0());
  auto [ctx, cancel] = base::WithCancel(base::WithClock(base::Background(), clock));
  auto made = New(ctx, base::Logger());
  bool ran = false;
  made.timer->ScheduleWithTime(T0(), "due", [&] { ran = true; });
  clock->Advance(Minute);
  cancel();
  EXPECT_FALSE(made.timer->WaitIdle());
  made.timer.reset();  // joins the worker
  EXPECT_FALSE(ran);
  EXPECT_FALSE(made.due.TryReceive().has_value());
}

}  // namespace
}  // namespace timer
