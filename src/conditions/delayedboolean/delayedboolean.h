// The "delayed boolean" condition: answers its stored value through the
// evaluator's delayed path, an evaluation ID at once and the answer posted
// deferred, so that it arrives once the evaluator has recorded the ID.
#pragma once

#include <memory>

#include "conditions/condition/condition.h"

namespace conditions::delayedboolean {

// No behaviour: the evaluator asks it in its second pass, for an ID.
class Condition final : public condition::Simple<0> {
 public:
  using Simple::Simple;
  base::Result<std::any> CanPerform(const base::Context& ctx, const events::Environment& env,
                                    const std::shared_ptr<specification::Condition>& condition) override;
};

inline std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, base::Logger logger) {
  return condition::New<Condition>(broadcast, std::move(logger));
}

}  // namespace conditions::delayedboolean
