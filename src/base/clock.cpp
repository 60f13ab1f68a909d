/*
 * Runs the real and the fake clock on one kind of timer queue, ordered by due time. AfterFunc adds
 * a timer; the real clock's own thread, or the thread that moves a fake clock or arms a timer
 * already due, takes due timers out under the queue's lock and runs them after releasing it, so a
 * callback may arm or stop timers. An atomic state settles the race between firing and stopping:
 * whichever moves it from pending first wins.
 */
#include "base/clock.h"
#include "base/time_internal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace base {

namespace detail {

// Timers ordered by due time (nanoseconds on the owning clock's scale).
class TimerQueue;

// Shared by the queue and the Timer handles. fn belongs to whoever moves state away from kPending;
// the weak queue pointer lets a handle outlive its clock.
struct TimerState {
  enum : int { kPending, kFired, kStopped };
  std::atomic<int> state{kPending};
  std::function<void()> fn;
  std::weak_ptr<TimerQueue> queue;
  std::pair<int64_t, uint64_t> key;
};

class TimerQueue {
 public:
  std::shared_ptr<TimerState> Add(const std::shared_ptr<TimerQueue>& self, int64_t when, std::function<void()> fn) {
    auto t = std::make_shared<TimerState>();
    t->fn = std::move(fn);
    t->queue = self;
    {
      std::lock_guard lock(mu);
      // The id keeps keys unique and timers due at the same instant in the order added: {500, 3}
      // runs before {500, 4}.
      t->key = {when, next_id++};
      timers.emplace(t->key, t);
    }
    // Wakes the real clock's thread, whose sleep may now be too long, and any WaitForTimers call
    // on the same condition.
    cv.notify_all();
    return t;
  }

  void Remove(const TimerState& t) {
    {
      std::lock_guard lock(mu);
      // Erases nothing when the timer was already taken out to be fired.
      timers.erase(t.key);
    }
    cv.notify_all();
  }

  // Takes the earliest timer due by `now`, if any.
  std::shared_ptr<TimerState> TakeDue(int64_t now) {
    std::lock_guard lock(mu);
    return TakeDueLocked(now);
  }

  // The caller holds mu.
  std::shared_ptr<TimerState> TakeDueLocked(int64_t now) {
    auto it = timers.begin();
    if (it == timers.end() || it->first.first > now) return nullptr;
    auto t = std::move(it->second);
    timers.erase(it);
    return t;
  }

  static void Fire(const std::shared_ptr<TimerState>& t) {
    int expected = TimerState::kPending;
    if (!t->state.compare_exchange_strong(expected, TimerState::kFired)) return;
    // Moved out so that what fn captured is released after the call, even while a Timer handle
    // lives on.
    auto fn = std::move(t->fn);
    fn();
  }

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::map<std::pair<int64_t, uint64_t>, std::shared_ptr<TimerState>> timers;
  uint64_t next_id = 0;
};

}  // namespace detail

using detail::TimerQueue;
using detail::TimerState;

bool Timer::Stop() const {
  if (!state_) return false;
  int expected = TimerState::kPending;
  if (!state_->state.compare_exchange_strong(expected, TimerState::kStopped)) return false;
  if (auto q = state_->queue.lock()) q->Remove(*state_);
  state_->fn = nullptr;
  return true;
}

namespace {

int64_t SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class RealClock : public Clock {
 public:
  RealClock() : queue_(std::make_shared<TimerQueue>()) {}

  Time Now() override {
    int64_t mono = SteadyNanos();
    return Time::WithMonotonic(FromSystem(std::chrono::system_clock::now()), mono);
  }

  Timer AfterFunc(Duration d, std::function<void()> fn) override {
    // The thread starts with the first timer, so a process that arms none has none.
    std::call_once(started_, [this] { thread_ = std::jthread([this](std::stop_token) { Run(); }); });
    int64_t when;
    // A due time past the 64-bit range becomes the largest one instead of wrapping into the past.
    if (__builtin_add_overflow(SteadyNanos(), std::max<int64_t>(d.Nanoseconds(), 0), &when)) when = INT64_MAX;
    return Timer(queue_->Add(queue_, when, std::move(fn)));
  }

 private:
  // The loop has no exit, and relies on SystemClock keeping the clock until the process ends.
  void Run() {
    std::unique_lock lock(queue_->mu);
    for (;;) {
      if (auto t = queue_->TakeDueLocked(SteadyNanos())) {
        // The callback may call AfterFunc, which locks this same mutex.
        lock.unlock();
        TimerQueue::Fire(t);
        lock.lock();
        continue;
      }
      if (queue_->timers.empty()) {
        queue_->cv.wait(lock);
      } else {
        int64_t wait = queue_->timers.begin()->first.first - SteadyNanos();
        // The wait is negative if the timer came due since the check above, hence the 0. A wait
        // past the upper bound is slept in pieces, as the loop looks again after each wake-up.
        queue_->cv.wait_for(lock, std::chrono::nanoseconds(std::clamp<int64_t>(wait, 0, detail::kLongestSleep)));
      }
    }
  }

  std::shared_ptr<TimerQueue> queue_;
  std::once_flag started_;
  std::jthread thread_;
};

}  // namespace

std::shared_ptr<Clock> SystemClock() {
  // Lives as long as the process: timers may be armed from any thread until
  // the very end, so the clock and its thread are never torn down.
  static auto* clock = new std::shared_ptr<Clock>(std::make_shared<RealClock>());
  return *clock;
}

struct FakeClock::Core {
  std::mutex mu;  // guards now and mono
  Time now;
  bool monotonic = false;
  int64_t mono = 0;  // steady nanoseconds, when monotonic
  std::shared_ptr<TimerQueue> queue = std::make_shared<TimerQueue>();
  std::mutex advance_mu;  // one Set at a time
};

namespace {

int64_t NanosOf(const Time& t) {
  // Computed in 128 bits, as 64-bit nanoseconds reach only about 292 years either side of 1970;
  // times beyond are clamped.
  __int128 ns = static_cast<__int128>(t.Unix()) * 1000000000 + t.Nanosecond();
  if (ns > INT64_MAX) return INT64_MAX;
  if (ns < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(ns);
}

}  // namespace

FakeClock::FakeClock(Time start, Options options) : core_(std::make_shared<Core>()) {
  core_->now = start.StripMonotonic();
  core_->monotonic = options.monotonic;
}

FakeClock::~FakeClock() = default;

Time FakeClock::Now() {
  std::lock_guard lock(core_->mu);
  return core_->monotonic ? Time::WithMonotonic(core_->now, core_->mono) : core_->now;
}

Timer FakeClock::AfterFunc(Duration d, std::function<void()> fn) {
  int64_t when;
  {
    std::lock_guard lock(core_->mu);
    // Must be the scale on which Set computes due, or timers would be compared with the wrong
    // clock.
    int64_t base = core_->monotonic ? core_->mono : NanosOf(core_->now);
    if (__builtin_add_overflow(base, std::max<int64_t>(d.Nanoseconds(), 0), &when)) when = INT64_MAX;
  }
  auto t = core_->queue->Add(core_->queue, when, std::move(fn));
  if (d.Nanoseconds() <= 0) {
    // Due already: run it now, as the system clock would, rather than at
    // the next Set.
    while (auto due = core_->queue->TakeDue(when)) TimerQueue::Fire(due);
  }
  return Timer(std::move(t));
}

void FakeClock::Set(Time t) {
  // Held while the callbacks run, so that two calls cannot mix their timers. A callback must
  // therefore not call Set or Advance on this clock.
  std::lock_guard advance(core_->advance_mu);
  int64_t due;
  {
    std::lock_guard lock(core_->mu);
    if (core_->monotonic) {
      int64_t step = t.StripMonotonic().Sub(core_->now).Nanoseconds();
      // Steady time moves by the wall clock's step: from 10:00 to 10:30 adds 1800 seconds, back to
      // 9:00 adds nothing. On overflow the builtin stores the wrapped sum, so it is replaced.
      if (step > 0 && __builtin_add_overflow(core_->mono, step, &core_->mono)) core_->mono = INT64_MAX;
      due = core_->mono;
    } else {
      due = NanosOf(t);
    }
    // Stored before any timer runs, so a callback sees the target time and not the moment its
    // timer was due.
    core_->now = t.StripMonotonic();
  }
  while (auto timer = core_->queue->TakeDue(due)) TimerQueue::Fire(timer);
}

void FakeClock::Advance(Duration d) {
  Time now;
  {
    std::lock_guard lock(core_->mu);
    now = core_->now;
  }
  Set(now.Add(d));
}

void FakeClock::StepWall(Time t) {
  // monotonic is fixed at construction: no lock needed to read it.
  if (!core_->monotonic) return Set(t);
  std::lock_guard lock(core_->mu);
  core_->now = t.StripMonotonic();
}

size_t FakeClock::PendingTimers() const {
  std::lock_guard lock(core_->queue->mu);
  return core_->queue->timers.size();
}

void FakeClock::WaitForTimers(size_t n) const {
  std::unique_lock lock(core_->queue->mu);
  // Counts the timers still queued, not those fired or stopped, and has no time limit.
  core_->queue->cv.wait(lock, [&] { return core_->queue->timers.size() >= n; });
}

}  // namespace base
