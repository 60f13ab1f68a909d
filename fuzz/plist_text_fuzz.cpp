// Feeds any input to the text property-list reader; what it reads, written
// in the form it was found in, must read back, and from the second writing
// on the text no longer changes (the first may still mend text, which can
// reorder sorted keys).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/plist/text.h"

namespace {
using namespace common::plist;

std::string Write(const Node& node, Format format) {
  base::io::StringWriter w;
  textPlistGenerator g(w, format);
  if (g.generateDocument(node)) std::abort();
  return w.Take();
}

// What was written reads back.
Node Reread(std::string_view text) {
  base::io::BytesReader in(text);
  textPlistParser parser(in);
  auto node = parser.parseDocument();
  if (!node) std::abort();
  return *node;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::io::BytesReader in(std::string_view(reinterpret_cast<const char*>(data), size));
  textPlistParser parser(in);
  auto node = parser.parseDocument();
  if (!node) return 0;
  Format format = parser.format;
  std::string second = Write(Reread(Write(*node, format)), format);
  if (Write(Reread(second), format) != second) std::abort();
  return 0;
}
