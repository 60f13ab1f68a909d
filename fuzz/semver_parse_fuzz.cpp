// Version texts as people write them (a feed's versions, the running
// build's): what parses writes a text that parses to an equal version and
// then no longer changes, compares equal to itself in both orders, and
// trims to a version that parses again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/semver/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = common::semver::Parse(text);
  if (!v) return 0;
  if (v->Compare(*v) != 0 || v->CompareStable(*v) != 0) __builtin_trap();
  auto again = common::semver::Parse(v->String());
  if (!again || again->Compare(*v) != 0 || again->String() != v->String()) __builtin_trap();
  auto normal = common::semver::Parse(v->Normalise());
  if (!normal || normal->Compare(*v) != 0) __builtin_trap();
  if (auto trimmed = v->Trim()) {
    if (trimmed->Part.size() > 3 || !common::semver::Parse(trimmed->String())) __builtin_trap();
  }
  return 0;
}
