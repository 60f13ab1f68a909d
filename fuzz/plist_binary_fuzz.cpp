// Feeds any input to the binary property-list reader; what it reads must
// write and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/plist/binary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace common::plist;
  auto doc = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
  auto node = bplistParser(doc).parseDocument();
  if (!node) return 0;
  StringWriter w;
  if (bplistGenerator(w).generateDocument(*node)) std::abort();
  auto again = bplistParser(std::make_shared<const std::string>(w.Take())).parseDocument();
  if (!again) std::abort();
  return 0;
}
