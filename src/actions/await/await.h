// The "await ..." action kinds: each turns its action into a trigger of the
// paired type, which becomes the one trigger of the continuation event that
// carries the rest of the list; the trigger kind of that type does the
// waiting. One instance per pair of action and trigger type.
#pragma once

#include <memory>

#include "actions/action/action.h"
#include "specification/enumerations.h"

namespace actions::await {

class Action final : public action::Base {
 public:
  Action(broadcast::BroadcastController& broadcast, base::Logger logger, specification::ActionType at,
         specification::TriggerType tt);

  base::Result<action::TriggerList> CreateTriggers(const base::Context& ctx, action::PerformanceContext& performance,
                                                   const action::ActionPtr& action) override;

 private:
  specification::ActionType at_;
  specification::TriggerType tt_;
};

std::unique_ptr<Action> New(broadcast::BroadcastController& broadcast, base::Logger logger,
                            specification::ActionType at, specification::TriggerType tt);

}  // namespace actions::await
