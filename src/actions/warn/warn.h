// The "warn" action: raises a warning with the warnings registry and holds
// the rest of the list until the warning expires. The rest becomes a
// continuation event whose one trigger is a quiet "once" trigger at the
// warning's expiry date.
#pragma once

#include <memory>
#include <string>

#include "actions/action/action.h"
#include "base/time.h"

namespace actions::warn {

// The warnings registry as the action reaches it.
class Warnings {
 public:
  virtual ~Warnings() = default;
  // Raises the warning of one performance; the action and the next action
  // may be null.
  virtual base::Error Add(const base::Context& ctx, const specification::UniqueID& eventID,
                          const std::string& actionID, const action::ActionPtr& action,
                          const action::ActionPtr& next) = 0;
  // Now plus the action's seconds, or plus the registry's warning period.
  virtual base::Result<base::Time> CreateExpiryDate(const base::Context& ctx, const action::ActionPtr& action) = 0;
};

class Action final : public action::Base {
 public:
  // warnings outlives the kind.
  Action(broadcast::BroadcastController& broadcast, Warnings& warnings, base::Logger logger);

  // The quiet "once" trigger at the expiry date, made from the action.
  base::Result<action::TriggerList> CreateTriggers(const base::Context& ctx, action::PerformanceContext& performance,
                                                   const action::ActionPtr& action) override;
  // Raises the warning under the continuation's identifiers, with the action
  // that follows in the list.
  base::Error Perform(const base::Context& ctx, action::PerformanceContext& performance,
                      const action::ActionPtr& action) override;

 private:
  Warnings& warnings_;
};

std::unique_ptr<Action> New(broadcast::BroadcastController& broadcast, Warnings& warnings, base::Logger logger);

}  // namespace actions::warn
