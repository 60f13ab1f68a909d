/*
 * Implements the shared part of the condition kinds: optional create and release hooks, a default
 * answer of false, and two ways of posting an evaluation's outcome. Both posting methods build the
 * same info and differ only in the delayed option given to the broadcaster. A time-aware kind
 * takes an ID from DelayedID, returns it from CanPerform and later posts the same ID, which is how
 * an answer is matched to its question.
 */
#include "conditions/condition/condition.h"

#include <utility>

namespace conditions::condition {

std::string Behaviour::String() const {
  // Compares the whole set, not single flags, so both flags together (1 | 2 = 3) give
  // "unknown(3)".
  switch (bits) {
    case kImmediate:
      return "immediate";
    case kTimeAware:
      return "time aware";
    default:
      return "unknown(" + std::to_string(bits) + ")";
  }
}

Base::Base(broadcast::BroadcastController& broadcast, base::Logger logger)
    : Broadcast(broadcast), Logger(std::move(logger)) {}

std::unique_ptr<Base> NewBase(broadcast::BroadcastController& broadcast, base::Logger logger) {
  return std::make_unique<Base>(broadcast, std::move(logger));
}

// An unset hook counts as success.
base::Error Base::Create(const base::Context& ctx) { return DidCreate ? DidCreate(ctx) : base::Error(); }

base::Error Base::Release(const base::Context& ctx) { return DidRelease ? DidRelease(ctx) : base::Error(); }

base::Result<std::any> Base::CanPerform(const base::Context&, const events::Environment&,
                                        const std::shared_ptr<specification::Condition>&) {
  return std::any(false);
}

namespace {

broadcast::Info evaluationInfo(const std::string& id, bool outcome) {
  return broadcast::Info{{std::string(kIDKey), id}, {std::string(kEvaluationKey), outcome}};
}

}  // namespace

void Base::NotifyEvaluationAs(const base::Context& ctx, broadcast::Broadcaster broadcaster, const std::string& id,
                              bool outcome) {
  Broadcast.Post(ctx, broadcaster, kCanPerform, evaluationInfo(id, outcome));
}

void Base::NotifyDelayedEvaluationAs(const base::Context& ctx, broadcast::Broadcaster broadcaster,
                                     const std::string& id, bool outcome) {
  Broadcast.Post(ctx, broadcaster, kCanPerform, evaluationInfo(id, outcome), {broadcast::kPostOptionDelayed});
}

std::string DelayedID() {
  // Advanced on the run-loop thread only.
  static int64_t counter = 0;
  return std::to_string(++counter);
}

}  // namespace conditions::condition
