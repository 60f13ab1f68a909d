// The "console user" condition: whether a user is logged in at the screen,
// that is whether an account other than the superuser owns it.
#pragma once

#include <memory>

#include "conditions/condition/condition.h"

namespace externalnotifications {
class Bridge;
}  // namespace externalnotifications

namespace conditions::consoleuser {

class Bridge {
 public:
  virtual ~Bridge() = default;
  virtual base::Result<bool> IsPrimaryConsoleInUse(const base::Context& ctx) const = 0;
};

// The engine's system-notification bridge as a Bridge.
std::unique_ptr<Bridge> FromNotificationBridge(const externalnotifications::Bridge& bridge);

class Condition final : public condition::Immediate<condition::kImmediate, specification::ConditionConsoleUser> {
 public:
  // bridge outlives the kind.
  Condition(broadcast::BroadcastController& broadcast, const Bridge& bridge, base::Logger logger);

 private:
  base::Result<bool> Answer(const base::Context& ctx, const events::Environment& env,
                            specification::ConditionConsoleUser& view) override;

  const Bridge& bridge_;
};

std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, const Bridge& bridge, base::Logger logger);

}  // namespace conditions::consoleuser
