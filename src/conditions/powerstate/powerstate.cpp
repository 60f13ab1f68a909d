#include "conditions/powerstate/powerstate.h"

#include <utility>

namespace conditions::powerstate {

Condition::Condition(broadcast::BroadcastController& broadcast, const Bridge& bridge, base::Logger logger)
    : Simple(broadcast, std::move(logger)), bridge_(bridge) {}

std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, const Bridge& bridge, base::Logger logger) {
  return std::make_unique<Condition>(broadcast, bridge, std::move(logger));
}

base::Result<std::any> Condition::CanPerform(const base::Context& ctx, const events::Environment&,
                                             const std::shared_ptr<specification::Condition>& c) {
  auto view = QK_TRY(condition::KindView<specification::ConditionPowerState>(c));
  auto state = view->State();
  if (state.err) return std::unexpected(state.err);
  specification::PowerState want = state.value.value_or(specification::PowerState::kBattery);

  auto sources = QK_TRY(bridge_.Sources(ctx));
  ::powersource::GotFilter filter([&view](const base::Context& x) { return view->Filter(x); });
  auto selected = QK_TRY(::powersource::FilterSourcesUsing(ctx, sources, filter, Logger));
  for (const ::powersource::SourcePtr& source : selected) {
    auto have = source->State();
    if (have.err) return std::unexpected(have.err);
    if (!have.value) {
      Logger.Warn(ctx, "Power source missing state", "source", ::powersource::SourceLogValue(source));
      continue;
    }
    if (*have.value == want) {
      Logger.Info(ctx, "power source state matched condition", "source", *have.value, "state", want);
      return std::any(true);
    }
    Logger.Info(ctx, "power source state did not match condition", "source", *have.value, "state", want);
  }
  return std::any(false);
}

}  // namespace conditions::powerstate
