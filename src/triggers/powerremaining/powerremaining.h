// The "power remaining" trigger kind: a trigger fires when a power source's
// current capacity (percent) or seconds remaining crosses its threshold, in
// the direction the source's charging state gives: rising to it while
// charging, falling to it otherwise. Both bounds are inclusive, and a value
// that stays past the threshold does not fire again.
//
// Every capacity and seconds-remaining change of the power-source bridge is
// judged on both parameters, whichever field it names. The kind observes
// only while it holds a trigger. Run-loop thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "broadcast/broadcast.h"
#include "broadcast/scoped.h"
#include "powersource/powersource.h"
#include "triggers/trigger/trigger.h"

namespace triggers::powerremaining {

class Trigger final : public trigger::Base, public broadcast::ScopedObserver {
 public:
  // bridge is the power-source bridge's identity.
  Trigger(broadcast::BroadcastController& broadcast, broadcast::Broadcaster bridge, base::Logger logger);

  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

  // Judges every queued trigger against one change; each trigger's problems
  // are collected and the walk always goes to the end.
  base::Error apply(const base::Context& ctx, const ::powersource::SourcePtr& previous,
                    const ::powersource::SourcePtr& current);

 private:
  broadcast::Broadcaster bridge_;
};

std::unique_ptr<Trigger> New(broadcast::BroadcastController& broadcast, broadcast::Broadcaster bridge,
                             base::Logger logger);

// A value read for the numeric routines: a read failure, or the value
// (none when unset).
using NumberGetter = std::function<base::Result<std::optional<int64_t>>()>;

struct Evaluation {
  bool reachedNow = false;
  bool reachedBefore = false;
  bool set = false;  // the trigger sets this parameter
  base::Error err{};
  bool Crossed() const { return reachedNow && !reachedBefore; }
};

// Whether the threshold is reached now and was reached before; an
// unchanged value has reached nothing.
Evaluation evaluateNumber(bool charging, const NumberGetter& trigger, const NumberGetter& current,
                          const NumberGetter& previous);
// Whether the current value is at or past the threshold; false when either
// is unset.
base::Result<bool> isNumberWithinRange(bool charging, const NumberGetter& trigger, const NumberGetter& current);

}  // namespace triggers::powerremaining
