// The "battery health" condition: whether at least one of the power
// sources its filter selects has a health that compares as asked ("equal
// to" unless set) with the given one ("good" unless set). Health values
// are ordered by their codes, from "good" (1) to "unknown" (6).
#pragma once

#include <any>
#include <memory>

#include "conditions/condition/condition.h"
#include "powersource/powersource.h"

namespace conditions::batteryhealth {

// What lists the sources: the engine's power-source bridge.
using Bridge = ::powersource::WithSources;

class Condition final : public condition::Immediate<condition::kImmediate, specification::ConditionBatteryHealth> {
 public:
  // bridge outlives the kind.
  Condition(broadcast::BroadcastController& broadcast, const Bridge& bridge, base::Logger logger);

 private:
  base::Result<bool> Answer(const base::Context& ctx, const events::Environment& env,
                            specification::ConditionBatteryHealth& view) override;

  const Bridge& bridge_;
};

std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, const Bridge& bridge, base::Logger logger);

}  // namespace conditions::batteryhealth
