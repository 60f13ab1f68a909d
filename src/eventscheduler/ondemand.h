// The on-demand registry: the events a user may perform right now, outside
// their triggers, and the hand-over of such a perform to the scheduler.
//
// An event conforms while the scheduler is enabled, the event is enabled,
// has the behaviour "can perform on demand", and is not busy (or may perform
// in parallel). The registry keeps the conforming IDs sorted byte-wise: an
// event's own "events.set" / "events.remove" adjust that event; any change
// of the scheduler's flag, waits or performances recomputes the whole list.
//
// Posts, at once, as the registry, no info: "ondemand.didadd" when events
// joined the list (and after any recomputation that changed it),
// "ondemand.didremove" when one event left it. The list itself is never
// persisted ("qke.ondemand" is an empty dictionary): it is recomputed on
// restore.
//
// Run-loop thread only; no lock.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/reflect/reflect.h"
#include "broadcast/broadcast.h"
#include "broadcast/scoped.h"
#include "eventscheduler/scheduler.h"
#include "events/events.h"
#include "persistence/persistence.h"
#include "specification/interfaces.h"

namespace eventscheduler {

inline constexpr std::string_view kOnDemandDidAdd = "ondemand.didadd";
inline constexpr std::string_view kOnDemandDidRemove = "ondemand.didremove";

// The state file's form: nothing.
struct onDemandPropertyList {};
QK_RECORD(onDemandPropertyList)

class OnDemand final : public broadcast::ScopedObserver, public persistence::PropertyListStore {
 public:
  // See NewOnDemand. Every component outlives the registry; it never moves.
  OnDemand(broadcast::BroadcastController& broadcast, base::Logger logger, events::Events& events,
           Scheduler& scheduler);
  OnDemand(const OnDemand&) = delete;
  OnDemand& operator=(const OnDemand&) = delete;

  // The conforming events, sorted by name, then ID; a listed event that is
  // gone is skipped with a warning.
  base::Result<std::vector<events::EventPtr>> Events(const base::Context& ctx);
  // Hands the perform to the scheduler; false without error when the event
  // is not listed or no longer conforms.
  base::Result<bool> Perform(const base::Context& ctx, const specification::UniqueID& eventID,
                             bool throughCriteria);
  // The conforming IDs, byte-wise ascending.
  const std::vector<specification::UniqueID>& List() const { return conformingEventIDs_; }

  base::Result<base::reflect::Any> CreatePropertyList(const base::Context& ctx) override;
  // Ignores the value and recomputes the list.
  base::Error RestoreFromPropertyList(const base::Context& ctx, const base::reflect::Any& value) override;
  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

 private:
  broadcast::Broadcaster self() const { return dynamic_cast<const void*>(this); }
  base::Result<bool> eventConforms(const base::Context& ctx, const events::EventPtr& event) const;
  base::Result<bool> eventWithIDConforms(const base::Context& ctx, const specification::UniqueID& eventID) const;
  base::Error set(const base::Context& ctx, const specification::UniqueID& eventID);
  void remove(const base::Context& ctx, const specification::UniqueID& eventID);
  base::Error recompute(const base::Context& ctx);

  broadcast::BroadcastController& broadcast_;
  base::Logger logger_;
  events::Events& events_;
  Scheduler& scheduler_;
  std::vector<specification::UniqueID> conformingEventIDs_;
};

// An empty registry observing the scheduler (its flag, waits and
// performances) and then the events facade ("events.set", "events.remove").
std::unique_ptr<OnDemand> NewOnDemand(broadcast::BroadcastController& broadcast, base::Logger logger,
                                      events::Events& events, Scheduler& scheduler);

}  // namespace eventscheduler
