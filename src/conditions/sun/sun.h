// The "sun" condition: whether the evaluation's instant lies between two sun
// events of a day (the condition's date, else the evaluation's day) at a
// place. Both events are sought from the start of that day, so a window
// over midnight ("sunset" to "sunrise") never passes.
#pragma once

#include <memory>

#include "conditions/condition/condition.h"

namespace conditions::sun {

class Condition final : public condition::Immediate<condition::kImmediateTimeAware, specification::ConditionSun> {
 public:
  using Immediate::Immediate;

 private:
  base::Result<bool> Answer(const base::Context& ctx, const events::Environment& env,
                            specification::ConditionSun& view) override;
};

inline std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, base::Logger logger) {
  return condition::New<Condition>(broadcast, std::move(logger));
}

}  // namespace conditions::sun
