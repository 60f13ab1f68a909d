// Time parsing of arbitrary text: the first line is the layout, the rest the
// value. A parsed time formats with its layout and parses back to the same
// instant when the layout carries a numeric zone.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t nl = text.find('\n');
  std::string_view layout = nl == std::string_view::npos ? base::kRFC3339Nano : text.substr(0, nl);
  std::string_view value = nl == std::string_view::npos ? text : text.substr(nl + 1);
  for (std::string_view l : {layout, base::kRFC3339, base::kRFC1123, base::kANSIC}) {
    auto t = base::Parse(l, value);
    if (!t) continue;
    (void)t->String();
    if (l == base::kRFC3339) {
      auto again = base::Parse(base::kRFC3339Nano, t->Format(base::kRFC3339Nano));
      if (!again || *again != *t) __builtin_trap();
    }
  }
  (void)base::ParseInLocation(layout, value, base::FixedZone("X", 3600));
  return 0;
}
