/*
 * Ties the external assistant kind to its event: the constructor hands the assistant service's
 * broadcaster and the name of its connect notification to trigger::Observer, and the class adds no
 * behaviour of its own.
 */
#include "triggers/externalassistant/externalassistant.h"

#include <string>
#include <utility>

#include "assistants/assistants.h"

namespace triggers::externalassistant {

Trigger::Trigger(broadcast::BroadcastController& broadcast, broadcast::Broadcaster assistants, base::Logger logger)
    : trigger::Observer(broadcast, assistants, std::string(assistants::kDidConnect), std::move(logger)) {}

std::unique_ptr<Trigger> New(broadcast::BroadcastController& broadcast, broadcast::Broadcaster assistants,
                             base::Logger logger) {
  return std::make_unique<Trigger>(broadcast, assistants, std::move(logger));
}

}  // namespace triggers::externalassistant
