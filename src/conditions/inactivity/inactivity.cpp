/*
 * Answers whether the user's idle time has reached the threshold that the condition view gives.
 * New builds the kind around an injected idle-time query, and Answer runs that query afresh on
 * each evaluation, so no idle time is kept between calls.
 */
#include "conditions/inactivity/inactivity.h"

#include <utility>

namespace conditions::inactivity {

namespace {

// What the stored record gives for an unset value.
constexpr int64_t kDefaultSecondsOfInactivity = 900;

}  // namespace

Condition::Condition(broadcast::BroadcastController& broadcast, platform::PassedInactivityFunction passed,
                     base::Logger logger)
    : Immediate(broadcast, std::move(logger)), passed_(std::move(passed)) {}

std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, platform::PassedInactivityFunction passed,
                               base::Logger logger) {
  return std::make_unique<Condition>(broadcast, std::move(passed), std::move(logger));
}

base::Result<bool> Condition::Answer(const base::Context& ctx, const events::Environment&,
                                     specification::ConditionUserInactivity& view) {
  // A threshold that cannot be read ends the answer before the platform is queried.
  QK_GET(seconds, view.SecondsOfInactivity());
  base::Duration passed = QK_TRY(passed_(ctx));
  base::Duration desired = seconds.value_or(kDefaultSecondsOfInactivity) * base::Second;
  // Inclusive: with 300 set, 300 s of idle time holds and 299.999 s does not.
  bool perform = passed >= desired;
  Logger.Info(ctx, "comparing required with current inactivity", "passed", passed, "desired", desired, "perform",
              perform);
  return perform;
}

}  // namespace conditions::inactivity
