/*
 * Answers false without evaluating the condition's content, and logs a warning built from the two
 * values stored at construction.
 */
#include "conditions/unsupported/unsupported.h"

#include <utility>

namespace conditions::unsupported {

Condition::Condition(broadcast::BroadcastController& broadcast, base::Logger logger, std::string deprecatedSince,
                     specification::ConditionType alternative)
    : condition::Base(broadcast, std::move(logger)),
      deprecatedSince_(std::move(deprecatedSince)),
      alternative_(alternative) {
  AddBehaviour(condition::Behaviour::kImmediate);
}

std::unique_ptr<Condition> New(broadcast::BroadcastController& broadcast, base::Logger logger,
                               std::string deprecatedSince, specification::ConditionType alternative) {
  return std::make_unique<Condition>(broadcast, std::move(logger), std::move(deprecatedSince), alternative);
}

base::Result<std::any> Condition::CanPerform(const base::Context& ctx, const events::Environment&,
                                             const std::shared_ptr<specification::Condition>& c) {
  // Must come first, because the next line dereferences c.
  if (c == nullptr) return std::unexpected(specification::ErrUnexpectedKind);
  QK_GET(type, c->Type());
  // Logged on each evaluation rather than once per kind, so a condition evaluated often repeats
  // the warning.
  Logger.Warn(ctx, "deprecated condition", "condition", type.value_or(specification::ConditionType()), "since",
              deprecatedSince_, "replacement", alternative_);
  // The type read above is only logged, not compared with the kind being retired, so it has no
  // influence on this answer.
  return std::any(false);
}

}  // namespace conditions::unsupported
