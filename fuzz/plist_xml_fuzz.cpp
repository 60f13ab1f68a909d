// Feeds any input to the XML property-list reader; what it reads must write
// and read back, and from the second writing on the text no longer changes
// (the first may still mend text, which can reorder sorted keys).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/plist/xml.h"

namespace {
using namespace common::plist;

std::string Write(const Node& node) {
  base::io::StringWriter w;
  xmlPlistGenerator g(w);
  g.Indent("\t");
  if (g.generateDocument(node)) std::abort();
  return w.Take();
}

// What was written reads back.
Node Reread(std::string_view text) {
  base::io::BytesReader in(text);
  auto node = xmlPlistParser(in).parseDocument();
  if (!node || !*node) std::abort();
  return *node;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::io::BytesReader in(std::string_view(reinterpret_cast<const char*>(data), size));
  auto node = xmlPlistParser(in).parseDocument();
  if (!node || !*node) return 0;
  std::string second = Write(Reread(Write(*node)));
  if (Write(Reread(second)) != second) std::abort();
  return 0;
}
