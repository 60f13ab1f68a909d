/*
 * Keeps the list of event IDs that can currently be performed on demand, and performs one when
 * asked. A stored or removed event updates its own entry, while a scheduler notification or a
 * restore rebuilds the whole list from the stored events. Observers are told only when the list
 * really changes. Because the list is only as fresh as the last notification, Events and Perform
 * test each event again before using it.
 */
#include "eventscheduler/ondemand.h"

#include <algorithm>
#include <utility>

#include "specification/enumerations.h"

namespace eventscheduler {

QK_DEFINE_RECORD(onDemandPropertyList)

namespace {

const base::Error errOnDemandMissingEventID = base::New("missing required EventID");

// The one order that set and recompute both sort by; recompute's test for a change relies on it.
bool byteWise(const specification::UniqueID& a, const specification::UniqueID& b) { return a.value < b.value; }

}  // namespace

OnDemand::OnDemand(broadcast::BroadcastController& broadcast, base::Logger logger, events::Events& events,
                   Scheduler& scheduler)
    : ScopedObserver(broadcast),
      broadcast_(broadcast),
      logger_(std::move(logger)),
      events_(events),
      scheduler_(scheduler) {
  // The cast yields the address of the complete scheduler object, which can differ from the
  // address of the Scheduler part. BroadcasterDidNotify compares against the same cast, so the two
  // must change together.
  broadcast_.AddObserver(this, dynamic_cast<const void*>(&scheduler_),
                         {std::string(kEnabledDidChange), std::string(kPerformingActionsDidAdd),
                          std::string(kPerformingActionsDidRemove), std::string(kPendingConditionsDidAdd),
                          std::string(kPendingConditionsDidRemove)});
  broadcast_.AddObserver(this, &events_,
                         {std::string(events::kNotificationSet), std::string(events::kNotificationRemove)});
}

std::unique_ptr<OnDemand> NewOnDemand(broadcast::BroadcastController& broadcast, base::Logger logger,
                                      events::Events& events, Scheduler& scheduler) {
  return std::make_unique<OnDemand>(broadcast, std::move(logger), events, scheduler);
}

// Decides from the present state of the event and the scheduler, without looking at the list. An
// event that is being performed conforms only if it may also run in parallel; otherwise it drops
// out until a later check finds it no longer performing.
base::Result<bool> OnDemand::eventConforms(const base::Context& ctx, const events::EventPtr& event) const {
  if (event == nullptr) return false;
  if (!scheduler_.Enabled()) return false;
  auto enabled = event->Enabled();
  if (enabled.err) return std::unexpected(enabled.err);
  // An event that does not say whether it is enabled counts as disabled.
  if (!enabled.value.value_or(false)) return false;
  if (!QK_TRY(events::HasBehaviour(ctx, *event, specification::Behaviour::kCanPerformOnDemand))) return false;
  auto id = event->UniqueID();
  if (id.err) return std::unexpected(id.err);
  if (!scheduler_.IsPerformingWithEventID(id.value.value_or(specification::UniqueID()))) return true;
  return events::HasBehaviour(ctx, *event, specification::Behaviour::kCanPerformInParallel);
}

base::Result<bool> OnDemand::eventWithIDConforms(const base::Context& ctx,
                                                 const specification::UniqueID& eventID) const {
  // A look-up may give null for an ID that is not stored; eventConforms turns that into false, so
  // set then removes the ID.
  std::shared_ptr<events::domains::DomainEvent> event = QK_TRY(events_.Event(eventID));
  return eventConforms(ctx, event);
}

base::Result<std::vector<events::EventPtr>> OnDemand::Events(const base::Context& ctx) {
  std::vector<events::EventPtr> out;
  for (const specification::UniqueID& id : conformingEventIDs_) {
    // A missing event is logged and skipped, but an error from a look-up or a check ends the call
    // without a partial list.
    std::shared_ptr<events::domains::DomainEvent> event = QK_TRY(events_.Event(id));
    if (event == nullptr) {
      logger_.Warn(ctx, "event not found", "event", id.value);
      continue;
    }
    if (QK_TRY(eventConforms(ctx, event))) out.push_back(std::move(event));
  }
  // The IDs are held in byte order, so the events need their own sort before they are returned.
  QK_RETURN_IF_ERROR(events::Sort(out));
  return out;
}

base::Result<bool> OnDemand::Perform(const base::Context& ctx, const specification::UniqueID& eventID,
                                     bool throughCriteria) {
  // Being in the list is required as well as conforming now: an ID that is not listed is refused
  // even if its event would pass the check. Both refusals give false with a warning, not an error.
  if (std::find(conformingEventIDs_.begin(), conformingEventIDs_.end(), eventID) == conformingEventIDs_.end()) {
    logger_.Warn(ctx, "unknown event for perform on-demand", "event", eventID.value);
    return false;
  }
  if (!QK_TRY(eventWithIDConforms(ctx, eventID))) {
    logger_.Warn(ctx, "event can not perform on-demand", "event", eventID.value);
    return false;
  }
  return scheduler_.PerformWithEventID(ctx, eventID, throughCriteria);
}

base::Error OnDemand::set(const base::Context& ctx, const specification::UniqueID& eventID) {
  // An error here leaves the list as it was. An event stored again in a form that no longer
  // conforms, such as disabled, is taken out.
  if (!QK_TRY(eventWithIDConforms(ctx, eventID))) {
    remove(ctx, eventID);
    return {};
  }
  // Storing a listed event again neither duplicates its ID nor posts a notification.
  if (std::find(conformingEventIDs_.begin(), conformingEventIDs_.end(), eventID) != conformingEventIDs_.end()) {
    return {};
  }
  conformingEventIDs_.push_back(eventID);
  std::sort(conformingEventIDs_.begin(), conformingEventIDs_.end(), byteWise);
  logger_.Debug(ctx, "added event to on-demand", "event", eventID.value);
  // The list is already updated and sorted at this point, so an observer that responds by calling
  // Events gets the new state.
  broadcast_.Post(ctx, self(), kOnDemandDidAdd);
  return {};
}

void OnDemand::remove(const base::Context& ctx, const specification::UniqueID& eventID) {
  // Removing an ID that is not listed is normal, since events that never conformed are removed
  // too; it posts nothing.
  if (std::erase(conformingEventIDs_, eventID) == 0) return;
  logger_.Debug(ctx, "removed event from on-demand.", "event", eventID.value);
  broadcast_.Post(ctx, self(), kOnDemandDidRemove);
}

base::Error OnDemand::recompute(const base::Context& ctx) {
  // The new list is built aside, so an error during the walk leaves the current one in place and
  // posts nothing.
  std::vector<specification::UniqueID> conforming;
  QK_RETURN_IF_ERROR(events_.WalkStored([&](const events::EventPtr& event) -> base::Error {
    // An empty error lets the walk go on to the next event, so an event that does not conform is
    // merely left out.
    if (!QK_TRY(eventConforms(ctx, event))) return {};
    auto id = event->UniqueID();
    if (id.err) return id.err;
    conforming.push_back(id.value.value_or(specification::UniqueID()));
    return {};
  }));
  // Without the sort, the same IDs in another walking order would look like a change. If the list
  // holds A, B and the walk yields B, A, sorting makes them equal and nothing is posted.
  std::sort(conforming.begin(), conforming.end(), byteWise);
  if (conforming == conformingEventIDs_) return {};
  conformingEventIDs_ = std::move(conforming);
  // One name for every change of a recomputation, removals included.
  broadcast_.Post(ctx, self(), kOnDemandDidAdd);
  return {};
}

base::Result<base::reflect::Any> OnDemand::CreatePropertyList(const base::Context&) {
  // The record is written with its default values and the IDs are not put into it, as they can be
  // worked out again from the events and the scheduler.
  return base::reflect::Any(onDemandPropertyList{});
}

base::Error OnDemand::RestoreFromPropertyList(const base::Context& ctx, const base::reflect::Any&) {
  // The restored value is ignored. The result reflects the events and the scheduler as they stand
  // at this call.
  return recompute(ctx);
}

base::Error OnDemand::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                           broadcast::Broadcaster broadcaster, std::string_view name,
                                           const broadcast::Info& info) {
  if (broadcaster == static_cast<const void*>(&events_)) {
    const auto* eventID = info.Get<specification::UniqueID>(events::kInfoEventID);
    // The ID is checked before the name, so an event notification without one gives this error
    // whatever it is called.
    if (eventID == nullptr) return errOnDemandMissingEventID;
    if (name == events::kNotificationSet) return set(ctx, *eventID);
    if (name == events::kNotificationRemove) {
      remove(ctx, *eventID);
      return {};
    }
    return broadcast::ErrUnexpectedNotification;
  }
  if (broadcaster == dynamic_cast<const void*>(&scheduler_)) {
    if (name == kEnabledDidChange || name == kPerformingActionsDidAdd || name == kPerformingActionsDidRemove ||
        name == kPendingConditionsDidAdd || name == kPendingConditionsDidRemove) {
      // A scheduler change can affect many events at once. When the scheduler is disabled, for
      // instance, no event conforms, and a filled list is emptied with a single post.
      return recompute(ctx);
    }
    return broadcast::ErrUnexpectedNotification;
  }
  return broadcast::ErrUnexpectedNotification;
}

}  // namespace eventscheduler
