// Number texts of property lists: the real parser that the readers share and
// the shortest text of a real. Integers are read with base::ParseInt and
// base::ParseUint directly.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace common::plist {

// A real's text: base::ParseFloat at 64 bits (decimal or hexadecimal
// notation, "inf", "infinity", "nan"), except that digit separators ("1_0")
// are refused, as a property list's real never carries them.
base::Result<double> ParseFloat(std::string_view s);

// The shortest text that reads back as v, in the manner of %g: plain for
// decimal exponents from -4 to 5, else d.ddde±XX. Negative zero gives "-0".
// Needs a finite v.
std::string FormatShortestFloat(double v);

}  // namespace common::plist
