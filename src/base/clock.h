// Clocks: where every "now" and every timed wake-up comes from.
//
// Code never reads the system clock directly; it asks the clock its context
// carries (ctx.Clock(), see context.h). Production contexts carry
// SystemClock(); tests carry a FakeClock that stands still until the test
// sets or advances it, which then runs every timer that has come due, in
// order of due time, on the advancing thread:
//
//   auto clock = std::make_shared<base::FakeClock>(start);
//   auto ctx = base::WithClock(base::Background(), clock);
//   auto [c, cancel] = base::WithTimeout(ctx, 30 * base::Minute);
//   clock->Advance(base::Hour);          // c is now done: deadline exceeded
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "base/time.h"

namespace base {

namespace detail {
struct TimerState;
}

// A pending call made by Clock::AfterFunc. A cheap shared handle.
class Timer {
 public:
  Timer() = default;
  explicit Timer(std::shared_ptr<detail::TimerState> s) : state_(std::move(s)) {}
  // Cancels the call. True when this stopped it; false when it had already
  // run (or started running), had been stopped, or the handle is empty.
  bool Stop() const;

 private:
  std::shared_ptr<detail::TimerState> state_;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time Now() = 0;
  // Calls fn once when d has passed on this clock (at once, soon, when d <= 0).
  // fn runs on a thread of the clock (the system clock's timer thread, or the
  // thread that advances a fake clock) and must not block.
  virtual Timer AfterFunc(Duration d, std::function<void()> fn) = 0;

  Duration Since(const Time& t) { return Now().Sub(t); }
  Duration Until(const Time& t) { return t.Sub(Now()); }
};

// The machine's clock: Now() carries a monotonic reading, in the Local zone;
// timers run on steady time, immune to wall-clock steps. One per process.
std::shared_ptr<Clock> SystemClock();

// A clock for tests. Time moves only through Set, Advance and StepWall.
//
// By default it has a wall clock only: its times carry no monotonic reading
// and its timers run on the wall clock. With `monotonic` it behaves as the
// system clock does: Now() carries a steady reading, timers run on steady
// time, and StepWall sets the wall clock alone, as a user changing the
// machine's clock would, leaving steady time and the timers where they are.
class FakeClock : public Clock {
 public:
  struct Options {
    bool monotonic = false;
  };
  explicit FakeClock(Time start) : FakeClock(start, Options{}) {}
  FakeClock(Time start, Options options);
  ~FakeClock() override;

  Time Now() override;
  Timer AfterFunc(Duration d, std::function<void()> fn) override;

  // Moves the clock to t (forward or back) and runs the timers due by then.
  // Steady time only moves forward: setting the clock back leaves it.
  void Set(Time t);
  void Advance(Duration d);
  // Sets the wall clock alone: steady time stands and no timer runs. On a
  // clock without steady time this is Set.
  void StepWall(Time t);
  // Timers waiting to come due.
  size_t PendingTimers() const;
  // Blocks until at least n timers are waiting: lets a test advance only
  // once another thread has started its timed wait.
  void WaitForTimers(size_t n) const;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace base
