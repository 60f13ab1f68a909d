#include "eventscheduler/modifications.h"

#include <algorithm>
#include <utility>

#include "base/format.h"
#include "base/strconv.h"
#include "internal/copies/copies.h"
#include "internal/propertylist.h"
#include "specification/inmemory/records.h"

namespace eventscheduler {

QK_DEFINE_RECORD(triggerModification)
QK_DEFINE_RECORD(notBeforeModification)
QK_DEFINE_RECORD(modification)

namespace {

std::string indexKey(int64_t index) { return std::to_string(index); }

// Whole seconds up: the state file keeps dates to the second, and a
// not-before date read back earlier than written would let the skipped
// occurrence come back. Past the last second of the year 9999 (a cancel
// just after an occurrence in it) that second is kept: no date after it
// can be written, nor an occurrence queued (the file gives whole seconds
// back, and an occurrence lies strictly after its not-before date).
base::Time roundUpToSecond(const base::Time& t) {
  if (t.Unix() >= base::kLastTextSecond) return base::Time::FromUnix(base::kLastTextSecond, 0, t.Location());
  base::Time down = t.Truncate(base::Second);
  if (down.Equal(t)) return t;
  return down.Add(base::Second).In(t.Location());
}

}  // namespace

ModificationStore::ModificationStore(broadcast::BroadcastController& broadcast, events::Events& events)
    : ScopedObserver(broadcast), broadcast_(broadcast), events_(events) {
  broadcast_.AddObserver(this, &events_,
                         {std::string(events::kNotificationSet), std::string(events::kNotificationRemove)});
}

std::unique_ptr<ModificationStore> NewModificationStore(broadcast::BroadcastController& broadcast,
                                                        events::Events& events) {
  return std::make_unique<ModificationStore>(broadcast, events);
}

base::Result<modification*> ModificationStore::storeValue(const specification::UniqueID& eventID, int64_t index,
                                                          storeType part, const base::Time& test) {
  auto event = store_.find(eventID.value);
  if (event == store_.end()) return nullptr;
  auto found = event->second.find(indexKey(index));
  if (found == event->second.end()) return nullptr;
  modification& m = found->second;
  const base::Time* expires = nullptr;
  switch (part) {
    case storeType::kTrigger:
      if (m.Trigger == nullptr) return nullptr;
      expires = &m.Trigger->Expires;
      break;
    case storeType::kNotBefore:
      if (m.NotBefore == nullptr) return nullptr;
      expires = &m.NotBefore->Expires;
      break;
    default:
      return std::unexpected(base::Errorf("unknown type: %v", static_cast<int>(part)));
  }
  if (test.After(*expires)) {
    event->second.erase(found);
    if (event->second.empty()) store_.erase(event);
    return nullptr;
  }
  return &m;
}

void ModificationStore::setStoreValue(const specification::UniqueID& eventID, int64_t index, modification value) {
  modification& m = store_[eventID.value][indexKey(index)];
  if (value.Trigger) m.Trigger = std::move(value.Trigger);
  if (value.NotBefore) m.NotBefore = std::move(value.NotBefore);
  broadcast_.Post(base::Background(), this, kModificationStoreDidChange);
}

base::Error ModificationStore::SetTriggerReplacement(const specification::UniqueID& eventID, int64_t index,
                                                     const std::shared_ptr<specification::Trigger>& replaced,
                                                     const TriggerRecord& replacement, const base::Time& expires) {
  modification* existing = QK_TRY(storeValue(eventID, index, storeType::kTrigger, expires));
  std::shared_ptr<specification::Trigger> original = replaced;
  if (existing != nullptr && existing->Trigger->Original != nullptr) original = existing->Trigger->Original;
  auto part = std::make_shared<triggerModification>();
  part->Value = replacement;
  part->Expires = expires;
  if (original != nullptr) part->Original = QK_TRY(internal::CopyTrigger(original));
  setStoreValue(eventID, index, modification{std::move(part), nullptr});
  return {};
}

void ModificationStore::SetTriggerNotBefore(const specification::UniqueID& eventID, int64_t index,
                                            const base::Time& date) {
  setStoreValue(eventID, index, modification{nullptr, std::make_shared<notBeforeModification>(date, date)});
}

void ModificationStore::RemoveAllModificationsWithTrigger(const specification::UniqueID& eventID, int64_t index) {
  auto event = store_.find(eventID.value);
  if (event == store_.end() || event->second.erase(indexKey(index)) == 0) return;
  // The event's entry stays, even empty, until the next snapshot prunes it.
  broadcast_.Post(base::Background(), this, kModificationStoreDidChange);
}

base::Result<base::Time> ModificationStore::CreateTransformerDate(const specification::UniqueID& eventID,
                                                                  int64_t index, const base::Time& reference) {
  modification* m = QK_TRY(storeValue(eventID, index, storeType::kNotBefore, reference));
  // In the reference's zone: a date read back from the state file is in
  // UTC, and the daily transformer works in the zone of its reference.
  if (m != nullptr && m->NotBefore->Value.After(reference)) return m->NotBefore->Value.In(reference.Location());
  return reference;
}

base::Result<TriggerRecord> ModificationStore::CreateModifiedTrigger(const specification::UniqueID& eventID,
                                                                     int64_t index, const TriggerRecord& trigger,
                                                                     const base::Time& transformerDate) {
  modification* m = QK_TRY(storeValue(eventID, index, storeType::kTrigger, transformerDate));
  // A part without a replacement (only a hand-edited file has one) is no
  // replacement.
  if (m != nullptr && m->Trigger->Value != nullptr) return m->Trigger->Value;
  return trigger;
}

base::Result<TriggerRecord> ModificationStore::OriginalTrigger(const specification::UniqueID& eventID, int64_t index,
                                                               const base::Time& at) {
  modification* m = QK_TRY(storeValue(eventID, index, storeType::kTrigger, at));
  if (m == nullptr) return TriggerRecord();
  return m->Trigger->Original;
}

base::Result<ModifiedIndexes> ModificationStore::Indexes() const {
  ModifiedIndexes out;
  for (const auto& [eventID, indexes] : store_) {
    size_t first = out.size();
    for (const auto& entry : indexes) {
      int64_t index = QK_TRY(base::ParseInt(entry.first, 10, 64));
      out.push_back(ModifiedTrigger{eventID, index});
    }
    std::sort(out.begin() + static_cast<ptrdiff_t>(first), out.end(),
              [](const ModifiedTrigger& a, const ModifiedTrigger& b) { return a.TriggerIndex < b.TriggerIndex; });
  }
  return out;
}

void ModificationStore::prune() {
  std::erase_if(store_, [](const auto& entry) { return entry.second.empty(); });
}

base::Result<base::reflect::Any> ModificationStore::CreatePropertyList(const base::Context&) {
  prune();
  // The file keeps whole seconds: not-before dates are written rounded up;
  // in memory the recorded dates stay as they are.
  storeMap written = store_;
  for (auto& [eventID, indexes] : written) {
    for (auto& [index, m] : indexes) {
      if (m.NotBefore == nullptr) continue;
      m.NotBefore = std::make_shared<notBeforeModification>(roundUpToSecond(m.NotBefore->Value),
                                                            roundUpToSecond(m.NotBefore->Expires));
    }
  }
  return base::reflect::Any(std::move(written));
}

base::Error ModificationStore::RestoreFromPropertyList(const base::Context&, const base::reflect::Any& value) {
  // Each event's adjustments, each trigger's on its own: one that does
  // not read (a date without a text form) is left out alone.
  std::map<std::string, internal::PropertyListPart> events;
  std::vector<base::Error> refused;
  QK_RETURN_IF_ERROR(internal::UnmarshalPropertyListEntries(value, events, refused, "adjustments of event"));
  storeMap restored;
  for (const auto& [eventID, indexes] : events) {
    indexedModification kept;
    if (base::Error err = internal::UnmarshalPropertyListEntries(
            base::reflect::Any(indexes), kept, refused, base::Sprintf("adjustment of event %q at trigger", eventID))) {
      refused.push_back(base::Errorf("adjustments of event %q: %w", eventID, err));
      continue;
    }
    restored.emplace(eventID, std::move(kept));
  }
  store_ = std::move(restored);
  prune();
  return persistence::PartlyRestored(refused);
}

base::Error ModificationStore::BroadcasterDidNotify(const base::Context&, broadcast::BroadcastController&,
                                                    broadcast::Broadcaster, std::string_view name,
                                                    const broadcast::Info& info) {
  if (name != events::kNotificationSet && name != events::kNotificationRemove) {
    return base::New("unknown notification");
  }
  auto eventID = events::EventID(info);
  if (!eventID) return eventID.error();
  store_.erase(eventID->value);
  return {};
}

Assistant::Assistant(ModificationStore& modifications) : modifications_(modifications) {}

std::unique_ptr<Assistant> NewAssistant(ModificationStore& modifications) {
  return std::make_unique<Assistant>(modifications);
}

base::Error Assistant::AddTriggerTransformer(specification::TriggerType type,
                                             std::shared_ptr<triggers::transformer::Transformer> transformer) {
  if (transformers_.contains(type)) return base::New("duplicate transformer");
  transformers_.emplace(type, std::move(transformer));
  return {};
}

base::Result<Assistant::transformed> Assistant::createTransformedTrigger(const base::Context& ctx,
                                                                        const specification::UniqueID& eventID,
                                                                        int64_t index, const TriggerRecord& trigger,
                                                                        const events::Environment& env,
                                                                        bool decoded) {
  if (trigger == nullptr) return transformed{};
  if (!trigger->PrivateType) return std::unexpected(base::New("nil trigger type"));
  // A decoded record is its own copy by the JSON rules: the transformers,
  // which only read their input and copy it, get it as it is, and it is
  // copied only where it would be handed on itself.
  TriggerRecord current = decoded ? trigger : QK_TRY(internal::CopyTrigger(trigger));
  auto own = [&](TriggerRecord form) -> base::Result<TriggerRecord> {
    if (form == trigger) return internal::CopyTrigger(form);
    return form;
  };
  std::optional<base::Time> occurrence;
  // The JSON of current, once known: each pass compares the next form with
  // the last as triggers::Equal does (by their JSON), and the next form's
  // text is the last one's in the pass after.
  std::optional<std::string> currentText;
  for (;;) {
    auto found = current->PrivateType ? transformers_.find(*current->PrivateType) : transformers_.end();
    if (found == transformers_.end()) return transformed{QK_TRY(own(current)), occurrence, std::move(currentText)};
    const bool dated = current->PrivateType == specification::TriggerType::kOnce && current->PrivateDate;
    // The first dated form is the occurrence itself; a scatter moves it
    // in a later pass.
    if (dated && !occurrence) occurrence = *current->PrivateDate;
    const bool scatters = dated && current->PrivateScatter && current->PrivateScatter->value != 0;
    if (scatters) {
      // The same occurrence keeps the date drawn for it: a fresh draw after
      // each firing or cancel could bring it back.
      auto event = scattered_.find(eventID.value);
      if (event != scattered_.end()) {
        auto last = event->second.find(index);
        if (last != event->second.end() && last->second.occurrence.Equal(*current->PrivateDate) &&
            last->second.scatter == current->PrivateScatter->value) {
          TriggerRecord kept = QK_TRY(internal::CopyTrigger(current));
          kept->PrivateDate = last->second.drawn;
          kept->PrivateScatter.reset();
          current = std::move(kept);
          currentText.reset();
          continue;
        }
      }
    }
    TriggerRecord next = QK_TRY(found->second->CreateTrigger(ctx, current, env));
    if (next == nullptr) return transformed{};
    // An occurrence past the year 9999 is none: no date after it can be
    // written or listed (the next noon after 9999-12-31, a cancel to its
    // last second).
    if (next->PrivateDate && !base::HasTextForm(*next->PrivateDate)) return transformed{};
    if (scatters && next->PrivateDate) {
      scattered_[eventID.value][index] =
          scattered{*current->PrivateDate, current->PrivateScatter->value, *next->PrivateDate};
    }
    if (next == current) return transformed{QK_TRY(own(next)), occurrence, std::move(currentText)};
    // A form the transformer only copied writes current's text: the pass
    // would end on the two texts being equal.
    if (found->second->KeepsForm(current)) {
      if (!currentText) currentText = QK_TRY(internal::Marshal(triggers::TriggerPtr(next)));
      return transformed{next, occurrence, std::move(currentText)};
    }
    // Forms of two types differ in their texts' first member: current's text
    // is not needed to tell (current is a copy, or a transformer's form of
    // one, and writes without fail); next's is, for the pass after.
    const bool retyped = current->PrivateType && next->PrivateType && *current->PrivateType != *next->PrivateType;
    if (!retyped && !currentText) currentText = QK_TRY(internal::Marshal(triggers::TriggerPtr(current)));
    std::string nextText = QK_TRY(internal::Marshal(triggers::TriggerPtr(next)));
    if (!retyped && nextText == *currentText) return transformed{next, occurrence, std::move(nextText)};
    current = std::move(next);
    currentText = std::move(nextText);
  }
}

base::Result<TriggerRecord> Assistant::CreateFinalTrigger(const base::Context& ctx,
                                                          const specification::UniqueID& eventID, int64_t index,
                                                          const TriggerRecord& trigger,
                                                          const events::Environment& env) {
  FinalTrigger final = QK_TRY(CreateFinalTriggerWithJSON(ctx, eventID, index, trigger, env));
  return final.trigger;
}

base::Result<Assistant::FinalTrigger> Assistant::CreateFinalTriggerWithJSON(const base::Context& ctx,
                                                                            const specification::UniqueID& eventID,
                                                                            int64_t index,
                                                                            const TriggerRecord& trigger,
                                                                            const events::Environment& env,
                                                                            bool decoded) {
  base::Time reference = env.Time();
  base::Time transformerDate = QK_TRY(modifications_.CreateTransformerDate(eventID, index, reference));
  // A repeating trigger has a next occurrence when this one is dropped: an
  // occurrence equal to the reference, a cancel up to an occurrence, or a
  // scatter that moved it back must not end the trigger.
  const bool repeats = trigger != nullptr && trigger->PrivateType != specification::TriggerType::kOnce;
  for (bool first = true;; first = false) {
    TriggerRecord modified = QK_TRY(modifications_.CreateModifiedTrigger(eventID, index, trigger, transformerDate));
    // A replacement is the modifications' record, not the event's.
    transformed out = QK_TRY(createTransformedTrigger(ctx, eventID, index, modified, env.WithTime(transformerDate),
                                                      decoded && modified == trigger));
    if (out.trigger == nullptr) return FinalTrigger{};
    // A "once" occurrence must lie strictly after the date it was made for.
    if (out.trigger->PrivateType != specification::TriggerType::kOnce ||
        (out.trigger->PrivateDate && out.trigger->PrivateDate->After(transformerDate))) {
      return FinalTrigger{std::move(out.trigger), std::move(out.json)};
    }
    if (!repeats || !out.occurrence) return FinalTrigger{};
    // A kind that answers with its reference again (or earlier) has no
    // later occurrence to go on to.
    if (first ? out.occurrence->Before(transformerDate) : !out.occurrence->After(transformerDate)) {
      return FinalTrigger{};
    }
    transformerDate = out.occurrence->Add(base::Millisecond).In(transformerDate.Location());
  }
}

base::Error Assistant::TriggerAdjust(const specification::UniqueID& eventID, int64_t index,
                                     const std::shared_ptr<specification::Trigger>& queued, const base::Time& date) {
  TriggerRecord replacement = QK_TRY(internal::CopyTrigger(queued));
  replacement->PrivateType = specification::TriggerType::kOnce;
  replacement->PrivateDate = date;
  return modifications_.SetTriggerReplacement(eventID, index, queued, replacement, date);
}

base::Error Assistant::TriggerCancel(const specification::UniqueID& eventID, int64_t index, const base::Time& date) {
  modifications_.RemoveAllModificationsWithTrigger(eventID, index);
  modifications_.SetTriggerNotBefore(eventID, index, date);
  return {};
}

void Assistant::TriggerReset(const specification::UniqueID& eventID, int64_t index) {
  modifications_.RemoveAllModificationsWithTrigger(eventID, index);
}

void Assistant::ForgetEvent(const specification::UniqueID& eventID) { scattered_.erase(eventID.value); }

}  // namespace eventscheduler
