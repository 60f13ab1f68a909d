/*
 * Queues functions by time and hands each to the run loop once it is due. Callers change pending_
 * and its index byRole_ under m_, then signalChange counts the change in wake_ for the worker in
 * run. The worker arms one clock one-shot for the first entry, sleeps, and after the expiry sends
 * a due entry through rl_. WaitIdle takes m_ while holding the mutex of wake_, so signalChange
 * must be called with m_ released.
 */
#include "timer/timer.h"

#include <optional>
#include <vector>

#include "environment/environment.h"

namespace timer {

Made New(const base::Context& ctx, base::Logger logger) {
  auto t = std::make_unique<Timer>(ctx, std::move(logger));
  runloop::FuncChan due = t->rl_;
  return Made{std::move(t), std::move(due)};
}

Timer::Timer(const base::Context& ctx, base::Logger logger) : logger_(std::move(logger)) {
  std::tie(ctx_, cancel_) = base::WithCancel(ctx);
  worker_ = std::jthread([this] { run(); });
}

Timer::~Timer() {
  {
    // Moved on first, so a function the loop already holds finds another epoch and returns without
    // running. Cancelling then ends the worker's wait, and the join keeps the members alive until
    // the worker has stopped using them.
    std::lock_guard lock(tokens_->mu);
    tokens_->epoch++;
  }
  cancel_();
  worker_ = {};  // joins
}

void Timer::insert(const base::Time& t, std::string role, TimerFunc f, bool replacing) {
  token now;
  {
    // A role starts at generation 0. If its entry carries 3, replacing moves the role to 4 and
    // gives the new entry 4, so the old function no longer matches even if handed over already. A
    // removal between this block and the next leaves the entry queued with a stale token, and the
    // loop drops its function.
    std::lock_guard lock(tokens_->mu);
    uint64_t& generation = tokens_->roles[role];
    if (replacing) generation++;
    now = token{tokens_->epoch, generation};
  }
  {
    std::unique_lock lock(m_);
    if (replacing) {
      auto [from, to] = byRole_.equal_range(role);
      for (auto it = from; it != to; ++it) pending_.erase(it->second);
      byRole_.erase(from, to);
    }
    // The arrival number makes every key unique and settles ties: of two entries for the same
    // second and nanosecond, arrival 7 sorts before 8. The iterator can stay in byRole_, since map
    // iterators survive changes to other entries.
    Key key{{t.Unix(), t.Nanosecond()}, arrival_++};
    auto it = pending_.emplace(key, pending{t, role, std::move(f), now}).first;
    byRole_.emplace(std::move(role), it);
  }
  signalChange();
}

void Timer::ScheduleWithTime(const base::Time& t, std::string role, TimerFunc f) {
  insert(t, std::move(role), std::move(f));
}

void Timer::ScheduleWithRelativeDuration(const base::Context& ctx, base::Duration d, std::string role, TimerFunc f) {
  insert(environment::Now(ctx).Add(d), std::move(role), std::move(f));
}

void Timer::RescheduleWithRole(const base::Time& t, std::string role, TimerFunc f) {
  insert(t, std::move(role), std::move(f), true);
}

void Timer::RemoveScheduledWithRole(std::string_view role) {
  {
    // Recalled before erased: if the worker takes an entry out between the two blocks, its token
    // is stale already.
    std::lock_guard lock(tokens_->mu);
    tokens_->roles[std::string(role)]++;
  }
  {
    std::unique_lock lock(m_);
    auto [from, to] = byRole_.equal_range(std::string(role));
    for (auto it = from; it != to; ++it) pending_.erase(it->second);
    byRole_.erase(from, to);
  }
  signalChange();
}

void Timer::RemoveAllScheduled() {
  {
    std::lock_guard lock(tokens_->mu);
    tokens_->epoch++;
  }
  {
    std::unique_lock lock(m_);
    pending_.clear();
    byRole_.clear();
  }
  signalChange();
}

base::Error Timer::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                        broadcast::Broadcaster, std::string_view name, const broadcast::Info&) {
  logger_.Debug(ctx, "updating after notification", "notification", name);
  // The first entry is usually still the same after a clock change, so without the flag run would
  // keep the one-shot with its old wait.
  signalChange(/*remeasure=*/true);
  return {};
}

base::LogValue Timer::LogValue() const {
  std::shared_lock lock(m_);
  std::vector<base::Attr> attrs{{"queued", static_cast<int64_t>(pending_.size())}};
  if (!pending_.empty()) {
    const pending& next = pending_.begin()->second;
    attrs.push_back(base::Group("next", base::Attr("role", next.role), base::Attr("time", next.tm)));
  }
  return base::LogValue::Group(std::move(attrs));
}

bool Timer::WaitIdle(base::Duration limit) const {
  std::unique_lock lock(wake_->mu);
  bool rested = wake_->cv.wait_for(lock, limit.ToChrono(), [&] {
    if (wake_->ended) return true;
    if (!wake_->waiting || wake_->changes != wake_->seen || wake_->expired) return false;
    std::shared_lock entries(m_);
    return pending_.empty() || !dueAt(pending_.begin()->second.tm, environment::Now(ctx_));
  });
  return rested && !wake_->ended;
}

void Timer::signalChange(bool remeasure) {
  bool wake;
  {
    std::lock_guard lock(wake_->mu);
    wake_->changes++;
    wake_->remeasure = wake_->remeasure || remeasure;
    wake = !wake_->settling;  // a settling worker looks again by itself
  }
  if (wake) wake_->cv.notify_all();
}

bool Timer::dueAt(const base::Time& entry, const base::Time& now) const {
  // Sub compares steady readings when both times carry one.
  return entry.Sub(now) <= base::Duration(0);
}

void Timer::run() {
  std::shared_ptr<wakeState> w = wake_;
  auto stopWatch = base::AfterFunc(ctx_, [w] {
    {
      std::lock_guard lock(w->mu);
      w->ended = true;
    }
    w->cv.notify_all();
  });
  base::Clock& clock = ctx_.Clock();
  base::Timer shot;
  uint64_t shotArrival = 0;  // the entry the one-shot was armed for (0: none)
  std::string shotRole;
  base::Time shotTime;

  for (;;) {
    std::optional<std::pair<std::string, base::Time>> first;
    uint64_t firstArrival = 0;
    {
      std::shared_lock lock(m_);
      if (!pending_.empty()) {
        first.emplace(pending_.begin()->second.role, pending_.begin()->second.tm);
        firstArrival = pending_.begin()->first.second;
      }
    }
    bool rearm = true;
    {
      // A change behind the first entry leaves the one-shot as it is, unless
      // the clock moved under it.
      std::lock_guard lock(w->mu);
      // With the one-shot armed for arrival 4, a later entry 5 leaves 4 in front and nothing is
      // armed; an earlier entry 6 comes to the front and arms again. An expiry that came along
      // with a change is still marked here, so the first entry is armed once more.
      rearm = w->remeasure || firstArrival != shotArrival || w->expired;
      w->remeasure = false;
    }
    if (first && rearm) {
      base::Duration wait = first->second.Sub(environment::Now(ctx_));
      logger_.Debug(ctx_, "next due", "due", first->second, "relative", wait, "role", first->first);
      shot.Stop();
      uint64_t generation;
      {
        std::lock_guard lock(w->mu);
        // A callback of the former one-shot may already be running when Stop is called; it carries
        // the older number and returns without marking the new one expired.
        generation = ++w->armed;
        w->expired = false;
      }
      std::tie(shotRole, shotTime) = *first;
      shotArrival = firstArrival;
      // Armed outside the lock: a fake clock runs a callback that is due
      // already on this thread.
      shot = clock.AfterFunc(wait, [w, generation] {
        {
          std::lock_guard lock(w->mu);
          if (w->armed != generation) return;
          w->expired = true;
        }
        w->cv.notify_all();
      });
    } else if (!first) {
      logger_.Debug(ctx_, "nothing pending, wait for changes");
    }

    bool changed = false;
    {
      std::unique_lock lock(w->mu);
      w->waiting = true;
      w->cv.notify_all();
      w->cv.wait(lock, [&] { return w->ended || w->changes != w->seen || w->expired; });
      w->waiting = false;
      if (w->ended) {
        lock.unlock();
        logger_.Debug(ctx_, "timer context done");
        break;
      }
      if (w->changes != w->seen) {
        w->seen = w->changes;
        changed = true;
      } else {
        // Arrivals start at 1, so 0 differs from any first entry and the next pass arms again,
        // even for the same entry when the clock was set back.
        w->expired = false;
        shotArrival = 0;  // spent
      }
    }
    if (changed) {
      logger_.Debug(ctx_, "timer queue changed");
      std::unique_lock lock(w->mu);
      w->settling = true;
      w->cv.wait_for(lock, kSettle, [&] { return w->ended; });
      w->settling = false;
      continue;
    }

    base::Time now = environment::Now(ctx_);
    logger_.Debug(ctx_, "timer due", "due", shotTime, "relative", shotTime.Sub(now), "role", shotRole);
    std::optional<pending> due;
    {
      std::unique_lock lock(m_);
      auto it = pending_.begin();
      // Tested again, as the first entry may have been removed or the clock set back since the
      // expiry.
      if (it != pending_.end() && dueAt(it->second.tm, environment::Now(ctx_))) {
        auto [from, to] = byRole_.equal_range(it->second.role);
        for (auto r = from; r != to; ++r) {
          if (r->second == it) {
            byRole_.erase(r);
            break;
          }
        }
        due.emplace(std::move(it->second));
        pending_.erase(it);
      }
    }
    if (!due) continue;
    logger_.Debug(ctx_, "calling due", "role", due->role);
    // Waits until the loop takes it; gives up when the timer's context ends
    // (a stopped loop takes nothing any more).
    // Runs only while no removal has recalled it since it was scheduled.
    TimerFunc checked = [tokens = tokens_, role = due->role, t = due->t, f = std::move(due->f)]() mutable {
      {
        std::lock_guard lock(tokens->mu);
        if (t.epoch != tokens->epoch || t.generation != tokens->roles[role]) return;
      }
      // Called with the mutex released, because f may schedule or remove entries on this timer,
      // which locks the same mutex.
      f();
    };
    // One entry goes per pass, with no lock held, so other threads can schedule while Send waits.
    // A second entry due at the same time is first in the next pass and is armed with a wait of
    // zero or less.
    if (base::Error err = rl_.Send(ctx_, std::move(checked))) {
      logger_.Debug(ctx_, "hand-over abandoned", "role", due->role, "error", err);
    } else {
      // Counted before the worker rests again, so that WaitIdle's caller
      // sees every function handed over until then.
      handedOver_++;
    }
  }
  shot.Stop();
  stopWatch();
  {
    std::lock_guard lock(w->mu);
    w->ended = true;
  }
  w->cv.notify_all();
}

}  // namespace timer
