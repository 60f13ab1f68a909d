// The "execute external" condition: holds when its external exits
// successfully. The answer comes later: CanPerform starts the process and
// answers with an evaluation ID, and the process's exit posts
// "conditions.canperform" for that ID.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "broadcast/broadcast.h"
#include "broadcast/scoped.h"
#include "conditions/condition/condition.h"
#include "executables/executables.h"

namespace conditions::external {

class Condition final : public condition::Base, public broadcast::ScopedObserver {
 public:
  // The process service outlives the kind and posts "executables.didexit"
  // under its most-derived address. Observing it is the create hook's (run
  // by New); the release hook ends it.
  Condition(broadcast::BroadcastController& broadcast, executables::WithCreateProcess& executables,
            base::Logger logger);

  // The evaluation ID (a std::string). An ID is used up even when the
  // process cannot be started.
  base::Result<std::any> CanPerform(const base::Context& ctx, const events::Environment& env,
                                    const std::shared_ptr<specification::Condition>& condition) override;

  // "executables.didexit": answers the evaluation that started the process;
  // the exits of other processes are left alone.
  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

 private:
  executables::WithCreateProcess& executables_;
  std::map<std::string, std::string> pending_;  // process signature -> evaluation ID
};

// The kind, already observing the process service.
base::Result<std::unique_ptr<Condition>> New(broadcast::BroadcastController& broadcast,
                                             executables::WithCreateProcess& executables, base::Logger logger);

}  // namespace conditions::external
