// UUIDs of version 7 (RFC 9562): a 48-bit Unix time in milliseconds, then
// 12 bits that order UUIDs made within one millisecond, then 62 random bits.
// UUIDs made by one process sort in the order they were made, as bytes and
// as text. Version 4 UUIDs are 122 random bits, for names that must not
// reveal when they were made.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>

#include "base/clock.h"

namespace base {

struct UUID {
  std::array<uint8_t, 16> bytes{};

  // "0190e6d2-7c3a-7b41-9c2e-5d4f3a2b1c0d": 36 lower-case characters.
  std::string String() const;
  int Version() const { return bytes[6] >> 4; }
  friend auto operator<=>(const UUID&, const UUID&) = default;
};

// A new version-7 UUID with the time of the clock (the system clock unless
// given). Strictly increasing within the process, even when the clock stands
// still or steps back.
UUID NewUUIDv7();
UUID NewUUIDv7(Clock& clock);

// A new version-4 UUID: random but for its version and variant bits.
UUID NewUUIDv4();

}  // namespace base
