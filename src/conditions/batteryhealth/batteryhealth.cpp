/*
 * Looks for one power source whose health satisfies the condition. Answer lists the sources
 * through the bridge, narrows them with the record's filter, then compares health codes one source
 * at a time and stops at the first match.
 */
#include "conditions/batteryhealth/batteryhealth.h"

#include <utility>

#include "comparison/comparison.h"

namespace conditions::batteryhealth {

Condition::Condition(broadcast::BroadcastController& broadcast, const Bridge& bridge, base::Logger logger)
    : Immediate(broadcast, std::move(logger)), bridge_(bridge) {}

std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, const Bridge& bridge, base::Logger logger) {
  return std::make_unique<Condition>(broadcast, bridge, std::move(logger));
}

base::Result<bool> Condition::Answer(const base::Context& ctx, const events::Environment&,
                                     specification::ConditionBatteryHealth& view) {
  QK_GET(health, view.Health());
  specification::PowerHealth want = health.value_or(specification::PowerHealth::kGood);

  auto sources = QK_TRY(bridge_.Sources(ctx));
  ::powersource::GotFilter filter([&view](const base::Context& x) { return view.Filter(x); });
  auto selected = QK_TRY(::powersource::FilterSourcesUsing(ctx, sources, filter, Logger));
  comparison::GotNumericComparator comparator([&view] { return view.Comparison(); });
  for (const ::powersource::SourcePtr& source : selected) {
    QK_GET(have, source->Health());
    // A source without a health value is passed over with a warning, so it neither satisfies the
    // condition nor keeps a later source from doing so.
    if (!have) {
      Logger.Warn(ctx, "power source missing health", "source", ::powersource::SourceLogValue(source));
      continue;
    }
    // The source's code is on the left: "greater than" with "fair" (2) accepts "poor" (3) and
    // rejects "fair" itself.
    bool matched = QK_TRY(comparison::CompareNumericUsing(ctx, have->code, want.code, comparator,
                                                          specification::NumericComparison::kEqualTo, Logger));
    if (matched) {
      Logger.Info(ctx, "power source health matched condition", "source", *have, "health", want);
      return true;
    }
    Logger.Info(ctx, "power source health did not match condition", "source", *have, "health", want);
  }
  // Also reached when the filter selects no source.
  return false;
}

}  // namespace conditions::batteryhealth
