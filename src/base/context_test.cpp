#include "base/context.h"
#include "base/wait_testing.h"
#include "base/without_cancel.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <future>
#include <string>
#include <thread>

namespace base {
namespace {

Time Start() { return Date(2025, Month::kMarch, 14, 9, 0, 0, 0, UTC()); }

TEST(Context, BackgroundNeverEnds) {
  Context ctx = Background();
  EXPECT_FALSE(ctx.Err());
  EXPECT_FALSE(ctx.Done().Ready());
  EXPECT_FALSE(ctx.Deadline().has_value());
  EXPECT_FALSE(Cause(ctx));
}

TEST(Context, CancelEndsChildrenNotParent) {
  auto [parent, cancel_parent] = WithCancel(Background());
  auto [child, cancel_child] = WithCancel(parent);
  auto [grandchild, cancel_grandchild] = WithCancel(child);

  cancel_child();
  EXPECT_FALSE(parent.Err());
  EXPECT_TRUE(child.Done().Ready());
  ASSERT_TRUE(grandchild.Err());
  EXPECT_EQ(grandchild.Err().Message(), "context canceled");
  EXPECT_TRUE(Is(grandchild.Err(), Canceled));
  EXPECT_TRUE(Is(Cause(grandchild), Canceled));

  cancel_child();  // a second call changes nothing
  EXPECT_EQ(child.Err(), Canceled);

  auto [late, cancel_late] = WithCancel(child);  // derived from an ended context
  EXPECT_EQ(late.Err(), Canceled);
  cancel_parent();
  cancel_grandchild();
  cancel_late();
}

TEST(Context, CauseTravelsDown) {
  static const Error ErrShutdown = New("shutting down");
  auto [ctx, cancel] = WithCancelCause(Background());
  auto [child, cancel_child] = WithCancel(ctx);
  cancel(ErrShutdown);
  EXPECT_EQ(ctx.Err(), Canceled);
  EXPECT_EQ(Cause(ctx), ErrShutdown);
  EXPECT_EQ(Cause(child), ErrShutdown);
  cancel_child();

  auto [plain, cancel_plain] = WithCancelCause(Background());
  cancel_plain(Error());
  EXPECT_EQ(Cause(plain), Canceled);
}

TEST(Context, ValuesByKeyType) {
  struct RequestID {
    using Type = std::string;
  };
  struct Other {
    using Type = std::string;
  };
  struct Count {
    int n;
  };
  Context ctx = WithValue<RequestID>(Background(), "r-1");
  ctx = WithValue<Count>(ctx, Count{3});
  auto [c, cancel] = WithCancel(ctx);
  Context shadow = WithValue<RequestID>(c, "r-2");

  ASSERT_NE(c.Value<RequestID>(), nullptr);
  EXPECT_EQ(*c.Value<RequestID>(), "r-1");
  EXPECT_EQ(*shadow.Value<RequestID>(), "r-2");
  EXPECT_EQ(c.Value<Count>()->n, 3);
  EXPECT_EQ(c.Value<Other>(), nullptr);
  // A value link shares its parent's cancellation.
  cancel();
  EXPECT_EQ(shadow.Err(), Canceled);
}

TEST(Context, WithoutCancelKeepsValuesAndClockOnly) {
  struct RequestID {
    using Type = std::string;
  };
  auto clock = std::make_shared<FakeClock>(Start());
  Context base = WithValue<RequestID>(WithClock(Background(), clock), "r-1");
  auto [timed, cancel] = WithTimeout(base, Minute);
  Context kept = WithoutCancel(timed);
  auto [child, cancel_child] = WithCancel(kept);

  cancel();
  ASSERT_EQ(timed.Err(), Canceled);
  EXPECT_FALSE(kept.Err());
  EXPECT_FALSE(kept.Done().Ready());
  EXPECT_FALSE(kept.Deadline().has_value());
  EXPECT_FALSE(child.Err());
  ASSERT_NE(kept.Value<RequestID>(), nullptr);
  EXPECT_EQ(*kept.Value<RequestID>(), "r-1");
  EXPECT_EQ(&kept.Clock(), clock.get());
  // What is derived from it can still end on its own.
  cancel_child();
  EXPECT_EQ(child.Err(), Canceled);
  EXPECT_FALSE(kept.Err());
}

TEST(Context, FakeClockDeadline) {
  auto clock = std::make_shared<FakeClock>(Start());
  Context base = WithClock(Background(), clock);
  EXPECT_EQ(&base.Clock(), clock.get());

  auto [ctx, cancel] = WithTimeout(base, 30 * Minute);
  ASSERT_TRUE(ctx.Deadline().has_value());
  EXPECT_EQ(*ctx.Deadline(), Start().Add(30 * Minute));

  std::atomic<bool> woke = false;
  std::thread waiter([&, c = ctx] {
    c.Done().Wait();
    woke = true;
  });
  clock->Advance(29 * Minute);
  EXPECT_FALSE(ctx.Err());
  clock->Advance(Hour);
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(ctx.Err(), DeadlineExceeded);
  EXPECT_EQ(ctx.Err().Message(), "context deadline exceeded");
  EXPECT_EQ(Cause(ctx), DeadlineExceeded);
  cancel();
  EXPECT_EQ(ctx.Err(), DeadlineExceeded);  // cancel after the deadline keeps its error
}

// With steady time the fake clock keeps elapsed time and its timers apart
// from the wall clock, as the system clock does when a user sets the clock.
TEST(Context, FakeClockWithSteadyTime) {
  auto clock = std::make_shared<FakeClock>(Start(), FakeClock::Options{.monotonic = true});
  Time t0 = clock->Now();
  ASSERT_TRUE(t0.HasMonotonic());
  int fired = 0;
  clock->AfterFunc(2 * Minute, [&] { fired++; });

  clock->StepWall(Start().Add(Hour));  // the wall clock jumps; steady time stands
  EXPECT_EQ(fired, 0);
  EXPECT_TRUE(clock->Now().Equal(Start().Add(Hour)));
  EXPECT_EQ(clock->Now().Sub(t0), Duration(0));
  EXPECT_EQ(clock->Now().StripMonotonic().Sub(t0.StripMonotonic()), Hour);

  clock->Advance(Minute);
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(clock->Now().Sub(t0), Minute);
  clock->Set(Start());  // back: steady time does not go back
  EXPECT_EQ(clock->Now().Sub(t0), Minute);
  clock->Advance(Minute);
  EXPECT_EQ(fired, 1);

  // Without steady time, StepWall is Set and runs what came due.
  auto wall = std::make_shared<FakeClock>(Start());
  bool ran = false;
  wall->AfterFunc(Minute, [&] { ran = true; });
  wall->StepWall(Start().Add(Hour));
  EXPECT_TRUE(ran);
  EXPECT_FALSE(wall->Now().HasMonotonic());
}

TEST(Context, EarlierParentDeadlineWins) {
  auto clock = std::make_shared<FakeClock>(Start());
  Context base = WithClock(Background(), clock);
  auto [parent, cancel_parent] = WithTimeout(base, Minute);
  auto [child, cancel_child] = WithTimeout(parent, Hour);
  EXPECT_EQ(*child.Deadline(), Start().Add(Minute));
  clock->Advance(Minute);
  EXPECT_EQ(child.Err(), DeadlineExceeded);

  auto [past, cancel_past] = WithDeadline(base, Start());  // already passed
  EXPECT_EQ(past.Err(), DeadlineExceeded);
  cancel_parent();
  cancel_child();
  cancel_past();
}

TEST(Context, CancelStopsTheDeadlineTimer) {
  auto clock = std::make_shared<FakeClock>(Start());
  Context base = WithClock(Background(), clock);
  {
    auto [ctx, cancel] = WithTimeout(base, Hour);
    EXPECT_EQ(clock->PendingTimers(), 1u);
    cancel();
    EXPECT_EQ(clock->PendingTimers(), 0u);
    EXPECT_EQ(ctx.Err(), Canceled);
  }
  {
    // Dropping every handle without cancelling also releases the timer.
    auto pair = WithTimeout(base, Hour);
    (void)pair;
  }
  EXPECT_EQ(clock->PendingTimers(), 0u);
}

TEST(Context, SleepOnFakeClock) {
  auto clock = std::make_shared<FakeClock>(Start());
  Context base = WithClock(Background(), clock);
  Error slept = New("unset");
  std::thread sleeper([&] { slept = Sleep(base, 30 * Minute); });
  clock->WaitForTimers(1);
  clock->Advance(Hour);
  sleeper.join();
  EXPECT_FALSE(slept);

  auto [ctx, cancel] = WithCancel(base);
  std::thread interrupted([&, c = ctx] { slept = Sleep(c, Hour); });
  clock->WaitForTimers(1);
  cancel();
  interrupted.join();
  EXPECT_EQ(slept, Canceled);
}

TEST(Context, AfterFunc) {
  auto [ctx, cancel] = WithCancel(Background());
  int calls = 0;
  auto stop_kept = AfterFunc(ctx, [&] { calls++; });
  auto stop_dropped = AfterFunc(ctx, [&] { calls += 100; });
  EXPECT_TRUE(stop_dropped());
  cancel();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(stop_kept());  // it already ran
  AfterFunc(ctx, [&] { calls++; });  // an ended context runs it at once
  EXPECT_EQ(calls, 2);
}

TEST(Context, SystemClockTimeout) {
  auto [ctx, cancel] = WithTimeout(Background(), 20 * Millisecond);
  EXPECT_TRUE(ctx.Done().WaitFor(10 * Second));
  EXPECT_EQ(ctx.Err(), DeadlineExceeded);
  cancel();
}

// A wait as long as a duration can be (a deadline centuries ahead) sleeps
// until the context ends: the standard wait overflowed on it and returned
// at once, as if the time were up.
// The wait runs on a thread of its own: one that sleeps through the end it
// waits for must fail the case, not hang the program.
TEST(Context, WaitForTheLongestDuration) {
  auto [ctx, cancel] = WithCancel(Background());
  std::jthread canceller([&cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel();
  });
  auto waited = std::async(std::launch::async, [ctx = ctx] { return ctx.Done().WaitFor(Duration(INT64_MAX)); });
  EXPECT_TRUE(base::testing::Await(std::move(waited), "WaitFor(the longest duration) to see the context's end"));
}

double ProcessCPUSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Timers as far ahead as a duration reaches (a trigger in the year 2330 or
// 9999) leave the system clock's thread asleep, and timers armed after them
// still run: its thread spun on them, holding the timers' lock so that
// others could hardly arm one. The process is idle while the test sleeps,
// so a spinning thread shows as its CPU time.
// The case runs on a thread of its own: a clock's thread that spins holds
// the timers' lock, and arming or stopping one then need not return.
TEST(Clock, SystemTimersCenturiesAheadSleep) {
  auto ran = std::async(std::launch::async, [] {
    auto clock = SystemClock();
    Timer farthest = clock->AfterFunc(Duration(INT64_MAX), [] {});
    Timer far = clock->AfterFunc(Duration(INT64_MAX - 1), [] {});
    const double before = ProcessCPUSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double spent = ProcessCPUSeconds() - before;
    EXPECT_LT(spent, 0.1) << "CPU seconds the idle process spent in 0.5 s beside two far timers";

    auto [ctx, cancel] = WithCancel(Background());
    Timer near = clock->AfterFunc(20 * Millisecond, cancel);
    EXPECT_TRUE(ctx.Done().WaitFor(5 * Second)) << "a near timer armed after the far ones";
    EXPECT_TRUE(farthest.Stop());
    EXPECT_TRUE(far.Stop());
  });
  base::testing::ReadyOrEnd(ran, "two timers centuries ahead and a near one armed, run and stopped");
}

TEST(Context, ConcurrentCancelAndDerive) {
  auto [root, cancel_root] = WithCancel(Background());
  std::vector<std::thread> threads;
  std::atomic<int> ended = 0;
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([&, r = root] {
      for (int j = 0; j < 200; j++) {
        auto [c, cancel] = WithCancel(r);
        if (j % 2 == 0) cancel();
        if (c.Err()) ended++;
      }
    });
  }
  cancel_root();
  for (auto& t : threads) t.join();
  EXPECT_GE(ended.load(), 8 * 100);
}

TEST(Clock, FakeTimersRunInDueOrder) {
  FakeClock clock(Start());
  std::string order;
  clock.AfterFunc(3 * Second, [&] { order += 'c'; });
  clock.AfterFunc(Second, [&] { order += 'a'; });
  Timer stopped = clock.AfterFunc(2 * Second, [&] { order += 'x'; });
  clock.AfterFunc(2 * Second, [&] { order += 'b'; });
  EXPECT_TRUE(stopped.Stop());
  EXPECT_FALSE(stopped.Stop());
  clock.Advance(2 * Second);
  EXPECT_EQ(order, "ab");
  EXPECT_EQ(clock.Now(), Start().Add(2 * Second));
  clock.Set(Start().Add(Hour));
  EXPECT_EQ(order, "abc");
}

TEST(Clock, SystemNowIsMonotonic) {
  auto clock = SystemClock();
  Time a = clock->Now();
  Time b = clock->Now();
  EXPECT_TRUE(a.HasMonotonic());
  EXPECT_GE(b.Sub(a), Duration());
  EXPECT_FALSE(a.IsZero());
}

}  // namespace
}  // namespace base
