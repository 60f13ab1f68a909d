// The "power remaining" condition: whether at least one of the power
// sources its filter selects has a current capacity (percent) and seconds
// remaining that compare as asked ("equal to" unless set) with the values
// the condition sets; the one comparison applies to both.
#pragma once

#include <any>
#include <memory>

#include "conditions/condition/condition.h"
#include "powersource/powersource.h"

namespace conditions::powerremaining {

// What lists the sources: the engine's power-source bridge.
using Bridge = ::powersource::WithSources;

class Condition final : public condition::Immediate<condition::kImmediate, specification::ConditionPowerRemaining> {
 public:
  // bridge outlives the kind.
  Condition(broadcast::BroadcastController& broadcast, const Bridge& bridge, base::Logger logger);

 private:
  // False, with a warning, for a condition that sets neither value.
  base::Result<bool> Answer(const base::Context& ctx, const events::Environment& env,
                            specification::ConditionPowerRemaining& view) override;

  const Bridge& bridge_;
};

std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, const Bridge& bridge, base::Logger logger);

}  // namespace conditions::powerremaining
