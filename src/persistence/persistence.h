// What a component that keeps part of the engine's state implements, so that
// the state file can hold it: a snapshot as a property-list value, and a
// restore from the value found under the component's key. Also what the
// continuation controller writes its snapshots to.
#pragma once

#include <functional>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/format.h"
#include "base/reflect/reflect.h"

namespace persistence {

class PropertyListStore {
 public:
  virtual ~PropertyListStore() = default;

  // The component's state as a property-list value; an empty Any means that
  // there is nothing to keep. The state file's writer encodes the value on
  // its own thread while the loop goes on: it holds its own data, or shares
  // only records that nothing changes any more.
  virtual base::Result<base::reflect::Any> CreatePropertyList(const base::Context& ctx) = 0;

  // Replaces the component's state by value (an empty Any when its key was
  // missing from the state file). A component that restored what it could
  // read and refused a part of its own (one event of many) returns the
  // refusals wrapped in ErrPartlyRestored and keeps what it restored; any
  // other error leaves it to start empty.
  virtual base::Error RestoreFromPropertyList(const base::Context& ctx, const base::reflect::Any& value) = 0;
};

extern const base::Error ErrPartlyRestored;

// What a component that left out the parts it could not read returns:
// nothing when it left out none, else the refusals joined, wrapped in
// ErrPartlyRestored.
inline base::Error PartlyRestored(const std::vector<base::Error>& refused) {
  if (refused.empty()) return {};
  return base::Errorf("%w: %w", ErrPartlyRestored, base::Join(refused));
}

// Where snapshots are kept: the state-file controller, or a fake in tests.
class Persistence {
 public:
  virtual ~Persistence() = default;
  // The stored snapshot; an empty Any when there is none.
  virtual base::Result<base::reflect::Any> CopyPropertyList() = 0;
  // The same for a restore: where the snapshot is a dictionary, each of its
  // values may be kept as read (a common::plist::Deferred) for its store to
  // decode straight into its records. By default, CopyPropertyList.
  virtual base::Result<base::reflect::Any> CopyDeferredPropertyList() { return CopyPropertyList(); }
  virtual base::Error SetPropertyList(const base::reflect::Any& value) = 0;

  // SetPropertyList in two steps, for a writer thread: what must run on the
  // caller's thread runs now; the function returned takes value (which
  // shares nothing that the caller changes later: see CreatePropertyList),
  // encodes and writes it, and may run on another thread. By default all
  // of it runs in the function.
  virtual base::Result<std::function<base::Error()>> PrepareWrite(base::reflect::Any value) {
    auto kept = std::make_shared<base::reflect::Any>(std::move(value));
    return std::function<base::Error()>([this, kept] { return SetPropertyList(*kept); });
  }
  // The next write first keeps the file as it stands beside it: a restore
  // could not read all of it, and what it holds must not be lost.
  virtual void PreserveBeforeNextWrite() {}
};

}  // namespace persistence
