/*
 * Answers whether the primary console is in use by asking a Bridge at each evaluation; nothing is
 * cached here. FromNotificationBridge wraps the external-notifications bridge in that narrower
 * interface, and New ties a Bridge to the condition. The condition's own view is not read, but a
 * record of another kind is still refused by Immediate.
 */
#include "conditions/consoleuser/consoleuser.h"

#include <utility>

#include "externalnotifications/externalnotifications.h"

namespace conditions::consoleuser {

namespace {

class notificationBridge final : public Bridge {
 public:
  explicit notificationBridge(const externalnotifications::Bridge& b) : b_(b) {}
  base::Result<bool> IsPrimaryConsoleInUse(const base::Context& ctx) const override {
    return b_.IsPrimaryConsoleInUse(ctx);
  }

 private:
  // A reference, not a copy: the wrapped bridge has to outlive this object.
  const externalnotifications::Bridge& b_;
};

}  // namespace

std::unique_ptr<Bridge> FromNotificationBridge(const externalnotifications::Bridge& bridge) {
  return std::make_unique<notificationBridge>(bridge);
}

Condition::Condition(broadcast::BroadcastController& broadcast, const Bridge& bridge, base::Logger logger)
    : Immediate(broadcast, std::move(logger)), bridge_(bridge) {}

std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, const Bridge& bridge, base::Logger logger) {
  return std::make_unique<Condition>(broadcast, bridge, std::move(logger));
}

base::Result<bool> Condition::Answer(const base::Context& ctx, const events::Environment&,
                                     specification::ConditionConsoleUser&) {
  // A failed query goes back as an error, not as false.
  bool inUse = QK_TRY(bridge_.IsPrimaryConsoleInUse(ctx));
  return inUse;
}

}  // namespace conditions::consoleuser
