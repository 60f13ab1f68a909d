// The events of one event domain, with the domain's description (metadata)
// and content rights.
//
// Events are held in one canonical form, the JSON of an in-memory copy with
// its access rights cleared, keyed by unique ID: a write that leaves those
// bytes as they were is no change and posts nothing, and every read gives a
// fresh record, as decoding those bytes gives it, that the caller may keep
// and change. (The bytes are decoded once, at the first read; each read
// copies that record. A restored event is held as that record from the
// start, made without the text, and its bytes are written when a write
// first compares with them.) Walks go in byte order of the IDs ("A" before
// "a", "10" before "9").
//
// A store posts, at once and with itself as the broadcaster:
//   "events.store.set"      an event's bytes were added or changed
//   "events.store.removed"  an event was deleted
//   (both with "events.store.eventid": the ID, a specification::UniqueID)
//   "events.store.metadata" the metadata changed (no info)
// The event domains own the stores and relay these under their own names.
//
// Run-loop thread only; no lock.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/reflect/reflect.h"
#include "broadcast/broadcast.h"
#include "common/plist/deferred.h"
#include "events/store/chunked.h"
#include "persistence/persistence.h"
#include "specification/inmemory/records_fwd.h"
#include "specification/interfaces.h"

namespace events::store {

using EventPtr = std::shared_ptr<specification::Event>;
using InMemoryEvent = std::shared_ptr<specification::inmemory::Event>;
// A walk function; its error ends the walk and is returned unchanged.
using WalkFunc = std::function<base::Error(const EventPtr&)>;

inline constexpr std::string_view kNotificationSet = "events.store.set";
inline constexpr std::string_view kNotificationRemoved = "events.store.removed";
inline constexpr std::string_view kNotificationMetadata = "events.store.metadata";
inline constexpr std::string_view kInfoEventID = "events.store.eventid";

// A store's property list as read back: the events, each kept as read and
// decoded on its own (so that one that does not read is refused alone), and
// the metadata dictionary (absent when the list had none).
struct RestoredPropertyList {
  std::vector<common::plist::Deferred> events;
  std::optional<std::map<std::string, std::string>> metadata;
};
QK_RECORD(RestoredPropertyList, QK_FIELD(events, "json:\"events\" plist:\"events\" xml:\"events\""),
          QK_FIELD(metadata, "json:\"metadata\" plist:\"metadata\" xml:\"metadata\""))

class Store final : public persistence::PropertyListStore {
 public:
  // An empty store (no events, no metadata, an empty rights list) that
  // posts on bc, which outlives it. The store's broadcaster identity is its
  // own address, so it never moves.
  explicit Store(broadcast::BroadcastController& bc) : broadcast_(bc) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The context its notifications carry: the background one unless set.
  // Observers take their "now" from it, so an engine on a test clock hands
  // a context with that clock.
  void SetNotificationContext(base::Context ctx) { notify_ = std::move(ctx); }

  // A fresh record of the event, with a copy of the store's rights as its
  // access rights; null when the ID is not stored. A decoding error is
  // returned with no record.
  base::Result<InMemoryEvent> Event(const specification::UniqueID& id) const;
  // The same without the deep copy, for readers that hand the record on to
  // be read only (lists that the API encodes, on another thread too): a new
  // record whose fields are those of the store's own, nested records shared
  // with it (a stored record is never changed, only replaced). Set its
  // top-level fields if need be; change nothing it refers to.
  base::Result<InMemoryEvent> SharedEvent(const specification::UniqueID& id) const;
  // Whether the ID is stored, answered without a record: the decoding
  // error that Event would return is returned.
  base::Result<bool> Holds(const specification::UniqueID& id) const;
  // Stores a copy of event (access rights cleared, every other field as it
  // is) under its unique ID. Errors of the ID getter, the copy and the
  // encoder are returned and nothing changes; equal bytes change nothing.
  base::Error Set(const EventPtr& event);
  // Deletes the event; an absent ID is no error and posts nothing.
  void Remove(const specification::UniqueID& id);
  // Remove for every stored ID in ID order.
  void RemoveAll();
  // Makes the store hold exactly events: for each ID its last occurrence
  // in the list; those are set in list order, then every other ID is
  // removed in ID order. An error reading an ID changes nothing; a Set
  // error stops there (earlier sets stay, nothing is removed).
  base::Error Replace(const std::vector<EventPtr>& events);
  // Visits the events in ID order, each a fresh record without access
  // rights. The IDs are taken before the first call, so fn may change the
  // store: an event removed meanwhile is skipped.
  base::Error Walk(const WalkFunc& fn) const;
  // Walk without the copies, for readers: each event is the store's own
  // record, to be read during the call, never changed or kept.
  base::Error WalkStored(const WalkFunc& fn) const;

  void SetMetadata(const std::string& key, const std::string& value);
  // The value, or "" for an absent key.
  std::string Metadata(std::string_view key) const;
  void RemoveMetadata(const std::string& key);
  // Makes the metadata equal to metadata (an empty value counts as absent
  // when comparing), posting at most once.
  void ReplaceMetadata(const std::map<std::string, std::string>& metadata);

  // Copies in and out; setting posts nothing.
  std::vector<specification::Right> Rights() const { return rights_; }
  void SetRights(std::vector<specification::Right> rights) { rights_ = std::move(rights); }

  // {"events": the events in ID order without access rights, "metadata":
  // the metadata dictionary}. An undecodable event fails the snapshot. The
  // records are the store's own: read them, never change them.
  base::Result<base::reflect::Any> CreatePropertyList(const base::Context& ctx) override;
  // Replaces events and metadata by those of such a dictionary (a missing
  // "metadata" reads as empty); each event's defaults are expanded with ctx first. Rights stay. An
  // empty value empties the store. An event that does not read (a date no
  // text form can write, a field of the wrong type) or whose defaults fail
  // is left out, and the others are restored: the refusals come back
  // wrapped in persistence::ErrPartlyRestored.
  base::Error RestoreFromPropertyList(const base::Context& ctx, const base::reflect::Any& value) override;
  // The same from the list already read (the event domains read all their
  // stores' lists in one pass). Each decoded record the store does not keep
  // is let go as soon as its copy is made.
  base::Error Restore(const base::Context& ctx, RestoredPropertyList&& in);

 private:
  // At least one of the two is set, and each is what the other gives: a
  // set event has its bytes (decoded at the first read), a restored one its
  // record (encoded at the first write that compares with it).
  struct stored {
    mutable std::optional<std::string> bytes;
    // The decode of bytes; never changed.
    mutable InMemoryEvent decoded;
  };

  base::Result<InMemoryEvent> decode(const std::string& bytes) const;
  // The decode of entry's bytes (the store's own record).
  base::Result<InMemoryEvent> decoded(const stored& entry) const;
  // A fresh record of entry, as decoding its bytes gives it.
  base::Result<InMemoryEvent> read(const stored& entry) const;
  // The canonical bytes of entry.
  base::Result<const std::string*> bytesOf(const stored& entry) const;
  // Set without the copy, for a record nobody else holds: its access rights
  // are cleared in place.
  base::Error setOwned(const specification::UniqueID& id, InMemoryEvent event);
  // setOwned for a restored record: a new ID keeps the record copied as its
  // bytes would decode, and no bytes until a write compares with them.
  base::Error setRestored(const specification::UniqueID& id, InMemoryEvent event);
  // Replace; owned says the in-memory records in events are the store's to
  // change (others are copied first, and set as Set sets them), and they
  // are taken from events, each held no longer than its set.
  base::Error replace(std::vector<EventPtr>& events, bool owned);
  // own: the store's records themselves (else fresh copies).
  base::Error walk(const std::function<base::Error(const InMemoryEvent&)>& fn, bool own = false) const;
  // A walk under way: it follows the map itself until the map is about to
  // gain or lose an ID, and from then on the IDs it had left, looked up.
  struct walkState;
  // Called before the map gains or loses an ID: every walk under way takes
  // the IDs it has left while they can still be read.
  void detachWalks();
  void post(std::string_view name, broadcast::Info info = {});

  // The decoded records in ID order, as the snapshot lists them, kept
  // between snapshots: a snapshot after a few changes looks up those alone
  // instead of walking every entry, and shares the list instead of copying
  // it (a list a snapshot still holds is copied, by its chunks, before it
  // changes).
  void changed(const specification::UniqueID& id) const;
  base::Error updateListed() const;

 public:
  // The snapshot's share of the list (a record, so that it can be shared):
  // in chunks, so that a new ID moves one chunk's records and a list that a
  // snapshot still holds is copied by its chunks' pointers.
  struct listedEvents {
    Chunked<InMemoryEvent> events;
  };

 private:
  broadcast::BroadcastController& broadcast_;
  base::Context notify_;
  std::map<specification::UniqueID, stored> events_;
  mutable std::shared_ptr<listedEvents> listed_;
  // The IDs set or removed since listed_ was brought up to date; with
  // listedValid_ false, listed_ is made again from the map.
  mutable std::set<specification::UniqueID> changed_;
  mutable bool listedValid_ = false;
  mutable std::vector<walkState*> walks_;
  std::map<std::string, std::string, std::less<>> metadata_;
  std::vector<specification::Right> rights_;
};

QK_RECORD(Store::listedEvents, QK_FIELD(events, "json:\"events\" plist:\"events\" xml:\"events\""))

}  // namespace events::store
