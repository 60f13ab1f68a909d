// The "inactive" condition: whether the user has been idle for at least the
// condition's seconds of inactivity (900 unless set), as the platform
// reports the idle time when the criteria are evaluated.
#pragma once

#include <memory>

#include "conditions/condition/condition.h"
#include "platform/queries.h"

namespace conditions::inactivity {

class Condition final : public condition::Simple<condition::kImmediate> {
 public:
  Condition(broadcast::BroadcastController& broadcast, platform::PassedInactivityFunction passed, base::Logger logger);
  base::Result<std::any> CanPerform(const base::Context& ctx, const events::Environment& env,
                                    const std::shared_ptr<specification::Condition>& condition) override;

 private:
  platform::PassedInactivityFunction passed_;
};

std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, platform::PassedInactivityFunction passed,
                               base::Logger logger);

}  // namespace conditions::inactivity
