#include "actions/await/await.h"

#include <utility>

#include "internal/copies/copies.h"
#include "specification/inmemory/records.h"

namespace actions::await {

Action::Action(broadcast::BroadcastController& broadcast, base::Logger logger, specification::ActionType at,
               specification::TriggerType tt)
    : action::Base(broadcast, std::move(logger)), at_(at), tt_(tt) {
  AlwaysRequiresTrigger(true);
}

std::unique_ptr<Action> New(broadcast::BroadcastController& broadcast, base::Logger logger,
                            specification::ActionType at, specification::TriggerType tt) {
  return std::make_unique<Action>(broadcast, std::move(logger), at, tt);
}

base::Result<action::TriggerList> Action::CreateTriggers(const base::Context&, action::PerformanceContext&,
                                                         const action::ActionPtr& action) {
  if (action == nullptr) return std::unexpected(specification::ErrUnexpectedKind);
  QK_GET(type, action->Type());
  if (type != at_) return std::unexpected(specification::ErrUnexpectedKind);
  auto trigger = QK_TRY(internal::InMemoryTriggerFromAction(action, tt_));
  return action::TriggerList{trigger};
}

}  // namespace actions::await
