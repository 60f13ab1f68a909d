// Named types shared by the tests of reflection and of the codecs over it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/reflect/reflect.h"

namespace reflecttest {

// Named containers, each behind another member so that the container does
// not start the value.
struct Codes {
  int64_t tag = 0;
  std::vector<int64_t> list;
};
QK_NAMED(Codes, list)

struct Digest {
  int32_t tag = 0;
  std::vector<uint8_t> bytes;
};
QK_NAMED(Digest, bytes)

struct Triple {
  int8_t tag = 0;
  std::array<int16_t, 3> items{};
};
QK_NAMED(Triple, items)

struct Totals {
  int64_t tag = 0;
  std::map<uint16_t, std::string> byCode;
};
QK_NAMED(Totals, byCode)

// A named text, usable as a map key.
struct Label {
  std::string text;
  auto operator<=>(const Label&) const = default;
};
QK_NAMED(Label, text)

}  // namespace reflecttest
