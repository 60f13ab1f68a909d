// Named types shared by the tests of reflection and of the codecs over it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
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

// An enumeration that knows two texts, as the model declares them.
struct Level {
  int64_t v = 0;
  std::string String() const { return v == 1 ? "high" : "low"; }
  base::Error SetString(std::string_view s) {
    if (s == "low") v = 0;
    else if (s == "high") v = 1;
    else return base::Errorf("unknown level %q", s);
    return {};
  }
};
QK_NAMED(Level, v)

}  // namespace reflecttest
