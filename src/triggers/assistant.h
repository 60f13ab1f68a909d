// Descriptions of queued triggers, as the pending list of the API and the
// notification tracker show them: the trigger's ID, the trigger as queued,
// the user's own version of it, and a copy of its event.
#pragma once

#include <memory>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "events/events.h"
#include "specification/interfaces.h"
#include "triggers/triggers.h"

namespace triggers {

class QueuedTriggerAssistant {
 public:
  // events, triggers and modifications outlive the assistant.
  QueuedTriggerAssistant(base::Logger logger, events::Events& events, Triggers& triggers,
                         Modifications& modifications);

  // "unknown trigger id: %q" for an ID the registry does not know; an event
  // that is gone is described as an empty event (with a warning).
  base::Result<std::shared_ptr<specification::QueuedTrigger>> CreateQueuedTrigger(const base::Context& ctx,
                                                                                  const UniqueID& triggerID,
                                                                                  const TriggerPtr& trigger);
  // One description per trigger the controller holds, in its order, each in
  // the form its factory makes; a present, empty list when it holds none.
  base::Result<std::vector<std::shared_ptr<specification::QueuedTrigger>>> CreateQueuedTriggers(
      const base::Context& ctx, trigger::Controller& controller);

 private:
  base::Logger logger_;
  events::Events& events_;
  Triggers& triggers_;
  Modifications& modifications_;
};

std::unique_ptr<QueuedTriggerAssistant> NewQueuedTriggerAssistant(base::Logger logger, events::Events& events,
                                                                  Triggers& triggers, Modifications& modifications);

}  // namespace triggers
