// The tool's reply decoding: any property list (any form) or JSON document
// as a reply's contents; it reads as a status, a value and a detail, or
// fails cleanly, and the status always has a text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json/json.h"
#include "cmd/tool/api/response.h"
#include "common/plist/unmarshal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  base::reflect::Any contents;
  if (common::plist::Unmarshal(text, contents).err) {
    contents = base::reflect::Any();
    if (base::json::Unmarshal(text, contents)) return 0;
  }
  auto reply = cmd::tool::api::NewResponse(contents);
  if (reply && reply->Status.String().empty()) __builtin_trap();
  return 0;
}
