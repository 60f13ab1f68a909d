// The schedule's events regardless of their domain.
//
// Events forwards writes to the event domains, presents each event ID once
// (the copy in the first domain in domain order is the effective event),
// lists events sorted by name, and turns the domains' per-domain
// notifications into two about effective events, posted at once with the
// Events value as the broadcaster (info "events.eventid": the event ID as a
// specification::UniqueID):
//   "events.set"     the effective event was added or changed, or another
//                    domain's copy became the effective one
//   "events.remove"  no domain holds the event any more
// Removing a whole domain posts neither; observers that care watch
// "domains.removed".
//
// Beside it: the evaluation environment and the operations over events that
// the scheduling core shares.
//
// Run-loop thread only; no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/reflect/reflect.h"
#include "base/time.h"
#include "broadcast/broadcast.h"
#include "broadcast/scoped.h"
#include "events/domains/domains.h"
#include "persistence/persistence.h"
#include "specification/inmemory/records_fwd.h"
#include "specification/interfaces.h"

namespace events {

using EventPtr = ::events::store::EventPtr;
using WalkFunc = ::events::store::WalkFunc;

inline constexpr std::string_view kNotificationSet = "events.set";
inline constexpr std::string_view kNotificationRemove = "events.remove";
inline constexpr std::string_view kInfoEventID = "events.eventid";

class Events final : public broadcast::ScopedObserver, public persistence::PropertyListStore {
 public:
  // See New. bc and domains outlive it. Its broadcaster identity is its own
  // address: it never moves.
  Events(broadcast::BroadcastController& bc, domains::Domains& domains, base::Logger log);
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;

  // The effective event, with its domain's rights; null when none.
  base::Result<std::shared_ptr<domains::DomainEvent>> Event(const specification::UniqueID& eventID) const;
  // The same as a record to be read only below its top level (the store's
  // SharedEvent).
  base::Result<std::shared_ptr<domains::DomainEvent>> SharedEvent(const specification::UniqueID& eventID) const;
  // The domains' SetEvent, RemoveEventWithID, RemoveAllEvents and
  // ReplaceEvents.
  base::Error Set(const specification::UniqueID& domainID, const EventPtr& event);
  base::Error Remove(const specification::UniqueID& domainID, const specification::UniqueID& eventID);
  base::Error RemoveAll(const specification::UniqueID& domainID);
  base::Error Replace(const specification::UniqueID& domainID, const std::vector<EventPtr>& events);

  // Visits every effective event once, in domain order and then ID order:
  // each a fresh in-memory copy whose domain field is its holder's ID,
  // without access rights. The first error ends the walk.
  base::Error Walk(const WalkFunc& fn) const;
  // The same visit without the copies, for readers that need neither the
  // domain field nor a record of their own: each event is its store's own
  // record (no access rights; the domain field as stored), to be read during
  // the call, never changed or kept.
  base::Error WalkStored(const WalkFunc& fn) const;
  // Everything Walk visits, sorted with Sort; an empty list when there is
  // nothing. (The system calls it Events; a member cannot bear its class's
  // name.) A walk or sort error is returned with no list.
  base::Result<std::vector<EventPtr>> List() const;
  // The same list, its records made as the store's SharedEvent makes them
  // (with the domain field, without access rights): to be read only below
  // their top level.
  base::Result<std::vector<EventPtr>> SharedList() const;
  // The events of one domain as its store holds them (the stored domain
  // field, no access rights), sorted with Sort.
  base::Result<std::vector<EventPtr>> Domain(const specification::UniqueID& domainID) const;

  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

  // Always an empty dictionary: the events live in "qke.domains".
  base::Result<base::reflect::Any> CreatePropertyList(const base::Context& ctx) override;
  // Reads the form of files from before domains were kept, a dictionary of
  // domain ID to events: ".host" and ".engine" take their events (defaults
  // expanded), every other domain's are dropped with a warning. The first
  // error ends it; entries done before it stay done.
  base::Error RestoreFromPropertyList(const base::Context& ctx, const base::reflect::Any& value) override;

 private:
  void post(const base::Context& ctx, std::string_view name, const specification::UniqueID& eventID);

  broadcast::BroadcastController& broadcast_;
  domains::Domains& domains_;
  base::Logger log_;
};

// A new Events over domains that observes every notification of domains.
std::unique_ptr<Events> New(broadcast::BroadcastController& bc, domains::Domains& domains, base::Logger log);

// The instant at which one evaluation (of criteria, of a trigger
// transformer) looks at the world: given, or fixed at the first Time. A
// cheap handle: copies share the instant, so every part of one evaluation
// sees the same one.
class Environment {
 public:
  // No instant yet; Time will read ctx's clock (the wall clock in
  // production).
  explicit Environment(const base::Context& ctx);
  // A new environment fixed at t; this one is not changed.
  Environment WithTime(const base::Time& t) const;
  // The fixed instant; the first call without one reads the clock and
  // fixes it.
  base::Time Time() const;

 private:
  struct state {
    std::shared_ptr<base::Clock> clock;
    std::optional<base::Time> t;
  };
  std::shared_ptr<state> state_;
};

// Whether the event's behaviours contain behaviour; none means false.
base::Result<bool> HasBehaviour(const base::Context& ctx, const specification::Event& event,
                                specification::Behaviour behaviour);
// The "events.eventid" of a notification's info: the empty ID when it is
// absent, "must be UniqueID: %T" when it holds another type.
base::Result<specification::UniqueID> EventID(const broadcast::Info& info);
// Sorts by name, then unique ID, byte by byte. Each name and ID is read
// once; an event whose name fails follows the named ones, ordered by ID,
// and one whose ID fails comes last. The list is always left sorted; every
// getter error is returned joined.
base::Error Sort(std::vector<EventPtr>& events);
// Calls fn with each trigger of the event, as an in-memory record, and its
// index in the event's list; no triggers, no calls. The first error ends
// it; ErrStopWalk ends it without one.
using TriggerFunc = std::function<base::Error(int64_t, const std::shared_ptr<specification::inmemory::Trigger>&)>;
base::Error WalkTriggers(const base::Context& ctx, const specification::Event& event, const TriggerFunc& fn);

}  // namespace events
