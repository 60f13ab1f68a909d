#include "comparison/differences.h"

namespace comparison {

Differences DifferencesBetween(const DatedNames* previous, const DatedNames* current) {
  Differences d;
  if (previous == nullptr || current == nullptr) return d;
  // Both maps iterate in ascending byte order, so the lists come out sorted.
  for (const auto& [name, when] : *current) {
    auto before = previous->find(name);
    if (before == previous->end()) {
      d.added.push_back(name);
    } else if (!before->second.Equal(when)) {
      d.changed.push_back(name);
    }
  }
  for (const auto& [name, when] : *previous) {
    if (!current->contains(name)) d.removed.push_back(name);
  }
  return d;
}

}  // namespace comparison
