// The "user session time" trigger kind: a trigger fires when a user session
// of its type (graphical, terminal or any) has been open for its session
// age. For each queued trigger the kind keeps one pending date, the earliest
// moment a current session reaches the age; it recomputes them when
// sessions begin or end and when triggers come and go, arms the timer (role
// "trigger.usersessiontime") at each, and hands each pending trigger out as
// a dated trigger. Pending and cancelled dates are not persisted. Run-loop
// thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/time.h"
#include "broadcast/broadcast.h"
#include "broadcast/scoped.h"
#include "comparison/differences.h"
#include "timer/timer.h"
#include "triggers/trigger/trigger.h"
#include "usermonitor/usermonitor.h"

namespace triggers::usersessiontime {

inline constexpr std::string_view kTimerRole = "trigger.usersessiontime";

// The source of the current sessions, in ascending session ID, and the
// broadcaster of their changes.
class Monitor {
 public:
  virtual ~Monitor() = default;
  virtual base::Result<std::vector<usermonitor::Session>> Sessions() const = 0;
  virtual broadcast::Broadcaster Broadcaster() const = 0;
};

// The engine's user-session monitor as a Monitor.
std::unique_ptr<Monitor> FromUserMonitor(const usermonitor::Monitor& monitor);

class Trigger final : public trigger::Base, public broadcast::ScopedObserver {
 public:
  // monitor may be null (no sessions); it and timer outlive the kind.
  Trigger(broadcast::BroadcastController& broadcast, const Monitor* monitor, timer::Timer& timer, base::Logger logger);
  ~Trigger() override;

  base::Result<bool> Cancel(const base::Context& ctx, const specification::UniqueID& id) override;
  base::Result<bool> Reset(const base::Context& ctx, const specification::UniqueID& id) override;

  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

 private:
  base::Result<std::optional<base::Time>> createDate(const base::Context& ctx, const trigger::TriggerPtr& trigger,
                                                     const std::optional<base::Time>& cancelled);
  base::Error updatePending(const base::Context& ctx);
  void triggerPending(const base::Context& ctx);
  base::Result<trigger::TriggerPtr> queuedForm(const specification::UniqueID& id, const trigger::TriggerPtr& trigger);

  const Monitor* monitor_;
  timer::Timer& timer_;
  comparison::DatedNames pendingTriggerIDs_;
  comparison::DatedNames cancelledTriggerIDs_;
};

std::unique_ptr<Trigger> New(broadcast::BroadcastController& broadcast, const Monitor* monitor, timer::Timer& timer,
                             base::Logger logger);

}  // namespace triggers::usersessiontime
