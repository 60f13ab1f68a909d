/*
 * Looks for one power source whose state equals the wanted one. Answer settles the wanted state,
 * lists the sources through the bridge, applies the condition's filter and stops at the first
 * match.
 */
#include "conditions/powerstate/powerstate.h"

#include <utility>

namespace conditions::powerstate {

Condition::Condition(broadcast::BroadcastController& broadcast, const Bridge& bridge, base::Logger logger)
    : Immediate(broadcast, std::move(logger)), bridge_(bridge) {}

std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, const Bridge& bridge, base::Logger logger) {
  return std::make_unique<Condition>(broadcast, bridge, std::move(logger));
}

base::Result<bool> Condition::Answer(const base::Context& ctx, const events::Environment&,
                                     specification::ConditionPowerState& view) {
  QK_GET(state, view.State());
  specification::PowerState want = state.value_or(specification::PowerState::kBattery);

  auto sources = QK_TRY(bridge_.Sources(ctx));
  ::powersource::GotFilter filter([&view](const base::Context& x) { return view.Filter(x); });
  auto selected = QK_TRY(::powersource::FilterSourcesUsing(ctx, sources, filter, Logger));
  for (const ::powersource::SourcePtr& source : selected) {
    // A state that fails to read ends the whole answer, even if a later source would match; a
    // state that is merely absent skips this source alone.
    QK_GET(have, source->State());
    if (!have) {
      Logger.Warn(ctx, "Power source missing state", "source", ::powersource::SourceLogValue(source));
      continue;
    }
    if (*have == want) {
      Logger.Info(ctx, "power source state matched condition", "source", *have, "state", want);
      return true;
    }
    Logger.Info(ctx, "power source state did not match condition", "source", *have, "state", want);
  }
  // Also reached when the filter selects nothing, so an empty selection is false and not an error.
  return false;
}

}  // namespace conditions::powerstate
