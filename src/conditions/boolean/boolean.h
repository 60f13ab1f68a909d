// The "boolean" condition: answers its stored value at once.
#pragma once

#include <memory>

#include "conditions/condition/condition.h"

namespace conditions::boolean {

// Needs nothing beyond the broadcaster and the logger, so the base class's constructors serve
// unchanged.
class Condition final : public condition::Immediate<condition::kImmediate, specification::ConditionBoolean> {
 public:
  using Immediate::Immediate;

 private:
  // Only an unset value becomes true; a stored false is answered as false.
  base::Result<bool> Answer(const base::Context& ctx, const events::Environment& env,
                            specification::ConditionBoolean& view) override;
};

// Inline because a header included by several sources may not define an ordinary function.
inline std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, base::Logger logger) {
  return condition::New<Condition>(broadcast, std::move(logger));
}

}  // namespace conditions::boolean
