// The "time range" condition: whether the evaluation's time of day, in its
// own location, lies between two times of day (a range whose end is before
// its start crosses midnight).
#pragma once

#include <memory>

#include "conditions/condition/condition.h"

namespace conditions::timerange {

class Condition final : public condition::Immediate<condition::kImmediateTimeAware, specification::ConditionTimeRange> {
 public:
  using Immediate::Immediate;

 private:
  base::Result<bool> Answer(const base::Context& ctx, const events::Environment& env,
                            specification::ConditionTimeRange& view) override;
};

inline std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, base::Logger logger) {
  return condition::New<Condition>(broadcast, std::move(logger));
}

}  // namespace conditions::timerange
