// The "start up" condition: whether enough time has passed since the host
// started.
#pragma once

#include <memory>

#include "base/time.h"
#include "conditions/condition/condition.h"

namespace conditions::startup {

// The source of the host's boot time.
class Bridge {
 public:
  virtual ~Bridge() = default;
  virtual base::Result<base::Time> StartUpTime(const base::Context& ctx) const = 0;
};

class Condition final : public condition::Base {
 public:
  // bridge outlives the kind.
  Condition(broadcast::BroadcastController& broadcast, const Bridge& bridge, base::Logger logger);
  base::Result<std::any> CanPerform(const base::Context& ctx, const events::Environment& env,
                                    const std::shared_ptr<specification::Condition>& condition) override;

 private:
  const Bridge& bridge_;
};

std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, const Bridge& bridge, base::Logger logger);

}  // namespace conditions::startup
