/*
 * Looks for one power source that meets the condition's capacity and time limits. Answer reads the
 * limits, lists the sources through the bridge, narrows them with the condition's filter and
 * returns true at the first one that passes. A source that lacks a value fails by itself, while an
 * error from the view, the bridge, the filter, a source or a comparison ends the whole answer.
 */
#include "conditions/powerremaining/powerremaining.h"

#include <utility>

#include "comparison/comparison.h"

namespace conditions::powerremaining {

Condition::Condition(broadcast::BroadcastController& broadcast, const Bridge& bridge, base::Logger logger)
    : Immediate(broadcast, std::move(logger)), bridge_(bridge) {}

std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, const Bridge& bridge, base::Logger logger) {
  return std::make_unique<Condition>(broadcast, bridge, std::move(logger));
}

base::Result<bool> Condition::Answer(const base::Context& ctx, const events::Environment&,
                                     specification::ConditionPowerRemaining& view) {
  QK_GET(capacity, view.CurrentCapacity());
  QK_GET(seconds, view.SecondsRemaining());
  // Tests whether the values are set, not what they are: a limit of 0 still counts. Returning here
  // also spares the bridge a query.
  if (!capacity && !seconds) {
    Logger.Warn(ctx, "condition has no filter values", "condition", specification::ConditionType::kPowerRemaining);
    return false;
  }

  auto sources = QK_TRY(bridge_.Sources(ctx));
  ::powersource::GotFilter filter([&view](const base::Context& x) { return view.Filter(x); });
  auto selected = QK_TRY(::powersource::FilterSourcesUsing(ctx, sources, filter, Logger));
  comparison::GotNumericComparator comparator([&view] { return view.Comparison(); });
  for (const ::powersource::SourcePtr& source : selected) {
    // Starts true so that a limit the condition leaves unset rules out no source.
    bool matched = true;
    if (capacity) {
      QK_GET(have, source->CurrentCapacity());
      if (!have) {
        Logger.Warn(ctx, "power source missing required current capacity to compare", "source",
                    ::powersource::SourceLogValue(source));
        matched = false;
      } else {
        matched = QK_TRY(comparison::CompareNumericUsing(ctx, *have, *capacity, comparator,
                                                         specification::NumericComparison::kEqualTo, Logger));
      }
    }
    // Runs even when the capacity has already failed, so a missing time is still logged for such a
    // source.
    if (seconds) {
      QK_GET(have, source->SecondsRemaining());
      if (!have) {
        Logger.Warn(ctx, "power source missing required seconds remaining to compare", "source",
                    ::powersource::SourceLogValue(source));
        matched = false;
      } else {
        bool within = QK_TRY(comparison::CompareNumericUsing(ctx, *have, *seconds, comparator,
                                                             specification::NumericComparison::kEqualTo, Logger));
        // Both limits must pass. With "less than", 20 and 3600, a source at 25 and 3000 gives
        // false && true, so it does not match.
        matched = matched && within;
      }
    }
    if (matched) {
      Logger.Info(ctx, "power source matched", "source", ::powersource::SourceLogValue(source));
      return true;
    }
    Logger.Info(ctx, "power source does not match", "source", ::powersource::SourceLogValue(source));
  }
  return false;
}

}  // namespace conditions::powerremaining
