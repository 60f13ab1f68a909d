// The "days" condition: whether the evaluation's day of the week, in its own
// location, is one of the condition's days.
#pragma once

#include <memory>

#include "conditions/condition/condition.h"

namespace conditions::days {

class Condition final : public condition::Immediate<condition::kImmediateTimeAware, specification::ConditionDays> {
 public:
  using Immediate::Immediate;

 private:
  base::Result<bool> Answer(const base::Context& ctx, const events::Environment& env,
                            specification::ConditionDays& view) override;
};

inline std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, base::Logger logger) {
  return condition::New<Condition>(broadcast, std::move(logger));
}

}  // namespace conditions::days
