/*
 * Samples how long the user has been idle and fires each trigger whose required idle time was
 * reached since the sample before. Adding, removing and the timer coming due lead to
 * timerAdjustWithInactivity, which arms one entry for the next look and stores the sample in
 * lastInactivity_. That field is the lower bound of the next firing window and also reveals input:
 * a smaller sample starts a new idle period and clears the stored firings. The required time is
 * computed from those firings, so they are written before the timer is armed again.
 */
#include "triggers/inactivity/inactivity.h"

#include <limits>
#include <utility>
#include <vector>

#include "base/without_cancel.h"
#include "environment/environment.h"
#include "triggers/triggers.h"

namespace triggers::inactivity {

namespace {

constexpr base::Duration kUnbounded{std::numeric_limits<int64_t>::max()};

// a + b, held at the largest duration instead of wrapping.
base::Duration saturatingAdd(base::Duration a, base::Duration b) {
  int64_t sum;
  // A trigger limit near the maximum would otherwise wrap to a negative requirement; held, it
  // stays far beyond real idle times.
  if (__builtin_add_overflow(a.Nanoseconds(), b.Nanoseconds(), &sum)) return kUnbounded;
  return base::Duration(sum);
}

}  // namespace

Trigger::Trigger(broadcast::BroadcastController& broadcast, timer::Timer& timer,
                 platform::PassedInactivityFunction passed, events::history::History& history, base::Logger logger)
    : trigger::Base(broadcast, std::move(logger)), timer_(timer), passed_(std::move(passed)), history_(history) {
  Key = [](const trigger::TriggerPtr& t) -> OrderKey {
    auto seconds = TriggerSecondsOfInactivity(t);
    if (!seconds) return {{}, seconds.error()};
    return {{seconds->Nanoseconds(), 0}, {}};
  };
  // The timer is adjusted first; if that fails, the error is returned and no added notification
  // goes out.
  DidAdd = [this](const base::Context& ctx, const specification::UniqueID& id, const trigger::TriggerPtr&) {
    if (base::Error err = timerAdjust(ctx)) return err;
    return NotifyAs(ctx, trigger::Identity(*this), trigger::kAdded, id);
  };
  DidRemove = [this](const base::Context& ctx, const specification::UniqueID& id) {
    if (base::Error err = timerAdjust(ctx)) return err;
    return NotifyAs(ctx, trigger::Identity(*this), trigger::kRemoved, id);
  };
}

// The pending entry's callback captures this, so it must go before the object does.
Trigger::~Trigger() { timer_.RemoveScheduledWithRole(kTimerRole); }

std::unique_ptr<Trigger> New(broadcast::BroadcastController& broadcast, timer::Timer& timer,
                             platform::PassedInactivityFunction passed, events::history::History& history,
                             base::Logger logger) {
  return std::make_unique<Trigger>(broadcast, timer, std::move(passed), history, std::move(logger));
}

base::Result<base::Duration> Trigger::getNextInactiveDuration(const base::Context& ctx,
                                                              const specification::UniqueID& id,
                                                              const trigger::TriggerPtr& trigger) {
  base::Duration seconds = QK_TRY(TriggerSecondsOfInactivity(trigger));
  auto first = history_.TriggerStoreGet(id.value, std::string(kTriggeredFirst));
  // A failed read counts as never fired, so the plain seconds apply; a failed read of the last
  // firing is returned instead.
  if (!first) {
    Logger.Warn(ctx, "trigger history unavailable", "trigger id", id, "error", first.error());
    first = std::optional<base::Time>();
  }
  base::Duration required = seconds;
  if (first->has_value()) {
    base::Duration limit = QK_TRY(TriggerTriggerLimit(trigger));
    std::optional<base::Time> last = QK_TRY(history_.TriggerStoreGet(id.value, std::string(kTriggeredLast)));
    base::Time since = last.value_or(**first);
    // With 60 s of inactivity and a limit of 300 s, the first firing at 60 leaves last equal to
    // first, so 300 + 0 + 60 = 360 is next. After the firing at 360 the two lie 300 s apart,
    // giving 660.
    required = saturatingAdd(saturatingAdd(limit, since.Sub(**first)), seconds);
  }
  return required.Truncate(base::Second);
}

base::Error Trigger::timerAdjust(const base::Context& ctx) {
  base::Duration idle = QK_TRY(passed_(ctx));
  return timerAdjustWithInactivity(ctx, idle);
}

base::Error Trigger::timerAdjustWithInactivity(const base::Context& ctx, base::Duration idle) {
  // Less idle time than at the last sample means there was input. The reset must come before
  // nearestInterval, which reads the history it clears.
  if (lastInactivity_ > idle) {
    if (base::Error err = resetTriggerLimits(ctx)) return err;
  }
  std::optional<base::Duration> interval = QK_TRY(nearestInterval(ctx, idle));
  timer_.RemoveScheduledWithRole(kTimerRole);
  if (interval) {
    timer_.ScheduleWithRelativeDuration(ctx, *interval, std::string(kTimerRole), [this, ctx = base::WithoutCancel(ctx)] { timerApply(ctx); });
    Logger.Debug(ctx, "nearest inactivity trigger", "seconds", *interval);
  }
  lastInactivity_ = idle;
  return {};
}

base::Result<std::optional<base::Duration>> Trigger::nearestInterval(const base::Context& ctx, base::Duration idle) {
  std::optional<base::Duration> nearest;
  base::Error err = Walk([&](const specification::UniqueID& id, const trigger::TriggerPtr& t) -> base::Error {
    base::Duration seconds = QK_TRY(TriggerSecondsOfInactivity(t));
    base::Duration required = QK_TRY(getNextInactiveDuration(ctx, id, t));
    // The wait is capped at the trigger's own seconds, so that input and a new idle period are
    // noticed early: fired at 60 with 360 required, it looks again in 60 s, not 300.
    base::Duration candidate = std::min(seconds, required - idle);
    // The requirement has already passed: 360 required at 400 idle gives -40, and the wait becomes
    // the full 360.
    if (candidate < base::Duration(0)) candidate = required;
    if (!nearest || candidate < *nearest) nearest = candidate;
    return {};
  });
  if (err) return std::unexpected(err);
  return nearest;
}

base::Error Trigger::resetTriggerLimits(const base::Context& ctx) {
  Logger.Info(ctx, "resetting inactivity trigger history");
  return Walk([&](const specification::UniqueID& id, const trigger::TriggerPtr&) -> base::Error {
    Logger.Info(ctx, "inactivity trigger rate limit reset for trigger", "id", id);
    return history_.TriggerStoreRemove(id.value, {std::string(kTriggeredFirst), std::string(kTriggeredLast)});
  });
}

void Trigger::timerApply(const base::Context& ctx) {
  auto idle = passed_(ctx);
  if (!idle) {
    Logger.Error(ctx, "current inactivity", "error", idle.error());
    return;
  }
  base::Duration previous = lastInactivity_;
  if (*idle < previous) {
    if (base::Error err = resetTriggerLimits(ctx)) {
      Logger.Error(ctx, "reset limits", "error", err);
      return;
    }
    previous = base::Duration(0);
    // The new idle period starts from nothing: without this the re-arm below
    // would see the old sample above the new one and reset again, wiping
    // the firings just recorded (the trigger would then fire again at once).
    lastInactivity_ = base::Duration(0);
  }
  std::vector<base::Error> errs;
  base::Error walked = Walk([&](const specification::UniqueID& id, const trigger::TriggerPtr& t) -> base::Error {
    // Errors are collected so that one failing trigger does not keep the rest from their turn.
    if (base::Error err = timerApplyWithTrigger(ctx, id, t, previous, *idle)) errs.push_back(err);
    return {};
  });
  if (walked) errs.push_back(walked);
  if (!errs.empty()) Logger.Error(ctx, "trigger errors", "error", base::Join(errs));
  // Arming with the same sample makes the next window start where this one ended.
  if (base::Error err = timerAdjustWithInactivity(ctx, *idle)) Logger.Error(ctx, "adjust timer", "error", err);
}

base::Error Trigger::timerApplyWithTrigger(const base::Context& ctx, const specification::UniqueID& id,
                                           const trigger::TriggerPtr& trigger, base::Duration previous,
                                           base::Duration current) {
  base::Duration required = QK_TRY(getNextInactiveDuration(ctx, id, trigger));
  // Both bounds are included. Between samples of 0 and 65 s a requirement of 60 fires; a 60 s
  // trigger added at 400 s idle lies below the previous sample and does not.
  if (required < previous || required > current) return {};
  Logger.Info(ctx, "inactivity trigger firing", "required", required, "current", current);
  base::Time now = environment::Now(ctx);
  if (base::Error err = NotifyAs(ctx, trigger::Identity(*this), trigger::kTriggered, id)) return err;
  // The firing is recorded only once the notification has succeeded. First is set once per idle
  // period, because getNextInactiveDuration measures growth from it, while last moves at each
  // firing.
  std::optional<base::Time> first = QK_TRY(history_.TriggerStoreGet(id.value, std::string(kTriggeredFirst)));
  if (!first) QK_RETURN_IF_ERROR(history_.TriggerStoreSet(id.value, std::string(kTriggeredFirst), now));
  return history_.TriggerStoreSet(id.value, std::string(kTriggeredLast), now);
}

}  // namespace triggers::inactivity
