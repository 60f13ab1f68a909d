// The engine's small dictionary of facts kept across restarts of the daemon
// (the start-up trigger kind keeps the last boot time it acted on).
//
// Values are plain property-list values: texts, numbers, flags, times. A
// change posts, at once and with the store as the broadcaster, a
// notification named by the changed key, without info; that is all the
// persistence controller needs to write a snapshot.
//
// Run-loop thread only; no lock.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/reflect/reflect.h"
#include "broadcast/broadcast.h"
#include "persistence/persistence.h"

namespace store {

class Store final : public persistence::PropertyListStore {
 public:
  // See NewStore. A controller, when given, outlives it; without one it
  // posts nothing. Its broadcaster identity is its own address: it never
  // moves.
  Store(std::string role, broadcast::BroadcastController* bc) : role_(std::move(role)), bc_(bc) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Stores value unless the key holds an equal one: the same type and value
  // (times: the same instant in the same location; lists and dictionaries
  // never compare equal).
  void SetValue(const std::string& key, base::reflect::Any value);
  // The value, or an empty Any for an absent key.
  base::reflect::Any GetValue(std::string_view key) const;
  void RemoveValue(std::string_view key);

  // A dictionary of every key and value.
  base::Result<base::reflect::Any> CreatePropertyList(const base::Context& ctx) override;
  // Replaces the values by those of a dictionary, posting nothing. An empty
  // value changes nothing; anything but a dictionary fails with "unexpected
  // store type" and changes nothing.
  base::Error RestoreFromPropertyList(const base::Context& ctx, const base::reflect::Any& value) override;

  const std::string& role() const { return role_; }

 private:
  void post(std::string_view key);

  std::string role_;
  broadcast::BroadcastController* bc_;
  std::map<std::string, base::reflect::Any, std::less<>> value_;
};

// A new, empty store.
std::unique_ptr<Store> NewStore(std::string role, broadcast::BroadcastController* bc);

}  // namespace store
