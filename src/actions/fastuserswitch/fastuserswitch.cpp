#include "actions/fastuserswitch/fastuserswitch.h"

#include <utility>

#include "assistants/assistants.h"
#include "externalnotifications/externalnotifications.h"
#include "specification/inmemory/records.h"

namespace actions::fastuserswitch {

namespace {

class notificationBridge final : public Bridge {
 public:
  explicit notificationBridge(const externalnotifications::Bridge& b) : b_(b) {}
  base::Result<bool> IsPrimaryConsoleInUse(const base::Context& ctx) const override {
    return b_.IsPrimaryConsoleInUse(ctx);
  }

 private:
  const externalnotifications::Bridge& b_;
};

class assistantService final : public Assistants {
 public:
  explicit assistantService(assistants::Controller& a) : a_(a) {}
  base::Error SwitchToLoginWindow(const base::Context& ctx) override { return a_.SwitchToLoginWindow(ctx); }

 private:
  assistants::Controller& a_;
};

base::Error checkKind(const action::ActionPtr& action) {
  QK_TRY(action::KindView<specification::ActionFastUserSwitch>(action));
  return {};
}

}  // namespace

std::unique_ptr<Bridge> FromNotificationBridge(const externalnotifications::Bridge& bridge) {
  return std::make_unique<notificationBridge>(bridge);
}

std::unique_ptr<Assistants> FromAssistants(assistants::Controller& assistants) {
  return std::make_unique<assistantService>(assistants);
}

Action::Action(broadcast::BroadcastController& broadcast, const Bridge& bridge, Assistants& assistants,
               base::Logger logger)
    : action::Base(broadcast, std::move(logger)), bridge_(bridge), assistants_(assistants) {}

std::unique_ptr<Action> New(broadcast::BroadcastController& broadcast, const Bridge& bridge, Assistants& assistants,
                            base::Logger logger) {
  return std::make_unique<Action>(broadcast, bridge, assistants, std::move(logger));
}

base::Result<action::TriggerList> Action::CreateTriggers(const base::Context&, action::PerformanceContext&,
                                                         const action::ActionPtr& action) {
  if (base::Error err = checkKind(action)) return std::unexpected(err);
  auto logOut = std::make_shared<specification::inmemory::Trigger>();
  logOut->PrivateType = specification::TriggerType::kLogOut;
  return action::TriggerList{logOut};
}

// Whoever is at the screen decides: the action itself is not looked at.
base::Result<bool> Action::RequiresTrigger(const base::Context& ctx, const action::ActionPtr&) {
  return bridge_.IsPrimaryConsoleInUse(ctx);
}

base::Error Action::Perform(const base::Context& ctx, action::PerformanceContext&, const action::ActionPtr& action) {
  if (base::Error err = checkKind(action)) return err;
  // Asked again: the user may have left the screen since RequiresTrigger.
  bool inUse = QK_TRY(bridge_.IsPrimaryConsoleInUse(ctx));
  if (!inUse) return {};
  return assistants_.SwitchToLoginWindow(ctx);
}

}  // namespace actions::fastuserswitch
