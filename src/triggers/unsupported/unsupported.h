// A retired trigger kind: its triggers are queued like any other, with a
// warning naming the kind to use instead, and never fire.
#pragma once

#include <memory>
#include <string>

#include "specification/enumerations.h"
#include "triggers/trigger/trigger.h"

namespace triggers::unsupported {

class Trigger final : public trigger::Base {
 public:
  Trigger(broadcast::BroadcastController& broadcast, base::Logger logger, std::string deprecatedSince,
          specification::TriggerType alternative);
  base::Error Add(const base::Context& ctx, const specification::UniqueID& id, trigger::TriggerPtr trigger) override;

 private:
  std::string deprecatedSince_;
  specification::TriggerType alternative_;
};

std::unique_ptr<Trigger> New(broadcast::BroadcastController& broadcast, base::Logger logger,
                             std::string deprecatedSince, specification::TriggerType alternative);

}  // namespace triggers::unsupported
