// The "user session time" condition: whether the screen user's session has
// lasted a time that compares as asked ("greater than" unless set) with the
// condition's session age. Nobody at the screen: false.
#pragma once

#include <memory>
#include <optional>

#include "conditions/condition/condition.h"
#include "usermonitor/usermonitor.h"

namespace conditions::usersessiontime {

class Monitor {
 public:
  virtual ~Monitor() = default;
  // The first current session at the screen, if any.
  virtual std::optional<usermonitor::Session> ConsoleSession() const = 0;
};

// The engine's user-session monitor as a Monitor.
std::unique_ptr<Monitor> FromUserMonitor(const usermonitor::Monitor& monitor);

class Condition final : public condition::Immediate<condition::kImmediate, specification::ConditionUserSessionTime> {
 public:
  // monitor may be null (no sessions known); it outlives the kind.
  Condition(broadcast::BroadcastController& broadcast, const Monitor* monitor, base::Logger logger);

 private:
  base::Result<bool> Answer(const base::Context& ctx, const events::Environment& env,
                            specification::ConditionUserSessionTime& view) override;

  const Monitor* monitor_;
};

std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, const Monitor* monitor, base::Logger logger);

}  // namespace conditions::usersessiontime
