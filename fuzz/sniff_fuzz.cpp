// Content sniffing of arbitrary bytes: the answer is always a valid media
// type and depends on the first 512 bytes only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/http/mime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string type = base::http::DetectContentType(text);
  if (type.empty() || !base::http::ParseMediaType(type)) std::abort();
  if (size > 512 && base::http::DetectContentType(text.substr(0, 512)) != type) std::abort();
  return 0;
}
