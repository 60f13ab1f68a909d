// What happened to each event: how often it was triggered and performed,
// when it was last triggered, started and finished; and, per queued
// trigger, a small store of times that a trigger kind keeps across
// restarts.
//
// Records are made by the first change; reads make nothing. Changes of counters and
// times post "event.history.didchange" at once, with the History as the
// broadcaster and no info; creating a record and the trigger stores post
// nothing (their changes reach the state file with the next snapshot).
// Removing an event does not forget its record: the next restore does.
//
// Run-loop thread only; no lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/reflect/reflect.h"
#include "base/time.h"
#include "broadcast/broadcast.h"
#include "events/events.h"
#include "persistence/persistence.h"
#include "specification/interfaces.h"

namespace events::history {

inline constexpr std::string_view kNotificationDidChange = "event.history.didchange";

// The counters. Other values are refused with "unknown-key".
enum class KeyInteger : int { kTriggerCount = 1, kPerformCount = 2 };
// The times. Other values are refused with "unknown-key".
enum class KeyTime : int { kLastTriggerTime = 1, kLastPerformStartTime = 2, kLastPerformEndTime = 3 };

// "trigger count", "last perform start time" ...; "unknown(N)" otherwise.
std::string String(KeyInteger key);
std::string String(KeyTime key);

// One trigger's remembered times, by key.
using TriggerStore = std::map<std::string, base::Time>;

// The event that owns a queued trigger, and the trigger's index in it.
struct TriggerOwner {
  specification::UniqueID eventID;
  int64_t index = 0;
};

// The trigger registry, as far as the history needs it.
class Triggers {
 public:
  virtual ~Triggers() = default;
  // The owner of triggerID; "unknown trigger id: %q" for an ID it does not
  // know.
  virtual base::Result<TriggerOwner> EventIDWithTriggerID(std::string_view triggerID) const = 0;
};

// The history's view of a trigger registry that answers
// EventIDWithTriggerID(specification::UniqueID) with a record of eventID and
// index (the engine's registry); whoever builds the history keeps it beside.
template <class Registry>
class RegistryTriggers final : public Triggers {
 public:
  explicit RegistryTriggers(const Registry& registry) : registry_(registry) {}
  base::Result<TriggerOwner> EventIDWithTriggerID(std::string_view triggerID) const override {
    auto owner = QK_TRY(registry_.EventIDWithTriggerID(specification::UniqueID(triggerID)));
    return TriggerOwner{owner.eventID, owner.index};
  }

 private:
  const Registry& registry_;
};

// One event's record; zero, absent and empty fields are left out of the
// property list.
struct eventHistory {
  int64_t TriggerCount = 0;
  int64_t PerformCount = 0;
  std::optional<base::Time> LastTriggerTime;
  std::optional<base::Time> LastPerformStartTime;
  std::optional<base::Time> LastPerformEndTime;
  std::map<std::string, ::events::history::TriggerStore> TriggerStore;
};
QK_RECORD(eventHistory, QK_FIELD(TriggerCount, "plist:\"trigger.count,omitempty\""),
          QK_FIELD(PerformCount, "plist:\"perform.count,omitempty\""),
          QK_FIELD(LastTriggerTime, "plist:\"trigger.time,omitempty\""),
          QK_FIELD(LastPerformStartTime, "plist:\"perform.time.start,omitempty\""),
          QK_FIELD(LastPerformEndTime, "plist:\"perform.time.end,omitempty\""),
          QK_FIELD(TriggerStore, "plist:\"trigger.store,omitempty\""))

class History final : public persistence::PropertyListStore {
 public:
  // See New. bc, events and triggers outlive it. Its broadcaster identity
  // is its own address: it never moves.
  History(broadcast::BroadcastController& bc, ::events::Events& events, Triggers& triggers)
      : broadcast_(bc), events_(events), triggers_(triggers) {}
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  base::Error IncrementCount(const specification::UniqueID& eventID, KeyInteger key);
  // 0 for an event never counted.
  base::Result<int64_t> GetCount(const specification::UniqueID& eventID, KeyInteger key);
  // Stores a copy of t.
  base::Error SetTime(const specification::UniqueID& eventID, KeyTime key, const base::Time& t);
  // None when never set.
  base::Result<std::optional<base::Time>> GetTime(const specification::UniqueID& eventID, KeyTime key);

  // Forgets the event's record (posting when there was one).
  void Reset(const specification::UniqueID& eventID);
  // Forgets every record whose event is not listed; posts only when that
  // dropped any.
  void ResetWithExceptions(const std::vector<specification::UniqueID>& eventIDs);

  // The record as an in-memory EventHistory: the event ID, the times that
  // are set and the counts that are not zero.
  std::shared_ptr<specification::EventHistory> Event(const specification::UniqueID& eventID);

  // The trigger's store of times. An ID the registry does not know: its
  // error, and nothing is made.
  base::Result<std::optional<base::Time>> TriggerStoreGet(std::string_view triggerID, const std::string& key);
  base::Error TriggerStoreSet(std::string_view triggerID, const std::string& key, const base::Time& t);
  base::Error TriggerStoreRemove(std::string_view triggerID, const std::vector<std::string>& keys);

  // A dictionary of event ID to record.
  base::Result<base::reflect::Any> CreatePropertyList(const base::Context& ctx) override;
  // Takes the value's records, then forgets those of events that no longer
  // exist. A value that cannot be converted leaves the history as it was;
  // an error walking the events is returned with the restored records kept.
  base::Error RestoreFromPropertyList(const base::Context& ctx, const base::reflect::Any& value) override;

 private:
  // The event's record, made when missing: for changes only.
  eventHistory& record(const specification::UniqueID& eventID);
  // The event's record, or an empty one: reads make nothing.
  const eventHistory& existing(const specification::UniqueID& eventID) const;
  base::Result<TriggerStore*> triggerStore(std::string_view triggerID);
  void post();

  broadcast::BroadcastController& broadcast_;
  ::events::Events& events_;
  Triggers& triggers_;
  std::map<specification::UniqueID, std::shared_ptr<eventHistory>> history_;
};

// A new, empty History.
std::unique_ptr<History> New(broadcast::BroadcastController& bc, ::events::Events& events, Triggers& triggers);

}  // namespace events::history
