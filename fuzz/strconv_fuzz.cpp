// Number and truth-value parsing of arbitrary text: every failure is a
// NumError, every value lies in the range asked for, and what parses reads
// back the same from its own text.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/strconv.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

template <class T>
void CheckFailure(const base::Result<T>& r) {
  if (r) return;
  const auto* e = base::As<base::NumError>(r.error());
  Check(e != nullptr && r.error().Message().starts_with("strconv."));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  for (int radix : {0, 2, 8, 10, 16, 36}) {
    for (int bits : {0, 8, 32, 64}) {
      auto i = base::ParseInt(s, radix, bits);
      CheckFailure(i);
      if (i && bits == 8) Check(*i >= -128 && *i <= 127);
      // Base 10 at 64 bits can hold the result of every radix and width tried: "ff" in radix 16 at
      // 32 bits is 255, written "255" and read as 255.
      if (i) Check(base::ParseInt(std::to_string(*i), 10, 64) == *i);
      auto u = base::ParseUint(s, radix, bits);
      CheckFailure(u);
      if (u && bits == 8) Check(*u <= 255);
      if (u) Check(base::ParseUint(std::to_string(*u), 10, 64) == *u);
    }
  }
  auto a = base::Atoi(s);
  CheckFailure(a);
  // Only success is compared here, not the two values.
  Check(a.has_value() == base::ParseInt(s, 10, 64).has_value());

  auto d = base::ParseFloat(s, 64);
  CheckFailure(d);
  if (d && std::isfinite(*d)) {
    char buf[64];
    // The shortest form to_chars writes reads back to the same double, so exact equality can be
    // asked for. It has no terminator, hence the length taken from end.
    auto end = std::to_chars(buf, buf + sizeof buf, *d).ptr;
    auto again = base::ParseFloat(std::string_view(buf, static_cast<size_t>(end - buf)), 64);
    // -0.0 == 0.0 holds, so the sign is compared apart.
    Check(again && std::signbit(*again) == std::signbit(*d) && *again == *d);
  }
  auto f = base::ParseFloat(s, 32);
  CheckFailure(f);
  // The value must already be rounded to float: the double nearest 0.1 would change in the cast
  // and trap. NaN is left out because it never equals itself.
  if (f && !std::isnan(*f)) Check(static_cast<double>(static_cast<float>(*f)) == *f);
  CheckFailure(base::ParseBool(s));
  return 0;
}
