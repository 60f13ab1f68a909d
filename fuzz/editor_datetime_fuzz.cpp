// The editor's date-time and time-of-day texts (what a browser's date and
// time fields send): each normalises or fails cleanly, and a normalised text
// normalises to itself, so that validating an element twice changes nothing
// the second time.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/specification/editor/element/time.h"

namespace element = common::specification::editor::element;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto once = element::normaliseDateTime(text)) {
    auto twice = element::normaliseDateTime(*once);
    if (!twice || *twice != *once) __builtin_trap();
  }
  if (auto once = element::normaliseTime(text)) {
    auto twice = element::normaliseTime(*once);
    if (!twice || *twice != *once) __builtin_trap();
    if (element::validateTimeAttr(*once)) __builtin_trap();
  }
  return 0;
}
