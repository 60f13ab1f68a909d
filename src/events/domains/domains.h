// The schedule's event domains: ".engine" (type engine: the continuation
// events of the action performer), ".host" (type device: the users' events)
// and one domain of type server per event source, kept in a fixed order.
//
// Each domain is an event store whose metadata carries its identity:
// "unique ID", "type" ("engine", "device", "server"), "name" and, for a
// server domain, "source ID". An event ID may live in several domains; the
// first domain in order that holds it has the effective copy.
//
// Domains observes its stores and relays their changes, at once and with
// itself as the broadcaster (info "domains.domainid": the domain ID as a
// std::string; "domains.eventid": the event ID as a specification::UniqueID):
//   "domains.set"           a domain was created or its name or source ID
//                           changed (domain ID only)
//   "domains.removed"       Remove dropped a domain (domain ID only); its
//                           events go with it, unannounced
//   "domains.setevent"      an event of a domain was added or changed
//   "domains.removedevent"  an event was removed from a domain
// A restore posts none of them.
//
// Run-loop thread only; no lock.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/reflect/reflect.h"
#include "broadcast/broadcast.h"
#include "broadcast/scoped.h"
#include "events/store/store.h"
#include "persistence/persistence.h"
#include "specification/inmemory/records_fwd.h"
#include "specification/interfaces.h"

namespace events::domains {

using EventPtr = ::events::store::EventPtr;

inline constexpr std::string_view kNotificationSet = "domains.set";
inline constexpr std::string_view kNotificationRemoved = "domains.removed";
inline constexpr std::string_view kNotificationSetEvent = "domains.setevent";
inline constexpr std::string_view kNotificationRemovedEvent = "domains.removedevent";
inline constexpr std::string_view kInfoDomainID = "domains.domainid";
inline constexpr std::string_view kInfoEventID = "domains.eventid";

// The IDs of the domains every engine has.
inline constexpr std::string_view kEngineDomainID = ".engine";
inline constexpr std::string_view kHostDomainID = ".host";

// A failure about one domain: "domain " + the quoted ID + ": " + Op, where
// Op is "unknown", "type conflict" or "missing ordered".
struct DomainError : base::ErrorImpl {
  DomainError(std::string op, std::string id) : Op(std::move(op)), UniqueID(std::move(id)) {}
  std::string Message() const override;

  std::string Op;
  std::string UniqueID;
};

// An event together with the domain that holds it. Every operation is the
// embedded record's, except Domain, which answers the holder whatever the
// record's own domain field says. It encodes as the record alone, so a copy
// of it carries the record's stored domain field.
struct DomainEvent final : public specification::Event {
  DomainEvent(std::shared_ptr<specification::inmemory::Event> event, specification::UniqueID domainID);
  DomainEvent();

  specification::Got<specification::Collection> AccessRights(const base::Context& ctx) const override;
  specification::Got<specification::Collection> Actions(const base::Context& ctx) const override;
  specification::Got<specification::Collection> Behaviours(const base::Context& ctx) const override;
  specification::Got<std::shared_ptr<specification::Criteria>> Criteria(const base::Context& ctx) const override;
  specification::Got<specification::UniqueID> Domain() const override;
  specification::Got<bool> Enabled() const override;
  specification::Got<std::string> Image() const override;
  specification::Got<std::string> Name() const override;
  specification::Got<std::string> Notes() const override;
  specification::Got<std::string> Tool() const override;
  specification::Got<specification::Collection> Triggers(const base::Context& ctx) const override;
  specification::Got<specification::UniqueID> UniqueID() const override;
  bool IsNil_() const override;
  std::pair<std::string, std::string> UniqueIdentifierValue() const override;

  std::shared_ptr<specification::inmemory::Event> Event;
  specification::UniqueID domain;
};
QK_RECORD(DomainEvent, QK_EMBED(Event), QK_HIDDEN(domain))

// Visits a domain: its ID and type text.
using DomainFunc = std::function<base::Error(const specification::UniqueID&, const std::string&)>;
// Visits an event of a domain: the domain's ID and type text, and the event
// as the store holds it (no access rights).
using DomainEventFunc =
    std::function<base::Error(const specification::UniqueID&, const std::string&, const EventPtr&)>;

class Domains final : public broadcast::ScopedObserver, public persistence::PropertyListStore {
 public:
  // No domains. bc outlives it (it stops observing its stores when it
  // ends). Its broadcaster identity is its own address: it never moves.
  explicit Domains(broadcast::BroadcastController& bc) : ScopedObserver(bc), broadcast_(bc) {}
  Domains(const Domains&) = delete;
  Domains& operator=(const Domains&) = delete;

  // Create the domain with its type's rights at the end of the order, or
  // find it when it has that type; then set its name (and a server
  // domain's source ID). A domain of another type: DomainError "type
  // conflict", nothing changed.
  // The context that its notifications and its stores' carry: the
  // background one unless set (see events::store::Store).
  void SetNotificationContext(const base::Context& ctx);

  base::Error SetWithTypeEngine(const specification::UniqueID& id, const std::string& name);
  base::Error SetWithTypeDevice(const specification::UniqueID& id, const std::string& name);
  base::Error SetWithTypeServer(const specification::UniqueID& id, const std::string& name,
                                const specification::UniqueID& sourceID);
  // Drops the domain with its store and events.
  base::Error Remove(const specification::UniqueID& id);

  // The store operations on one domain; an ID that names no domain fails
  // with DomainError "unknown" and changes nothing.
  base::Error SetEvent(const specification::UniqueID& domainID, const EventPtr& event);
  base::Error RemoveEventWithID(const specification::UniqueID& domainID, const specification::UniqueID& eventID);
  base::Error RemoveAllEvents(const specification::UniqueID& domainID);
  base::Error ReplaceEvents(const specification::UniqueID& domainID, const std::vector<EventPtr>& events);

  // The effective event with its domain's rights as access rights; null
  // when no domain holds it. A store's decoding error ends the search.
  base::Result<std::shared_ptr<DomainEvent>> Event(const specification::UniqueID& eventID) const;
  // The same with the store's SharedEvent: read only, below its top level.
  base::Result<std::shared_ptr<DomainEvent>> SharedEvent(const specification::UniqueID& eventID) const;
  // The domain in which Event finds the event, or none.
  base::Result<std::optional<specification::UniqueID>> DomainWithEvent(const specification::UniqueID& eventID) const;

  // Walks in domain order (events in ID order within a domain); the first
  // error ends a walk. An event ID held by two domains is visited twice.
  // Each event is a fresh in-memory record from its store, the walker's to
  // keep and change.
  base::Error WalkDomains(const DomainFunc& fn) const;
  base::Error WalkDomainEvents(const specification::UniqueID& domainID, const DomainEventFunc& fn) const;
  base::Error WalkEvents(const DomainEventFunc& fn) const;
  // WalkEvents over the stores' own records (Store::WalkStored): read them
  // during the call, never change or keep them.
  base::Error WalkStoredEvents(const DomainEventFunc& fn) const;

  // Every domain described as a record (rights copied, defaults expanded),
  // in domain order; an empty list when there are none.
  base::Result<std::vector<std::shared_ptr<specification::Domain>>> DomainStructures(const base::Context& ctx) const;
  // The domain's type read back from its metadata.
  base::Result<specification::DomainType> TypeOf(const specification::UniqueID& domainID) const;

  // Relays the stores' notifications.
  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

  // {"domains": each store's property list, in domain order}.
  base::Result<base::reflect::Any> CreatePropertyList(const base::Context& ctx) override;
  // Builds every domain of the value afresh, unobserved, and only then
  // swaps them in, so that nothing is posted; an empty or absent "domains"
  // array (a file from before domains were kept) changes nothing. A domain
  // gets the rights of its metadata "type". Any failure (conversion, a
  // store's restore, "duplicate domain %q") leaves the domains as they were.
  base::Error RestoreFromPropertyList(const base::Context& ctx, const base::reflect::Any& value) override;

 private:
  using StorePtr = std::shared_ptr<::events::store::Store>;

  base::Error setWithType(const specification::UniqueID& id, const std::string& name,
                          specification::DomainType type);
  base::Result<StorePtr> find(const specification::UniqueID& id) const;
  void post(std::string_view name, broadcast::Info info);

  broadcast::BroadcastController& broadcast_;
  base::Context notify_;
  std::vector<StorePtr> ordered_;
  std::map<specification::UniqueID, StorePtr> indexed_;
};

// A new, empty Domains.
std::unique_ptr<Domains> New(broadcast::BroadcastController& bc);

}  // namespace events::domains
