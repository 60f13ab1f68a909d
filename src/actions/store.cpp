/*
 * Keeps a map from continuation event ID to performance ID, looked up directly by event and by
 * scanning for a performance. The property list methods hand out the whole map and replace it
 * again on restore.
 */
#include "actions/store.h"

#include "internal/propertylist.h"

namespace actions {

bool Store::IsAwaitingContinuation(const specification::UniqueID& eventID) const {
  return actions_.contains(eventID.value);
}

bool Store::IsPerformingWithActionID(const std::string& actionID) const {
  return EventIDWithActionID(actionID).has_value();
}

base::Result<std::string> Store::ActionIDWithEventID(const specification::UniqueID& eventID) const {
  auto it = actions_.find(eventID.value);
  if (it == actions_.end()) {
    return std::unexpected(base::Errorf("no performance for continuation event %q", eventID.value));
  }
  return it->second;
}

std::optional<specification::UniqueID> Store::EventIDWithActionID(const std::string& actionID) const {
  // The map is keyed by event, so this is a linear search. If two events share a performance, the
  // one whose ID sorts first is returned.
  for (const auto& [eventID, id] : actions_) {
    if (id == actionID) return specification::UniqueID(eventID);
  }
  return std::nullopt;
}

void Store::SetActionIDWithEventID(const specification::UniqueID& eventID, const std::string& actionID) {
  // An event already present is moved to the new performance.
  actions_[eventID.value] = actionID;
}

// Removing an unknown event does nothing.
void Store::RemoveActionIDWithEventID(const specification::UniqueID& eventID) { actions_.erase(eventID.value); }

void Store::RemoveAllActionIDs() { actions_.clear(); }

base::Result<base::reflect::Any> Store::CreatePropertyList(const base::Context&) {
  return base::reflect::Any(actions_);
}

base::Error Store::RestoreFromPropertyList(const base::Context&, const base::reflect::Any& value) {
  // Entry by entry: one that does not read is left out alone.
  std::map<std::string, std::string> in;
  // Decoding goes into a local map, so an early return leaves actions_ untouched. Refused entries
  // are reported only after the readable ones are in place.
  std::vector<base::Error> refused;
  QK_RETURN_IF_ERROR(internal::UnmarshalPropertyListEntries(value, in, refused, "continuation event"));
  actions_ = std::move(in);
  return persistence::PartlyRestored(refused);
}

std::unique_ptr<Store> NewStore() { return std::make_unique<Store>(); }

}  // namespace actions
