// The notification tracker: tells users in advance of the dated queued
// triggers about to fire, and lets them postpone or cancel those within the
// limits of each trigger's notify settings.
//
// For every queued trigger with a date that a registered trigger controller
// announces, the tracker keeps a note: the moment from which users are
// notified (the date minus the notify period). A quiet trigger is never
// tracked. Once that moment has passed the trigger is notifying: it is
// listed with the window within which it may be postponed (from its first
// due date, before any adjustment still in force, to that plus the postpone
// period) and whether it may be cancelled. Postpone and Cancel check those
// and hand the change to the scheduler; the controllers' broadcasts that
// follow update the notes. The two periods are kept in the state file; the
// notes are not, the controllers announce their triggers again on start-up.
//
// Posts, as itself, without info: "notifications.current" when the set of
// notifying triggers changed, "notifications.notifyperiod" and
// "notifications.postponeperiod" when a changed period has been applied.
// Observes "triggers.added", "triggers.changed" and "triggers.removed" of
// each registered controller. Run-loop thread only; no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/reflect/reflect.h"
#include "base/time.h"
#include "broadcast/broadcast.h"
#include "persistence/persistence.h"
#include "specification/interfaces.h"
#include "specification/scalars.h"
#include "timer/timer.h"
#include "triggers/assistant.h"
#include "triggers/trigger/trigger.h"

namespace eventscheduler {
class Scheduler;
}  // namespace eventscheduler

namespace notification {

inline constexpr std::string_view kNotificationCurrent = "notifications.current";
inline constexpr std::string_view kNotificationNotifyPeriod = "notifications.notifyperiod";
inline constexpr std::string_view kNotificationPostponePeriod = "notifications.postponeperiod";
// The role of the tracker's one timer entry.
inline constexpr std::string_view kHarvestTimerRole = "notification.harvest";
inline constexpr int64_t kDefaultNotifyPeriod = 900;
inline constexpr int64_t kDefaultPostponePeriod = 3600;

// The stored settings, in seconds; both always written.
struct notificationPropertyList {
  double NotifyPeriod = kDefaultNotifyPeriod;
  double PostponePeriod = kDefaultPostponePeriod;
};
QK_RECORD(notificationPropertyList,
          QK_FIELD(NotifyPeriod, "json:\"notify period\" plist:\"notify period\" xml:\"notifyperiod\""),
          QK_FIELD(PostponePeriod, "json:\"postpone period\" plist:\"postpone period\" xml:\"postponeperiod\""))

// What the tracker asks of the scheduler.
class TriggerScheduler {
 public:
  virtual ~TriggerScheduler() = default;
  // Moves the queued trigger to date.
  virtual base::Error TriggerAdjust(const base::Context& ctx, const specification::UniqueID& triggerID,
                                    const base::Time& date) = 0;
  // Skips the trigger's current occurrence (or every one up to until);
  // false when the scheduler did not know it.
  virtual base::Result<bool> TriggerCancel(const base::Context& ctx, const specification::UniqueID& triggerID,
                                           const std::optional<base::Time>& until) = 0;
};

// The event scheduler as a TriggerScheduler; a cancel that stands but could
// not be reported to the performer counts as failed. scheduler outlives it.
std::unique_ptr<TriggerScheduler> FromScheduler(eventscheduler::Scheduler& scheduler);

class Notification final : public broadcast::Observer, public persistence::PropertyListStore {
 public:
  // Everything referred to outlives the tracker, which never moves (it is
  // its own broadcaster). The hub starts the periods at kDefaultNotifyPeriod
  // and kDefaultPostponePeriod.
  Notification(broadcast::BroadcastController& broadcast, base::Logger logger, int64_t notifyPeriod,
               int64_t postponePeriod, timer::Timer& timer, triggers::QueuedTriggerAssistant& assistant,
               TriggerScheduler& scheduler);
  ~Notification() override;
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  // Registers a controller (after those registered before) and observes
  // it: "duplicate controller" when it is registered already. Triggers it
  // holds now are tracked only once it announces them again.
  base::Error AddTrigger(std::shared_ptr<triggers::trigger::Controller> controller);

  // The notifying triggers with their postpone window and cancel flag, by
  // controller in registration order, each in the controller's order.
  base::Result<std::vector<std::shared_ptr<specification::QueuedTrigger>>> NotifyingQueueTriggers(
      const base::Context& ctx);

  int64_t NotifyPeriod() const { return notifyPeriod_; }
  int64_t PostponePeriod() const { return postponePeriod_; }
  // A new value re-evaluates every trigger not yet notifying (notifying
  // ones stay so); its first failure is returned, the value kept and
  // nothing posted. No range check.
  base::Error SetNotifyPeriod(const base::Context& ctx, int64_t seconds);
  base::Error SetPostponePeriod(const base::Context& ctx, int64_t seconds);

  // Both limits of the window are inclusive; the date is not compared with
  // the present.
  base::Error Postpone(const base::Context& ctx, const specification::UniqueID& triggerID, const base::Time& date);
  base::Error Cancel(const base::Context& ctx, const specification::UniqueID& triggerID);

  base::Result<base::reflect::Any> CreatePropertyList(const base::Context& ctx) override;
  // Missing periods are the defaults; stored ones are cut to whole seconds
  // and applied as SetNotifyPeriod and SetPostponePeriod would.
  base::Error RestoreFromPropertyList(const base::Context& ctx, const base::reflect::Any& value) override;

  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

  broadcast::Broadcaster Identity() const { return dynamic_cast<const void*>(this); }

 private:
  struct note {
    bool isNotifying = false;
    base::Time from;
  };

  base::Error addTrigger(const base::Context& ctx, const specification::UniqueID& triggerID);
  void removeTrigger(const base::Context& ctx, const specification::UniqueID& triggerID);
  void harvestNotifying(const base::Context& ctx);
  void armHarvest(const base::Context& ctx, const base::Time& at);
  base::Error refreshNotifying(const base::Context& ctx);
  // Stores a changed period, re-evaluates, then posts didChange.
  base::Error setPeriod(const base::Context& ctx, int64_t& period, int64_t seconds, std::string_view didChange);
  base::Result<std::shared_ptr<specification::QueuedTrigger>> appendAvailableAdjustments(
      const base::Context& ctx, const std::shared_ptr<specification::QueuedTrigger>& queued) const;
  base::Result<std::shared_ptr<specification::QueuedTrigger>> queuedTriggerWithTriggerID(
      const base::Context& ctx, const specification::UniqueID& triggerID);
  // The description of a notifying trigger that a user asks to change;
  // refusal is logged when the trigger is not notifying.
  base::Result<std::shared_ptr<specification::QueuedTrigger>> changeable(const base::Context& ctx,
                                                                         const specification::UniqueID& triggerID,
                                                                         const base::Logger& log,
                                                                         std::string_view refusal);
  // Whether the trigger is notifying; unknown, quiet and pending ones are not.
  bool isNotifying(const specification::UniqueID& triggerID) const;
  void post(const base::Context& ctx, std::string_view name);

  broadcast::BroadcastController& broadcast_;
  base::Logger log_;
  int64_t notifyPeriod_;
  int64_t postponePeriod_;
  timer::Timer& timer_;
  triggers::QueuedTriggerAssistant& assistant_;
  TriggerScheduler& scheduler_;
  std::vector<std::shared_ptr<triggers::trigger::Controller>> triggers_;
  // One note per tracked trigger, by ID.
  std::unordered_map<std::string, note> notifying_;
  // The notes not yet notifying by their moment, so that a harvest visits
  // only those that have come due; each names its note by the map's own key
  // (which stays where it is until the note goes).
  using pendingNote = std::pair<base::Time, const std::string*>;
  struct byMoment {
    bool operator()(const pendingNote& a, const pendingNote& b) const {
      if (!a.first.Equal(b.first)) return a.first.Before(b.first);
      return std::less<const std::string*>()(a.second, b.second);
    }
  };
  std::set<pendingNote, byMoment> pending_;
  // When the harvest entry is set for, while it waits.
  std::optional<base::Time> harvestAt_;
};

}  // namespace notification
