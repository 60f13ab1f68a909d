// The "external assistant" trigger kind: every queued trigger fires, in
// list order, whenever a per-user assistant registers with the daemon's
// assistant service ("assistants.didconnect"). What registered is not
// looked at: a repeated registration of the same assistant fires again.
//
// The kind observes only while it holds a trigger. Run-loop thread only.
#pragma once

#include <memory>

#include "base/log.h"
#include "broadcast/broadcast.h"
#include "triggers/trigger/trigger.h"

namespace triggers::externalassistant {

class Trigger final : public trigger::Observer {
 public:
  // assistants is the assistant service's broadcaster.
  Trigger(broadcast::BroadcastController& broadcast, broadcast::Broadcaster assistants, base::Logger logger);
};

std::unique_ptr<Trigger> New(broadcast::BroadcastController& broadcast, broadcast::Broadcaster assistants,
                             base::Logger logger);

}  // namespace triggers::externalassistant
