// The "once" trigger kind, through which every calendar trigger fires: its
// queued dated triggers are kept by date and the timer (role "trigger.date")
// is armed for the earliest. When it comes due every queued trigger inside
// its window (date to date + drift, 120 s unset) fires, and every fired or
// missed one is then reported invalid so that the scheduler queues its next
// occurrence. A time-zone change reports them all invalid. Run-loop thread
// only.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "broadcast/broadcast.h"
#include "broadcast/scoped.h"
#include "timer/timer.h"
#include "triggers/trigger/trigger.h"

namespace triggers::date {

inline constexpr std::string_view kTimerRole = "trigger.date";

class Trigger final : public trigger::Base, public broadcast::ScopedObserver {
 public:
  // timer outlives the kind.
  Trigger(broadcast::BroadcastController& broadcast, timer::Timer& timer, base::Logger logger);
  ~Trigger() override;

  // "externalnotifications.timezonedidchange": every queued trigger invalid.
  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

  // Whether the trigger's date lies strictly after the context's now.
  base::Result<bool> IsValid(const base::Context& ctx, const trigger::TriggerPtr& trigger) const;

 private:
  base::Error adjustTimer(const base::Context& ctx);
  base::Error apply(const base::Context& ctx);

  timer::Timer& timer_;
  // The date of the timer's entry for the role, while it is armed.
  std::optional<base::Time> armed_;
};

std::unique_ptr<Trigger> New(broadcast::BroadcastController& broadcast, timer::Timer& timer, base::Logger logger);

}  // namespace triggers::date
