/*
 * Gives one view of the events that several domains hold: writes go straight to the domains, while
 * reads walk the domains in order and keep the first copy of each ID, so a later domain's copy
 * stays hidden. Change notifications come back from the domains, are checked against whoever holds
 * the ID now, and go out again under this object's own names. The lists gather a walk into a
 * vector and hand it to Sort, which reads every name and ID before it compares any. The rest are
 * free functions over a single event, and a clock handle whose copies share one lazily fixed
 * instant.
 */
#include "events/events.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string_view>
#include <typeinfo>
#include <unordered_set>
#include <utility>

#include "base/format.h"
#include "common/specification/runtime/core/iterator.h"
#include "internal/copies/copies.h"
#include "internal/propertylist.h"
#include "specification/inmemory/records.h"

namespace events {

namespace {

namespace runtime = ::common::specification::runtime;
using InMemoryEvent = std::shared_ptr<specification::inmemory::Event>;

// The domains whose events a file from before domains were kept may hold.
constexpr std::string_view kUpgradedDomains[] = {domains::kHostDomainID, domains::kEngineDomainID};

// A collection's walk, then its Close: the walk's error first, else the
// close's.
template <class T, class F>
base::Error walkAndClose(const base::Context& ctx, const specification::Collection& collection, F&& fn) {
  // The error is kept rather than returned at once, so that Close runs after a failed walk too.
  base::Error err = runtime::WalkIterator<T>(ctx, *collection, std::forward<F>(fn));
  base::Error closed = collection->Close();
  return err ? err : closed;
}

}  // namespace

Events::Events(broadcast::BroadcastController& bc, domains::Domains& domains, base::Logger log)
    : ScopedObserver(bc), broadcast_(bc), domains_(domains), log_(std::move(log)) {}

std::unique_ptr<Events> New(broadcast::BroadcastController& bc, domains::Domains& domains, base::Logger log) {
  auto events = std::make_unique<Events>(bc, domains, std::move(log));
  // Registered only once the object is built, since the controller is given its address. Naming
  // domains as the sender keeps other broadcasters' notifications out.
  bc.AddObserver(events.get(), &domains);
  return events;
}

void Events::post(const base::Context& ctx, std::string_view name, const specification::UniqueID& eventID) {
  // The ID travels as a specification::UniqueID, the exact type EventID casts to; a plain string
  // here would be refused there.
  broadcast_.Post(ctx, this, name, broadcast::Info{{std::string(kInfoEventID), eventID}});
}

base::Result<std::shared_ptr<domains::DomainEvent>> Events::Event(const specification::UniqueID& eventID) const {
  return domains_.Event(eventID);
}

base::Result<std::shared_ptr<domains::DomainEvent>> Events::SharedEvent(const specification::UniqueID& eventID) const {
  return domains_.SharedEvent(eventID);
}

// Posts nothing itself: the domains' notification comes back through BroadcasterDidNotify, which
// decides whether the change is visible. The other writes below work the same way.
base::Error Events::Set(const specification::UniqueID& domainID, const EventPtr& event) {
  return domains_.SetEvent(domainID, event);
}

base::Error Events::Remove(const specification::UniqueID& domainID, const specification::UniqueID& eventID) {
  return domains_.RemoveEventWithID(domainID, eventID);
}

base::Error Events::RemoveAll(const specification::UniqueID& domainID) {
  return domains_.RemoveAllEvents(domainID);
}

base::Error Events::Replace(const specification::UniqueID& domainID, const std::vector<EventPtr>& events) {
  return domains_.ReplaceEvents(domainID, events);
}

base::Error Events::Walk(const WalkFunc& fn) const {
  std::set<specification::UniqueID> seen;
  return domains_.WalkEvents(
      [&](const specification::UniqueID& domainID, const std::string&, const EventPtr& event) -> base::Error {
        // Without an ID a duplicate cannot be told, so a failing getter ends the walk. An event
        // that merely has none counts under the empty ID, and a second such event is passed over
        // as a duplicate.
        specification::Got<specification::UniqueID> id = event->UniqueID();
        if (id.err) return id.err;
        // An earlier domain's copy is the effective one.
        if (!seen.insert(id.value.value_or(specification::UniqueID())).second) return {};
        // The stores hand fresh records: one is copied only if it is not.
        InMemoryEvent copy = std::dynamic_pointer_cast<specification::inmemory::Event>(event);
        if (copy == nullptr) copy = QK_TRY(internal::Copy(event));
        // Written into the record itself, which must therefore not be one the store still uses.
        // WalkStored passes on the store's own records and so leaves this step out.
        copy->PrivateDomain = domainID;
        return fn(copy);
      });
}

base::Error Events::WalkStored(const WalkFunc& fn) const {
  std::set<specification::UniqueID> seen;
  return domains_.WalkStoredEvents(
      [&](const specification::UniqueID&, const std::string&, const EventPtr& event) -> base::Error {
        specification::Got<specification::UniqueID> id = event->UniqueID();
        if (id.err) return id.err;
        if (!seen.insert(id.value.value_or(specification::UniqueID())).second) return {};
        return fn(event);
      });
}

namespace {

// The event as the in-memory record it is, whose getters give its fields
// as they lie (no type over the record that might answer otherwise), else
// nullptr.
const specification::inmemory::Event* AsRecord(const specification::Event* event) {
  // typeid asks for the exact type, where dynamic_cast would also accept a derived record whose
  // overridden getters may fail. Null is tested first because typeid of a dereferenced null
  // pointer throws.
  if (event == nullptr || typeid(*event) != typeid(specification::inmemory::Event)) return nullptr;
  return static_cast<const specification::inmemory::Event*>(event);
}

}  // namespace

base::Result<std::vector<EventPtr>> Events::List() const {
  std::vector<EventPtr> out;
  QK_RETURN_IF_ERROR(Walk([&out](const EventPtr& event) -> base::Error {
    out.push_back(event);
    return {};
  }));
  QK_RETURN_IF_ERROR(Sort(out));
  return out;
}

base::Result<std::vector<EventPtr>> Events::SharedList() const {
  std::vector<EventPtr> out;
  // The IDs listed so far (an event that an earlier domain holds too is
  // that domain's): an in-memory record's where its listed copy holds it,
  // another's kept.
  std::unordered_set<std::string_view> seen;
  // A deque, because adding at its end leaves earlier strings where they are. A growing vector
  // would move them, and the views in seen could dangle.
  std::deque<std::string> ids;
  QK_RETURN_IF_ERROR(domains_.WalkStoredEvents(
      [&](const specification::UniqueID& domainID, const std::string&, const EventPtr& event) -> base::Error {
        // This cast accepts derived records too and serves the copying; AsRecord is narrower and
        // decides whether the ID may be read without the getter.
        const auto* stored = dynamic_cast<const specification::inmemory::Event*>(event.get());
        InMemoryEvent listed;
        std::string_view id;
        if (AsRecord(event.get()) && stored->PrivateUniqueID) {
          // Copied before the duplicate check so that the view points into a record the list will
          // own; moving the pointer into out does not move the record. If the ID is already
          // listed, insert keeps nothing and the copy is dropped with its view.
          listed = std::make_shared<specification::inmemory::Event>(*stored);
          id = listed->PrivateUniqueID->value;
        } else {
          specification::Got<specification::UniqueID> got = event->UniqueID();
          if (got.err) return got.err;
          id = ids.emplace_back(got.value.value_or(specification::UniqueID()).value);
        }
        if (!seen.insert(id).second) return {};
        // Reached without a copy when the ID came from the getter. A record is copied member by
        // member, so triggers held by shared pointer remain the store's; any other event is
        // converted by Copy.
        if (!listed) listed = stored ? std::make_shared<specification::inmemory::Event>(*stored) : QK_TRY(internal::Copy(event));
        listed->PrivateDomain = domainID;
        out.push_back(std::move(listed));
        return {};
      }));
  QK_RETURN_IF_ERROR(Sort(out));
  return out;
}

// No check for repeated IDs across domains: a copy hidden by an earlier domain is listed here like
// any other.
base::Result<std::vector<EventPtr>> Events::Domain(const specification::UniqueID& domainID) const {
  std::vector<EventPtr> out;
  QK_RETURN_IF_ERROR(domains_.WalkDomainEvents(
      domainID, [&out](const specification::UniqueID&, const std::string&, const EventPtr& event) -> base::Error {
        out.push_back(event);
        return {};
      }));
  QK_RETURN_IF_ERROR(Sort(out));
  return out;
}

base::Error Events::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                        broadcast::Broadcaster, std::string_view name,
                                        const broadcast::Info& info) {
  bool set = name == domains::kNotificationSetEvent;
  if (!set && name != domains::kNotificationRemovedEvent) return {};
  const auto* eventID = info.Get<specification::UniqueID>(domains::kInfoEventID);
  // The domain's ID arrives as a std::string, the event's as a UniqueID. A set without a domain ID
  // posts nothing, as it cannot be matched with the holder.
  const auto* domainID = info.Get<std::string>(domains::kInfoDomainID);
  specification::UniqueID event = eventID ? *eventID : specification::UniqueID();
  std::optional<specification::UniqueID> holder = QK_TRY(domains_.DomainWithEvent(event));
  if (set) {
    // A copy hidden by an earlier domain's changes nothing effective.
    if (holder && domainID && holder->value == *domainID) post(ctx, kNotificationSet, event);
    return {};
  }
  // The holder was looked up after the change. With X in .engine and .host, removing .engine's
  // copy finds .host and posts a set; removing that one too finds no holder and posts a remove.
  post(ctx, holder ? kNotificationSet : kNotificationRemove, event);
  return {};
}

base::Result<base::reflect::Any> Events::CreatePropertyList(const base::Context&) {
  // An empty map, not an empty Any, so that it reads back as a dictionary without entries.
  return base::reflect::Any(std::map<std::string, base::reflect::Any>());
}

base::Error Events::RestoreFromPropertyList(const base::Context& ctx, const base::reflect::Any& value) {
  // Event by event: one that does not read is left out alone.
  std::map<std::string, internal::PropertyListPart> old;
  // Errors that cost one domain or one event gather here while the loop goes on; only a failed
  // read of the whole value or a failed ReplaceEvents returns early.
  std::vector<base::Error> refused;
  QK_RETURN_IF_ERROR(internal::UnmarshalPropertyListEntries(value, old, refused, "events of domain"));
  for (const auto& [domainID, part] : old) {
    if (std::find(std::begin(kUpgradedDomains), std::end(kUpgradedDomains), domainID) ==
        std::end(kUpgradedDomains)) {
      log_.Warn(ctx, "upgrading of pre-4.2 skipped", "domain", domainID);
      continue;
    }
    std::vector<InMemoryEvent> records;
    // Items that do not read are missing from records, so i is not the place in the file: if item
    // 0 of four is refused, records[1] is item 2, and that is the number the message needs.
    std::vector<size_t> places;  // each record's in the file's list
    const std::string what = base::Sprintf("domain %q event", domainID);
    if (base::Error err =
            internal::UnmarshalPropertyListItems(base::reflect::Any(part), records, refused, what, &places)) {
      // ReplaceEvents is not reached, so a domain whose list cannot be read keeps the events it
      // has.
      refused.push_back(base::Errorf("events of domain %q: %w", domainID, err));
      continue;
    }
    std::vector<EventPtr> events;
    for (size_t i = 0; i < records.size(); ++i) {
      const InMemoryEvent& record = records[i];
      if (record == nullptr) continue;
      // Fills in what the file left out, such as a missing unique ID, before the event reaches a
      // store.
      if (base::Error err = record->ExpandDefaults_(ctx)) {
        refused.push_back(base::Errorf("%s %d: %w", what, places[i], err));
        continue;
      }
      events.push_back(record);
    }
    log_.Info(ctx, "upgrading of pre-4.2 events", "domain", domainID, "count", static_cast<int64_t>(events.size()));
    // Replaces even with an empty list: an empty array for .engine clears the events .engine held.
    QK_RETURN_IF_ERROR(domains_.ReplaceEvents(domainID, events));
  }
  // No refusals give no error; otherwise the caller learns of them although the readable events
  // are already stored.
  return persistence::PartlyRestored(refused);
}

Environment::Environment(const base::Context& ctx) : state_(std::make_shared<state>()) {
  state_->clock = ctx.ClockPtr();
}

Environment Environment::WithTime(const base::Time& t) const {
  Environment out = *this;
  // A new state, since writing t into the shared one would set the instant for every copy of this
  // environment.
  out.state_ = std::make_shared<state>(state{state_->clock, t});
  return out;
}

base::Time Environment::Time() const {
  // The method is const but fills in the state behind the pointer, so whichever copy asks first
  // fixes the instant for the others.
  if (!state_->t) state_->t = state_->clock->Now();
  return *state_->t;
}

base::Result<bool> HasBehaviour(const base::Context& ctx, const specification::Event& event,
                                specification::Behaviour behaviour) {
  specification::Got<specification::Collection> behaviours = event.Behaviours(ctx);
  if (behaviours.err) return std::unexpected(behaviours.err);
  if (!behaviours.value || *behaviours.value == nullptr) return false;
  bool found = false;
  QK_RETURN_IF_ERROR(walkAndClose<specification::Behaviour>(ctx, *behaviours.value,
                                                            [&](specification::Behaviour b) -> base::Error {
                                                              if (b != behaviour) return {};
                                                              found = true;
                                                              // Ends the walk at the first match without counting
                                                              // as an error; the collection is still closed.
                                                              return runtime::ErrStopWalk;
                                                            }));
  return found;
}

base::Result<specification::UniqueID> EventID(const broadcast::Info& info) {
  const std::any* value = info.Find(kInfoEventID);
  if (value == nullptr) return specification::UniqueID();
  // The pointer form of any_cast gives null for another type instead of throwing, and it converts
  // nothing.
  if (const auto* id = std::any_cast<specification::UniqueID>(value)) return *id;
  return std::unexpected(base::Errorf("must be UniqueID: %s", broadcast::ValueTypeName(*value)));
}

base::Error Sort(std::vector<EventPtr>& events) {
  // Each getter is asked once, so the order is a strict weak order even
  // when some fail (comparing on the fly would make it none). An in-memory
  // record's name and ID are read where they lie; another event's getters
  // give texts kept aside meanwhile.
  struct key {
    EventPtr event;
    // Empty when the getter failed or the event is null, which is not the same as an empty text.
    std::optional<std::string_view> name;
    std::optional<std::string_view> id;
    // 0 has both, 1 lacks only the name, 2 lacks the ID whether named or not. A null event has
    // neither and falls in 2.
    int rank() const { return !id ? 2 : !name ? 1 : 0; }
  };
  std::vector<base::Error> errs;
  std::deque<std::string> texts;
  std::vector<key> keys;
  keys.reserve(events.size());
  for (EventPtr& event : events) {
    // Leaves the caller's slot null until the last loop puts the events back, so nothing may
    // return in between.
    key k{std::move(event), std::nullopt, std::nullopt};
    if (k.event != nullptr) {
      const specification::inmemory::Event* record = AsRecord(k.event.get());
      // A plain record whose name is unset goes on to the getter, which settles what an unset
      // field reads as.
      if (record && record->PrivateName) {
        k.name = *record->PrivateName;
      } else if (specification::Got<std::string> name = k.event->Name(); name.err) {
        errs.push_back(name.err);
      } else {
        k.name = texts.emplace_back(name.value.value_or(""));
      }
      if (record && record->PrivateUniqueID) {
        k.id = record->PrivateUniqueID->value;
      } else if (specification::Got<specification::UniqueID> id = k.event->UniqueID(); id.err) {
        errs.push_back(id.err);
      } else {
        k.id = texts.emplace_back(id.value.value_or(specification::UniqueID()).value);
      }
    }
    keys.push_back(std::move(k));
  }
  // std::sort is not stable: events whose keys compare equal may end up in either order.
  std::sort(keys.begin(), keys.end(), [](const key& a, const key& b) {
    if (a.rank() != b.rank()) return a.rank() < b.rank();
    switch (a.rank()) {
      case 0:
        // Bytes decide, not the alphabet: "B" comes before "a", and "a" before "ab".
        if (int c = a.name->compare(*b.name); c != 0) return c < 0;
        return *a.id < *b.id;
      case 1:
        return *a.id < *b.id;
      default:
        // The ID is missing in this group and must not be dereferenced; comparing the optionals
        // themselves is allowed.
        return a.name < b.name;  // those without a name first
    }
  });
  for (size_t i = 0; i < keys.size(); ++i) events[i] = std::move(keys[i].event);
  return errs.empty() ? base::Error() : base::Join(errs);
}

base::Error WalkTriggers(const base::Context& ctx, const specification::Event& event, const TriggerFunc& fn) {
  specification::Got<specification::Collection> triggers = event.Triggers(ctx);
  if (triggers.err) return triggers.err;
  if (!triggers.value || *triggers.value == nullptr) return {};
  int64_t index = 0;
  return walkAndClose<std::shared_ptr<specification::Trigger>>(
      ctx, *triggers.value, [&](const std::shared_ptr<specification::Trigger>& trigger) -> base::Error {
        // The position counts every element, so it is the trigger's index.
        int64_t position = index++;
        // A trigger that cannot be converted ends the walk: fn sees neither it nor those after it.
        std::shared_ptr<specification::inmemory::Trigger> record = QK_TRY(internal::InMemoryTrigger(trigger));
        return fn(position, record);
      });
}

}  // namespace events
