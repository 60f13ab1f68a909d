// Hexadecimal text of bytes.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// Two lower-case digits per byte.
std::string HexEncode(std::string_view data);
// Digits of either case. Fails with "encoding/hex: invalid byte: U+0067 'g'"
// or "encoding/hex: odd length hex string".
Result<std::string> HexDecode(std::string_view text);

}  // namespace base
