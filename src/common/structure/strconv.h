// Number and truth-value texts, read the way the system's forms and field
// tags write them. Failures carry the texts the system reports:
//
//   ParseInt("x", 10)   // strconv.ParseInt: parsing "x": invalid syntax
//   ParseUint("-1", 10) // strconv.ParseUint: parsing "-1": invalid syntax
//   ParseBool("yes")    // strconv.ParseBool: parsing "yes": invalid syntax
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace common::structure {

// "invalid syntax" and "value out of range": the causes wrapped by the
// parse errors below.
extern const base::Error ErrSyntax;
extern const base::Error ErrRange;

// "1", "t", "T", "TRUE", "true", "True" and the same for false.
base::Result<bool> ParseBool(std::string_view s);
// An optional "+" or "-", then digits of the base (10 or 16); the signed
// 64-bit range.
base::Result<int64_t> ParseInt(std::string_view s, int base);
// Digits of the base (10 or 16), no sign; the unsigned 64-bit range.
base::Result<uint64_t> ParseUint(std::string_view s, int base);
// A decimal number with an optional sign, fraction and exponent, or
// "inf", "infinity", "nan" in any letter case; a magnitude beyond the
// 64-bit range fails with ErrRange.
base::Result<double> ParseFloat(std::string_view s);

}  // namespace common::structure
