// What the writers share as they walk a tree.
#pragma once

#include <new>
#include <stdexcept>
#include <vector>

#include "common/plist/value.h"

namespace common::plist::detail {

// The children of a container lie apart in memory: asking for all of them
// before a writer visits the first lets their fetches overlap.
inline void fetchAhead(const std::vector<Node>& nodes) {
  for (const Node& n : nodes) __builtin_prefetch(n.get());
}

// Runs a step of writing a document: the error that ends it, if any (the
// destination's, carried by encodeAbort, or running out of memory).
template <class Step>
base::Error writeGuarded(Step&& step) {
  try {
    step();
  } catch (encodeAbort& abort) {
    return abort.err;
  } catch (const std::bad_alloc&) {
    return outOfMemory("write");
  } catch (const std::length_error&) {
    return outOfMemory("write");
  }
  return {};
}

}  // namespace common::plist::detail
