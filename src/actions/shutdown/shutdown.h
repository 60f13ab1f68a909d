// The "restart" and "shut down" action kinds, one object for both: it logs
// the graphical users out, then runs the system's shut-down command as
// root with "-r now" or "-h now". The rest of the list waits in a
// continuation event that resumes when the work is done or, if the machine
// went down first, after the next start-up.
//
// The work is lengthy and runs on a task of the action base. The command is
// not started from there: the task queues it and posts
// "action.shutdown.delayed" to the action, deferred, and the command starts
// on the run loop when that is delivered, just before the continuation's
// own notification (posted after it, so delivered after it).
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string_view>

#include "actions/action/action.h"
#include "assistants/assistants.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "broadcast/broadcast.h"
#include "broadcast/scoped.h"
#include "executables/executables.h"
#include "specification/enumerations.h"
#include "specification/interfaces.h"

namespace actions::shutdown {

inline constexpr std::string_view kDelayed = "action.shutdown.delayed";

class Action final : public action::Base, public broadcast::ScopedObserver {
 public:
  // logOut and executables (the external-process service) outlive the
  // kind; lengthy is the engine notification identity.
  Action(broadcast::BroadcastController& broadcast, assistants::WithLogOut& logOut,
         executables::WithCreateProcess& executables, broadcast::Broadcaster lengthy, base::Logger logger);

  base::Error Perform(const base::Context& ctx, action::PerformanceContext& performance,
                      const action::ActionPtr& action) override;
  // Starts the oldest queued command; "expect pending executable" when none
  // is queued.
  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

  // Queues the command for the action type (restart or shut down, else
  // "unexpected type") and posts kDelayed, deferred. Any thread.
  base::Error enqueueDelayedExecutable(const base::Context& ctx, specification::ActionType type);

 private:
  // The queued commands: the task appends, the run loop takes. Shared with
  // the task, which uses nothing of the kind itself (the action base joins
  // it after the kind is gone).
  struct queue {
    std::mutex mu;
    std::deque<std::shared_ptr<specification::External>> pending;
  };

  assistants::WithLogOut& logOut_;
  executables::WithCreateProcess& executables_;
  std::shared_ptr<queue> queue_ = std::make_shared<queue>();
};

std::unique_ptr<Action> New(broadcast::BroadcastController& broadcast, assistants::WithLogOut& logOut,
                            executables::WithCreateProcess& executables, broadcast::Broadcaster lengthy,
                            base::Logger logger);

}  // namespace actions::shutdown
