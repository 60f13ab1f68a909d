// The "date range" condition: whether the evaluation's instant lies between
// two instants (each side optional, both inclusive).
#pragma once

#include <memory>

#include "conditions/condition/condition.h"

namespace conditions::daterange {

class Condition final : public condition::Immediate<condition::kImmediateTimeAware, specification::ConditionDateRange> {
 public:
  using Immediate::Immediate;

 private:
  base::Result<bool> Answer(const base::Context& ctx, const events::Environment& env,
                            specification::ConditionDateRange& view) override;
};

inline std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, base::Logger logger) {
  return condition::New<Condition>(broadcast, std::move(logger));
}

}  // namespace conditions::daterange
