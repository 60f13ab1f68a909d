#include "triggers/unsupported/unsupported.h"

#include <utility>

namespace triggers::unsupported {

Trigger::Trigger(broadcast::BroadcastController& broadcast, base::Logger logger, std::string deprecatedSince,
                 specification::TriggerType alternative)
    : trigger::Base(broadcast, std::move(logger)),
      deprecatedSince_(std::move(deprecatedSince)),
      alternative_(alternative) {
  DidAdd = [this](const base::Context& ctx, const specification::UniqueID& id, const trigger::TriggerPtr&) {
    return NotifyAs(ctx, trigger::Identity(*this), trigger::kAdded, id);
  };
  DidRemove = [this](const base::Context& ctx, const specification::UniqueID& id) {
    return NotifyAs(ctx, trigger::Identity(*this), trigger::kRemoved, id);
  };
}

std::unique_ptr<Trigger> New(broadcast::BroadcastController& broadcast, base::Logger logger,
                             std::string deprecatedSince, specification::TriggerType alternative) {
  return std::make_unique<Trigger>(broadcast, std::move(logger), std::move(deprecatedSince), alternative);
}

base::Error Trigger::Add(const base::Context& ctx, const specification::UniqueID& id, trigger::TriggerPtr trigger) {
  if (trigger == nullptr) return trigger::ErrUnexpectedTriggerType;
  QK_GET(type, trigger->Type());
  Logger.Warn(ctx, "deprecated trigger", "trigger", type.value_or(specification::TriggerType()), "since",
              deprecatedSince_, "replacement", alternative_);
  return trigger::Base::Add(ctx, id, std::move(trigger));
}

}  // namespace triggers::unsupported
