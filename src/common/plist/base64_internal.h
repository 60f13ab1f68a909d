// Standard base64 (alphabet A-Z a-z 0-9 + /, "=" fill) for the data of the
// XML and GNUstep forms. Decoding requires the fill, allows non-zero bits past
// the last whole byte, and reports the offset of the first bad input byte as
// "illegal base64 data at input byte N".
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace common::plist::internal {

std::string Base64Encode(std::string_view bytes);
base::Result<std::string> Base64Decode(std::string_view text);

}  // namespace common::plist::internal
