#include "events/store/store.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "base/json/copy.h"
#include "base/json/json.h"
#include "base/reflect/copy.h"
#include "internal/copies/copies.h"
#include "specification/inmemory/records.h"

namespace events::store {

// The writing side of a store's property list (RestoredPropertyList is the
// reading side): the events as the walk gives them, and the metadata.
// The events are the store's kept list, shared and embedded: it writes as
// the list itself does.
struct writablePropertyList {
  std::shared_ptr<Store::listedEvents> listed;
  std::map<std::string, std::string> metadata;
};
QK_RECORD(writablePropertyList, QK_EMBED(listed),
          QK_FIELD(metadata, "json:\"metadata\" plist:\"metadata\" xml:\"metadata\""))
QK_DEFINE_RECORD(Store::listedEvents)
QK_DEFINE_RECORD(writablePropertyList)

QK_DEFINE_RECORD(RestoredPropertyList)

namespace {

// The ID an event answers; no ID and no error reads as the empty ID.
base::Result<specification::UniqueID> uniqueIDOf(const EventPtr& event) {
  if (event == nullptr) return std::unexpected(base::New("missing required UniqueID"));
  specification::Got<specification::UniqueID> got = event->UniqueID();
  if (got.err) return std::unexpected(got.err);
  return got.value.value_or(specification::UniqueID());
}

// The unique ID of an event that did not read, as far as it reads: for the
// log line that tells which event was refused.
struct idOnly {
  std::optional<std::string> id;
};
QK_RECORD(idOnly, QK_FIELD(id, "plist:\"unique ID\""))
QK_DEFINE_RECORD(idOnly)

std::string refusedID(const common::plist::Deferred& event) {
  idOnly out;
  return event.Decode(out) ? std::string() : out.id.value_or("");
}

}  // namespace

base::Result<InMemoryEvent> Store::decode(const std::string& bytes) const {
  // The store's own bytes, decoded when first read (by whatever request
  // reads it): they spend no request's budget.
  auto event = std::make_shared<specification::inmemory::Event>();
  QK_RETURN_IF_ERROR(base::json::Unmarshal(bytes, *event, {.max_bytes = base::json::kNoBudget}));
  return event;
}

base::Result<InMemoryEvent> Store::decoded(const stored& entry) const {
  if (entry.decoded == nullptr) entry.decoded = QK_TRY(decode(*entry.bytes));
  return entry.decoded;
}

base::Result<const std::string*> Store::bytesOf(const stored& entry) const {
  if (!entry.bytes) entry.bytes = QK_TRY(internal::Marshal(*entry.decoded));
  return &*entry.bytes;
}

base::Result<InMemoryEvent> Store::read(const stored& entry) const {
  InMemoryEvent kept = QK_TRY(decoded(entry));
  auto event = std::make_shared<specification::inmemory::Event>();
  QK_RETURN_IF_ERROR(base::reflect::DeepCopy(*event, *kept));
  return event;
}

void Store::post(std::string_view name, broadcast::Info info) {
  broadcast_.Post(notify_, this, name, std::move(info));
}

base::Result<InMemoryEvent> Store::Event(const specification::UniqueID& id) const {
  auto it = events_.find(id);
  if (it == events_.end()) return InMemoryEvent();
  InMemoryEvent event = QK_TRY(read(it->second));
  event->PrivateAccessRights.items = rights_;
  event->PrivateAccessRights.set = true;
  return event;
}

base::Result<InMemoryEvent> Store::SharedEvent(const specification::UniqueID& id) const {
  auto it = events_.find(id);
  if (it == events_.end()) return InMemoryEvent();
  auto event = std::make_shared<specification::inmemory::Event>(*QK_TRY(decoded(it->second)));
  event->PrivateAccessRights.items = rights_;
  event->PrivateAccessRights.set = true;
  return event;
}

base::Result<bool> Store::Holds(const specification::UniqueID& id) const {
  auto it = events_.find(id);
  if (it == events_.end()) return false;
  if (auto record = decoded(it->second); !record) return std::unexpected(record.error());
  return true;
}

base::Error Store::Set(const EventPtr& event) {
  specification::UniqueID id = QK_TRY(uniqueIDOf(event));
  InMemoryEvent copy = QK_TRY(internal::Copy(event));
  return setOwned(id, std::move(copy));
}

base::Error Store::setOwned(const specification::UniqueID& id, InMemoryEvent event) {
  // Rights belong to the domain, not to the event: two events that differ
  // only in them are the same event here.
  event->PrivateAccessRights = {};
  std::string bytes = QK_TRY(internal::Marshal(*event));
  auto it = events_.find(id);
  if (it != events_.end() && *QK_TRY(bytesOf(it->second)) == bytes) return {};
  if (it == events_.end()) detachWalks();
  events_[id] = stored{std::move(bytes), nullptr};
  changed(id);
  post(kNotificationSet, broadcast::Info{{std::string(kInfoEventID), id}});
  return {};
}

base::Error Store::setRestored(const specification::UniqueID& id, InMemoryEvent event) {
  // A new ID needs no bytes to compare with: the record is kept as decoding
  // its bytes would give it, and the bytes wait for a write that compares
  // (the JSON of such a record is the JSON it was made from). Anything else
  // (a copy that fails, an ID held already) is an ordinary set.
  if (events_.contains(id)) return setOwned(id, std::move(event));
  event->PrivateAccessRights = {};
  auto copy = std::make_shared<specification::inmemory::Event>();
  if (base::json::Copy(*copy, *event)) return setOwned(id, std::move(event));
  detachWalks();
  events_[id] = stored{std::nullopt, std::move(copy)};
  changed(id);
  post(kNotificationSet, broadcast::Info{{std::string(kInfoEventID), id}});
  return {};
}

void Store::Remove(const specification::UniqueID& id) {
  auto it = events_.find(id);
  if (it == events_.end()) return;
  detachWalks();
  events_.erase(it);
  changed(id);
  post(kNotificationRemoved, broadcast::Info{{std::string(kInfoEventID), id}});
}

void Store::RemoveAll() {
  std::vector<specification::UniqueID> ids;
  for (const auto& [id, entry] : events_) ids.push_back(id);
  for (const specification::UniqueID& id : ids) Remove(id);
}

base::Error Store::Replace(const std::vector<EventPtr>& events) {
  std::vector<EventPtr> copy = events;
  return replace(copy, false);
}

base::Error Store::replace(std::vector<EventPtr>& events, bool owned) {
  // From the back, so that the last occurrence of an ID wins while the
  // survivors keep their order in the list.
  std::set<specification::UniqueID> kept;
  std::vector<std::pair<specification::UniqueID, EventPtr>> survivors;
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    specification::UniqueID id = QK_TRY(uniqueIDOf(*it));
    if (!kept.insert(id).second) continue;
    survivors.emplace_back(std::move(id), *it);
  }
  if (owned) events.clear();  // the survivors hold what is set
  for (auto it = survivors.rbegin(); it != survivors.rend(); ++it) {
    InMemoryEvent mine = owned ? std::dynamic_pointer_cast<specification::inmemory::Event>(it->second) : nullptr;
    if (mine) it->second.reset();
    QK_RETURN_IF_ERROR(mine ? setRestored(it->first, std::move(mine)) : Set(it->second));
  }
  std::vector<specification::UniqueID> dropped;
  for (const auto& [id, entry] : events_) {
    if (!kept.contains(id)) dropped.push_back(id);
  }
  for (const specification::UniqueID& id : dropped) Remove(id);
  return {};
}

struct Store::walkState {
  // The next entry while the map has its IDs of the walk's start.
  std::map<specification::UniqueID, stored>::const_iterator next;
  // Once detached: the IDs still to visit, from rest[at] on.
  bool detached = false;
  std::vector<specification::UniqueID> rest;
  size_t at = 0;
};

void Store::detachWalks() {
  for (walkState* w : walks_) {
    if (w->detached) continue;
    for (auto it = w->next; it != events_.end(); ++it) w->rest.push_back(it->first);
    w->detached = true;
  }
}

base::Error Store::walk(const std::function<base::Error(const InMemoryEvent&)>& fn, bool own) const {
  // The IDs of the walk's start, without a copy of them while fn changes
  // no ID (as a rule): the map is followed, and only an ID gained or lost
  // makes the walk take the IDs it has left (detachWalks).
  walkState w;
  w.next = events_.begin();
  walks_.push_back(&w);
  struct leave {
    std::vector<walkState*>& walks;
    walkState* w;
    ~leave() { std::erase(walks, w); }
  } atEnd{walks_, &w};
  for (;;) {
    const stored* entry = nullptr;
    if (!w.detached) {
      if (w.next == events_.end()) break;
      entry = &w.next->second;
      ++w.next;
    } else {
      if (w.at == w.rest.size()) break;
      auto it = events_.find(w.rest[w.at++]);
      if (it == events_.end()) continue;
      entry = &it->second;
    }
    // Held for the call: fn may remove the event meanwhile.
    InMemoryEvent event = QK_TRY(own ? decoded(*entry) : read(*entry));
    QK_RETURN_IF_ERROR(fn(event));
  }
  return {};
}

base::Error Store::Walk(const WalkFunc& fn) const {
  return walk([&fn](const InMemoryEvent& event) { return fn(event); });
}

base::Error Store::WalkStored(const WalkFunc& fn) const {
  return walk([&fn](const InMemoryEvent& event) { return fn(event); }, true);
}

void Store::SetMetadata(const std::string& key, const std::string& value) {
  auto it = metadata_.find(key);
  if (it != metadata_.end() && it->second == value) return;
  metadata_[key] = value;
  post(kNotificationMetadata);
}

std::string Store::Metadata(std::string_view key) const {
  auto it = metadata_.find(key);
  return it == metadata_.end() ? std::string() : it->second;
}

void Store::RemoveMetadata(const std::string& key) {
  if (metadata_.erase(key) == 0) return;
  post(kNotificationMetadata);
}

void Store::ReplaceMetadata(const std::map<std::string, std::string>& metadata) {
  bool changed = false;
  for (auto it = metadata_.begin(); it != metadata_.end();) {
    if (metadata.contains(it->first)) {
      ++it;
    } else {
      it = metadata_.erase(it);
      changed = true;
    }
  }
  for (const auto& [key, value] : metadata) {
    if (Metadata(key) == value) continue;
    metadata_[key] = value;
    changed = true;
  }
  if (changed) post(kNotificationMetadata);
}

void Store::changed(const specification::UniqueID& id) const {
  if (!listedValid_) return;
  // Past a few, one walk of the map costs less than looking each one up.
  if (changed_.size() >= 64) {
    listedValid_ = false;
    changed_.clear();
    return;
  }
  changed_.insert(id);
}

base::Error Store::updateListed() const {
  if (!listedValid_) {
    std::vector<InMemoryEvent> all;
    all.reserve(events_.size());
    for (const auto& [id, entry] : events_) all.push_back(QK_TRY(decoded(entry)));
    listed_ = std::make_shared<listedEvents>(listedEvents{Chunked<InMemoryEvent>(std::move(all))});
    changed_.clear();
    listedValid_ = true;
    return {};
  }
  if (changed_.empty()) return {};
  // A snapshot handed to the writer may still read it: the copy shares the
  // chunks, and a change copies the chunk it touches.
  if (listed_.use_count() > 1) listed_ = std::make_shared<listedEvents>(*listed_);
  Chunked<InMemoryEvent>& events = listed_->events;
  // A record's key in the map is its own ID (the one it was set under), so
  // the list is searched by the records themselves: a list of the keys
  // beside it cost a move of every later key at each new ID.
  static const specification::UniqueID none;
  auto idOf = [](const InMemoryEvent& e) -> const specification::UniqueID& {
    return e->PrivateUniqueID ? *e->PrivateUniqueID : none;
  };
  for (const specification::UniqueID& id : changed_) {
    const size_t at =
        events.LowerBound(id, [&](const InMemoryEvent& e, const specification::UniqueID& key) { return idOf(e) < key; });
    const bool there = at < events.size() && idOf(events[at]) == id;
    auto entry = events_.find(id);
    if (entry == events_.end()) {
      if (there) events.Erase(at);
      continue;
    }
    auto event = decoded(entry->second);
    if (!event) {
      // Made again from the map at the next snapshot.
      listedValid_ = false;
      changed_.clear();
      return event.error();
    }
    if (there) {
      events.Set(at, std::move(*event));
    } else {
      events.Insert(at, std::move(*event));
    }
  }
  changed_.clear();
  return {};
}

base::Result<base::reflect::Any> Store::CreatePropertyList(const base::Context&) {
  writablePropertyList out;
  // Only read by the encoder: the store's own records, not copies.
  QK_RETURN_IF_ERROR(updateListed());
  out.listed = listed_;
  out.metadata.insert(metadata_.begin(), metadata_.end());
  return base::reflect::Any(std::move(out));
}

base::Error Store::RestoreFromPropertyList(const base::Context& ctx, const base::reflect::Any& value) {
  RestoredPropertyList in;
  QK_RETURN_IF_ERROR(internal::UnmarshalPropertyList(value, in));
  return Restore(ctx, std::move(in));
}

base::Error Store::Restore(const base::Context& ctx, RestoredPropertyList&& in) {
  std::vector<EventPtr> events;
  std::vector<base::Error> refused;
  for (size_t i = 0; i < in.events.size(); ++i) {
    auto event = std::make_shared<specification::inmemory::Event>();
    base::Error err = in.events[i].Decode(*event);
    if (!err) err = event->ExpandDefaults_(ctx);
    if (err) {
      refused.push_back(base::Errorf("event %d (%q): %w", i, refusedID(in.events[i]), err));
      continue;
    }
    events.push_back(std::move(event));
  }
  in.events.clear();
  // The records were decoded for this restore (and their defaults expanded
  // in place): no copy is needed.
  QK_RETURN_IF_ERROR(replace(events, true));
  ReplaceMetadata(in.metadata.value_or(std::map<std::string, std::string>()));
  if (!refused.empty()) return base::Errorf("%w: %w", persistence::ErrPartlyRestored, base::Join(refused));
  return {};
}

}  // namespace events::store
