// Feeds any input to the binary property-list reader; what it reads must
// write and read back, and from the second writing on the bytes no longer
// change (the first may still mend text, which can reorder sorted keys).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/plist/binary.h"

namespace {
using namespace common::plist;

// Writes what doc reads as; aborts when what was written does not read.
std::shared_ptr<const std::string> Rewrite(const Node& node) {
  base::io::StringWriter w;
  if (bplistGenerator(w).generateDocument(node)) std::abort();
  return std::make_shared<const std::string>(w.Take());
}

Node Reread(std::shared_ptr<const std::string> doc) {
  auto again = bplistParser(std::move(doc)).parseDocument();
  if (!again) std::abort();
  return *again;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
  auto node = bplistParser(doc).parseDocument();
  if (!node) return 0;
  auto second = Rewrite(Reread(Rewrite(*node)));
  if (*Rewrite(Reread(second)) != *second) std::abort();
  return 0;
}
