/*
 * Keeps a map from event ID to a record of counts, times and trigger stores, and posts a
 * notification when a count or time is set or records are dropped. Writers reach a record through
 * record, which creates it; readers go through existing, which hands back a shared empty record
 * instead. Trigger stores are found in two steps: first the owning event from the trigger
 * registry, then the store inside that event's record. A snapshot copies the map out. A restore
 * replaces it whole and then prunes it against the event store, so the events must be in place
 * before the history is restored.
 */
#include "events/history/history.h"

#include <set>
#include <type_traits>
#include <utility>

#include "base/format.h"
#include "internal/copies/copies.h"
#include "internal/propertylist.h"
#include "specification/inmemory/records.h"

namespace events::history {

QK_DEFINE_RECORD(eventHistory)

namespace {

const base::Error kUnknownKey = base::New("unknown-key");

using Records = std::map<std::string, eventHistory>;

// The field of a record, const for a const record.
template <class H>
auto* counter(H& h, KeyInteger key) {
  using Field = std::conditional_t<std::is_const_v<H>, const int64_t, int64_t>;
  // A typed null, because the deduced auto* needs the same pointer type from all returns and a
  // bare nullptr would not compile. A const H gives a pointer to const, so the read paths cannot
  // write through it.
  Field* none = nullptr;
  switch (key) {
    case KeyInteger::kTriggerCount:
      return &h.TriggerCount;
    case KeyInteger::kPerformCount:
      return &h.PerformCount;
  }
  // Reached by a value outside the enumerators, such as 3 cast to KeyInteger; the callers turn the
  // null into kUnknownKey.
  return none;
}

// The same lookup for times. Null means an unknown key, while a known time that was never set
// comes back as a pointer to an empty optional.
template <class H>
auto* timeField(H& h, KeyTime key) {
  using Field = std::conditional_t<std::is_const_v<H>, const std::optional<base::Time>, std::optional<base::Time>>;
  Field* none = nullptr;
  switch (key) {
    case KeyTime::kLastTriggerTime:
      return &h.LastTriggerTime;
    case KeyTime::kLastPerformStartTime:
      return &h.LastPerformStartTime;
    case KeyTime::kLastPerformEndTime:
      return &h.LastPerformEndTime;
  }
  return none;
}

std::string unknown(int value) { return "unknown(" + std::to_string(value) + ")"; }

}  // namespace

std::string String(KeyInteger key) {
  switch (key) {
    case KeyInteger::kTriggerCount:
      return "trigger count";
    case KeyInteger::kPerformCount:
      return "perform count";
  }
  return unknown(static_cast<int>(key));
}

std::string String(KeyTime key) {
  switch (key) {
    case KeyTime::kLastTriggerTime:
      return "last trigger time";
    case KeyTime::kLastPerformStartTime:
      return "last perform start time";
    case KeyTime::kLastPerformEndTime:
      return "last perform end time";
  }
  return unknown(static_cast<int>(key));
}

std::unique_ptr<History> New(broadcast::BroadcastController& bc, ::events::Events& events, Triggers& triggers) {
  return std::make_unique<History>(bc, events, triggers);
}

void History::post() { broadcast_.Post(base::Background(), this, kNotificationDidChange); }

eventHistory& History::record(const specification::UniqueID& eventID) {
  // For a new ID operator[] inserts a null pointer, which the next line fills before the reference
  // is returned. References to a record survive inserts of other events, but not its removal by a
  // reset or restore.
  std::shared_ptr<eventHistory>& h = history_[eventID];
  if (h == nullptr) h = std::make_shared<eventHistory>();
  return *h;
}

const eventHistory& History::existing(const specification::UniqueID& eventID) const {
  // One empty record shared by all misses. Being static, it keeps the returned reference valid
  // after the call.
  static const eventHistory kNone;
  auto it = history_.find(eventID);
  return it == history_.end() || it->second == nullptr ? kNone : *it->second;
}

base::Error History::IncrementCount(const specification::UniqueID& eventID, KeyInteger key) {
  int64_t* count = counter(record(eventID), key);
  if (count == nullptr) return kUnknownKey;
  // Changed before the post, so an observer that reads the count on the notification sees the new
  // value.
  ++*count;
  post();
  return {};
}

base::Result<int64_t> History::GetCount(const specification::UniqueID& eventID, KeyInteger key) {
  const int64_t* count = counter(existing(eventID), key);
  // Null here means a bad key, not a missing event: an unknown event reads the empty record and
  // gives 0.
  if (count == nullptr) return std::unexpected(kUnknownKey);
  return *count;
}

base::Error History::SetTime(const specification::UniqueID& eventID, KeyTime key, const base::Time& t) {
  std::optional<base::Time>* field = timeField(record(eventID), key);
  if (field == nullptr) return kUnknownKey;
  *field = t;
  post();
  return {};
}

base::Result<std::optional<base::Time>> History::GetTime(const specification::UniqueID& eventID, KeyTime key) {
  const std::optional<base::Time>* field = timeField(existing(eventID), key);
  if (field == nullptr) return std::unexpected(kUnknownKey);
  return *field;
}

void History::Reset(const specification::UniqueID& eventID) {
  if (history_.erase(eventID) > 0) post();
}

void History::ResetWithExceptions(const std::vector<specification::UniqueID>& eventIDs) {
  std::set<specification::UniqueID> keep(eventIDs.begin(), eventIDs.end());
  // Survivors keep their record through the shared_ptr, so no record is copied. Listed IDs without
  // a record add nothing: with records for E1 and E2 and a list of E1, E2 and E3, kept has 2 of 2
  // and no post follows.
  std::map<specification::UniqueID, std::shared_ptr<eventHistory>> kept;
  for (auto& [id, h] : history_) {
    if (keep.contains(id)) kept.emplace(id, h);
  }
  // Must be compared before the move replaces the old map. However many records go, there is one
  // post, sent once the new map is in place.
  bool dropped = kept.size() < history_.size();
  history_ = std::move(kept);
  if (dropped) post();
}

std::shared_ptr<specification::EventHistory> History::Event(const specification::UniqueID& eventID) {
  const eventHistory& h = existing(eventID);
  auto out = std::make_shared<specification::inmemory::EventHistory>();
  out->PrivateEventID = eventID;
  out->PrivateLastTriggered = h.LastTriggerTime;
  out->PrivateLastStarted = h.LastPerformStartTime;
  out->PrivateLastFinished = h.LastPerformEndTime;
  // A zero count leaves the optional unset, so the result carries no count rather than 0.
  if (h.TriggerCount != 0) out->PrivateTriggerCount = h.TriggerCount;
  if (h.PerformCount != 0) out->PrivatePerformCount = h.PerformCount;
  return out;
}

// Asks the registry first, so an unknown trigger returns its error before record can create
// anything. After that, the event's record and the trigger's store are both created when missing.
base::Result<TriggerStore*> History::triggerStore(std::string_view triggerID) {
  TriggerOwner owner = QK_TRY(triggers_.EventIDWithTriggerID(triggerID));
  return &record(owner.eventID).TriggerStore[std::string(triggerID)];
}

base::Result<std::optional<base::Time>> History::TriggerStoreGet(std::string_view triggerID,
                                                                 const std::string& key) {
  TriggerOwner owner = QK_TRY(triggers_.EventIDWithTriggerID(triggerID));
  const auto& stores = existing(owner.eventID).TriggerStore;
  // Uses find, since operator[] would insert a store. The map compares std::string keys, hence the
  // conversion from string_view.
  auto store = stores.find(std::string(triggerID));
  if (store == stores.end()) return std::optional<base::Time>();
  auto it = store->second.find(key);
  if (it == store->second.end()) return std::optional<base::Time>();
  return std::optional<base::Time>(it->second);
}

base::Error History::TriggerStoreSet(std::string_view triggerID, const std::string& key, const base::Time& t) {
  TriggerStore* store = QK_TRY(triggerStore(triggerID));
  (*store)[key] = t;
  return {};
}

base::Error History::TriggerStoreRemove(std::string_view triggerID, const std::vector<std::string>& keys) {
  TriggerStore* store = QK_TRY(triggerStore(triggerID));
  for (const std::string& key : keys) store->erase(key);
  return {};
}

base::Result<base::reflect::Any> History::CreatePropertyList(const base::Context&) {
  Records out;
  // Copies the records, so later changes do not reach the value handed out.
  for (const auto& [id, h] : history_) out.emplace(id.value, *h);
  return base::reflect::Any(std::move(out));
}

base::Error History::RestoreFromPropertyList(const base::Context&, const base::reflect::Any& value) {
  // Event by event: a history that does not read is left out alone.
  Records in;
  std::vector<base::Error> refused;
  // Decodes into a local map, so a failure here returns with history_ untouched. Errors of single
  // entries wait in refused until the final return.
  QK_RETURN_IF_ERROR(internal::UnmarshalPropertyListEntries(value, in, refused, "history of event"));
  std::map<specification::UniqueID, std::shared_ptr<eventHistory>> restored;
  for (auto& [id, h] : in) restored.emplace(specification::UniqueID(id), std::make_shared<eventHistory>(std::move(h)));
  // Installed before pruning, because ResetWithExceptions works on history_. If the walk below
  // fails, pruning is skipped.
  history_ = std::move(restored);

  // Inside this method the name hides the member function existing.
  std::vector<specification::UniqueID> existing;
  QK_RETURN_IF_ERROR(events_.WalkStored([&existing](const ::events::EventPtr& event) -> base::Error {
    specification::Got<specification::UniqueID> id = event->UniqueID();
    if (id.err) return id.err;
    existing.push_back(id.value.value_or(specification::UniqueID()));
    return {};
  }));
  // Posts when a restored record has no stored event; the replacement itself posts nothing.
  ResetWithExceptions(existing);
  return persistence::PartlyRestored(refused);
}

}  // namespace events::history
