// Stored periods are reals; the registries keep whole seconds.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace notification::detail {

// The stored value truncated toward zero. NaN, an infinity or a value
// beyond the 64-bit integers has no whole number of seconds: "<what> out of
// range: %v".
base::Result<int64_t> WholeSeconds(double stored, std::string_view what);

}  // namespace notification::detail
