// A retired condition kind: always false, with a warning naming the version
// that retired it and the kind to use instead.
#pragma once

#include <memory>
#include <string>

#include "conditions/condition/condition.h"
#include "specification/enumerations.h"

namespace conditions::unsupported {

class Condition final : public condition::Base {
 public:
  Condition(broadcast::BroadcastController& broadcast, base::Logger logger, std::string deprecatedSince,
            specification::ConditionType alternative);
  base::Result<std::any> CanPerform(const base::Context& ctx, const events::Environment& env,
                                    const std::shared_ptr<specification::Condition>& condition) override;

 private:
  std::string deprecatedSince_;
  specification::ConditionType alternative_;
};

std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, base::Logger logger,
                               std::string deprecatedSince, specification::ConditionType alternative);

}  // namespace conditions::unsupported
