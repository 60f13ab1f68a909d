// What changed between two dictionaries of dated names.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/time.h"

namespace comparison {

using DatedNames = std::map<std::string, base::Time>;

// Names in ascending byte order.
struct Differences {
  std::vector<std::string> added;    // in current only
  std::vector<std::string> removed;  // in previous only
  std::vector<std::string> changed;  // in both, at different instants
};

// Nothing is reported until both dictionaries exist (a null one is absent,
// not empty). Times of one instant in different locations are the same.
Differences DifferencesBetween(const DatedNames* previous, const DatedNames* current);

}  // namespace comparison
