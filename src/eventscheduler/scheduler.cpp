/*
 * Keeps the triggers of enabled events queued, takes a fired one through its event's criteria,
 * starts the actions and queues triggers again when the performance ends. Notifications from the
 * events, triggers, conditions and actions components enter at BroadcasterDidNotify and drive
 * these steps; callers may also perform an event directly, or adjust, cancel and reset a queued
 * trigger. Two maps say which events are busy: pendingConditions_ leads from a conditions ID to
 * its event, performingActions_ from an action ID. State changes before the matching notification
 * is posted, because observers such as the on-demand registry recompute from it.
 */
#include "eventscheduler/scheduler.h"

#include <algorithm>
#include <any>
#include <utility>

#include "environment/environment.h"
#include "base/format.h"
#include "internal/copies/copies.h"
#include "internal/propertylist.h"
#include "specification/enumerations.h"
#include "specification/inmemory/records.h"
#include "triggers/trigger/trigger.h"

namespace eventscheduler {

QK_DEFINE_RECORD(propertyList)

// The persisted form as read back: each part decoded on its own, so that
// one that does not read is left out alone (the pending conditions of an
// earlier run are never read).
struct restoredPropertyList {
  internal::PropertyListPart Enabled;
  internal::PropertyListPart Performing;
};
// The key names are part of the saved form: under another name, the values of an existing state
// file would no longer be found.
QK_RECORD(restoredPropertyList, QK_FIELD(Enabled, "plist:\"enabled\""), QK_FIELD(Performing, "plist:\"performing\""))

QK_DEFINE_RECORD(restoredPropertyList)

namespace {

using events::history::KeyInteger;
using events::history::KeyTime;

// These three answer a notification whose info map lacks a required value, or holds it as another
// type; the handlers return them before any state has changed.
const base::Error errMissingEventID = base::New("missing required EventID");
const base::Error errMissingConditionID = base::New("missing required ConditionID");
const base::Error errMissingEvaluation = base::New("missing required Evaluation");

// The ID an info map carries under key, when it is a unique ID.
const specification::UniqueID* uniqueIDIn(const broadcast::Info& info, std::string_view key) {
  return info.Get<specification::UniqueID>(key);
}

// The same keys of another event's map.
std::vector<std::string> keysOf(const std::map<std::string, specification::UniqueID>& m,
                                const specification::UniqueID& eventID) {
  // The result is a copy, so a caller can erase the keys from the same map afterwards. One event
  // may own several: {a1: E, a2: F, a3: E} asked for E gives a1 and a3, and an event that is not
  // in the map gives an empty list.
  std::vector<std::string> out;
  for (const auto& [key, value] : m) {
    if (value == eventID) out.push_back(key);
  }
  return out;
}

bool names(const std::map<std::string, specification::UniqueID>& m, const specification::UniqueID& eventID) {
  return std::any_of(m.begin(), m.end(), [&](const auto& entry) { return entry.second == eventID; });
}

}  // namespace

// Each name registered here needs its branch in the handler of that component, and a further
// component needs its own test in BroadcasterDidNotify; what matches none ends in
// ErrUnexpectedNotification.
Scheduler::Scheduler(broadcast::BroadcastController& broadcast, base::Logger logger, Assistant& assistant,
                     events::Events& events, events::history::History& history, triggers::Triggers& triggers,
                     conditions::Conditions& conditions, actions::Actions& actions)
    : ScopedObserver(broadcast),
      broadcast_(broadcast),
      logger_(std::move(logger)),
      events_(events),
      triggers_(triggers),
      conditions_(conditions),
      actions_(actions),
      history_(history),
      assistant_(assistant) {
  broadcast_.AddObserver(this, &events_,
                         {std::string(events::kNotificationSet), std::string(events::kNotificationRemove)});
  broadcast_.AddObserver(this, &triggers_,
                         {std::string(triggers::trigger::kTriggered), std::string(triggers::trigger::kInvalid)});
  broadcast_.AddObserver(this, &conditions_, {std::string(conditions::condition::kCanPerform)});
  broadcast_.AddObserver(this, &actions_, {std::string(actions::kNotificationDidFinish)});
}

std::unique_ptr<Scheduler> New(broadcast::BroadcastController& broadcast, base::Logger logger, Assistant& assistant,
                               events::Events& events, events::history::History& history,
                               triggers::Triggers& triggers, conditions::Conditions& conditions,
                               actions::Actions& actions) {
  return std::make_unique<Scheduler>(broadcast, std::move(logger), assistant, events, history, triggers, conditions,
                                     actions);
}

// Posts with the scheduler as the broadcaster. The state a notification speaks of has to be in
// place before the call, since an observer may ask the scheduler for it while being notified.
void Scheduler::post(const base::Context& ctx, std::string_view name, broadcast::Info info) {
  broadcast_.Post(ctx, self(), name, std::move(info));
}

// Two outcomes must be told apart: an error means the lookup failed, a null pointer without error
// means the event is gone. Callers test for null before they use the event, and mostly treat it as
// nothing to do.
base::Result<events::EventPtr> Scheduler::lookUp(const specification::UniqueID& eventID) const {
  std::shared_ptr<events::domains::DomainEvent> event = QK_TRY(events_.Event(eventID));
  return events::EventPtr(std::move(event));
}

// ---- queueing ----

base::Error Scheduler::enqueueEvent(const base::Context& ctx, const events::EventPtr& event) {
  auto id = event->UniqueID();
  if (id.err) return id.err;
  specification::UniqueID eventID = id.value.value_or(specification::UniqueID());
  // What is queued goes first, before the flags are tested. An event saved again with three
  // triggers thus ends with its three new ones, not six, and one that was just disabled ends with
  // none.
  QK_RETURN_IF_ERROR(dequeueTriggersWithEventID(ctx, eventID));
  auto enabled = event->Enabled();
  if (enabled.err) return enabled.err;
  if (!enabled_ || !enabled.value.value_or(false)) return {};
  // A trigger that fails stops neither the event's others nor the caller's
  // next event: its error comes back, one line each. Every caller hands an
  // event of the domains' stores, whose triggers are the stored records.
  std::vector<base::Error> errs;
  if (base::Error err = events::WalkTriggers(ctx, *event, [&](int64_t index, const TriggerRecord& trigger) {
        if (base::Error failed = enqueueTrigger(ctx, eventID, index, trigger, events::Environment(ctx), true)) {
          errs.push_back(failed);
        }
        return base::Error();
      })) {
    errs.push_back(err);
  }
  // Comes after the walk, since only then is it known whether one of the event's triggers made it
  // into the queue.
  if (base::Error err = endStrandedContinuation(ctx, eventID)) errs.push_back(err);
  return base::Join(errs);
}

// Ends the chain of a continuation event that has no queued trigger left and so could not fire any
// more. While the scheduler is disabled an empty queue says nothing about the chain, so nothing is
// ended then. Callers make sure that the event itself is enabled, for the same reason.
base::Error Scheduler::endStrandedContinuation(const base::Context& ctx, const specification::UniqueID& eventID) {
  if (!enabled_ || !triggers_.TriggersWithEventID(eventID).empty()) return {};
  // Only a waiting continuation event is ended; any other event is left as
  // it is.
  return actions_.DidCancelEvent(ctx, eventID);
}

// Gives the trigger as it would be queued, without queueing it or changing the count. A null
// trigger without error means that there is nothing to queue.
base::Result<TriggerRecord> Scheduler::ResolveTrigger(const base::Context& ctx,
                                                      const specification::UniqueID& eventID, int64_t index,
                                                      const TriggerRecord& trigger, const events::Environment& env) {
  Assistant::FinalTrigger final = QK_TRY(resolveTrigger(ctx, eventID, index, trigger, env));
  return final.trigger;
}

// The shared first half of queueing: the assistant turns the event's trigger into the final one,
// then the trigger's parameters are validated. The result carries the JSON next to the trigger
// when the assistant supplies it, so that enqueueTrigger can hand both on. An empty result means
// no trigger is due and is not an error; invalid parameters are logged here and returned as well.
base::Result<Assistant::FinalTrigger> Scheduler::resolveTrigger(const base::Context& ctx,
                                                                const specification::UniqueID& eventID, int64_t index,
                                                                const TriggerRecord& trigger,
                                                                const events::Environment& env, bool decoded) {
  Assistant::FinalTrigger final =
      QK_TRY(assistant_.CreateFinalTriggerWithJSON(ctx, eventID, index, trigger, env, decoded));
  if (final.trigger == nullptr) return Assistant::FinalTrigger{};
  // The kinds' checks read the trigger and change nothing: its JSON stays.
  if (base::Error err = triggers_.Validate(ctx, final.trigger)) {
    logger_.Error(ctx, "trigger could not be enqueued; invalid parameters", "event id", eventID.value, "index", index,
                  "error", err);
    return std::unexpected(err);
  }
  return final;
}

// Has three ways to end without a queued trigger: resolving fails and the error is returned, there
// is no final trigger and nothing is said, or the queue refuses it and the refusal is logged. A
// caller therefore can't conclude from a missing error that something was queued; it has to ask
// triggers_.
base::Error Scheduler::enqueueTrigger(const base::Context& ctx, const specification::UniqueID& eventID,
                                      int64_t index, const TriggerRecord& trigger, const events::Environment& env,
                                      bool decoded) {
  Assistant::FinalTrigger resolved = QK_TRY(resolveTrigger(ctx, eventID, index, trigger, env, decoded));
  const TriggerRecord& final = resolved.trigger;
  if (final == nullptr) return {};
  auto triggerID = triggers_.CreateQueuedTriggerWithEventID(ctx, final, index, eventID,
                                                            resolved.json ? &*resolved.json : nullptr);
  if (!triggerID) {
    // The text is the message as it is: a refusal is logged, not returned.
    logger_.Error(ctx, "trigger could not be enqueued: %d: %s", "event id", eventID.value, "index", index, "error",
                  triggerID.error());
    return {};
  }
  // Counts successful queueings over the scheduler's life and is not reset;
  // RestoreFromPropertyList takes the difference of two readings.
  ++enqueued_;
  logger_.Log(ctx, base::ItemLevel(ctx), "event trigger enqueued", "event id", eventID.value, "index", index,
              "trigger id", triggerID->value);
  return {};
}

// Queues one trigger, built from the event as it is stored now. It removes nothing, so a caller
// replacing a queued trigger takes the old one out first, as requeueTrigger and triggerInvalidated
// do.
base::Error Scheduler::enqueueTriggerWithIndex(const base::Context& ctx, const specification::UniqueID& eventID,
                                               int64_t index) {
  events::EventPtr event = QK_TRY(lookUp(eventID));
  if (event == nullptr) return {};
  TriggerRecord trigger = QK_TRY(internal::CopyTriggerWithIndex(ctx, *event, index, logger_));
  QK_RETURN_IF_ERROR(enqueueTrigger(ctx, eventID, index, trigger, events::Environment(ctx)));
  // The enabled test guards only the ending of a continuation: a disabled event with an empty
  // queue is not at the end of its chain.
  auto enabled = event->Enabled();
  if (enabled.err) return enabled.err;
  if (!enabled.value.value_or(false)) return {};
  return endStrandedContinuation(ctx, eventID);
}

base::Error Scheduler::dequeueTriggersWithEventID(const base::Context& ctx, const specification::UniqueID& eventID) {
  // Counted before the removal, which leaves nothing to count. The number serves the log line
  // only.
  const size_t count = triggers_.TriggersWithEventID(eventID).size();
  QK_RETURN_IF_ERROR(triggers_.RemoveQueuedTriggersWithEventID(ctx, eventID));
  if (count > 0) logger_.Info(ctx, "dequeued associated triggers", "count", static_cast<int64_t>(count));
  return {};
}

// Replaces a queued trigger by a fresh one for the same event and index. The owner is read first,
// because the lookup goes by the ID of a trigger that the next step removes. If resolving then
// yields nothing, the trigger stays out of the queue.
base::Error Scheduler::requeueTrigger(const base::Context& ctx, const specification::UniqueID& triggerID) {
  triggers::Triggers::EventAndIndex owner = QK_TRY(triggers_.EventIDWithTriggerID(triggerID));
  QK_RETURN_IF_ERROR(triggers_.RemoveQueuedTriggerWithTriggerID(ctx, triggerID));
  // Rebuilt from the event's stored trigger, so that the modifications
  // recorded meanwhile apply.
  return enqueueTriggerWithIndex(ctx, owner.eventID, owner.index);
}

// ---- performing ----

bool Scheduler::IsPerformingWithEventID(const specification::UniqueID& eventID) const {
  // An event is busy from the moment it waits for its criteria, not just while its actions run.
  // The maps are keyed by conditions and action ID, so their values have to be searched.
  return names(performingActions_, eventID) || names(pendingConditions_, eventID);
}

// An idle event passes without being looked up, so true does not prove that it exists. A busy one
// passes only with the behaviour to perform in parallel; a busy one that is gone is refused.
base::Result<bool> Scheduler::canPerformWithEventID(const base::Context& ctx,
                                                    const specification::UniqueID& eventID) {
  if (!IsPerformingWithEventID(eventID)) return true;
  events::EventPtr event = QK_TRY(lookUp(eventID));
  if (event == nullptr) return false;
  if (QK_TRY(events::HasBehaviour(ctx, *event, specification::Behaviour::kCanPerformInParallel))) return true;
  logger_.Debug(ctx, "can not perform already performing event", "event", eventID.value, "name",
                event->Name().value.value_or(""));
  return false;
}

// The way through the criteria. A vanished or busy event ends it quietly, without error. Otherwise
// the conditions answer in one of two forms: a bool decides at once, a string is the ID under
// which the answer will arrive later.
base::Error Scheduler::performWithEventID(const base::Context& ctx, const specification::UniqueID& eventID) {
  events::EventPtr event = QK_TRY(lookUp(eventID));
  if (event == nullptr) return {};
  if (!QK_TRY(canPerformWithEventID(ctx, eventID))) return {};
  auto criteria = event->Criteria(ctx);
  if (criteria.err) return criteria.err;
  if (!criteria.value || *criteria.value == nullptr) return base::Errorf("event %s missing criteria", eventID.value);
  // No time: the conditions look at the world as it is now.
  std::any answer = QK_TRY(conditions_.CanPerform(ctx, events::Environment(ctx), *criteria.value));
  // The event is parked under the ID received, for example pendingConditions_["c1"] = E, and
  // counts as busy from here on. The notification carrying "c1" later brings it to
  // resumePerformWithConditionsID.
  if (const auto* conditionsID = std::any_cast<std::string>(&answer)) {
    pendingConditions_[*conditionsID] = eventID;
    post(ctx, kPendingConditionsDidAdd);
    logger_.Debug(ctx, "suspending event; waiting for criteria", "event", eventID.value, "criteria", *conditionsID);
    return {};
  }
  // Anything but a bool that is true counts as criteria not met, including an answer of an
  // unexpected type.
  if (const bool* holds = std::any_cast<bool>(&answer); holds != nullptr && *holds) {
    return performActionsWithEventID(ctx, eventID);
  }
  auto name = event->Name();
  if (name.err) return name.err;
  logger_.Info(ctx, "can not perform event; criteria not met", "event", eventID.value, "name",
               name.value.value_or(""));
  return {};
}

// Continues a perform that waited for its criteria. An ID that is not in the map is ignored: the
// wait may have been dropped meanwhile, because the event was removed or the scheduler disabled.
base::Error Scheduler::resumePerformWithConditionsID(const base::Context& ctx, const std::string& conditionsID,
                                                     bool perform) {
  auto pending = pendingConditions_.find(conditionsID);
  if (pending == pendingConditions_.end()) return {};
  // Copied, as the erase below invalidates the iterator and the event ID is still needed.
  specification::UniqueID eventID = pending->second;
  logger_.Debug(ctx, "resumed event criteria replied", "event", eventID.value, "criteria", conditionsID, "perform",
                perform);
  pendingConditions_.erase(pending);
  base::Error err;
  if (perform) {
    err = performActionsWithEventID(ctx, eventID);
  } else {
    logger_.Info(ctx, "will not perform event's actions; criteria were not met", "event", eventID.value);
  }
  // Posted after the actions have started, so that an observer recomputing now finds the event
  // performing and not idle between its two phases. A failed start is announced too, since the
  // wait is over either way.
  post(ctx, kPendingConditionsDidRemove);
  return err;
}

// Starts the actions without asking for criteria or whether the event is busy; callers for whom
// these matter have tested them before. On success the performance is recorded under its action
// ID, which is the key the did-finish notification comes back with.
base::Error Scheduler::performActionsWithEventID(const base::Context& ctx, const specification::UniqueID& eventID) {
  events::EventPtr event = QK_TRY(lookUp(eventID));
  // Every caller has just found the event; one that vanished all the same
  // is not performed, counted or announced.
  if (event == nullptr) return {};
  internal::List<specification::Action> actions = QK_TRY(internal::CopyEventActions(ctx, event, logger_));
  // Count and start time are recorded before the actions are handed over, so an attempt that fails
  // to start is still in the history.
  QK_RETURN_IF_ERROR(history_.IncrementCount(eventID, KeyInteger::kPerformCount));
  QK_RETURN_IF_ERROR(history_.SetTime(eventID, KeyTime::kLastPerformStartTime, environment::Now(ctx)));
  auto name = event->Name();
  if (name.err) return name.err;
  const std::string eventName = name.value.value_or("");

  // An event without an action list is performed with an empty one. No action ID, or an empty one,
  // means that nothing started, and then nothing is recorded as performing.
  auto actionID = actions_.Perform(ctx, eventID, actions.value_or(actions::ActionList{}));
  if (!actionID || actionID->empty()) {
    base::Error err = actionID ? base::Error() : actionID.error();
    logger_.Error(ctx, "unable to perform event", "event id", eventID.value, "name", eventName, "error", err);
    return err;
  }
  logger_.Info(ctx, "performing actions", "event id", eventID.value, "name", eventName);
  performingActions_[*actionID] = eventID;
  // The continuation event the performance may have made is recorded only
  // now: one that has nothing queued can never fire.
  std::vector<specification::UniqueID> continuations;
  // The IDs are gathered before any is acted on: ending a continuation calls into the actions, and
  // a did-finish arriving meanwhile would erase from the map this loop walks.
  for (const auto& [performance, performed] : performingActions_) {
    if (auto continuation = actions_.ContinuationEventID(performance)) continuations.push_back(*continuation);
  }
  for (const auto& continuation : continuations) {
    events::EventPtr waiting = QK_TRY(lookUp(continuation));
    if (waiting == nullptr) continue;
    auto enabled = waiting->Enabled();
    if (enabled.err) return enabled.err;
    if (enabled.value.value_or(false)) QK_RETURN_IF_ERROR(endStrandedContinuation(ctx, continuation));
  }

  // Busy now: only an event that may perform in parallel keeps its
  // triggers queued.
  if (!QK_TRY(canPerformWithEventID(ctx, eventID))) {
    if (base::Error err = dequeueTriggersWithEventID(ctx, eventID)) {
      logger_.Error(ctx, "dequeue error", "error", err);
      return err;
    }
  }
  post(ctx, kPerformingActionsDidAdd);
  return {};
}

// The direct way in, without a trigger, so the trigger count and time stay as they are. True means
// that the event was found and the perform was passed on without error, not that actions ran:
// criteria may have refused it or still be pending. Without throughCriteria both the criteria and
// the busy test are skipped. Neither the scheduler's flag nor the event's is looked at here.
base::Result<bool> Scheduler::PerformWithEventID(const base::Context& ctx, const specification::UniqueID& eventID,
                                                 bool throughCriteria) {
  events::EventPtr event = QK_TRY(lookUp(eventID));
  if (event == nullptr) return false;
  auto name = event->Name();
  if (name.err) return std::unexpected(name.err);
  logger_.Info(ctx, "performing event", "name", name.value.value_or(""), "event", eventID.value, "criteria",
               throughCriteria);
  base::Error err = throughCriteria ? performWithEventID(ctx, eventID) : performActionsWithEventID(ctx, eventID);
  if (err) return std::unexpected(err);
  return true;
}

// Closes a performance: takes it off the map, stamps its end time and queues the event's triggers
// again. An action ID without an entry is no error, as a stopped performance has already been
// taken out.
base::Error Scheduler::performActionsDidFinishWithActionID(const base::Context& ctx, const std::string& actionID) {
  auto performing = performingActions_.find(actionID);
  if (performing == performingActions_.end()) {
    logger_.Debug(ctx, "finished action without associated event", "action id", actionID);
    return {};
  }
  specification::UniqueID eventID = performing->second;
  logger_.Info(ctx, "finished performing event", "event id", eventID.value, "action id", actionID);
  performingActions_.erase(performing);
  QK_RETURN_IF_ERROR(history_.SetTime(eventID, KeyTime::kLastPerformEndTime, environment::Now(ctx)));
  // An empty queue is the usual case after a performance that was not parallel. An event allowed
  // to run in parallel kept its triggers, and queueing it again would only replace them.
  if (triggers_.TriggersWithEventID(eventID).empty()) {
    events::EventPtr event = QK_TRY(lookUp(eventID));
    if (event != nullptr) QK_RETURN_IF_ERROR(enqueueEvent(ctx, event));
  }
  post(ctx, kPerformingActionsDidRemove);
  return {};
}

// ---- triggers fired and invalid ----

base::Error Scheduler::triggerTriggered(const base::Context& ctx, const specification::UniqueID& eventID) {
  // Counted before the refusal test: a refused attempt is an attempt.
  QK_RETURN_IF_ERROR(history_.IncrementCount(eventID, KeyInteger::kTriggerCount));
  QK_RETURN_IF_ERROR(history_.SetTime(eventID, KeyTime::kLastTriggerTime, environment::Now(ctx)));
  return performWithEventID(ctx, eventID);
}

// Takes out a trigger that no longer holds and queues the one for the same event and index anew,
// which gives a repeating trigger its next occurrence. While the event's actions run and it may
// not perform in parallel, nothing is queued: the end of the performance does that.
base::Error Scheduler::triggerInvalidated(const base::Context& ctx, const specification::UniqueID& triggerID) {
  // The owner has to be read before the trigger is removed, since it is looked up by the trigger's
  // ID.
  triggers::Triggers::EventAndIndex owner = QK_TRY(triggers_.EventIDWithTriggerID(triggerID));
  QK_RETURN_IF_ERROR(triggers_.RemoveQueuedTriggerWithTriggerID(ctx, triggerID));
  // An event busy only awaiting its criteria goes on to its next
  // occurrence: a "no" queues nothing, and the fired one would be lost.
  if (names(performingActions_, owner.eventID) && !QK_TRY(canPerformWithEventID(ctx, owner.eventID))) return {};
  return enqueueTriggerWithIndex(ctx, owner.eventID, owner.index);
}

// ---- events stored and removed ----

base::Error Scheduler::didRemoveEvent(const base::Context& ctx, const specification::UniqueID& eventID) {
  // Triggers go first, so that none is left queued for the event while its waits and performances
  // are ended. Disabling the scheduler takes this path as well, for events that remain stored.
  QK_RETURN_IF_ERROR(dequeueTriggersWithEventID(ctx, eventID));
  // Ending performances must not stop half-way because the caller gave up;
  // the caller's clock stays, so that every "now" is still the same one.
  stopPerformingActionsWithEventID(base::WithClock(base::Background(), ctx.ClockPtr()), eventID);
  return {};
}

// Drops the event's waits, then its performances, and posts one notification for each kind that
// had entries, however many there were. An event that is not busy posts nothing.
void Scheduler::stopPerformingActionsWithEventID(const base::Context& ctx, const specification::UniqueID& eventID) {
  std::vector<std::string> waits = keysOf(pendingConditions_, eventID);
  if (!waits.empty()) {
    for (const auto& id : waits) pendingConditions_.erase(id);
    post(ctx, kPendingConditionsDidRemove);
  }
  std::vector<std::string> performances = keysOf(performingActions_, eventID);
  if (performances.empty()) return;
  // An action that can't be removed is logged and the others still follow; its entry goes all the
  // same, so the event does not stay busy. Erasing by key also tolerates an entry that has
  // disappeared meanwhile.
  for (const auto& actionID : performances) {
    if (base::Error err = actions_.WillRemoveActionID(ctx, actionID)) {
      logger_.Error(ctx, "event performing", "event", eventID.value, "action", actionID, "error", err);
    }
  }
  for (const auto& actionID : performances) performingActions_.erase(actionID);
  post(ctx, kPerformingActionsDidRemove);
}

// ---- enable and disable ----

base::Error Scheduler::SetEnabled(const base::Context& ctx, bool enabled) {
  // Setting the flag to the value it has does nothing: no notification, and no queue is rebuilt.
  if (enabled == enabled_) return {};
  // Has to precede the walk: enqueueEvent and endStrandedContinuation read the flag and would do
  // nothing with the old value.
  enabled_ = enabled;
  post(ctx, kEnabledDidChange);
  if (enabled) {
    // Every event is queued, whichever fails.
    std::vector<base::Error> errs;
    if (base::Error err = events_.WalkStored([&](const events::EventPtr& event) {
          if (base::Error failed = enqueueEvent(ctx, event)) errs.push_back(failed);
          return base::Error();
        })) {
      errs.push_back(err);
    }
    if (!errs.empty()) return base::Join(errs);
    logger_.Info(ctx, "enabled scheduler");
    return {};
  }
  // Disabling clears the queue, waits and performances event by event. A failed dequeue is logged
  // and does not stop the rest, unlike an event whose ID can't be read.
  QK_RETURN_IF_ERROR(events_.WalkStored([&](const events::EventPtr& event) -> base::Error {
    auto id = event->UniqueID();
    if (id.err) return id.err;
    specification::UniqueID eventID = id.value.value_or(specification::UniqueID());
    if (base::Error err = didRemoveEvent(ctx, eventID)) {
      logger_.Error(ctx, "event dequeue", "event", eventID.value, "error", err);
    }
    return {};
  }));
  logger_.Info(ctx, "disabled scheduler");
  return {};
}

// ---- notifications ----

base::Error Scheduler::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                            broadcast::Broadcaster broadcaster, std::string_view name,
                                            const broadcast::Info& info) {
  // The sender is recognised by its address, the same one that was given to AddObserver in the
  // constructor.
  if (broadcaster == static_cast<const void*>(&events_)) return eventsNotified(ctx, name, info);
  if (broadcaster == static_cast<const void*>(&triggers_)) return triggersNotified(ctx, name, info);
  if (broadcaster == static_cast<const void*>(&conditions_)) return conditionsNotified(ctx, name, info);
  if (broadcaster == static_cast<const void*>(&actions_)) return actionsNotified(ctx, name, info);
  return broadcast::ErrUnexpectedNotification;
}

base::Error Scheduler::eventsNotified(const base::Context& ctx, std::string_view name, const broadcast::Info& info) {
  const specification::UniqueID* eventID = uniqueIDIn(info, events::kInfoEventID);
  if (eventID == nullptr) return errMissingEventID;
  if (name == events::kNotificationSet) {
    // The notification brings just the ID, so the event is read as it is stored now; if it has
    // gone in the meantime, its triggers are left to the remove notification.
    events::EventPtr event = QK_TRY(lookUp(*eventID));
    if (event == nullptr) return {};
    // Waits and performances stay: only the triggers follow the event.
    return enqueueEvent(ctx, event);
  }
  if (name == events::kNotificationRemove) {
    // Done here and not in didRemoveEvent, which also runs on disabling: what the assistant has
    // recorded for an event is given up only when the event itself is removed.
    assistant_.ForgetEvent(*eventID);
    return didRemoveEvent(ctx, *eventID);
  }
  return broadcast::ErrUnexpectedNotification;
}

// The two notifications identify their subject differently. An invalid trigger is named by its own
// ID, from which the event and index are looked up; a fired one is named by its event ID.
base::Error Scheduler::triggersNotified(const base::Context& ctx, std::string_view name,
                                        const broadcast::Info& info) {
  if (name == triggers::trigger::kInvalid) {
    specification::UniqueID triggerID = QK_TRY(triggers::TriggerID(info));
    return triggerInvalidated(ctx, triggerID);
  }
  if (name == triggers::trigger::kTriggered) {
    const specification::UniqueID* eventID = uniqueIDIn(info, triggers::kEventIDKey);
    if (eventID == nullptr) return errMissingEventID;
    return triggerTriggered(ctx, *eventID);
  }
  return broadcast::ErrUnexpectedNotification;
}

base::Error Scheduler::conditionsNotified(const base::Context& ctx, std::string_view name,
                                          const broadcast::Info& info) {
  if (name != conditions::condition::kCanPerform) return broadcast::ErrUnexpectedNotification;
  const auto* conditionsID = info.Get<std::string>(conditions::condition::kIDKey);
  if (conditionsID == nullptr) return errMissingConditionID;
  const auto* evaluation = info.Get<bool>(conditions::condition::kEvaluationKey);
  // The pointer is tested and not the value, because false is a proper answer: it ends the wait
  // without performing.
  if (evaluation == nullptr) return errMissingEvaluation;
  return resumePerformWithConditionsID(ctx, *conditionsID, *evaluation);
}

base::Error Scheduler::actionsNotified(const base::Context& ctx, std::string_view name, const broadcast::Info& info) {
  // The finish is recorded first, and if that fails the notification is not passed on to the
  // scheduler's own observers.
  if (name != actions::kNotificationDidFinish) return broadcast::ErrUnexpectedNotification;
  std::string actionID = QK_TRY(actions::Identifier(info));
  QK_RETURN_IF_ERROR(performActionsDidFinishWithActionID(ctx, actionID));
  // Observers of the scheduler learn of the end once it is recorded.
  post(ctx, actions::kNotificationDidFinish, info);
  return {};
}

// ---- adjustments ----

base::Error Scheduler::TriggerAdjust(const base::Context& ctx, const specification::UniqueID& triggerID,
                                     const base::Time& date) {
  // Moves a queued trigger to another date. The assistant records the change first, then the
  // trigger is rebuilt from the event; requeued in the reverse order, it would be built without
  // the new date.
  triggers::Triggers::EventAndIndex owner = QK_TRY(triggers_.EventIDWithTriggerID(triggerID));
  triggers::TriggerPtr queued = QK_TRY(triggers_.QueuedWithTriggerID(ctx, triggerID));
  QK_RETURN_IF_ERROR(assistant_.TriggerAdjust(owner.eventID, owner.index, queued, date));
  logger_.Info(ctx, "trigger adjusted", "event", owner.eventID.value, "index", owner.index, "trigger",
               triggerID.value, "to", date);
  return requeueTrigger(ctx, triggerID);
}

// Cancels occurrences up to a date. Without one, the queued trigger's date plus a millisecond is
// used: queued for 10:00:00.000, it is cancelled until 10:00:00.001. The bool says whether
// something was cancelled and may be true next to an error, when ending the continuation fails
// afterwards.
CancelResult Scheduler::TriggerCancel(const base::Context& ctx, const specification::UniqueID& triggerID,
                                      const std::optional<base::Time>& until) {
  auto owner = triggers_.EventIDWithTriggerID(triggerID);
  if (!owner) return {false, owner.error()};
  std::optional<base::Time> date = until;
  if (!date) {
    auto parameters = triggers_.ParametersWithTriggerID(triggerID);
    if (!parameters) return {false, parameters.error()};
    triggers::DateSetting queued = triggers::TriggerDate(*parameters);
    if (queued.err) return {false, queued.err};
    // Just after the queued occurrence, so that the next one follows it.
    if (queued.present && !queued.date.IsZero()) date = queued.date.Add(base::Millisecond);
  }
  bool cancelled = false;
  if (date) {
    if (base::Error err = assistant_.TriggerCancel(owner->eventID, owner->index, *date)) return {false, err};
    logger_.Info(ctx, "trigger cancelled", "event", owner->eventID.value, "index", owner->index, "trigger",
                 triggerID.value, "until", *date);
    if (base::Error err = requeueTrigger(ctx, triggerID)) return {false, err};
    cancelled = true;
  } else {
    // A trigger that has no date can't be skipped up to a moment, so the cancelling is left to the
    // trigger itself and its answer is reported.
    auto own = triggers_.CancelTriggerWithTriggerID(ctx, triggerID);
    if (!own) return {false, own.error()};
    cancelled = *own;
  }
  // Nothing left to wait for: a continuation event's chain ends here.
  if (triggers_.TriggersWithEventID(owner->eventID).empty()) {
    return {cancelled, actions_.DidCancelEvent(ctx, owner->eventID)};
  }
  return {cancelled, {}};
}

// An empty trigger ID stands for all modified triggers.
base::Error Scheduler::TriggerReset(const base::Context& ctx, const specification::UniqueID& triggerID) {
  if (triggerID.value.empty()) return triggerReset(ctx);
  return triggerResetWithTriggerID(ctx, triggerID);
}

// Works from the assistant's list of modified triggers, not from the queue, because a modified
// trigger need not be queued. One that is gets replaced; one that is not gets queued again, now
// without its modification. Errors are collected, so one failing trigger does not keep the others
// from being reset.
base::Error Scheduler::triggerReset(const base::Context& ctx) {
  ModifiedIndexes modified = QK_TRY(assistant_.ModifiedIndexesList());
  std::vector<base::Error> errs;
  for (const ModifiedTrigger& m : modified) {
    assistant_.TriggerReset(m.EventID, m.TriggerIndex);
    std::optional<specification::UniqueID> queued = triggers_.TriggerIDWithEventID(m.EventID, m.TriggerIndex);
    if (queued) {
      if (base::Error err = requeueTrigger(ctx, *queued)) errs.push_back(err);
      logger_.Info(ctx, "event trigger reset", "event", m.EventID.value, "index", m.TriggerIndex, "trigger",
                   queued->value);
    } else if (base::Error err = enqueueTriggerWithIndex(ctx, m.EventID, m.TriggerIndex)) {
      errs.push_back(err);
    }
  }
  return base::Join(errs);
}

base::Error Scheduler::triggerResetWithTriggerID(const base::Context& ctx, const specification::UniqueID& triggerID) {
  triggers::Triggers::EventAndIndex owner = QK_TRY(triggers_.EventIDWithTriggerID(triggerID));
  // The modification is dropped before the trigger is rebuilt, otherwise the requeued trigger
  // would be resolved with it again.
  assistant_.TriggerReset(owner.eventID, owner.index);
  QK_TRY(triggers_.ResetTriggerWithTriggerID(ctx, triggerID));
  QK_RETURN_IF_ERROR(requeueTrigger(ctx, triggerID));
  logger_.Info(ctx, "trigger reset", "trigger", triggerID.value);
  return {};
}

// ---- active events ----

base::Result<ActiveEventList> Scheduler::ActiveEvents(const base::Context& ctx) {
  ActiveEventList out;
  auto collect = [&](const std::map<std::string, specification::UniqueID>& m,
                     specification::EventActivity activity) -> base::Error {
    for (const auto& [activeID, eventID] : m) {
      events::EventPtr event = QK_TRY(lookUp(eventID));
      if (event == nullptr) {
        logger_.Warn(ctx, "event does not exist", "event id", eventID.value);
        continue;
      }
      auto active = std::make_shared<specification::inmemory::ActiveEvent>();
      active->PrivateActiveID = specification::UniqueID(activeID);
      active->PrivateActivity = activity;
      active->PrivateEvent = QK_TRY(internal::Copy(event));
      out.push_back(std::move(active));
    }
    return {};
  };
  QK_RETURN_IF_ERROR(collect(pendingConditions_, specification::EventActivity::kEvaluatingCriteria));
  QK_RETURN_IF_ERROR(collect(performingActions_, specification::EventActivity::kPerformingActions));

  // A getter that fails is logged and its value compared all the same.
  auto activity = [&](const std::shared_ptr<specification::ActiveEvent>& a, std::string_view message) {
    auto got = a->Activity();
    if (got.err) logger_.Error(ctx, message, "error", got.err);
    return got.value.value_or(specification::EventActivity());
  };
  auto activeID = [&](const std::shared_ptr<specification::ActiveEvent>& a, std::string_view message) {
    auto got = a->ActiveID();
    if (got.err) logger_.Error(ctx, message, "error", got.err);
    return got.value.value_or(specification::UniqueID()).value;
  };
  // Ordered by activity, then byte-wise by active ID, which is the conditions or action ID and not
  // the event's. With p2 and p1 performing, p1 comes first whatever their events are called.
  std::stable_sort(out.begin(), out.end(), [&](const auto& lhs, const auto& rhs) {
    auto l = activity(lhs, "sort lhs activity");
    auto r = activity(rhs, "sort rhs activity");
    if (l != r) return l < r;
    return activeID(lhs, "sort lhs id") < activeID(rhs, "sort rhs id");
  });
  return out;
}

// ---- persistence ----

base::Result<base::reflect::Any> Scheduler::CreatePropertyList(const base::Context&) {
  // Both maps are written as plain strings, active ID to event ID, the way RestoreFromPropertyList
  // reads the performances back.
  propertyList written;
  written.Enabled = enabled_;
  for (const auto& [id, eventID] : pendingConditions_) written.Pending[id] = eventID.value;
  for (const auto& [id, eventID] : performingActions_) written.Performing[id] = eventID.value;
  return base::reflect::Any(std::move(written));
}

base::Error Scheduler::RestoreFromPropertyList(const base::Context& ctx, const base::reflect::Any& value) {
  restoredPropertyList restored;
  QK_RETURN_IF_ERROR(internal::UnmarshalPropertyList(value, restored));
  std::vector<base::Error> refused;
  std::optional<bool> enabled;
  if (base::Error err = restored.Enabled.Decode(enabled)) refused.push_back(base::Errorf("enabled: %w", err));
  // Without a readable flag the scheduler starts enabled. The unreadable value is kept in refused
  // and reported at the end, but does not stop the restore.
  enabled_ = enabled.value_or(true);
  std::map<std::string, std::string> performing;
  if (base::Error err = internal::UnmarshalPropertyListEntries(base::reflect::Any(restored.Performing), performing,
                                                               refused, "performing action")) {
    refused.push_back(base::Errorf("performing: %w", err));
  }
  performingActions_.clear();
  for (const auto& [id, eventID] : performing) performingActions_[id] = specification::UniqueID(eventID);
  // No delayed answer comes for a conditions ID of an earlier run.
  pendingConditions_.clear();
  // Runs on the performances just read, before triggers are queued, so that those which can't go
  // on no longer count as busy.
  QK_RETURN_IF_ERROR(removeInvalidActionIDs(ctx));
  // One line per event that fails; the others are queued all the same. The
  // queueing of each trigger is a debug line here, and one line counts them
  // all: thousands of info lines were most of a large restore's time.
  const base::Context bulk = base::WithBulk(ctx);
  // If the count stands at 40 here and at 52 after the walk, the log line reports 12 triggers.
  // Triggers that were refused or had nothing to queue are not in the difference.
  const int64_t before = enqueued_;
  int64_t events = 0;
  if (base::Error err = events_.WalkStored([&](const events::EventPtr& event) {
        ++events;
        if (base::Error failed = enqueueEvent(bulk, event)) {
          logger_.Error(ctx, "enqueue on restore error", "error", failed);
        }
        return base::Error();
      })) {
    logger_.Error(ctx, "enqueue on restore error", "error", err);
  }
  logger_.Info(ctx, "event triggers enqueued on restore", "events", events, "triggers", enqueued_ - before);
  return persistence::PartlyRestored(refused);
}

// Of the restored performances, keeps those that can still go on: the event exists, its actions
// can be read and are not empty, and the actions know a continuation event for the action ID. The
// rest are removed from the actions and from the map.
base::Error Scheduler::removeInvalidActionIDs(const base::Context& ctx) {
  std::vector<base::Error> errs;
  std::vector<std::string> invalid;
  for (const auto& [actionID, eventID] : performingActions_) {
    auto event = lookUp(eventID);
    if (!event) {
      errs.push_back(event.error());
      invalid.push_back(actionID);
      continue;
    }
    if (*event == nullptr) {
      invalid.push_back(actionID);
      continue;
    }
    std::optional<specification::UniqueID> continuation = actions_.ContinuationEventID(actionID);
    // No continuation event means that nothing is left to bring this performance to its end, so it
    // would keep the event busy for good.
    if (!continuation) {
      invalid.push_back(actionID);
      continue;
    }
    // The performed event's own list: a chain whose waiting action was its
    // last still has a continuation event to wait on.
    auto actions = internal::CopyEventActions(ctx, *event, logger_);
    if (!actions) {
      errs.push_back(actions.error());
      invalid.push_back(actionID);
      continue;
    }
    auto name = (*event)->Name();
    if (name.err) errs.push_back(name.err);
    if (!actions->has_value() || (*actions)->empty()) {
      logger_.Info(ctx, "removing empty continuation event", "event", continuation->value, "name",
                   name.value.value_or(""));
      invalid.push_back(actionID);
    }
  }
  // Erased in a second pass, since the loop above is still iterating over the map. The entry goes
  // even when the actions report an error, which is joined to the result.
  for (const auto& actionID : invalid) {
    if (base::Error err = actions_.WillRemoveActionID(ctx, actionID)) errs.push_back(err);
    performingActions_.erase(actionID);
    post(ctx, kPerformingActionsDidRemove);
  }
  return base::Join(errs);
}

}  // namespace eventscheduler
