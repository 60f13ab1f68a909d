// A time written as "2006-01-02T15:04:05.999999999Z07:00" lays it out
// (the JSON and property-list codecs' form), without going through a
// general layout.
#pragma once

#include <cstddef>

#include "base/time.h"

namespace base {

// The longest text AppendRFC3339Nano writes: a year of four digits, nine
// digits of fraction and an offset.
inline constexpr size_t kRFC3339NanoMax = 35;

// Writes t as t.Format(kRFC3339Nano) does into buf (at least
// kRFC3339NanoMax bytes) and gives the length; gives 0, and leaves the
// time to Format, when t's year (in its zone) is outside [0, 9999] or its
// zone's offset is 100 hours or more.
size_t FormatRFC3339Nano(const Time& t, char* buf);

}  // namespace base
