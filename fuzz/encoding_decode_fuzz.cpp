// Base64, hex and UTF-8 decoding of arbitrary bytes; what decodes encodes
// back to the same bytes, and repaired text is valid.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/base64.h"
#include "base/hex.h"
#include "base/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto enc : {base::Base64Encoding::kStd, base::Base64Encoding::kURL, base::Base64Encoding::kRawStd,
                   base::Base64Encoding::kRawURL}) {
    if (auto bytes = base::Base64Decode(text, enc)) {
      auto again = base::Base64Decode(base::Base64Encode(*bytes, enc), enc);
      if (!again || *again != *bytes) __builtin_trap();
    }
    if (auto back = base::Base64Decode(base::Base64Encode(text, enc), enc); !back || *back != text) __builtin_trap();
  }
  if (auto bytes = base::HexDecode(text); bytes && base::HexDecode(base::HexEncode(*bytes)) != bytes) __builtin_trap();
  if (!base::ValidUTF8(base::ReplaceInvalidUTF8(text))) __builtin_trap();
  if (base::ValidUTF8(text) != (base::ReplaceInvalidUTF8(text) == text)) __builtin_trap();
  return 0;
}
