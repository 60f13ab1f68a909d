/*
 * Maps a class's type_info to the cast that reaches its Ambiguous interface, in one process-wide
 * table behind a mutex; registrations fill it and lookups run the stored cast.
 */
#include "common/specification/runtime/core/ambiguous.h"

#include <map>
#include <mutex>
#include <typeindex>

namespace common::specification::runtime {

namespace {

struct Registry {
  std::mutex mu;
  std::map<std::type_index, AmbiguousCast> casts;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: read until the very end
  return *r;
}

}  // namespace

bool RegisterAmbiguous(const std::type_info& ti, AmbiguousCast cast) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.casts[std::type_index(ti)] = cast;
  return true;
}

const Ambiguous* AmbiguousOf(const std::type_info& ti, const void* ptr) {
  if (ptr == nullptr) return nullptr;
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.casts.find(std::type_index(ti));
  // The cast runs with the lock held, so it must not call back into this registry.
  return it == r.casts.end() ? nullptr : it->second(ptr);
}

}  // namespace common::specification::runtime
