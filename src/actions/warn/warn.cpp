/*
 * Turns a warn action into a quiet trigger at the expiry date and a warning in the registry.
 * CreateTriggers asks the registry for the date, and Perform adds the warning under the
 * performance's identifiers. Both check the kind first, so a wrong action never reaches the
 * registry.
 */
#include "actions/warn/warn.h"

#include <utility>

#include "internal/copies/copies.h"
#include "specification/enumerations.h"
#include "specification/inmemory/records.h"

namespace actions::warn {

namespace {

// Only the view's success matters; a null action or one of another kind comes back as the error.
base::Error checkKind(const action::ActionPtr& action) {
  QK_TRY(action::KindView<specification::ActionWarn>(action));
  return {};
}

}  // namespace

Action::Action(broadcast::BroadcastController& broadcast, Warnings& warnings, base::Logger logger)
    : action::Base(broadcast, std::move(logger)), warnings_(warnings) {
  AlwaysRequiresTrigger(true);
}

std::unique_ptr<Action> New(broadcast::BroadcastController& broadcast, Warnings& warnings, base::Logger logger) {
  return std::make_unique<Action>(broadcast, warnings, std::move(logger));
}

base::Result<action::TriggerList> Action::CreateTriggers(const base::Context& ctx, action::PerformanceContext&,
                                                         const action::ActionPtr& action) {
  QK_RETURN_IF_ERROR(checkKind(action));
  auto trigger = QK_TRY(internal::InMemoryTriggerFromAction(action, specification::TriggerType::kOnce));
  // The notification tracker does not announce it.
  trigger->PrivateQuiet = specification::Quiet(true);
  // The registry decides the date, so its error fails the whole call and no trigger is returned.
  trigger->PrivateDate = QK_TRY(warnings_.CreateExpiryDate(ctx, action));
  return action::TriggerList{trigger};
}

base::Error Action::Perform(const base::Context& ctx, action::PerformanceContext& performance,
                            const action::ActionPtr& action) {
  QK_RETURN_IF_ERROR(checkKind(action));
  action::Identifiers ids = QK_TRY(action::PerformanceIdentifiers(ctx, performance));
  // Null at the end of the list, which Add accepts.
  action::ActionPtr next = QK_TRY(performance.NextAction(ctx));
  return warnings_.Add(ctx, ids.eventID, ids.actionID, action, next);
}

}  // namespace actions::warn
