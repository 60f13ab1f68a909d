// The tool's request notation: the input's first line is a parameter key
// ("name" or "name:type"), the rest its value text. A value that names no
// source, or the "raw" source, is read as written (the harness reads no
// file and fetches nothing: other sources are left out); the key converts
// it or fails cleanly, and a converted value that converts again gives
// itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/reflect/equal.h"
#include "cmd/tool/parameter/parameter.h"

namespace parameter = cmd::tool::parameter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t nl = text.find('\n');
  std::string_view key = text.substr(0, nl);
  std::string_view value = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  // "(source:location)" reads a file or a URL: only "raw" stays in memory.
  if (value.starts_with("(") && !value.starts_with("(raw:")) return 0;
  auto pre = parameter::Preprocess(value);
  if (!pre) return 0;
  auto coerced = parameter::CoerceForKey(key, *pre);
  if (!coerced) return 0;
  if (coerced->first.find(':') != std::string::npos) __builtin_trap();
  size_t colon = key.find(':');
  if (colon != std::string_view::npos) {
    auto again = parameter::CoerceTo(key.substr(colon + 1), coerced->second);
    if (again && !base::reflect::DeepEqual(again->GetRef(), coerced->second.GetRef())) __builtin_trap();
  }
  return 0;
}
