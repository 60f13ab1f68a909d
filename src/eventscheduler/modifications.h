// The users' modifications of queued triggers, and the trigger assistant that
// turns an event's trigger into its final trigger.
//
// Per event and trigger index the store keeps a replacement trigger (made by
// "adjust": the next occurrence moved to another date) and a not-before date
// (made by "cancel": the current occurrence skipped), each with an expiry
// after which it no longer counts; when either part has expired at a look-up
// the whole modification of that index goes. An event stored again or
// removed loses all its modifications. The store is kept in the state file
// under "qke.modifications".
//
// A final trigger is the event's trigger as the user last adjusted it,
// rewritten by the transformers of its kind until nothing changes, and, for
// a "once" trigger, dropped unless its date lies strictly after the moment
// it was computed for. A repeating trigger whose occurrence is dropped goes
// on to the next one, and a scattered occurrence keeps the date drawn for it
// however often it is computed again. Run-loop thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/reflect/reflect.h"
#include "base/time.h"
#include "broadcast/broadcast.h"
#include "broadcast/scoped.h"
#include "events/events.h"
#include "persistence/persistence.h"
#include "specification/enumerations.h"
#include "specification/inmemory/records_fwd.h"
#include "triggers/transformer/transformer.h"
#include "triggers/triggers.h"

namespace eventscheduler {

using TriggerRecord = std::shared_ptr<specification::inmemory::Trigger>;

inline constexpr std::string_view kModificationStoreDidChange = "modificationstore.didchange";

// The replacement made by an adjustment, and the trigger it replaced.
struct triggerModification {
  TriggerRecord Original;
  TriggerRecord Value;
  base::Time Expires;
};
QK_RECORD(triggerModification, QK_FIELD(Original, "plist:\"original,omitempty\""),
          QK_FIELD(Value, "plist:\"value,omitempty\""), QK_FIELD(Expires, "plist:\"expires\""))

// The date from which the next occurrence is computed (a cancellation).
struct notBeforeModification {
  base::Time Value;
  base::Time Expires;
};
QK_RECORD(notBeforeModification, QK_FIELD(Value, "plist:\"value\""), QK_FIELD(Expires, "plist:\"expires\""))

struct modification {
  std::shared_ptr<triggerModification> Trigger;
  std::shared_ptr<notBeforeModification> NotBefore;
};
QK_RECORD(modification, QK_FIELD(Trigger, "plist:\"trigger,omitempty\""),
          QK_FIELD(NotBefore, "plist:\"not before,omitempty\""))

// Trigger index (decimal text) -> modification; event ID -> those.
using indexedModification = std::map<std::string, modification>;
using storeMap = std::map<std::string, indexedModification>;

// Which part of a modification a look-up asks for.
enum class storeType : int { kTrigger = 0, kNotBefore = 1 };

struct ModifiedTrigger {
  specification::UniqueID EventID;
  int64_t TriggerIndex = 0;
};
using ModifiedIndexes = std::vector<ModifiedTrigger>;

class ModificationStore final : public triggers::Modifications,
                                public persistence::PropertyListStore,
                                public broadcast::ScopedObserver {
 public:
  // Observes the events facade for "events.set" and "events.remove".
  ModificationStore(broadcast::BroadcastController& broadcast, events::Events& events);
  ModificationStore(const ModificationStore&) = delete;
  ModificationStore& operator=(const ModificationStore&) = delete;

  base::Error SetTriggerReplacement(const specification::UniqueID& eventID, int64_t index,
                                    const std::shared_ptr<specification::Trigger>& replaced,
                                    const TriggerRecord& replacement, const base::Time& expires);
  void SetTriggerNotBefore(const specification::UniqueID& eventID, int64_t index, const base::Time& date);
  void RemoveAllModificationsWithTrigger(const specification::UniqueID& eventID, int64_t index);
  // The date the transformers start from: a not-before date still in force
  // and later than the reference, in the reference's zone; else the
  // reference.
  base::Result<base::Time> CreateTransformerDate(const specification::UniqueID& eventID, int64_t index,
                                                 const base::Time& reference);
  // The replacement in force at the transformer date, else the trigger.
  base::Result<TriggerRecord> CreateModifiedTrigger(const specification::UniqueID& eventID, int64_t index,
                                                    const TriggerRecord& trigger, const base::Time& transformerDate);
  base::Result<TriggerRecord> OriginalTrigger(const specification::UniqueID& eventID, int64_t index,
                                              const base::Time& at) override;
  base::Result<ModifiedIndexes> Indexes() const;

  base::Result<base::reflect::Any> CreatePropertyList(const base::Context& ctx) override;
  base::Error RestoreFromPropertyList(const base::Context& ctx, const base::reflect::Any& value) override;
  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

 private:
  // The modification of the index when it has the part and the part has not
  // expired at the test time; an expired part takes its whole index with it.
  base::Result<modification*> storeValue(const specification::UniqueID& eventID, int64_t index, storeType part,
                                         const base::Time& test);
  void setStoreValue(const specification::UniqueID& eventID, int64_t index, modification value);
  void prune();

  broadcast::BroadcastController& broadcast_;
  events::Events& events_;
  storeMap store_;
};

std::unique_ptr<ModificationStore> NewModificationStore(broadcast::BroadcastController& broadcast,
                                                        events::Events& events);

class Assistant {
 public:
  explicit Assistant(ModificationStore& modifications);

  // "duplicate transformer" when the type has one.
  base::Error AddTriggerTransformer(specification::TriggerType type,
                                    std::shared_ptr<triggers::transformer::Transformer> transformer);
  // The final trigger, or null when there is nothing to queue. When the
  // occurrence lies at or before the date it was made for and the event's
  // trigger is not a "once" trigger, the next occurrence is taken (from 1 ms
  // after the dropped one, before its scatter), until one lies ahead.
  base::Result<TriggerRecord> CreateFinalTrigger(const base::Context& ctx, const specification::UniqueID& eventID,
                                                 int64_t index, const TriggerRecord& trigger,
                                                 const events::Environment& env);
  // The final trigger and its JSON (internal::Marshal's text), when the
  // forms' comparisons wrote it on the way. decoded: trigger is a stored
  // event's own record, as its JSON decodes (a copy by the JSON rules would
  // equal it), only to be read: the forms are made from it without copying
  // it first.
  struct FinalTrigger {
    TriggerRecord trigger;
    std::optional<std::string> json;
  };
  base::Result<FinalTrigger> CreateFinalTriggerWithJSON(const base::Context& ctx,
                                                        const specification::UniqueID& eventID, int64_t index,
                                                        const TriggerRecord& trigger, const events::Environment& env,
                                                        bool decoded = false);
  // Moves the queued occurrence to date.
  base::Error TriggerAdjust(const specification::UniqueID& eventID, int64_t index,
                            const std::shared_ptr<specification::Trigger>& queued, const base::Time& date);
  // Skips occurrences up to date.
  base::Error TriggerCancel(const specification::UniqueID& eventID, int64_t index, const base::Time& date);
  void TriggerReset(const specification::UniqueID& eventID, int64_t index);
  // Forgets the dates drawn for the event's scattered occurrences (the
  // event is gone).
  void ForgetEvent(const specification::UniqueID& eventID);
  base::Result<ModifiedIndexes> ModifiedIndexesList() const { return modifications_.Indexes(); }

  ModificationStore& Modifications() { return modifications_; }

 private:
  struct transformed {
    TriggerRecord trigger;
    // The occurrence's date before a scatter moved it.
    std::optional<base::Time> occurrence;
    // trigger's JSON, when it was written.
    std::optional<std::string> json;
  };
  // The last scattered occurrence of one trigger and the date drawn for it.
  struct scattered {
    base::Time occurrence;
    int64_t scatter = 0;
    base::Time drawn;
  };

  // decoded: as CreateFinalTriggerWithJSON's.
  base::Result<transformed> createTransformedTrigger(const base::Context& ctx, const specification::UniqueID& eventID,
                                                     int64_t index, const TriggerRecord& trigger,
                                                     const events::Environment& env, bool decoded);

  ModificationStore& modifications_;
  std::map<specification::TriggerType, std::shared_ptr<triggers::transformer::Transformer>> transformers_;
  // Event ID -> trigger index -> its last scattered occurrence. Kept in
  // memory only: a restart may draw an occurrence again.
  std::map<std::string, std::map<int64_t, scattered>> scattered_;
};

std::unique_ptr<Assistant> NewAssistant(ModificationStore& modifications);

}  // namespace eventscheduler
