#include "conditions/batteryhealth/batteryhealth.h"

#include <utility>

#include "comparison/comparison.h"

namespace conditions::batteryhealth {

Condition::Condition(broadcast::BroadcastController& broadcast, const Bridge& bridge, base::Logger logger)
    : Simple(broadcast, std::move(logger)), bridge_(bridge) {}

std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, const Bridge& bridge, base::Logger logger) {
  return std::make_unique<Condition>(broadcast, bridge, std::move(logger));
}

base::Result<std::any> Condition::CanPerform(const base::Context& ctx, const events::Environment&,
                                             const std::shared_ptr<specification::Condition>& c) {
  auto view = QK_TRY(condition::KindView<specification::ConditionBatteryHealth>(c));
  auto health = view->Health();
  if (health.err) return std::unexpected(health.err);
  specification::PowerHealth want = health.value.value_or(specification::PowerHealth::kGood);

  auto sources = QK_TRY(bridge_.Sources(ctx));
  ::powersource::GotFilter filter([&view](const base::Context& x) { return view->Filter(x); });
  auto selected = QK_TRY(::powersource::FilterSourcesUsing(ctx, sources, filter, Logger));
  comparison::GotNumericComparator comparator([&view] { return view->Comparison(); });
  for (const ::powersource::SourcePtr& source : selected) {
    auto have = source->Health();
    if (have.err) return std::unexpected(have.err);
    if (!have.value) {
      Logger.Warn(ctx, "power source missing health", "source", ::powersource::SourceLogValue(source));
      continue;
    }
    bool matched = QK_TRY(comparison::CompareNumericUsing(ctx, have.value->code, want.code, comparator,
                                                          specification::NumericComparison::kEqualTo, Logger));
    if (matched) {
      Logger.Info(ctx, "power source health matched condition", "source", *have.value, "health", want);
      return std::any(true);
    }
    Logger.Info(ctx, "power source health did not match condition", "source", *have.value, "health", want);
  }
  return std::any(false);
}

}  // namespace conditions::batteryhealth
