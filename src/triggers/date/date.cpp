#include "triggers/date/date.h"

#include <utility>
#include <vector>

#include "base/without_cancel.h"
#include "environment/environment.h"
#include "triggers/triggers.h"

namespace triggers::date {

Trigger::Trigger(broadcast::BroadcastController& broadcast, timer::Timer& timer, base::Logger logger)
    : trigger::Base(broadcast, std::move(logger)), ScopedObserver(broadcast), timer_(timer) {
  Key = [](const trigger::TriggerPtr& t) -> OrderKey {
    DateSetting date = TriggerDate(t);
    if (date.err) return {{}, date.err};
    if (!date.present) return {{}, trigger::ErrUnexpectedTriggerType};
    return {{date.date.Unix(), date.date.Nanosecond()}, {}};
  };
  DidAdd = [this](const base::Context& ctx, const specification::UniqueID& id, const trigger::TriggerPtr&) {
    if (base::Error err = adjustTimer(ctx)) return err;
    return NotifyAs(ctx, trigger::Identity(*this), trigger::kAdded, id);
  };
  DidRemove = [this](const base::Context& ctx, const specification::UniqueID& id) {
    if (base::Error err = adjustTimer(ctx)) return err;
    return NotifyAs(ctx, trigger::Identity(*this), trigger::kRemoved, id);
  };
}

Trigger::~Trigger() { timer_.RemoveScheduledWithRole(kTimerRole); }

std::unique_ptr<Trigger> New(broadcast::BroadcastController& broadcast, timer::Timer& timer, base::Logger logger) {
  return std::make_unique<Trigger>(broadcast, timer, std::move(logger));
}

base::Error Trigger::adjustTimer(const base::Context& ctx) {
  // The kind keeps its triggers by date: the first is the earliest, found
  // without copying the list at every addition. Only a trigger without a
  // date in front needs the walk.
  std::optional<base::Time> earliest;
  std::optional<trigger::Identified> first = First();
  DateSetting front = first ? TriggerDate(first->T) : DateSetting{};
  if (front.err) return front.err;
  if (front.present) {
    earliest = front.date;
  } else if (first) {
    base::Error err = Walk([&](const specification::UniqueID&, const trigger::TriggerPtr& t) -> base::Error {
      DateSetting date = TriggerDate(t);
      if (date.err) return date.err;
      if (!date.present) return {};
      earliest = date.date;
      return trigger::ErrEndWalk;
    });
    if (err) return err;
  }
  if (!earliest || earliest->IsZero()) earliest.reset();
  // The entry armed already is kept while the earliest date stays: queueing
  // many triggers (a restore) would otherwise wake the timer's worker twice
  // for each.
  if (armed_ && earliest && armed_->Equal(*earliest)) return {};
  // One entry for the role: every add would otherwise leave one more entry
  // behind, each evaluating every queued trigger when it comes due. It is
  // moved with one wake-up of the timer's worker (queueing triggers at
  // falling dates, a restore, moves it at every one).
  armed_ = earliest;
  if (!earliest) {
    timer_.RemoveScheduledWithRole(kTimerRole);
    return {};
  }
  timer_.RescheduleWithRole(*earliest, std::string(kTimerRole), [this, ctx = base::WithoutCancel(ctx)] {
    armed_.reset();  // spent
    if (base::Error err = apply(ctx)) Logger.Error(ctx, "apply", "error", err);
  });
  return {};
}

base::Error Trigger::apply(const base::Context& ctx) {
  base::Time now = environment::Now(ctx);
  std::vector<base::Error> errs;
  std::vector<specification::UniqueID> due, missed;
  (void)Walk([&](const specification::UniqueID& id, const trigger::TriggerPtr& t) -> base::Error {
    DateSetting date = TriggerDate(t);
    if (date.err) {
      errs.push_back(date.err);
      return {};
    }
    if (!date.present) return {};
    DriftSetting drift = TriggerDrift(t);
    int64_t seconds = drift.seconds;
    if (drift.err) {
      errs.push_back(drift.err);
      seconds = 0;
    }
    base::Time end = date.date.Add(seconds * base::Second);
    if (!date.date.After(now) && !now.After(end)) {
      due.push_back(id);
    } else if (now.After(end)) {
      missed.push_back(id);
    }
    return {};
  });
  auto post = [&](std::string_view name, const std::vector<specification::UniqueID>& ids) {
    for (const auto& id : ids) {
      if (base::Error err = NotifyAs(ctx, trigger::Identity(*this), name, id)) errs.push_back(err);
    }
  };
  post(trigger::kTriggered, due);
  post(trigger::kInvalid, due);
  post(trigger::kInvalid, missed);
  return base::Join(errs);
}

base::Error Trigger::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                          broadcast::Broadcaster, std::string_view name, const broadcast::Info&) {
  if (name != "externalnotifications.timezonedidchange") return broadcast::ErrUnexpectedNotification;
  return NotifyAllAs(ctx, trigger::Identity(*this), trigger::kInvalid);
}

base::Result<bool> Trigger::IsValid(const base::Context& ctx, const trigger::TriggerPtr& trigger) const {
  DateSetting date = TriggerDate(trigger);
  if (date.err) return std::unexpected(date.err);
  if (!date.present) return false;
  return date.date.After(environment::Now(ctx));
}

}  // namespace triggers::date
