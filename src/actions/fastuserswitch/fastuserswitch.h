// The "fast user switch" action: when a user is logged in at the screen,
// asks that user's assistant to switch the screen to the login window,
// leaving the session open, and the rest of the list waits until a graphical
// session ends. With nobody at the screen it does nothing and the list goes
// on at once.
#pragma once

#include <memory>

#include "actions/action/action.h"

namespace assistants {
class Controller;
}  // namespace assistants
namespace externalnotifications {
class Bridge;
}  // namespace externalnotifications

namespace actions::fastuserswitch {

class Bridge {
 public:
  virtual ~Bridge() = default;
  virtual base::Result<bool> IsPrimaryConsoleInUse(const base::Context& ctx) const = 0;
};

class Assistants {
 public:
  virtual ~Assistants() = default;
  virtual base::Error SwitchToLoginWindow(const base::Context& ctx) = 0;
};

// The engine's system-notification bridge and assistant service.
std::unique_ptr<Bridge> FromNotificationBridge(const externalnotifications::Bridge& bridge);
std::unique_ptr<Assistants> FromAssistants(assistants::Controller& assistants);

class Action final : public action::Base {
 public:
  // bridge and assistants outlive the kind.
  Action(broadcast::BroadcastController& broadcast, const Bridge& bridge, Assistants& assistants,
         base::Logger logger);

  // One "log out" trigger with every field unset: the end of a graphical
  // session.
  base::Result<action::TriggerList> CreateTriggers(const base::Context& ctx, action::PerformanceContext& performance,
                                                   const action::ActionPtr& action) override;
  base::Error Perform(const base::Context& ctx, action::PerformanceContext& performance,
                      const action::ActionPtr& action) override;
  // Whether a user is at the screen.
  base::Result<bool> RequiresTrigger(const base::Context& ctx, const action::ActionPtr& action) override;

 private:
  const Bridge& bridge_;
  Assistants& assistants_;
};

std::unique_ptr<Action> New(broadcast::BroadcastController& broadcast, const Bridge& bridge, Assistants& assistants,
                            base::Logger logger);

}  // namespace actions::fastuserswitch
