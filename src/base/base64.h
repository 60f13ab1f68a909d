// Base64 (RFC 4648): the standard and URL alphabets, padded with "=" or raw.
//
// Decoding skips line breaks ("\r", "\n") anywhere. A padded encoding
// needs the padding; a raw one refuses "=". Failures read "illegal base64
// data at input byte N" (N counts from 0).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

enum class Base64Encoding {
  kStd,     // A-Z a-z 0-9 + /, padded
  kURL,     // A-Z a-z 0-9 - _, padded
  kRawStd,  // standard alphabet, no padding
  kRawURL,  // URL alphabet, no padding
};

std::string Base64Encode(std::string_view data, Base64Encoding enc = Base64Encoding::kStd);
// Appends the encoding of data to out.
void AppendBase64(std::string& out, std::string_view data, Base64Encoding enc = Base64Encoding::kStd);
Result<std::string> Base64Decode(std::string_view text, Base64Encoding enc = Base64Encoding::kStd);

}  // namespace base
