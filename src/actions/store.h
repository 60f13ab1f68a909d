// Which waiting continuation event continues which performance. A split
// performance exists between runs only as its continuation event's entry
// here, so the store is persisted ("qke.actions") and a chain survives a
// restart of the daemon.
//
// Run-loop thread only; no lock.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/reflect/reflect.h"
#include "persistence/persistence.h"
#include "specification/scalars.h"

namespace actions {

class Store final : public persistence::PropertyListStore {
 public:
  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Whether the event is a waiting continuation event.
  bool IsAwaitingContinuation(const specification::UniqueID& eventID) const;
  bool IsPerformingWithActionID(const std::string& actionID) const;
  // The performance the continuation event continues; "no performance for
  // continuation event %q" when it is not one.
  base::Result<std::string> ActionIDWithEventID(const specification::UniqueID& eventID) const;
  // A continuation event of the performance (any one, should there be two).
  std::optional<specification::UniqueID> EventIDWithActionID(const std::string& actionID) const;
  void SetActionIDWithEventID(const specification::UniqueID& eventID, const std::string& actionID);
  void RemoveActionIDWithEventID(const specification::UniqueID& eventID);
  void RemoveAllActionIDs();

  // A dictionary of continuation event ID to performance ID.
  base::Result<base::reflect::Any> CreatePropertyList(const base::Context& ctx) override;
  // Replaces the entries by the dictionary's (none for an absent value); a
  // value that does not decode is returned and the entries stay.
  base::Error RestoreFromPropertyList(const base::Context& ctx, const base::reflect::Any& value) override;

 private:
  std::map<std::string, std::string> actions_;  // continuation event ID -> performance ID
};

std::unique_ptr<Store> NewStore();

}  // namespace actions
