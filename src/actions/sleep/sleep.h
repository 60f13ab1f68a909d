// The "sleep" action kind: puts the machine to sleep. The rest of the list
// waits in a continuation event on a "once" trigger the given seconds later
// (with a hardware wake), or on the next power-on when no seconds are
// given. The sleep itself is requested only at the end of the run-loop
// cycle, when the performer has stored the continuation.
#pragma once

#include <memory>
#include <string_view>

#include "actions/action/action.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "broadcast/broadcast.h"
#include "broadcast/scoped.h"
#include "platform/queries.h"

namespace actions::sleep {

inline constexpr std::string_view kDelayed = "action.sleep.delayed";

class Action final : public action::Base, public broadcast::ScopedObserver {
 public:
  Action(broadcast::BroadcastController& broadcast, platform::SystemSleepFunc systemSleep, base::Logger logger);

  base::Result<action::TriggerList> CreateTriggers(const base::Context& ctx, action::PerformanceContext& performance,
                                                   const action::ActionPtr& action) override;
  base::Error Perform(const base::Context& ctx, action::PerformanceContext& performance,
                      const action::ActionPtr& action) override;
  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

 private:
  platform::SystemSleepFunc systemSleep_;
};

std::unique_ptr<Action> New(broadcast::BroadcastController& broadcast, platform::SystemSleepFunc systemSleep,
                            base::Logger logger);

}  // namespace actions::sleep
