// The "inactive" condition: whether the user has been idle for at least the
// condition's seconds of inactivity (900 unless set), as the platform
// reports the idle time when the criteria are evaluated.
#pragma once

#include <memory>

#include "conditions/condition/condition.h"
#include "platform/queries.h"

namespace conditions::inactivity {

class Condition final : public condition::Immediate<condition::kImmediate, specification::ConditionUserInactivity> {
 public:
  Condition(broadcast::BroadcastController& broadcast, platform::PassedInactivityFunction passed, base::Logger logger);

 private:
  base::Result<bool> Answer(const base::Context& ctx, const events::Environment& env,
                            specification::ConditionUserInactivity& view) override;

  platform::PassedInactivityFunction passed_;
};

std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, platform::PassedInactivityFunction passed,
                               base::Logger logger);

}  // namespace conditions::inactivity
