// The "start up" trigger kind: its triggers fire once after each start of
// the host, told from a mere restart of the daemon by comparing the host's
// boot time with the one it saw last (kept in the engine's key-value store).
// It decides once per run of the daemon, when its own deferred
// "trigger.startup.perform" arrives at the end of the first run-loop cycle,
// after the state file was restored and the triggers queued again.
//
// The continuation of a lengthy action (log-out, shut-down, an external
// program) waits on a start-up trigger in case the machine goes down first.
// A restart of the daemon alone also cuts such an action off, so those
// triggers fire at every evaluation, host start or not: the kind asks a test
// given at construction which of its triggers belong to such continuations.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/time.h"
#include "broadcast/broadcast.h"
#include "broadcast/scoped.h"
#include "specification/scalars.h"
#include "store/store.h"
#include "triggers/trigger/trigger.h"

namespace triggers::startup {

inline constexpr std::string_view kPerform = "trigger.startup.perform";
inline constexpr std::string_view kLastStartUpKey = "kStartUpTriggerControllerStoreKeyLastStartUp";

// The source of the host's boot time.
class Bridge {
 public:
  virtual ~Bridge() = default;
  virtual base::Result<base::Time> StartUpTime(const base::Context& ctx) const = 0;
};

// Whether a queued trigger waits for the end of a lengthy action.
using ContinuationTest = std::function<base::Result<bool>(const base::Context& ctx, const specification::UniqueID& id)>;

class Trigger final : public trigger::Base, public broadcast::ScopedObserver {
 public:
  // bridge and store outlive the kind.
  Trigger(const base::Context& ctx, broadcast::BroadcastController& broadcast, const Bridge& bridge,
          store::Store& store, ContinuationTest continuation, base::Logger logger);

  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

 private:
  base::Result<bool> didHostStartUp(const base::Context& ctx);

  const Bridge& bridge_;
  store::Store& store_;
  ContinuationTest continuation_;
};

std::unique_ptr<Trigger> New(const base::Context& ctx, broadcast::BroadcastController& broadcast, const Bridge& bridge,
                             store::Store& store, ContinuationTest continuation, base::Logger logger);

}  // namespace triggers::startup
