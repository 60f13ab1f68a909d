/*
 * Splits a sleep into two steps. CreateTriggers builds the trigger on which the rest of the list
 * waits, and Perform only posts a delayed notification. The object observes its own notification,
 * and BroadcasterDidNotify then calls the injected sleep function. Both entry points check the
 * kind through sleepView first.
 */
#include "actions/sleep/sleep.h"

#include <utility>

#include "environment/environment.h"
#include "specification/inmemory/records.h"

namespace actions::sleep {

namespace {

// The action as a sleep action, or why it is not one.
base::Result<std::shared_ptr<specification::ActionSleep>> sleepView(const action::ActionPtr& action) {
  // Null is refused before Type() is called through the pointer, with the same error as a wrong
  // kind.
  if (action == nullptr) return std::unexpected(specification::ErrUnexpectedKind);
  QK_GET(type, action->Type());
  if (type != specification::ActionType::kSleep) return std::unexpected(specification::ErrUnexpectedKind);
  return action::KindView<specification::ActionSleep>(action);
}

}  // namespace

Action::Action(broadcast::BroadcastController& broadcast, platform::SystemSleepFunc systemSleep, base::Logger logger)
    : action::Base(broadcast, std::move(logger)), ScopedObserver(broadcast), systemSleep_(std::move(systemSleep)) {
  AlwaysRequiresTrigger(true);
  // The identity and name here must match those that Perform posts and BroadcasterDidNotify
  // compares; otherwise the sleep is never requested.
  Broadcast.AddObserver(this, broadcast::Identity(*this), {std::string(kDelayed)});
}

std::unique_ptr<Action> New(broadcast::BroadcastController& broadcast, platform::SystemSleepFunc systemSleep,
                            base::Logger logger) {
  return std::make_unique<Action>(broadcast, std::move(systemSleep), std::move(logger));
}

base::Result<action::TriggerList> Action::CreateTriggers(const base::Context& ctx, action::PerformanceContext&,
                                                         const action::ActionPtr& action) {
  auto view = QK_TRY(sleepView(action));
  QK_GET(seconds, view->Seconds());
  auto trigger = std::make_shared<specification::inmemory::Trigger>();
  // Tests whether seconds are present, not their value: an explicit 0 still gives a "once"
  // trigger, dated now.
  if (seconds) {
    trigger->PrivateType = specification::TriggerType::kOnce;
    trigger->PrivateDate = environment::Now(ctx).Add(*seconds * base::Second);
    trigger->PrivateAvailability = specification::Power::kWakeUp;
  } else {
    trigger->PrivateType = specification::TriggerType::kPowerOn;
  }
  return action::TriggerList{trigger};
}

base::Error Action::Perform(const base::Context& ctx, action::PerformanceContext&, const action::ActionPtr& action) {
  QK_TRY(sleepView(action));
  // Success here means the request was posted, not that the machine slept. An error from the sleep
  // function comes out of BroadcasterDidNotify instead.
  Broadcast.Post(ctx, broadcast::Identity(*this), kDelayed, {}, {broadcast::kPostOptionDelayed});
  return {};
}

base::Error Action::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                         broadcast::Broadcaster broadcaster, std::string_view name,
                                         const broadcast::Info&) {
  if (broadcaster != broadcast::Identity(*this) || name != kDelayed) return broadcast::ErrUnexpectedNotification;
  Logger.Info(ctx, "requesting system sleep");
  // Not the notification's context: the sleep must not be cut short by it.
  return systemSleep_(base::Background());
}

}  // namespace actions::sleep
