#include "triggers/usersessiontime/usersessiontime.h"

#include <optional>
#include <utility>

#include "base/without_cancel.h"
#include "environment/environment.h"
#include "internal/copies/copies.h"
#include "specification/inmemory/records.h"
#include "triggers/triggers.h"

namespace triggers::usersessiontime {

namespace {

class userMonitor final : public Monitor {
 public:
  explicit userMonitor(const usermonitor::Monitor& m) : m_(m) {}
  base::Result<std::vector<usermonitor::Session>> Sessions() const override { return m_.Sessions(); }
  broadcast::Broadcaster Broadcaster() const override { return &m_; }

 private:
  const usermonitor::Monitor& m_;
};

const std::vector<std::string> kSessionNames = {std::string(usermonitor::kSessionDidBegin),
                                                std::string(usermonitor::kSessionDidEnd)};

}  // namespace

std::unique_ptr<Monitor> FromUserMonitor(const usermonitor::Monitor& monitor) {
  return std::make_unique<userMonitor>(monitor);
}

Trigger::Trigger(broadcast::BroadcastController& broadcast, const Monitor* monitor, timer::Timer& timer,
                 base::Logger logger)
    : trigger::Base(broadcast, std::move(logger)), ScopedObserver(broadcast), monitor_(monitor), timer_(timer) {
  DidCreate = [this](const base::Context&) -> base::Error {
    if (monitor_ != nullptr) Broadcast.AddObserver(this, monitor_->Broadcaster(), kSessionNames);
    return {};
  };
  DidRelease = [this](const base::Context&) -> base::Error {
    if (monitor_ != nullptr) Broadcast.RemoveObserver(this, monitor_->Broadcaster(), kSessionNames);
    return {};
  };
  DidAdd = [this](const base::Context& ctx, const specification::UniqueID& id, const trigger::TriggerPtr&) {
    if (base::Error err = updatePending(ctx)) return err;
    return NotifyAs(ctx, trigger::Identity(*this), trigger::kAdded, id);
  };
  DidRemove = [this](const base::Context& ctx, const specification::UniqueID& id) {
    if (base::Error err = updatePending(ctx)) return err;
    cancelledTriggerIDs_.erase(id.value);
    return NotifyAs(ctx, trigger::Identity(*this), trigger::kRemoved, id);
  };
  CreateQueued = [this](const base::Context&, const specification::UniqueID& id, const trigger::TriggerPtr& t) {
    return queuedForm(id, t);
  };
}

Trigger::~Trigger() { timer_.RemoveScheduledWithRole(kTimerRole); }

std::unique_ptr<Trigger> New(broadcast::BroadcastController& broadcast, const Monitor* monitor, timer::Timer& timer,
                             base::Logger logger) {
  return std::make_unique<Trigger>(broadcast, monitor, timer, std::move(logger));
}

base::Result<std::optional<base::Time>> Trigger::createDate(const base::Context& ctx,
                                                            const trigger::TriggerPtr& trigger,
                                                            const std::optional<base::Time>& cancelled) {
  auto view = QK_TRY(trigger::KindView<specification::TriggerUserSessionTime>(trigger));
  QK_GET(age, view->SessionAge());
  if (age.value_or(0) == 0) return std::optional<base::Time>();
  QK_GET(type, view->SessionType());
  specification::UserSessionType sessionType = type.value_or(specification::UserSessionType::kGraphical);
  std::vector<usermonitor::Session> sessions;
  if (monitor_ != nullptr) sessions = QK_TRY(monitor_->Sessions());

  base::Duration ageDuration = *age * base::Second;
  base::Time now = environment::Now(ctx);
  std::optional<base::Time> earliest;
  for (const usermonitor::Session& s : sessions) {
    bool matches;
    if (sessionType == specification::UserSessionType::kGraphical) {
      matches = s.IsConsole();
    } else if (sessionType == specification::UserSessionType::kTerminal) {
      matches = s.IsTerminal();
    } else if (sessionType == specification::UserSessionType::kAll) {
      matches = true;
    } else {
      return std::unexpected(base::Errorf("unknown session type: %d", sessionType.code));
    }
    if (!matches) continue;
    if (now.Sub(s.Time) >= ageDuration) continue;
    base::Time candidate = s.Time.Add(ageDuration);
    if (cancelled && !candidate.After(*cancelled)) {
      Logger.Info(ctx, "ignoring cancelled session trigger", "time", *cancelled);
      continue;
    }
    if (!earliest || candidate.Before(*earliest)) earliest = candidate;
  }
  return earliest;
}

base::Error Trigger::updatePending(const base::Context& ctx) {
  std::vector<base::Error> errs;
  comparison::DatedNames pending;
  base::Error walked = Walk([&](const specification::UniqueID& id, const trigger::TriggerPtr& t) -> base::Error {
    std::optional<base::Time> cancelled;
    if (auto c = cancelledTriggerIDs_.find(id.value); c != cancelledTriggerIDs_.end()) cancelled = c->second;
    auto date = createDate(ctx, t, cancelled);
    if (!date) {
      errs.push_back(base::Errorf("%s: %w", id.value, date.error()));
    } else if (*date) {
      pending[id.value] = **date;
    }
    return {};
  });
  if (walked) errs.push_back(walked);
  Logger.Debug(ctx, "user session trigger times", "pending", base::Sprintf("%v", pending));

  comparison::Differences d = comparison::DifferencesBetween(&pendingTriggerIDs_, &pending);
  Logger.Debug(ctx, "derive user session time trigger changes", "added", static_cast<int64_t>(d.added.size()),
               "removed", static_cast<int64_t>(d.removed.size()), "changed", static_cast<int64_t>(d.changed.size()));
  pendingTriggerIDs_ = std::move(pending);

  if (!d.added.empty() || !d.removed.empty() || !d.changed.empty()) {
    timer_.RemoveScheduledWithRole(kTimerRole);
    base::Time now = environment::Now(ctx);
    for (const auto& [id, date] : pendingTriggerIDs_) {
      Logger.Debug(ctx, "scheduling user session trigger", "time", date, "relative", date.Sub(now));
      timer_.ScheduleWithTime(date, std::string(kTimerRole), [this, ctx = base::WithoutCancel(ctx)] {
        triggerPending(ctx);
        if (base::Error err = updatePending(ctx)) Logger.Error(ctx, "update pending", "error", err);
      });
    }
  }
  auto post = [&](std::string_view name, const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
      if (base::Error err = NotifyAs(ctx, trigger::Identity(*this), name, id)) errs.push_back(err);
    }
  };
  post(trigger::kRemoved, d.removed);
  post(trigger::kAdded, d.added);
  post(trigger::kChanged, d.changed);
  return base::Join(errs);
}

void Trigger::triggerPending(const base::Context& ctx) {
  base::Time now = environment::Now(ctx);
  bool anyDue = false;
  for (const auto& entry : pendingTriggerIDs_) anyDue = anyDue || !entry.second.After(now);
  if (!anyDue) return;

  std::vector<base::Error> errs;
  std::vector<specification::UniqueID> firing;
  (void)Walk([&](const specification::UniqueID& id, const trigger::TriggerPtr& t) -> base::Error {
    auto pending = pendingTriggerIDs_.find(id.value);
    if (pending == pendingTriggerIDs_.end() || pending->second.After(now)) return {};
    DriftSetting drift = TriggerDrift(t);
    if (drift.err || !drift.present) {
      errs.push_back(trigger::ErrUnexpectedTriggerType);
      return {};
    }
    // A date missed by more than the drift (the machine slept) is dropped
    // by the next recompute, silently.
    if (now.After(pending->second.Add(drift.seconds * base::Second))) return {};
    firing.push_back(id);
    return {};
  });
  if (!errs.empty()) Logger.Error(ctx, "trigger errors", "error", base::Join(errs));
  for (const specification::UniqueID& id : firing) {
    if (base::Error err = NotifyAs(ctx, trigger::Identity(*this), trigger::kTriggered, id)) {
      Logger.Error(ctx, "notify error", "error", err);
    }
  }
}

base::Result<trigger::TriggerPtr> Trigger::queuedForm(const specification::UniqueID& id,
                                                      const trigger::TriggerPtr& trigger) {
  auto pending = pendingTriggerIDs_.find(id.value);
  if (pending == pendingTriggerIDs_.end()) return trigger::TriggerPtr();
  auto copy = QK_TRY(internal::CopyTrigger(trigger));
  copy->PrivateType = specification::TriggerType::kOnce;
  copy->PrivateDate = pending->second;
  auto view = std::dynamic_pointer_cast<specification::TriggerUserSessionTime>(trigger->Type_());
  if (view == nullptr) {
    Logger.Warn("expect user session time parameters", "trigger id", id);
    return trigger::TriggerPtr(copy);
  }
  QK_GET(wake, view->WakeUp());
  if (wake.value_or(false)) copy->PrivateAvailability = specification::Power::kWakeUp;
  return trigger::TriggerPtr(copy);
}

base::Result<bool> Trigger::Cancel(const base::Context& ctx, const specification::UniqueID& id) {
  auto pending = pendingTriggerIDs_.find(id.value);
  if (pending == pendingTriggerIDs_.end()) {
    Logger.Warn(ctx, "unable to cancel non-pending trigger", "trigger id", id);
    return false;
  }
  base::Time until = pending->second;
  cancelledTriggerIDs_[id.value] = until;
  Logger.Debug(ctx, "cancelling trigger", "trigger id", id, "until", until);
  if (base::Error err = updatePending(ctx)) return std::unexpected(err);
  return true;
}

base::Result<bool> Trigger::Reset(const base::Context& ctx, const specification::UniqueID& id) {
  auto cancelled = cancelledTriggerIDs_.find(id.value);
  if (cancelled == cancelledTriggerIDs_.end()) {
    Logger.Warn(ctx, "unable to reset non-cancelled trigger", "trigger id", id);
    return false;
  }
  base::Time until = cancelled->second;
  cancelledTriggerIDs_.erase(cancelled);
  Logger.Debug(ctx, "reset previously cancelled trigger", "trigger id", id, "until", until);
  return true;
}

base::Error Trigger::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                          broadcast::Broadcaster, std::string_view name, const broadcast::Info&) {
  if (name != usermonitor::kSessionDidBegin && name != usermonitor::kSessionDidEnd) {
    return broadcast::ErrUnexpectedNotification;
  }
  return updatePending(ctx);
}

}  // namespace triggers::usersessiontime
