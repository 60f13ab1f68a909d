// The "inactive" trigger kind: a trigger fires once the user has been idle
// for its seconds of inactivity, then again each time the idle time grows by
// its trigger limit; input starts the count over. The times of a trigger's
// first and last firing in the current idle period live in its store in the
// event history, so they survive a restart of the daemon. The kind samples
// the idle time and arms the timer (role "trigger.inactivity") for when it
// should look next. Run-loop thread only.
#pragma once

#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/time.h"
#include "broadcast/broadcast.h"
#include "events/history/history.h"
#include "platform/queries.h"
#include "timer/timer.h"
#include "triggers/trigger/trigger.h"

namespace triggers::inactivity {

inline constexpr std::string_view kTimerRole = "trigger.inactivity";
inline constexpr std::string_view kTriggeredFirst = "triggered.first";
inline constexpr std::string_view kTriggeredLast = "triggered.last";

class Trigger final : public trigger::Base {
 public:
  // timer and history outlive the kind.
  Trigger(broadcast::BroadcastController& broadcast, timer::Timer& timer, platform::PassedInactivityFunction passed,
          events::history::History& history, base::Logger logger);
  ~Trigger() override;

 private:
  base::Result<base::Duration> getNextInactiveDuration(const base::Context& ctx, const specification::UniqueID& id,
                                                       const trigger::TriggerPtr& trigger);
  base::Error timerAdjust(const base::Context& ctx);
  base::Error timerAdjustWithInactivity(const base::Context& ctx, base::Duration idle);
  base::Result<std::optional<base::Duration>> nearestInterval(const base::Context& ctx, base::Duration idle);
  base::Error resetTriggerLimits(const base::Context& ctx);
  void timerApply(const base::Context& ctx);
  base::Error timerApplyWithTrigger(const base::Context& ctx, const specification::UniqueID& id,
                                    const trigger::TriggerPtr& trigger, base::Duration previous,
                                    base::Duration current);

  timer::Timer& timer_;
  platform::PassedInactivityFunction passed_;
  events::history::History& history_;
  base::Duration lastInactivity_;
};

std::unique_ptr<Trigger> New(broadcast::BroadcastController& broadcast, timer::Timer& timer,
                             platform::PassedInactivityFunction passed, events::history::History& history,
                             base::Logger logger);

}  // namespace triggers::inactivity
