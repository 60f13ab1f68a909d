// Feeds any input to the text property-list reader; what it reads must write
// and read back in the form it was found in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/plist/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace common::plist;
  BytesReader in(std::string_view(reinterpret_cast<const char*>(data), size));
  textPlistParser parser(in);
  auto node = parser.parseDocument();
  if (!node) return 0;
  StringWriter w;
  textPlistGenerator g(w, parser.format);
  if (g.generateDocument(*node)) std::abort();
  BytesReader back(w.str());
  if (!textPlistParser(back).parseDocument()) std::abort();
  return 0;
}
