// Number conversions shared by the readers and writers: strict parsers whose
// errors name the text and say whether its syntax is wrong or its value out of
// range, and the shortest text of a real.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace common::plist {

// Digits of the given base (10 or 16) only: no sign, no prefix, no spaces.
base::Result<uint64_t> ParseUint(std::string_view s, int base);
// An optional "+" or "-", then digits of the given base (10 or 16).
base::Result<int64_t> ParseInt(std::string_view s, int base);
// Decimal notation (optional sign, fraction and exponent), hexadecimal
// notation with a binary exponent ("0x1.8p3"), or "inf", "infinity" (both
// with an optional sign) and "nan", in any letter case. A finite value beyond
// the range of a double is an error.
base::Result<double> ParseFloat(std::string_view s);

// The shortest text that reads back as v, in the manner of %g: plain for
// decimal exponents from -4 to 5, else d.ddde±XX. Negative zero gives "-0".
// Needs a finite v.
std::string FormatShortestFloat(double v);

}  // namespace common::plist
