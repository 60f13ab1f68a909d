// The scheduler: carries every event from a fired trigger through its
// criteria to its actions and back to its next queued triggers.
//
// It keeps three pieces of state: whether scheduling is enabled, the events
// waiting for a delayed answer of their criteria (conditions ID -> event)
// and the performances in progress (performance ID -> event). An event is
// busy while either map names it. Its triggers are queued whenever it is
// stored and both it and the scheduler are enabled, removed when it goes
// away or starts performing (unless it may perform in parallel), and queued
// again when its actions end with none left queued. A fired trigger of an
// event that only awaits its criteria is followed by its next occurrence,
// whatever the answer; a waiting continuation event left with nothing
// queued (its date passed) ends the performance it continues.
//
// Beside the trigger road: users move a queued trigger to another date
// (TriggerAdjust), skip its current occurrence (TriggerCancel) or undo such
// changes (TriggerReset); ActiveEvents lists the busy events; the flag and
// the performances are kept in the state file ("qke.scheduler").
//
// Notifications, posted at once as the scheduler, no info unless stated:
//   "scheduler.enabled.didchange"
//   "scheduler.pending.conditions.didadd" / ".didremove"
//   "scheduler.performing.actions.didadd" / ".didremove"
//   "actions.didfinish"   the performer's, re-posted with the same info once
//                         the end is recorded and the triggers queued again
//
// Run-loop thread only; no lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/actions.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/reflect/reflect.h"
#include "base/time.h"
#include "broadcast/broadcast.h"
#include "broadcast/scoped.h"
#include "conditions/conditions.h"
#include "eventscheduler/modifications.h"
#include "events/events.h"
#include "events/history/history.h"
#include "persistence/persistence.h"
#include "specification/interfaces.h"
#include "triggers/triggers.h"

namespace eventscheduler {

inline constexpr std::string_view kEnabledDidChange = "scheduler.enabled.didchange";
inline constexpr std::string_view kPendingConditionsDidAdd = "scheduler.pending.conditions.didadd";
inline constexpr std::string_view kPendingConditionsDidRemove = "scheduler.pending.conditions.didremove";
inline constexpr std::string_view kPerformingActionsDidAdd = "scheduler.performing.actions.didadd";
inline constexpr std::string_view kPerformingActionsDidRemove = "scheduler.performing.actions.didremove";

// The state file's form.
struct propertyList {
  std::optional<bool> Enabled;
  std::map<std::string, std::string> Pending;
  std::map<std::string, std::string> Performing;
};
QK_RECORD(propertyList, QK_FIELD(Enabled, "plist:\"enabled\""), QK_FIELD(Pending, "plist:\"pending\""),
          QK_FIELD(Performing, "plist:\"performing\""))

// What a cancel did, and the error of telling the performer when it left
// the event without queued triggers (the cancel stands all the same).
struct CancelResult {
  bool cancelled = false;
  base::Error err;
};

using ActiveEventList = std::vector<std::shared_ptr<specification::ActiveEvent>>;

class Scheduler final : public broadcast::ScopedObserver, public persistence::PropertyListStore {
 public:
  // See New. Every component outlives the scheduler; it never moves (it is
  // its own broadcaster).
  Scheduler(broadcast::BroadcastController& broadcast, base::Logger logger, Assistant& assistant,
            events::Events& events, events::history::History& history, triggers::Triggers& triggers,
            conditions::Conditions& conditions, actions::Actions& actions);
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  bool Enabled() const { return enabled_; }
  // Turning on queues every event (the errors of those that fail come back
  // joined, one per line); turning off drops every event's queued triggers, waits and
  // performances. The current value changes nothing and posts nothing.
  base::Error SetEnabled(const base::Context& ctx, bool enabled);
  // The trigger as it would be queued now: its final form, validated by its
  // kind; null when there is nothing to queue.
  base::Result<TriggerRecord> ResolveTrigger(const base::Context& ctx, const specification::UniqueID& eventID,
                                             int64_t index, const TriggerRecord& trigger,
                                             const events::Environment& env);
  // Performances first, then waits.
  bool IsPerformingWithEventID(const specification::UniqueID& eventID) const;
  // Performs the event now, through its criteria or straight to its
  // actions, whatever the enable flag; false for an event that is gone.
  base::Result<bool> PerformWithEventID(const base::Context& ctx, const specification::UniqueID& eventID,
                                        bool throughCriteria);

  // Moves the queued occurrence to date and queues it there.
  base::Error TriggerAdjust(const base::Context& ctx, const specification::UniqueID& triggerID,
                            const base::Time& date);
  // Skips occurrences up to until, or up to just after the queued date when
  // none is given; a kind without a date cancels in its own way.
  CancelResult TriggerCancel(const base::Context& ctx, const specification::UniqueID& triggerID,
                             const std::optional<base::Time>& until);
  // Undoes the modifications of one queued trigger, or of every modified
  // trigger for the empty ID (errors of single triggers come back joined).
  base::Error TriggerReset(const base::Context& ctx, const specification::UniqueID& triggerID);
  // Waiting events, then performing ones, each group by active ID.
  base::Result<ActiveEventList> ActiveEvents(const base::Context& ctx);

  base::Result<base::reflect::Any> CreatePropertyList(const base::Context& ctx) override;
  // Takes the flag and the performances (waits never survive a restart),
  // drops every performance that no continuation event carries on, then
  // queues every event. A failing performance check fails the restore and
  // queues nothing; a failing queueing is only logged, once per event.
  base::Error RestoreFromPropertyList(const base::Context& ctx, const base::reflect::Any& value) override;

  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

 private:
  broadcast::Broadcaster self() const { return dynamic_cast<const void*>(this); }
  void post(const base::Context& ctx, std::string_view name, broadcast::Info info = {});
  // The event by ID through the domains; null when there is none.
  base::Result<events::EventPtr> lookUp(const specification::UniqueID& eventID) const;

  base::Error enqueueEvent(const base::Context& ctx, const events::EventPtr& event);
  // ResolveTrigger with the final trigger's JSON, when it was written;
  // decoded: trigger is a stored event's own record
  // (Assistant::CreateFinalTriggerWithJSON).
  base::Result<Assistant::FinalTrigger> resolveTrigger(const base::Context& ctx,
                                                       const specification::UniqueID& eventID, int64_t index,
                                                       const TriggerRecord& trigger, const events::Environment& env,
                                                       bool decoded = false);
  base::Error enqueueTrigger(const base::Context& ctx, const specification::UniqueID& eventID, int64_t index,
                             const TriggerRecord& trigger, const events::Environment& env, bool decoded = false);
  base::Error enqueueTriggerWithIndex(const base::Context& ctx, const specification::UniqueID& eventID,
                                      int64_t index);
  // A waiting continuation event left with nothing queued while the
  // scheduler is enabled ends the performance it continues, as a cancel
  // would; the caller knows the event is enabled.
  base::Error endStrandedContinuation(const base::Context& ctx, const specification::UniqueID& eventID);
  base::Error dequeueTriggersWithEventID(const base::Context& ctx, const specification::UniqueID& eventID);
  base::Error requeueTrigger(const base::Context& ctx, const specification::UniqueID& triggerID);
  base::Error didRemoveEvent(const base::Context& ctx, const specification::UniqueID& eventID);
  void stopPerformingActionsWithEventID(const base::Context& ctx, const specification::UniqueID& eventID);
  base::Error performWithEventID(const base::Context& ctx, const specification::UniqueID& eventID);
  base::Result<bool> canPerformWithEventID(const base::Context& ctx, const specification::UniqueID& eventID);
  base::Error performActionsWithEventID(const base::Context& ctx, const specification::UniqueID& eventID);
  base::Error resumePerformWithConditionsID(const base::Context& ctx, const std::string& conditionsID,
                                            bool perform);
  base::Error performActionsDidFinishWithActionID(const base::Context& ctx, const std::string& actionID);
  base::Error triggerTriggered(const base::Context& ctx, const specification::UniqueID& eventID);
  base::Error triggerInvalidated(const base::Context& ctx, const specification::UniqueID& triggerID);
  base::Error eventsNotified(const base::Context& ctx, std::string_view name, const broadcast::Info& info);
  base::Error triggersNotified(const base::Context& ctx, std::string_view name, const broadcast::Info& info);
  base::Error conditionsNotified(const base::Context& ctx, std::string_view name, const broadcast::Info& info);
  base::Error actionsNotified(const base::Context& ctx, std::string_view name, const broadcast::Info& info);
  base::Error triggerReset(const base::Context& ctx);
  base::Error triggerResetWithTriggerID(const base::Context& ctx, const specification::UniqueID& triggerID);
  base::Error removeInvalidActionIDs(const base::Context& ctx);

  broadcast::BroadcastController& broadcast_;
  base::Logger logger_;
  bool enabled_ = true;
  // Triggers queued so far: a bulk queueing logs the count it added.
  int64_t enqueued_ = 0;
  events::Events& events_;
  triggers::Triggers& triggers_;
  conditions::Conditions& conditions_;
  actions::Actions& actions_;
  events::history::History& history_;
  std::map<std::string, specification::UniqueID> pendingConditions_;  // conditions ID -> event
  std::map<std::string, specification::UniqueID> performingActions_;  // performance ID -> event
  Assistant& assistant_;
};

// An enabled scheduler with nothing waiting or performing. It observes the
// events facade ("events.set", "events.remove"), the registry
// ("triggers.triggered", "triggers.invalid"), the criteria evaluator
// ("conditions.canperform") and the performer ("actions.didfinish"), in
// that order.
std::unique_ptr<Scheduler> New(broadcast::BroadcastController& broadcast, base::Logger logger, Assistant& assistant,
                               events::Events& events, events::history::History& history,
                               triggers::Triggers& triggers, conditions::Conditions& conditions,
                               actions::Actions& actions);

}  // namespace eventscheduler
