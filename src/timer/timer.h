// The wall-clock timer: runs functions at given times on the run loop.
//
// Components that act at a time of day or after a delay schedule a function
// under a role; one worker thread waits for the earliest entry and, once it is
// due, hands its function to the run loop through the queue that New returns
// (the engine registers it as the loop's input "timer"), so every scheduled
// function runs on the loop thread.
//
//   auto [t, due] = timer::New(ctx, log);
//   loop.Input("timer", due);
//   t->ScheduleWithRelativeDuration(ctx, 10 * base::Minute, "trigger.inactivity", [] { ... });
//
// Entries keep their absolute times. A time read from a clock that has a
// steady reading (the system clock) keeps it, and so does a time computed
// from it; when an entry's time and the present both carry one, the wait and
// the due test use elapsed time, otherwise the wall clock. An entry made
// "ten minutes from now" therefore stays ten minutes away whatever the wall
// clock does, while an entry given as a calendar time follows the wall clock.
// The timer observes the clock, time-zone and power-on notifications and
// measures its wait again after each.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/clock.h"
#include "base/context.h"
#include "base/log.h"
#include "base/time.h"
#include "broadcast/broadcast.h"
#include "runloop/runloop.h"

namespace timer {

// A function run on the loop thread when its entry comes due.
using TimerFunc = runloop::Func;

class Timer;

// The timer, and the queue on which it hands due functions to the run loop.
struct Made {
  std::unique_ptr<Timer> timer;
  runloop::FuncChan due;
};

// Makes a timer and starts its worker, which runs until ctx ends or the
// timer is destroyed.
Made New(const base::Context& ctx, base::Logger logger);

class Timer final : public broadcast::Observer {
 public:
  // Use New.
  Timer(const base::Context& ctx, base::Logger logger);
  // Ends the worker and joins it; entries not yet run never run, also those
  // handed to the loop already.
  ~Timer() override;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Adds an entry; entries of the same role stay. Equal times run in the
  // order they were scheduled. Any thread; never waits for the worker.
  void ScheduleWithTime(const base::Time& t, std::string role, TimerFunc f);
  // The same at environment::Now(ctx) plus d.
  void ScheduleWithRelativeDuration(const base::Context& ctx, base::Duration d, std::string role, TimerFunc f);
  // Removes every entry of the role (exact text). An entry handed to the
  // loop already and not yet run is recalled too: it never runs.
  void RemoveScheduledWithRole(std::string_view role);
  // RemoveScheduledWithRole(role), then ScheduleWithTime(t, role, f), with
  // one wake-up of the worker: a kind that keeps one entry moves it so.
  void RescheduleWithRole(const base::Time& t, std::string role, TimerFunc f);
  void RemoveAllScheduled();

  // Clock, time-zone and power-on notifications: the registration decides
  // which arrive; each makes the worker measure its wait again.
  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

  // "queued" and, when there is an entry, "next" (its "role" and "time").
  base::LogValue LogValue() const;

  // For tests: blocks until the worker waits with nothing due at the clock's
  // present and no change or expiry unseen, so that moving a fake clock next
  // is seen by a waiting worker. Gives false when the worker has ended, or
  // after `limit` of real time (a worker stuck handing over a function
  // nobody takes never rests).
  bool WaitIdle(base::Duration limit = 10 * base::Second) const;
  // For tests: how many functions the worker has handed over so far; once
  // WaitIdle has returned true it counts every one handed over before.
  uint64_t HandedOver() const { return handedOver_.load(); }

 private:
  friend Made New(const base::Context& ctx, base::Logger logger);

  // Which entries may still run: each carries the generation of its role
  // and the timer's epoch at scheduling; a removal moves them on. The loop
  // checks an entry's token right before running it. Shared with the
  // functions handed over, which may outlive the timer.
  struct tokens {
    std::mutex mu;
    uint64_t epoch = 0;  // moved on by RemoveAllScheduled and the destructor
    std::unordered_map<std::string, uint64_t> roles;
  };
  struct token {
    uint64_t epoch = 0;
    uint64_t generation = 0;
  };
  struct pending {
    base::Time tm;
    std::string role;
    TimerFunc f;
    token t;
  };
  // Entries ordered by wall-clock time, then by arrival.
  using Key = std::pair<std::pair<int64_t, int32_t>, uint64_t>;
  using Entries = std::map<Key, pending>;

  // How long the worker, woken by a change, lets further changes gather
  // before it measures its wait again; changes meanwhile wake nobody. A
  // burst (a restore queueing triggers at falling dates moves the first
  // entry at every one) so costs a wake-up of the worker, and a re-arming of
  // the clock's one-shot, per settling period instead of per change; an
  // entry due at once waits at most this long.
  static constexpr std::chrono::milliseconds kSettle{1};

  // Adds an entry, after removing those of its role when replacing.
  void insert(const base::Time& t, std::string role, TimerFunc f, bool replacing = false);
  void signalChange(bool remeasure = false);
  void run();
  bool dueAt(const base::Time& entry, const base::Time& now) const;

  // The worker's wake-ups: changes counted, the one-shot expiry, the end.
  // Shared with the clock's and the context's callbacks, which may run
  // after the timer is gone.
  struct wakeState {
    std::mutex mu;
    std::condition_variable cv;
    uint64_t changes = 0;
    uint64_t seen = 0;
    uint64_t armed = 0;  // generation of the armed one-shot
    bool expired = false;
    bool remeasure = false;  // a clock notification arrived: arm again
    bool ended = false;
    bool waiting = false;   // the worker is blocked in its wait
    bool settling = false;  // the worker lets a burst of changes gather
  };

  base::Context ctx_;
  base::CancelFunc cancel_;
  base::Logger logger_;
  runloop::FuncChan rl_;

  mutable std::shared_mutex m_;  // guards pending_ and byRole_
  Entries pending_;
  std::unordered_multimap<std::string, Entries::iterator> byRole_;
  uint64_t arrival_ = 1;  // 0 names no entry

  std::shared_ptr<tokens> tokens_ = std::make_shared<tokens>();
  std::shared_ptr<wakeState> wake_ = std::make_shared<wakeState>();
  std::atomic<uint64_t> handedOver_{0};
  std::jthread worker_;
};

}  // namespace timer
