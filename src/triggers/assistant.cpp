#include "triggers/assistant.h"

#include <utility>

#include "environment/environment.h"
#include "internal/copies/copies.h"
#include "specification/inmemory/records.h"

namespace triggers {

QueuedTriggerAssistant::QueuedTriggerAssistant(base::Logger logger, events::Events& events, Triggers& triggers,
                                               Modifications& modifications)
    : logger_(std::move(logger)), events_(events), triggers_(triggers), modifications_(modifications) {}

std::unique_ptr<QueuedTriggerAssistant> NewQueuedTriggerAssistant(base::Logger logger, events::Events& events,
                                                                  Triggers& triggers, Modifications& modifications) {
  return std::make_unique<QueuedTriggerAssistant>(std::move(logger), events, triggers, modifications);
}

base::Result<std::shared_ptr<specification::QueuedTrigger>> QueuedTriggerAssistant::CreateQueuedTrigger(
    const base::Context& ctx, const UniqueID& triggerID, const TriggerPtr& trigger) {
  Triggers::EventAndIndex owner = QK_TRY(triggers_.EventIDWithTriggerID(triggerID));
  // A description is read only (the pending list, encoded without the loop)
  // or copied whole (the notification tracker), so that it may share the
  // stored records below its top level, and the queued trigger itself (a
  // queued record is never changed, only replaced).
  std::shared_ptr<events::domains::DomainEvent> event = QK_TRY(events_.SharedEvent(owner.eventID));
  if (event == nullptr) {
    logger_.Warn(ctx, "missing event for trigger", "trigger", triggerID, "event", owner.eventID);
  }
  base::Time now = environment::Now(ctx);
  auto original = QK_TRY(modifications_.OriginalTrigger(owner.eventID, owner.index, now));
  // The domains hand out a record of their own making (the stored record
  // with the domain's rights), which is what a copy of it gives: it is taken
  // as it is.
  std::shared_ptr<specification::inmemory::Event> eventCopy =
      event == nullptr || event->IsNil_() ? std::make_shared<specification::inmemory::Event>() : event->Event;
  auto triggerCopy = trigger == nullptr ? std::make_shared<specification::inmemory::Trigger>()
                                        : QK_TRY(internal::InMemoryTrigger(trigger));

  auto queued = std::make_shared<specification::inmemory::QueuedTrigger>();
  queued->PrivateTriggerID = triggerID;
  queued->PrivateTrigger = std::move(triggerCopy);
  queued->PrivateOriginal = std::move(original);
  queued->PrivateEvent = std::move(eventCopy);
  return queued;
}

base::Result<std::vector<std::shared_ptr<specification::QueuedTrigger>>> QueuedTriggerAssistant::CreateQueuedTriggers(
    const base::Context& ctx, trigger::Controller& controller) {
  std::vector<std::shared_ptr<specification::QueuedTrigger>> list;
  base::Error err = controller.WalkQueued(ctx, [&](const UniqueID& id, const TriggerPtr& trigger) -> base::Error {
    auto queued = CreateQueuedTrigger(ctx, id, trigger);
    if (!queued) return queued.error();
    list.push_back(std::move(*queued));
    return {};
  });
  if (err) return std::unexpected(err);
  return list;
}

}  // namespace triggers
