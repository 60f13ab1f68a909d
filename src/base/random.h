// Random bytes from the operating system's cryptographic generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"

namespace base {

// Fills out entirely, or fails with the system's error.
Error ReadRandom(std::span<uint8_t> out);
// n random bytes. The generator failing is not something a caller can
// handle: the process stops with a message rather than go on without
// randomness.
std::string RandomBytes(size_t n);

}  // namespace base
