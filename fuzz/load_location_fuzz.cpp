// Zone names from outside: a name either fails or names a zone of the
// database, which then gives every instant a zone; no name reaches outside
// the database ("..", absolute paths).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view name(reinterpret_cast<const char*>(data), size);
  auto loc = base::LoadLocation(name);
  if (!loc) {
    if (loc.error().Message() != "unknown time zone " + std::string(name)) std::abort();
    return 0;
  }
  if (name.find("..") != std::string_view::npos || name.starts_with('/')) std::abort();
  if (!name.empty() && name != "UTC" && name != "Local" && loc->String() != name) std::abort();
  for (int64_t sec : {int64_t{-62135596800}, int64_t{0}, int64_t{1700000000}, int64_t{253402300799}}) {
    base::Time t = base::Unix(sec, 0).In(*loc);
    if (t.Unix() != sec) std::abort();
    (void)t.Format(base::kRFC3339);
  }
  return 0;
}
