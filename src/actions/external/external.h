// The "execute external" action: starts its external. With "continue" set
// to "on exit" it is a lengthy action: the rest of the list waits in a
// continuation event until the process has ended (or the next start-up),
// and the process's exit announces the end of the performance.
#pragma once

#include <memory>
#include <string_view>

#include "actions/action/action.h"
#include "broadcast/broadcast.h"
#include "broadcast/scoped.h"
#include "executables/executables.h"

namespace actions::external {

class Action final : public action::Base, public broadcast::ScopedObserver {
 public:
  // The process service outlives the kind and posts "executables.didexit"
  // under its most-derived address; lengthy is the identity the end of a
  // lengthy performance is posted under.
  Action(broadcast::BroadcastController& broadcast, executables::WithCreateProcess& executables,
         broadcast::Broadcaster lengthy, base::Logger logger);

  // True for "on exit"; "unexpected type" (with false) for another kind.
  base::Result<bool> RequiresTrigger(const base::Context& ctx, const action::ActionPtr& action) override;
  // Starts the process and returns; a waiting action records the process's
  // signature as the one that ends this performance.
  base::Error Perform(const base::Context& ctx, action::PerformanceContext& performance,
                      const action::ActionPtr& action) override;
  // "executables.didexit": ends the performance that waits for the process,
  // whether it succeeded or not; other processes change nothing.
  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

 private:
  executables::WithCreateProcess& executables_;
};

// The kind, observing the process service.
std::unique_ptr<Action> New(broadcast::BroadcastController& broadcast, executables::WithCreateProcess& executables,
                            broadcast::Broadcaster lengthy, base::Logger logger);

}  // namespace actions::external
