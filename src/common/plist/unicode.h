// UTF-8 and UTF-16 helpers shared by the readers and writers of this package.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace common::plist::internal {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the character at s[i]. A byte that does not start a valid, shortest
// encoding of a character (surrogates included) decodes as U+FFFD of width 1.
// Needs i < s.size().
inline size_t DecodeRune(std::string_view s, size_t i, char32_t* r) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  size_t n = s.size() - i;
  unsigned char c0 = p[0];
  if (c0 < 0x80) {
    *r = c0;
    return 1;
  }
  *r = kReplacement;
  if (c0 < 0xC2 || c0 > 0xF4) return 1;
  if (c0 < 0xE0) {
    if (n < 2 || (p[1] & 0xC0) != 0x80) return 1;
    *r = (char32_t(c0 & 0x1F) << 6) | (p[1] & 0x3F);
    return 2;
  }
  unsigned char lo = 0x80, hi = 0xBF;
  if (c0 == 0xE0) lo = 0xA0;
  if (c0 == 0xED) hi = 0x9F;
  if (c0 == 0xF0) lo = 0x90;
  if (c0 == 0xF4) hi = 0x8F;
  if (n < 2 || p[1] < lo || p[1] > hi) return 1;
  if (c0 < 0xF0) {
    if (n < 3 || (p[2] & 0xC0) != 0x80) return 1;
    *r = (char32_t(c0 & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    return 3;
  }
  if (n < 4 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return 1;
  *r = (char32_t(c0 & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  return 4;
}

// Appends r in UTF-8; surrogates and values beyond U+10FFFF become U+FFFD.
inline void AppendRune(std::string& out, char32_t r) {
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = kReplacement;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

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
