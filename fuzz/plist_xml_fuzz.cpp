// Feeds any input to the XML property-list reader; what it reads must write
// and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/plist/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace common::plist;
  BytesReader in(std::string_view(reinterpret_cast<const char*>(data), size));
  auto node = xmlPlistParser(in).parseDocument();
  if (!node || !*node) return 0;
  StringWriter w;
  xmlPlistGenerator g(w);
  g.Indent("\t");
  if (g.generateDocument(*node)) std::abort();
  BytesReader back(w.str());
  if (!xmlPlistParser(back).parseDocument()) std::abort();
  return 0;
}
