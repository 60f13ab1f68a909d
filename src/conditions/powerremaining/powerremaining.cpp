#include "conditions/powerremaining/powerremaining.h"

#include <utility>

#include "comparison/comparison.h"

namespace conditions::powerremaining {

Condition::Condition(broadcast::BroadcastController& broadcast, const Bridge& bridge, base::Logger logger)
    : Simple(broadcast, std::move(logger)), bridge_(bridge) {}

std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, const Bridge& bridge, base::Logger logger) {
  return std::make_unique<Condition>(broadcast, bridge, std::move(logger));
}

base::Result<std::any> Condition::CanPerform(const base::Context& ctx, const events::Environment&,
                                             const std::shared_ptr<specification::Condition>& c) {
  auto view = QK_TRY(condition::KindView<specification::ConditionPowerRemaining>(c));
  auto capacity = view->CurrentCapacity();
  if (capacity.err) return std::unexpected(capacity.err);
  auto seconds = view->SecondsRemaining();
  if (seconds.err) return std::unexpected(seconds.err);
  if (!capacity.value && !seconds.value) {
    Logger.Warn(ctx, "condition has no filter values", "condition",
                c->Type().value.value_or(specification::ConditionType::kPowerRemaining));
    return std::any(false);
  }

  auto sources = QK_TRY(bridge_.Sources(ctx));
  ::powersource::GotFilter filter([&view](const base::Context& x) { return view->Filter(x); });
  auto selected = QK_TRY(::powersource::FilterSourcesUsing(ctx, sources, filter, Logger));
  comparison::GotNumericComparator comparator([&view] { return view->Comparison(); });
  for (const ::powersource::SourcePtr& source : selected) {
    bool matched = true;
    if (capacity.value) {
      auto have = source->CurrentCapacity();
      if (have.err) return std::unexpected(have.err);
      if (!have.value) {
        Logger.Warn(ctx, "power source missing required current capacity to compare", "source",
                    ::powersource::SourceLogValue(source));
        matched = false;
      } else {
        matched = QK_TRY(comparison::CompareNumericUsing(ctx, *have.value, *capacity.value, comparator,
                                                         specification::NumericComparison::kEqualTo, Logger));
      }
    }
    if (seconds.value) {
      auto have = source->SecondsRemaining();
      if (have.err) return std::unexpected(have.err);
      if (!have.value) {
        Logger.Warn(ctx, "power source missing required seconds remaining to compare", "source",
                    ::powersource::SourceLogValue(source));
        matched = false;
      } else {
        bool within = QK_TRY(comparison::CompareNumericUsing(ctx, *have.value, *seconds.value, comparator,
                                                             specification::NumericComparison::kEqualTo, Logger));
        matched = matched && within;
      }
    }
    if (matched) {
      Logger.Info(ctx, "power source matched", "source", ::powersource::SourceLogValue(source));
      return std::any(true);
    }
    Logger.Info(ctx, "power source does not match", "source", ::powersource::SourceLogValue(source));
  }
  return std::any(false);
}

}  // namespace conditions::powerremaining
