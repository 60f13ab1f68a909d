/*
 * Keeps event stores in two containers, a vector that fixes the order of search, walks and output,
 * and a map from domain ID to the same store. Edits find a store through the map and change it;
 * the store's notification then comes back here and is relayed under the domain's ID. Vector, map
 * and observation belong together, so code that adds or drops a store has to update all three.
 * Restore builds new containers aside and swaps them in as its last step.
 */
#include "events/domains/domains.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/format.h"
#include "base/strconv.h"
#include "internal/copies/copies.h"
#include "internal/propertylist.h"
#include "specification/inmemory/records.h"

namespace events::domains {

QK_DEFINE_RECORD(DomainEvent)

DomainEvent::DomainEvent(std::shared_ptr<specification::inmemory::Event> event, specification::UniqueID domainID)
    : Event(std::move(event)), domain(std::move(domainID)) {}
// Starts from an empty record rather than a null one, since the forwarding methods dereference
// Event unchecked.
DomainEvent::DomainEvent() : Event(std::make_shared<specification::inmemory::Event>()) {}

specification::Got<specification::Collection> DomainEvent::AccessRights(const base::Context& ctx) const {
  return Event->AccessRights(ctx);
}
specification::Got<specification::Collection> DomainEvent::Actions(const base::Context& ctx) const {
  return Event->Actions(ctx);
}
specification::Got<specification::Collection> DomainEvent::Behaviours(const base::Context& ctx) const {
  return Event->Behaviours(ctx);
}
specification::Got<std::shared_ptr<specification::Criteria>> DomainEvent::Criteria(const base::Context& ctx) const {
  return Event->Criteria(ctx);
}
// Answers the holder given at construction without reading the record, so it has no error to
// report.
specification::Got<specification::UniqueID> DomainEvent::Domain() const { return {domain, {}}; }
specification::Got<bool> DomainEvent::Enabled() const { return Event->Enabled(); }
specification::Got<std::string> DomainEvent::Image() const { return Event->Image(); }
specification::Got<std::string> DomainEvent::Name() const { return Event->Name(); }
specification::Got<std::string> DomainEvent::Notes() const { return Event->Notes(); }
specification::Got<std::string> DomainEvent::Tool() const { return Event->Tool(); }
specification::Got<specification::Collection> DomainEvent::Triggers(const base::Context& ctx) const {
  return Event->Triggers(ctx);
}
specification::Got<specification::UniqueID> DomainEvent::UniqueID() const { return Event->UniqueID(); }
// Tests the pointer first: this method and Domain are the two that work with a null Event. A
// record that is itself nil makes the wrapper nil too.
bool DomainEvent::IsNil_() const { return Event == nullptr || Event->IsNil_(); }
std::pair<std::string, std::string> DomainEvent::UniqueIdentifierValue() const {
  return Event->UniqueIdentifierValue();
}

// The persisted form: one store property list per domain, in domain order.
// It is read back straight into the stores' lists, in one pass.
struct propertyList {
  std::vector<base::reflect::Any> domains;
};
QK_RECORD(propertyList, QK_FIELD(domains, "json:\"domains\" plist:\"domains\" xml:\"domains\""))

QK_DEFINE_RECORD(propertyList)

// Each domain is decoded on its own, so that one whose list does not read
// is left out alone.
struct restoredPropertyList {
  internal::PropertyListPart domains;
};
// The key has to match the one propertyList is written under. If only one of them changed, a
// written list would read back without domains, which restore takes as nothing to do.
QK_RECORD(restoredPropertyList, QK_FIELD(domains, "json:\"domains\" plist:\"domains\" xml:\"domains\""))

QK_DEFINE_RECORD(restoredPropertyList)

namespace {

using ::events::store::Store;

// These keys are part of the saved form, as they name entries in each store's metadata; with a new
// spelling, lists saved earlier would no longer match.
const std::string kMetadataUniqueID = "unique ID";
const std::string kMetadataType = "type";
const std::string kMetadataName = "name";
const std::string kMetadataSourceID = "source ID";

// The operation comes first and the ID second, as in DomainError's constructor. Both are strings,
// so swapped arguments would still compile.
base::Error domainError(std::string op, const specification::UniqueID& id) {
  return base::MakeError<DomainError>(std::move(op), id.value);
}

// The content rights a domain of that type is created with.
std::vector<specification::Right> rightsOf(specification::DomainType type) {
  // Restore uses this table as well as creation, so a change here also reaches domains read from a
  // saved list.
  if (type == specification::DomainType::kDevice) {
    return {specification::Right::kCanRead, specification::Right::kCanUpdate, specification::Right::kCanRemove};
  }
  if (type == specification::DomainType::kEngine || type == specification::DomainType::kServer) {
    return {specification::Right::kCanRead};
  }
  // Other types get an empty list, which means no rights, and no error.
  return {};
}

// The type a store's metadata names, or the enumeration's error.
base::Result<specification::DomainType> typeOf(const Store& store) {
  specification::DomainType type;
  // Parsed from the metadata on each call, so there is no second copy of the type to keep in step.
  // Text that SetString refuses comes back as its error, not as a default type.
  QK_RETURN_IF_ERROR(type.SetString(store.Metadata(kMetadataType)));
  return type;
}

}  // namespace

// With the ID .engine and the operation "type conflict" this reads: domain ".engine": type
// conflict.
std::string DomainError::Message() const { return "domain " + base::Quote(UniqueID) + ": " + Op; }

std::unique_ptr<Domains> New(broadcast::BroadcastController& bc) { return std::make_unique<Domains>(bc); }

void Domains::post(std::string_view name, broadcast::Info info) {
  broadcast_.Post(notify_, this, name, std::move(info));
}

void Domains::SetNotificationContext(const base::Context& ctx) {
  // Kept for domains created or restored later, which take it from here. The loop hands it to the
  // stores that exist already; without it they would go on notifying with the former context.
  notify_ = ctx;
  for (const StorePtr& store : ordered_) store->SetNotificationContext(ctx);
}

// Hands out a shared pointer, so the caller's store stays alive even if the domain is dropped
// during the call.
base::Result<Domains::StorePtr> Domains::find(const specification::UniqueID& id) const {
  auto it = indexed_.find(id);
  if (it == indexed_.end()) return std::unexpected(domainError("unknown", id));
  return it->second;
}

base::Error Domains::setWithType(const specification::UniqueID& id, const std::string& name,
                                 specification::DomainType type) {
  auto it = indexed_.find(id);
  StorePtr store;
  if (it == indexed_.end()) {
    // Filled before it is observed: creation is announced once, by the name.
    store = std::make_shared<Store>(broadcast_);
    store->SetNotificationContext(notify_);
    store->SetMetadata(kMetadataUniqueID, id.value);
    store->SetMetadata(kMetadataType, type.String());
    store->SetRights(rightsOf(type));
    // Map and vector are filled before the store is observed and named, because
    // BroadcasterDidNotify looks the sender up in both and answers with an error when it is
    // missing from either.
    indexed_[id] = store;
    ordered_.push_back(store);
    broadcast_.AddObserver(this, store.get());
  } else {
    store = it->second;
  }
  // A store made above passes, having just been given this type. For an existing one the check
  // comes before the name is written, so a conflict leaves the domain as it was.
  if (store->Metadata(kMetadataType) != type.String()) return domainError("type conflict", id);
  store->SetMetadata(kMetadataName, name);
  return {};
}

base::Error Domains::SetWithTypeEngine(const specification::UniqueID& id, const std::string& name) {
  return setWithType(id, name, specification::DomainType::kEngine);
}

base::Error Domains::SetWithTypeDevice(const specification::UniqueID& id, const std::string& name) {
  return setWithType(id, name, specification::DomainType::kDevice);
}

base::Error Domains::SetWithTypeServer(const specification::UniqueID& id, const std::string& name,
                                       const specification::UniqueID& sourceID) {
  // Has to run first: it creates the domain that find looks up, and a type conflict returns here
  // before the source ID is written. A new domain posts domains.set twice, once for its name and
  // once for its source ID; repeating the call with the same values posts nothing.
  QK_RETURN_IF_ERROR(setWithType(id, name, specification::DomainType::kServer));
  StorePtr store = QK_TRY(find(id));
  store->SetMetadata(kMetadataSourceID, sourceID.value);
  return {};
}

base::Error Domains::Remove(const specification::UniqueID& id) {
  StorePtr store = QK_TRY(find(id));
  // Done while the local pointer still holds the store, as the observation is identified by the
  // store's address.
  broadcast_.RemoveObservation(this, store.get());
  std::vector<StorePtr> order;
  for (const StorePtr& s : ordered_) {
    if (s != store) order.push_back(s);
  }
  // Exactly one entry must have gone: of three domains two remain, and 2 + 1 equals 3. Another
  // count means that vector and map disagree, and the error returns before either is changed.
  if (order.size() + 1 != ordered_.size()) return domainError("missing ordered", id);
  ordered_ = std::move(order);
  indexed_.erase(id);
  // Posted after both containers are updated, so an observer that queries the domains from its
  // callback no longer finds this one.
  post(kNotificationRemoved, broadcast::Info{{std::string(kInfoDomainID), id.value}});
  return {};
}

base::Error Domains::SetEvent(const specification::UniqueID& domainID, const EventPtr& event) {
  StorePtr store = QK_TRY(find(domainID));
  // Posts nothing itself: the store's notification arrives in BroadcasterDidNotify, which sends it
  // on with the domain ID.
  return store->Set(event);
}

base::Error Domains::RemoveEventWithID(const specification::UniqueID& domainID,
                                       const specification::UniqueID& eventID) {
  StorePtr store = QK_TRY(find(domainID));
  // Success says that the domain was found; whether it held the event is not reported.
  store->Remove(eventID);
  return {};
}

base::Error Domains::RemoveAllEvents(const specification::UniqueID& domainID) {
  StorePtr store = QK_TRY(find(domainID));
  store->RemoveAll();
  return {};
}

base::Error Domains::ReplaceEvents(const specification::UniqueID& domainID, const std::vector<EventPtr>& events) {
  StorePtr store = QK_TRY(find(domainID));
  return store->Replace(events);
}

base::Result<std::shared_ptr<DomainEvent>> Domains::Event(const specification::UniqueID& eventID) const {
  // The vector drives the search, not the map, since its order decides which copy wins. With X in
  // both .engine and .host, the copy in .engine is returned if that domain was created first.
  for (const StorePtr& store : ordered_) {
    std::shared_ptr<specification::inmemory::Event> event = QK_TRY(store->Event(eventID));
    if (event != nullptr) return std::make_shared<DomainEvent>(std::move(event), store->Metadata(kMetadataUniqueID));
  }
  // Not found is a null pointer without an error, so callers have to test the result and then the
  // pointer.
  return std::shared_ptr<DomainEvent>();
}

base::Result<std::shared_ptr<DomainEvent>> Domains::SharedEvent(const specification::UniqueID& eventID) const {
  for (const StorePtr& store : ordered_) {
    std::shared_ptr<specification::inmemory::Event> event = QK_TRY(store->SharedEvent(eventID));
    // The wrapper is new but the record inside is the one the store handed out, so the read-only
    // rule holds through the wrapper as well.
    if (event != nullptr) return std::make_shared<DomainEvent>(std::move(event), store->Metadata(kMetadataUniqueID));
  }
  return std::shared_ptr<DomainEvent>();
}

base::Result<std::optional<specification::UniqueID>> Domains::DomainWithEvent(
    const specification::UniqueID& eventID) const {
  // The store in which Event finds it, asked without the copy of the event
  // that Event makes (each set and removal of an event asks it).
  for (const StorePtr& store : ordered_) {
    // An error from Holds ends the search, as a decoding error does in Event; later domains are
    // not asked.
    if (QK_TRY(store->Holds(eventID))) {
      return std::optional<specification::UniqueID>(specification::UniqueID(store->Metadata(kMetadataUniqueID)));
    }
  }
  return std::optional<specification::UniqueID>();
}

base::Error Domains::WalkDomains(const DomainFunc& fn) const {
  // A copy: fn may add or remove domains.
  std::vector<StorePtr> order = ordered_;
  // A domain that fn removes is still in the copy and gets its visit if its turn is yet to come;
  // one that fn adds is not visited in this walk.
  for (const StorePtr& store : order) {
    QK_RETURN_IF_ERROR(fn(store->Metadata(kMetadataUniqueID), store->Metadata(kMetadataType)));
  }
  return {};
}

base::Error Domains::WalkDomainEvents(const specification::UniqueID& domainID, const DomainEventFunc& fn) const {
  StorePtr store = QK_TRY(find(domainID));
  // ID and type are copied before the walk, so fn gets the same values for each event even if it
  // changes the domain. The local pointer keeps the store alive should fn remove it.
  specification::UniqueID id = store->Metadata(kMetadataUniqueID);
  std::string type = store->Metadata(kMetadataType);
  return store->Walk([&](const EventPtr& event) { return fn(id, type, event); });
}

namespace {

// Every store's walk in order (own: over the stores' own records).
template <class Stores>
base::Error walkStores(Stores order, const DomainEventFunc& fn, bool own) {
  // The list came by value, so it holds the stores for the whole walk, and fn may add or remove
  // domains without invalidating this loop.
  for (const auto& store : order) {
    specification::UniqueID id = store->Metadata(kMetadataUniqueID);
    std::string type = store->Metadata(kMetadataType);
    auto visit = [&](const EventPtr& event) { return fn(id, type, event); };
    QK_RETURN_IF_ERROR(own ? store->WalkStored(visit) : store->Walk(visit));
  }
  return {};
}

}  // namespace

base::Error Domains::WalkEvents(const DomainEventFunc& fn) const { return walkStores(ordered_, fn, false); }

base::Error Domains::WalkStoredEvents(const DomainEventFunc& fn) const { return walkStores(ordered_, fn, true); }

base::Result<std::vector<std::shared_ptr<specification::Domain>>> Domains::DomainStructures(
    const base::Context& ctx) const {
  std::vector<std::shared_ptr<specification::Domain>> out;
  for (const StorePtr& store : ordered_) {
    // A type that does not parse fails the whole call, and the records built so far are discarded.
    specification::DomainType type = QK_TRY(typeOf(*store));
    auto domain = std::make_shared<specification::inmemory::Domain>();
    domain->PrivateUniqueID = specification::UniqueID(store->Metadata(kMetadataUniqueID));
    domain->PrivateName = store->Metadata(kMetadataName);
    domain->PrivateType = type;
    domain->PrivateContentRights = {store->Rights(), true};
    // Only a server domain gets a source ID; for the other types the field stays unset instead of
    // holding an empty ID.
    if (type == specification::DomainType::kServer) {
      domain->PrivateSourceId = specification::UniqueID(store->Metadata(kMetadataSourceID));
    }
    QK_RETURN_IF_ERROR(domain->ExpandDefaults_(ctx));
    out.push_back(std::move(domain));
  }
  return out;
}

base::Result<specification::DomainType> Domains::TypeOf(const specification::UniqueID& domainID) const {
  StorePtr store = QK_TRY(find(domainID));
  return typeOf(*store);
}

base::Error Domains::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                         broadcast::Broadcaster broadcaster, std::string_view name,
                                         const broadcast::Info& info) {
  // Only the stores of this value are observed; a broadcaster is one of them
  // when it is the very address of one.
  auto found = std::find_if(ordered_.begin(), ordered_.end(), [broadcaster](const StorePtr& s) {
    return static_cast<broadcast::Broadcaster>(s.get()) == broadcaster;
  });
  // A broadcaster is an untyped identity here: its type is all it is.
  if (found == ordered_.end()) return base::New("unexpected broadcaster, broadcast.Broadcaster");
  const StorePtr& store = *found;
  std::string id = store->Metadata(kMetadataUniqueID);
  auto registered = indexed_.find(specification::UniqueID(id));
  // The sender is in the vector, but the map must also hold this very store under its ID.
  // Otherwise the relayed ID would lead observers to another store or to none.
  if (registered == indexed_.end() || registered->second != store) {
    return base::Errorf("unknown broadcaster, %q", id);
  }

  // Handled before the event ID is read, since a metadata change concerns the domain as a whole
  // and is relayed with the domain ID alone.
  if (name == ::events::store::kNotificationMetadata) {
    post(kNotificationSet, broadcast::Info{{std::string(kInfoDomainID), id}});
    return {};
  }
  bool set = name == ::events::store::kNotificationSet;
  if (!set && name != ::events::store::kNotificationRemoved) return broadcast::ErrUnexpectedNotification;
  const auto* eventID = info.Get<specification::UniqueID>(::events::store::kInfoEventID);
  // Logged and dropped without an error: a relay that names no event would tell observers nothing
  // they could look up.
  if (eventID == nullptr) {
    base::Logger().Info(ctx, "missing event", "domain", id, "notification", std::string(name));
    return {};
  }
  post(set ? kNotificationSetEvent : kNotificationRemovedEvent,
       broadcast::Info{{std::string(kInfoDomainID), id}, {std::string(kInfoEventID), *eventID}});
  return {};
}

base::Result<base::reflect::Any> Domains::CreatePropertyList(const base::Context& ctx) {
  propertyList out;
  // The first store that fails ends the call, so a list that lacks a domain is not returned as
  // complete.
  for (const StorePtr& store : ordered_) out.domains.push_back(QK_TRY(store->CreatePropertyList(ctx)));
  return base::reflect::Any(std::move(out));
}

base::Error Domains::RestoreFromPropertyList(const base::Context& ctx, const base::reflect::Any& value) {
  restoredPropertyList in;
  QK_RETURN_IF_ERROR(internal::UnmarshalPropertyList(value, in));
  std::vector<::events::store::RestoredPropertyList> lists;
  std::vector<base::Error> unreadable;
  // The second decoding step: domains that read go to lists, and errors for the others are
  // gathered in unreadable. Only a failure of the step itself returns here.
  QK_RETURN_IF_ERROR(internal::UnmarshalPropertyListItems(base::reflect::Any(in.domains), lists, unreadable, "domain"));
  // Both have to be empty to stop. If no domain was readable, lists is empty too, yet the built
  // domains must be kept and the loss reported below.
  if (lists.empty() && unreadable.empty()) return {};

  std::vector<StorePtr> order;
  std::map<specification::UniqueID, StorePtr> index;
  // Events a store refused alone: the domains keep the rest, and say so.
  std::vector<base::Error> refused;
  for (::events::store::RestoredPropertyList& element : lists) {
    // Not observed yet, so changes made while it is filled are not relayed.
    auto store = std::make_shared<Store>(broadcast_);
    store->SetNotificationContext(notify_);
    if (base::Error err = store->Restore(ctx, std::move(element))) {
      // A partly restored store is accepted without the events it refused. Any other error returns
      // while ordered_ and indexed_ are still untouched.
      if (!base::Is(err, persistence::ErrPartlyRestored)) return err;
      refused.push_back(base::Errorf("domain %q: %w", store->Metadata(kMetadataUniqueID), err));
    }
    specification::UniqueID id = store->Metadata(kMetadataUniqueID);
    // Checked against the new index, not indexed_: a restored domain may well have the ID of a
    // current one, which it then replaces.
    if (index.contains(id)) return base::Errorf("duplicate domain %q", id.value);
    // Rights are not persisted: a restored domain has those of its type, as
    // a created one does.
    if (auto type = typeOf(*store)) store->SetRights(rightsOf(*type));
    index[id] = store;
    order.push_back(store);
  }
  if (!unreadable.empty()) {
    // A domain left out may be one that every engine has (the host's):
    // those built before the restore, which come first, stay as built
    // where none was read.
    std::vector<StorePtr> kept;
    for (const StorePtr& built : ordered_) {
      specification::UniqueID id = built->Metadata(kMetadataUniqueID);
      // A domain that was read wins over the built one of the same ID.
      if (index.contains(id)) continue;
      index[id] = built;
      kept.push_back(built);
    }
    // Kept domains go in front in their former order. With .engine and .host built, .engine and S
    // read and .host unreadable, the result is .host, .engine, S.
    order.insert(order.begin(), kept.begin(), kept.end());
    refused.push_back(persistence::PartlyRestored(unreadable));
  }

  // All removals come before the additions, because a kept store is in both lists: in the reverse
  // order it would end up unobserved. The old stores are also still alive here, as ordered_ is
  // replaced only afterwards.
  for (const StorePtr& store : ordered_) broadcast_.RemoveObservation(this, store.get());
  for (const StorePtr& store : order) broadcast_.AddObserver(this, store.get());
  ordered_ = std::move(order);
  indexed_ = std::move(index);
  // An error returned here comes after the swap, so the new domains are in place; it lists what
  // was left out. With nothing refused the result is no error.
  return base::Join(refused);
}

}  // namespace events::domains
