#include "conditions/inactivity/inactivity.h"

#include <utility>

namespace conditions::inactivity {

namespace {

// What the stored record gives for an unset value.
constexpr int64_t kDefaultSecondsOfInactivity = 900;

}  // namespace

Condition::Condition(broadcast::BroadcastController& broadcast, platform::PassedInactivityFunction passed,
                     base::Logger logger)
    : Simple(broadcast, std::move(logger)), passed_(std::move(passed)) {}

std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, platform::PassedInactivityFunction passed,
                               base::Logger logger) {
  return std::make_unique<Condition>(broadcast, std::move(passed), std::move(logger));
}

base::Result<std::any> Condition::CanPerform(const base::Context& ctx, const events::Environment&,
                                             const std::shared_ptr<specification::Condition>& c) {
  auto view = QK_TRY(condition::KindView<specification::ConditionUserInactivity>(c));
  auto seconds = view->SecondsOfInactivity();
  if (seconds.err) return std::unexpected(seconds.err);
  base::Duration passed = QK_TRY(passed_(ctx));
  base::Duration desired = seconds.value.value_or(kDefaultSecondsOfInactivity) * base::Second;
  bool perform = passed >= desired;
  Logger.Info(ctx, "comparing required with current inactivity", "passed", passed, "desired", desired, "perform",
              perform);
  return std::any(perform);
}

}  // namespace conditions::inactivity
