// What the writers do before they walk a container's children.
#pragma once

#include <vector>

#include "common/plist/value.h"

namespace common::plist::detail {

// The children of a container lie apart in memory: asking for all of them
// before a writer visits the first lets their fetches overlap.
inline void fetchAhead(const std::vector<Node>& nodes) {
  for (const Node& n : nodes) __builtin_prefetch(n.get());
}

}  // namespace common::plist::detail
