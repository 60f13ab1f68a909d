#include "actions/sleep/sleep.h"

#include <utility>

#include "environment/environment.h"
#include "specification/inmemory/records.h"

namespace actions::sleep {

namespace {

const base::Error errUnexpectedType = base::New("unexpected type");

// The action as a sleep action, or why it is not one.
base::Result<std::shared_ptr<specification::ActionSleep>> sleepView(const action::ActionPtr& action) {
  if (action == nullptr) return std::unexpected(errUnexpectedType);
  auto type = action->Type();
  if (type.err) return std::unexpected(type.err);
  if (type.value != specification::ActionType::kSleep) return std::unexpected(errUnexpectedType);
  auto view = std::dynamic_pointer_cast<specification::ActionSleep>(action->Type_());
  if (view == nullptr) return std::unexpected(errUnexpectedType);
  return view;
}

}  // namespace

Action::Action(broadcast::BroadcastController& broadcast, platform::SystemSleepFunc systemSleep, base::Logger logger)
    : action::Base(broadcast, std::move(logger)), systemSleep_(std::move(systemSleep)) {
  AlwaysRequiresTrigger(true);
  Broadcast.AddObserver(this, self(), {std::string(kDelayed)});
}

Action::~Action() { Broadcast.RemoveObservationsBy(this); }

std::unique_ptr<Action> New(broadcast::BroadcastController& broadcast, platform::SystemSleepFunc systemSleep,
                            base::Logger logger) {
  return std::make_unique<Action>(broadcast, std::move(systemSleep), std::move(logger));
}

base::Result<action::TriggerList> Action::CreateTriggers(const base::Context& ctx, action::PerformanceContext&,
                                                         const action::ActionPtr& action) {
  auto view = QK_TRY(sleepView(action));
  auto seconds = view->Seconds();
  if (seconds.err) return std::unexpected(seconds.err);
  auto trigger = std::make_shared<specification::inmemory::Trigger>();
  if (seconds.value) {
    trigger->PrivateType = specification::TriggerType::kOnce;
    trigger->PrivateDate = environment::Now(ctx).Add(*seconds.value * base::Second);
    trigger->PrivateAvailability = specification::Power::kWakeUp;
  } else {
    trigger->PrivateType = specification::TriggerType::kPowerOn;
  }
  return action::TriggerList{trigger};
}

base::Error Action::Perform(const base::Context& ctx, action::PerformanceContext&, const action::ActionPtr& action) {
  QK_TRY(sleepView(action));
  Broadcast.Post(ctx, self(), kDelayed, {}, {broadcast::kPostOptionDelayed});
  return {};
}

base::Error Action::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                         broadcast::Broadcaster broadcaster, std::string_view name,
                                         const broadcast::Info&) {
  if (broadcaster != self() || name != kDelayed) return broadcast::ErrUnexpectedNotification;
  Logger.Info(ctx, "requesting system sleep");
  // Not the notification's context: the sleep must not be cut short by it.
  return systemSleep_(base::Background());
}

}  // namespace actions::sleep
