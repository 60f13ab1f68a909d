/*
 * Compares the evaluation's instant with a boot time fetched from the borrowed bridge on each
 * call, so the kind itself keeps no result between evaluations.
 */
#include "conditions/startup/startup.h"

#include <utility>

namespace conditions::startup {

Condition::Condition(broadcast::BroadcastController& broadcast, const Bridge& bridge, base::Logger logger)
    : condition::Base(broadcast, std::move(logger)), bridge_(bridge) {
  AddBehaviour(condition::Behaviour::kImmediate | condition::Behaviour::kTimeAware);
}

std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, const Bridge& bridge, base::Logger logger) {
  return std::make_unique<Condition>(broadcast, bridge, std::move(logger));
}

base::Result<std::any> Condition::CanPerform(const base::Context& ctx, const events::Environment& env,
                                             const std::shared_ptr<specification::Condition>& c) {
  auto view = QK_TRY(condition::KindView<specification::ConditionStartUp>(c));
  QK_GET(seconds, view->Seconds());
  base::Time now = env.Time();
  base::Time boot = QK_TRY(bridge_.StartUpTime(ctx));
  base::Duration passed = now.Sub(boot);
  // An unset value means five minutes; an explicit 0 is kept and is met from the boot instant on.
  base::Duration desired = seconds.value_or(300) * base::Second;
  // The bound is inclusive: with 300 wanted, 299 seconds give false and exactly 300 give true.
  bool perform = passed >= desired;
  Logger.Info(ctx, "comparing required with seconds from start up", "passed", passed, "desired", desired, "perform",
              perform);
  return std::any(perform);
}

}  // namespace conditions::startup
