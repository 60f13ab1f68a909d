// The "log out" action: asks every assistant of a graphical session to log
// its user out. The work runs apart from the run loop as a lengthy action;
// the rest of the list waits until it has ended (failed or not) or until
// the next start of the daemon.
#pragma once

#include <memory>

#include "actions/action/action.h"

namespace assistants {
class WithLogOut;
}  // namespace assistants

namespace actions::logout {

class Action final : public action::Base {
 public:
  // assistants outlives the kind; the end of each log-out is posted as
  // `as`, the engine's notification identity.
  Action(broadcast::BroadcastController& broadcast, assistants::WithLogOut& assistants, broadcast::Broadcaster as,
         base::Logger logger);
  base::Error Perform(const base::Context& ctx, action::PerformanceContext& performance,
                      const action::ActionPtr& action) override;

 private:
  assistants::WithLogOut& assistants_;
};

std::unique_ptr<Action> New(broadcast::BroadcastController& broadcast, assistants::WithLogOut& assistants,
                            broadcast::Broadcaster as, base::Logger logger);

}  // namespace actions::logout
