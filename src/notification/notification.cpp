/*
 * Turns the controllers' trigger broadcasts into notes and moves each note from pending to
 * notifying once its moment has passed. Broadcasts enter through BroadcasterDidNotify, which adds
 * or drops a note; a harvest then marks what is due and arms a single timer entry for the earliest
 * note left. The list of notifying triggers is not stored but built on request by walking the
 * controllers and keeping those whose note is notifying. The note map and the pending set must
 * change together, because the set is keyed by a note's moment and points at the map's keys.
 * Postpone and Cancel leave both alone and only call the scheduler.
 */
#include "notification/notification.h"

#include <concepts>

#include "environment/environment.h"
#include "eventscheduler/scheduler.h"
#include "internal/copies/copies.h"
#include "internal/propertylist.h"
#include "notification/periods_internal.h"
#include "specification/inmemory/records.h"
#include "triggers/triggers.h"

namespace notification {

QK_DEFINE_RECORD(notificationPropertyList)

namespace {

namespace trigger = triggers::trigger;

// BroadcasterDidNotify has a branch for each of these names and answers others with an error, so a
// name added here needs a branch there.
const std::vector<std::string> kObserved = {std::string(trigger::kAdded), std::string(trigger::kRemoved),
                                            std::string(trigger::kChanged)};

class schedulerTriggers final : public TriggerScheduler {
 public:
  explicit schedulerTriggers(eventscheduler::Scheduler& s) : s_(s) {}
  base::Error TriggerAdjust(const base::Context& ctx, const specification::UniqueID& triggerID,
                            const base::Time& date) override {
    return s_.TriggerAdjust(ctx, triggerID, date);
  }
  base::Result<bool> TriggerCancel(const base::Context& ctx, const specification::UniqueID& triggerID,
                                   const std::optional<base::Time>& until) override {
    eventscheduler::CancelResult r = s_.TriggerCancel(ctx, triggerID, until);
    // The error is looked at before the flag: a result that carries both is reported as a failure.
    if (r.err) return std::unexpected(r.err);
    return r.cancelled;
  }

 private:
  eventscheduler::Scheduler& s_;
};

// Given both when the tracker has no notifying note for the ID and when the scheduler turns out
// not to know the trigger.
base::Error unknownNotifying(const specification::UniqueID& triggerID) {
  return base::New("unknown notifying trigger id: " + triggerID.value);
}

// What tracking reads of a trigger, through one kind view: whether it is
// quiet (no trigger, a kind without the setting and an unset one are not)
// and, for a kind with a date, its date. A failing read is returned.
struct schedule {
  bool quiet = false;
  // Empty means that the kind has no date or that the trigger is quiet; a dated kind whose date is
  // unset holds a default Time instead.
  std::optional<base::Time> date;
};
// A null trigger or one without a kind view gives the defaults, not quiet and without a date,
// which addTrigger answers with a warning.
base::Result<schedule> readSchedule(const trigger::TriggerPtr& t) {
  schedule out;
  auto view = t ? t->Type_() : nullptr;
  if (view == nullptr) return out;
  // The visitor returns nothing, so a failed read is carried out through this variable and checked
  // after the visit.
  base::Error err;
  specification::VisitTriggerKind(*view, [&](const auto& kind) {
    // Decided at compile time for each kind: one without Quiet() skips the block and stays not
    // quiet.
    if constexpr (requires { kind.Quiet(); }) {
      auto got = kind.Quiet();
      if (got.err) {
        err = got.err;
        return;
      }
      out.quiet = got.value && got.value->value;
    }
    // The return type must match exactly, so a kind whose Date() yields something else is treated
    // as having no date.
    if constexpr (requires {
                    { kind.Date() } -> std::same_as<specification::Got<base::Time>>;
                  }) {
      // The date of a quiet trigger is not read, so a failure there cannot turn a trigger that
      // would be skipped into an error.
      if (out.quiet) return;
      auto got = kind.Date();
      if (got.err) {
        err = got.err;
        return;
      }
      out.date = got.value.value_or(base::Time());
    }
  });
  if (err) return std::unexpected(err);
  return out;
}

}  // namespace

std::unique_ptr<TriggerScheduler> FromScheduler(eventscheduler::Scheduler& scheduler) {
  return std::make_unique<schedulerTriggers>(scheduler);
}

// Only stores its arguments: observing starts with AddTrigger, and the timer is first used when a
// note is pending.
Notification::Notification(broadcast::BroadcastController& broadcast, base::Logger logger, int64_t notifyPeriod,
                           int64_t postponePeriod, timer::Timer& timer, triggers::QueuedTriggerAssistant& assistant,
                           TriggerScheduler& scheduler)
    : broadcast_(broadcast),
      log_(std::move(logger)),
      notifyPeriod_(notifyPeriod),
      postponePeriod_(postponePeriod),
      timer_(timer),
      assistant_(assistant),
      scheduler_(scheduler) {}

Notification::~Notification() {
  // The broadcast controller was given this object's address as an observer and must not call it
  // once it is gone.
  broadcast_.RemoveObservationsBy(this);
  // The entry's function uses this tracker.
  timer_.RemoveScheduledWithRole(kHarvestTimerRole);
}

base::Error Notification::AddTrigger(std::shared_ptr<trigger::Controller> controller) {
  if (controller == nullptr) return base::New("nil controller");
  // Taken before the pointer is moved into the list, since AddObserver still needs it afterwards.
  // Identity belongs to the controller, so a second shared_ptr to the same one is found as a
  // duplicate.
  broadcast::Broadcaster id = trigger::Identity(*controller);
  for (const auto& c : triggers_) {
    if (trigger::Identity(*c) == id) return base::New("duplicate controller");
  }
  triggers_.push_back(std::move(controller));
  broadcast_.AddObserver(this, id, kObserved);
  return {};
}

void Notification::post(const base::Context& ctx, std::string_view name) {
  broadcast_.Post(ctx, Identity(), name);
}

bool Notification::isNotifying(const specification::UniqueID& triggerID) const {
  auto found = notifying_.find(triggerID.value);
  return found != notifying_.end() && found->second.isNotifying;
}

// The first controller that holds the trigger unquieted decides. Controllers that do not know it,
// or hold it as quiet, are passed over, and when none is left the call succeeds without making a
// note.
base::Error Notification::addTrigger(const base::Context& ctx, const specification::UniqueID& triggerID) {
  for (const auto& controller : triggers_) {
    // The queued form: the one with a date for kinds that compute theirs.
    auto held = controller->QueuedWithTriggerID(ctx, triggerID);
    // Not knowing the ID is the one lookup failure that lets the search go on; others end it and
    // reach the caller.
    if (!held && base::As<trigger::unknownIdentifierError>(held.error()) == nullptr) return held.error();
    if (!held || *held == nullptr) {
      log_.Debug(ctx, "unknown trigger", "trigger id", triggerID);
      continue;
    }
    schedule read = QK_TRY(readSchedule(*held));
    if (read.quiet) {
      log_.Debug(ctx, "quiet trigger", "trigger id", triggerID);
      continue;
    }
    if (!read.date) {
      log_.Warn(ctx, "missing trigger date", "trigger id", triggerID);
      return {};
    }

    // With a date of 12:00:00 and a period of 900 the moment is 11:45:00; with a period of 0 it is
    // the date itself.
    base::Time from = read.date->Add(-notifyPeriod_ * base::Second);
    log_.Log(ctx, base::ItemLevel(ctx), "enqueuing trigger notification", "trigger id", triggerID, "from", from);
    // An ID announced twice keeps its map entry. A note still pending must leave the set under its
    // old moment before the note is overwritten, or the set would keep an entry that no note
    // matches. A notifying note has no entry there.
    auto [at, added] = notifying_.try_emplace(triggerID.value);
    if (!added && !at->second.isNotifying) pending_.erase({at->second.from, &at->first});
    at->second = note{false, from};
    pending_.insert({from, &at->first});
    // Run at once, so a trigger whose moment has already passed is notifying before this returns,
    // and a new earliest moment reaches the timer.
    harvestNotifying(ctx);
    return {};
  }
  return {};
}

// Unknown IDs are ignored. The timer entry is left as it is: if it was set for this note, its
// harvest finds nothing due and arms for the next one.
void Notification::removeTrigger(const base::Context& ctx, const specification::UniqueID& triggerID) {
  auto found = notifying_.find(triggerID.value);
  if (found == notifying_.end()) return;
  bool wasNotifying = found->second.isNotifying;
  // Must come before the erase from the map, which destroys the key that the pending entry points
  // at.
  if (!wasNotifying) pending_.erase({found->second.from, &found->first});
  notifying_.erase(found);
  log_.Info(ctx, "dequeuing trigger notification", "trigger id", triggerID, "current", wasNotifying);
  // Dropping a pending note does not alter the notifying set, so it is not announced.
  if (wasNotifying) post(ctx, kNotificationCurrent);
}

void Notification::harvestNotifying(const base::Context& ctx) {
  base::Time now = environment::Now(ctx);
  bool changed = false;
  // The set is ordered by moment, so the loop stops at the first note not yet due. With notes at
  // 11:45, 11:50 and 12:00 and a clock of exactly 11:50, only the first is taken, and the timer is
  // armed one nanosecond after 11:50.
  while (!pending_.empty() && pending_.begin()->first.Before(now)) {
    // Refers to the map's key, not to the set's element, so it stays valid after the erase on the
    // next line.
    const std::string& id = *pending_.begin()->second;
    pending_.erase(pending_.begin());
    notifying_.find(id)->second.isNotifying = true;
    log_.Info(ctx, "trigger notifying", "trigger id", id);
    changed = true;
  }
  // Announced once per harvest, however many notes came due.
  if (changed) post(ctx, kNotificationCurrent);
  // A note is due only once its moment lies strictly in the past: the first
  // such instant is a nanosecond later. Arming at the moment itself would
  // find nothing due and arm again at once, until the clock moved.
  if (!pending_.empty()) armHarvest(ctx, pending_.begin()->first.Add(base::Nanosecond));
}

void Notification::armHarvest(const base::Context& ctx, const base::Time& at) {
  // The entry that waits is the one this harvest would make.
  if (harvestAt_ && harvestAt_->Equal(at)) return;
  // Replaces the waiting entry, so at most one harvest is scheduled at a time.
  timer_.RemoveScheduledWithRole(kHarvestTimerRole);
  harvestAt_ = at;
  // The harvest runs for no request: no time of one travels with it, only
  // the engine's clock.
  base::Context later = base::WithClock(base::Background(), ctx.ClockPtr());
  timer_.ScheduleWithTime(at, std::string(kHarvestTimerRole), [this, later] {
    // Cleared before the harvest, because this entry has fired. Otherwise a harvest that needs the
    // same moment again would take it for still waiting, and armHarvest would schedule nothing.
    harvestAt_.reset();
    harvestNotifying(later);
  });
}

base::Error Notification::refreshNotifying(const base::Context& ctx) {
  // The IDs are copied first: the loop below erases and inserts pending entries and destroys the
  // keys they point at. A harvest inside addTrigger can turn a later ID notifying before its turn;
  // it is still re-evaluated.
  std::vector<specification::UniqueID> ids;
  ids.reserve(pending_.size());
  for (const auto& [from, id] : pending_) ids.emplace_back(*id);
  for (const specification::UniqueID& id : ids) {
    removeTrigger(ctx, id);
    QK_RETURN_IF_ERROR(addTrigger(ctx, id));
  }
  return {};
}

// Here period refers to one of the two members. It is assigned before the refresh because
// addTrigger computes moments from the member. Setting the value already held neither refreshes
// nor posts.
base::Error Notification::setPeriod(const base::Context& ctx, int64_t& period, int64_t seconds,
                                    std::string_view didChange) {
  if (seconds == period) return {};
  period = seconds;
  QK_RETURN_IF_ERROR(refreshNotifying(ctx));
  post(ctx, didChange);
  return {};
}

base::Error Notification::SetNotifyPeriod(const base::Context& ctx, int64_t seconds) {
  return setPeriod(ctx, notifyPeriod_, seconds, kNotificationNotifyPeriod);
}

// The postpone period moves no moment. It is read when the list is built, so triggers that are
// already notifying show the new window at the next request.
base::Error Notification::SetPostponePeriod(const base::Context& ctx, int64_t seconds) {
  return setPeriod(ctx, postponePeriod_, seconds, kNotificationPostponePeriod);
}

base::Result<std::vector<std::shared_ptr<specification::QueuedTrigger>>> Notification::NotifyingQueueTriggers(
    const base::Context& ctx) {
  std::vector<std::shared_ptr<specification::QueuedTrigger>> list;
  for (const auto& controller : triggers_) {
    base::Error err =
        controller->WalkQueued(ctx, [&](const specification::UniqueID& id, const trigger::TriggerPtr& t) -> base::Error {
          if (!isNotifying(id)) return {};
          // QK_TRY returns from this callback, not from the method, so a failure goes to
          // WalkQueued first.
          std::shared_ptr<specification::QueuedTrigger> described = QK_TRY(assistant_.CreateQueuedTrigger(ctx, id, t));
          // A trigger without a description is logged and left out, so the list can be shorter
          // than the set of notifying notes.
          if (described == nullptr) {
            log_.Error(ctx, "nil queued trigger", "triggerid", id);
            return {};
          }
          list.push_back(QK_TRY(appendAvailableAdjustments(ctx, described)));
          return {};
        });
    if (err) return std::unexpected(err);
  }
  return list;
}

base::Result<std::shared_ptr<specification::QueuedTrigger>> Notification::appendAvailableAdjustments(
    const base::Context& ctx, const std::shared_ptr<specification::QueuedTrigger>& queued) const {
  // Works on a copy, so the description that the assistant returned keeps its own values.
  std::shared_ptr<specification::inmemory::QueuedTrigger> adjusted = QK_TRY(internal::CopyQueuedTrigger(queued));
  if (QK_TRY(internal::QueuedTriggerNotifyPostpone(ctx, *adjusted))) {
    // The first due date: a postponed trigger keeps the window it had.
    base::Time notBefore = QK_TRY(internal::QueuedTriggerOriginalDate(ctx, *adjusted));
    if (notBefore.IsZero()) notBefore = QK_TRY(internal::QueuedTriggerDate(ctx, *adjusted));
    // With neither date known, no window is set here, and Postpone refuses a trigger that has no
    // lower limit.
    if (notBefore.IsZero()) {
      log_.Warn(ctx, "non-date queued trigger", "triggerid", adjusted->PrivateTriggerID.value_or(specification::UniqueID()));
    } else {
      // Take a first due date of 12:00, a postpone period of 3600 and a trigger already moved to
      // 12:30: the window is still 12:00 to 13:00, so repeated postponing cannot push it further.
      adjusted->PrivatePostponeNotBefore = notBefore;
      // With no notify period there is no upper limit.
      if (notifyPeriod_ != 0) adjusted->PrivatePostponeNotAfter = notBefore.Add(postponePeriod_ * base::Second);
    }
  }
  if (QK_TRY(internal::QueuedTriggerNotifyCancel(ctx, *adjusted))) adjusted->PrivateCanCancel = true;
  return std::shared_ptr<specification::QueuedTrigger>(std::move(adjusted));
}

// Builds the whole list to find one entry, so a failure in describing another notifying trigger
// fails this lookup too. No match gives a null pointer, not an error; changeable turns that into
// one.
base::Result<std::shared_ptr<specification::QueuedTrigger>> Notification::queuedTriggerWithTriggerID(
    const base::Context& ctx, const specification::UniqueID& triggerID) {
  for (const auto& queued : QK_TRY(NotifyingQueueTriggers(ctx))) {
    auto id = queued->TriggerID();
    if (id.err) return std::unexpected(id.err);
    if (id.value && id.value->value == triggerID.value) return queued;
  }
  return std::shared_ptr<specification::QueuedTrigger>();
}

base::Result<std::shared_ptr<specification::QueuedTrigger>> Notification::changeable(
    const base::Context& ctx, const specification::UniqueID& triggerID, const base::Logger& log,
    std::string_view refusal) {
  // The note is checked first, which spares the walk over the controllers for an ID that is not
  // notifying.
  if (!isNotifying(triggerID)) {
    log.Info(ctx, refusal);
    return std::unexpected(unknownNotifying(triggerID));
  }
  std::shared_ptr<specification::QueuedTrigger> queued = QK_TRY(queuedTriggerWithTriggerID(ctx, triggerID));
  // A note can be notifying while the list lacks its trigger, for instance when the assistant gave
  // no description.
  if (queued == nullptr || queued->IsNil_()) return std::unexpected(base::New("unknown queued trigger"));
  return queued;
}

base::Error Notification::Postpone(const base::Context& ctx, const specification::UniqueID& triggerID,
                                   const base::Time& date) {
  base::Logger log = log_.With("triggerid", triggerID, "postpone", date);
  std::shared_ptr<specification::QueuedTrigger> queued =
      QK_TRY(changeable(ctx, triggerID, log, "unknown or quiet trigger can not be postponed"));
  auto notBefore = queued->PostponeNotBefore();
  if (notBefore.err) return notBefore.err;
  if (!notBefore.value) {
    log.Info(ctx, "can not postpone trigger");
    return base::New("postpone unavailable");
  }
  if (date.Before(*notBefore.value)) {
    log.Info(ctx, "can not postpone trigger before limit", "notbefore", *notBefore.value);
    return base::New("postpone before limit");
  }
  auto notAfter = queued->PostponeNotAfter();
  if (notAfter.err) return notAfter.err;
  // The upper limit is absent when the notify period is 0; dates from the lower limit on then
  // pass.
  if (notAfter.value && date.After(*notAfter.value)) {
    log.Info(ctx, "can not postpone trigger after limit", "notafter", *notAfter.value);
    return base::New("postpone after limit");
  }
  return scheduler_.TriggerAdjust(ctx, triggerID, date);
}

base::Error Notification::Cancel(const base::Context& ctx, const specification::UniqueID& triggerID) {
  base::Logger log = log_.With("triggerid", triggerID);
  std::shared_ptr<specification::QueuedTrigger> queued =
      QK_TRY(changeable(ctx, triggerID, log, "unknown or quiet trigger can not be cancelled"));
  auto canCancel = queued->CanCancel();
  if (canCancel.err) return canCancel.err;
  // An unset flag counts as not cancellable.
  if (!canCancel.value.value_or(false)) {
    log.Info(ctx, "can not cancel trigger");
    return base::New("cancel unavailable");
  }
  // Passing no end date skips only the current occurrence. A scheduler error returns from here,
  // while a plain false falls through to the unknown-trigger error below.
  if (QK_TRY(scheduler_.TriggerCancel(ctx, triggerID, std::nullopt))) return {};
  log.Info(ctx, "unknown trigger can not be cancelled");
  return unknownNotifying(triggerID);
}

base::Error Notification::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                               broadcast::Broadcaster, std::string_view name,
                                               const broadcast::Info& info) {
  // The ID is read before the name is looked at, so a broadcast without a readable ID fails
  // whatever its name.
  specification::UniqueID id = QK_TRY(triggers::TriggerID(info));
  if (name == trigger::kAdded) return addTrigger(ctx, id);
  // Removing first also covers a trigger that has become quiet or lost its date, for which
  // addTrigger makes no note. With a period of 900, a trigger due at 12:00 and notifying at 11:50
  // that moves to 12:30 is dropped, which is announced, and waits again until 12:15.
  if (name == trigger::kChanged) {
    removeTrigger(ctx, id);
    return addTrigger(ctx, id);
  }
  if (name == trigger::kRemoved) {
    removeTrigger(ctx, id);
    return {};
  }
  return broadcast::ErrUnexpectedNotification;
}

base::Result<base::reflect::Any> Notification::CreatePropertyList(const base::Context&) {
  return base::reflect::Any(
      notificationPropertyList{static_cast<double>(notifyPeriod_), static_cast<double>(postponePeriod_)});
}

base::Error Notification::RestoreFromPropertyList(const base::Context& ctx, const base::reflect::Any& value) {
  notificationPropertyList stored;
  QK_RETURN_IF_ERROR(internal::UnmarshalPropertyList(value, stored));
  // Both are checked before either applies: a bad file changes nothing.
  int64_t notify = QK_TRY(detail::WholeSeconds(stored.NotifyPeriod, "notify period"));
  int64_t postpone = QK_TRY(detail::WholeSeconds(stored.PostponePeriod, "postpone period"));
  // Applied one after the other, each with its own refresh and post, and a value equal to the
  // current one does neither. If this one fails, the postpone period is not applied.
  QK_RETURN_IF_ERROR(SetNotifyPeriod(ctx, notify));
  return SetPostponePeriod(ctx, postpone);
}

}  // namespace notification
