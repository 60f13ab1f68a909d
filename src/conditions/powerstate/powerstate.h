// The "power state" condition: whether at least one of the power sources
// its filter selects is in the given state ("battery" unless set).
#pragma once

#include <any>
#include <memory>

#include "conditions/condition/condition.h"
#include "powersource/powersource.h"

namespace conditions::powerstate {

// What lists the sources: the engine's power-source bridge.
using Bridge = ::powersource::WithSources;

class Condition final : public condition::Immediate<condition::kImmediate, specification::ConditionPowerState> {
 public:
  // bridge outlives the kind.
  Condition(broadcast::BroadcastController& broadcast, const Bridge& bridge, base::Logger logger);

 private:
  base::Result<bool> Answer(const base::Context& ctx, const events::Environment& env,
                            specification::ConditionPowerState& view) override;

  const Bridge& bridge_;
};

std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, const Bridge& bridge, base::Logger logger);

}  // namespace conditions::powerstate
