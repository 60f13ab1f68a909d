// The "power assertions" condition: whether something keeps the system or
// the display from idle sleep, as the platform's assertions say.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "conditions/condition/condition.h"
#include "platform/queries.h"

namespace conditions::powerassertion {

// The platform's query (platform::PowerAssertions in the engine).
using PowerAssertionsFunc = std::function<base::Result<std::vector<platform::PowerAssertion>>(const base::Context&)>;

class Condition final : public condition::Immediate<condition::kImmediate, specification::ConditionPowerAssertions> {
 public:
  Condition(broadcast::BroadcastController& broadcast, PowerAssertionsFunc pa, base::Logger logger);
  // True when the system or display idle assertion is held; the query's
  // failure is returned (with the answer false).

 private:
  base::Result<bool> Answer(const base::Context& ctx, const events::Environment& env,
                            specification::ConditionPowerAssertions& view) override;

  PowerAssertionsFunc pa_;
};

std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, PowerAssertionsFunc pa,
                               base::Logger logger);

}  // namespace conditions::powerassertion
