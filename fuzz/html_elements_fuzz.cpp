// Any bytes as rendered block HTML: the conversion fails cleanly or gives
// elements that validate again unchanged and read back equal from JSON.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "common/specification/editor/html.h"

namespace element = common::specification::editor::element;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view html(reinterpret_cast<const char*>(data), size);
  auto elements = common::specification::editor::convertToElements(html, "ns");
  if (!elements) return 0;
  for (const element::Element& e : *elements) {
    element::Element again = e;
    if (again.Validate() || !(again == e)) std::abort();
  }
  auto text = base::json::Marshal(*elements);
  if (!text) std::abort();
  std::vector<element::Element> back;
  if (base::json::Unmarshal(*text, back) || back != *elements) std::abort();
  return 0;
}
