// Forwards to base/strconv.h for code that still includes this header; new
// code includes base/strconv.h and calls base::ParseInt(s, 10, 64) itself.
// Remove once nothing includes it.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/strconv.h"

namespace common::structure {

inline base::Result<int64_t> ParseInt(std::string_view s, int base) { return base::ParseInt(s, base, 64); }

}  // namespace common::structure
