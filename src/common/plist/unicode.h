// UTF-16 decoding, and the UTF-8 walk of the readers and writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace common::plist::internal {

inline constexpr char32_t kReplacement = base::kRuneError;

// Decodes the character at s[i] (i < s.size()); an invalid byte decodes as
// U+FFFD of width 1.
inline size_t DecodeRune(std::string_view s, size_t i, char32_t* r) {
  base::DecodedRune d = base::DecodeRune(s.substr(i));
  *r = d.rune;
  return d.size;
}

// Appends r in UTF-8; surrogates and values beyond U+10FFFF become U+FFFD.
inline void AppendRune(std::string& out, char32_t r) { base::AppendRune(out, r); }

// Decodes count UTF-16 units (two bytes each, big-endian unless little) to
// UTF-8. Pairs combine; a lone surrogate becomes U+FFFD.
inline std::string UTF16ToUTF8(const unsigned char* p, size_t count, bool little) {
  std::string out;
  out.reserve(count + count / 2);
  auto unit = [&](size_t i) -> char32_t {
    return little ? char32_t(p[2 * i] | (p[2 * i + 1] << 8)) : char32_t((p[2 * i] << 8) | p[2 * i + 1]);
  };
  for (size_t i = 0; i < count; ++i) {
    char32_t u = unit(i);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < count) {
      char32_t v = unit(i + 1);
      if (v >= 0xDC00 && v < 0xE000) {
        AppendRune(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    AppendRune(out, u);
  }
  return out;
}

}  // namespace common::plist::internal
