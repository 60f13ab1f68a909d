// XML decoding of arbitrary bytes into a record; whatever decodes encodes,
// and the encoding decodes back to the same text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/xml/xml.h"
#include "xml_node.h"

namespace fuzzrec {
QK_DEFINE_RECORD(Node)
}  // namespace fuzzrec

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzzrec::Node n;
  if (base::xml::Unmarshal(text, n)) return 0;
  auto once = base::xml::Marshal(n);
  if (!once) __builtin_trap();
  fuzzrec::Node again;
  if (base::xml::Unmarshal(*once, again)) __builtin_trap();
  auto twice = base::xml::Marshal(again);
  if (!twice || *twice != *once) __builtin_trap();
  return 0;
}
