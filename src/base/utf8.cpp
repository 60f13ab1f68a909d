/*
 * Converts between code points, UTF-8 and UTF-16. DecodeRune holds the rules for a valid sequence,
 * and the last-character, validating, counting and replacing functions are built on it. Validation
 * and replacement tell an invalid byte from a genuine U+FFFD by the width: 1 for the former, 3 for
 * the latter. AppendRune is the encoder, and UTF16ToUTF8 relies on it to turn lone surrogates into
 * U+FFFD.
 */
#include "base/utf8.h"

namespace base {

DecodedRune DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c0 = b(0);
  if (c0 < 0x80) return {c0, 1};
  auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  // C0 and C1 could only start overlong forms of ASCII, so two-byte leads begin at C2. C3 A9 gives
  // 3 << 6 | 0x29 = U+00E9.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (!cont(1)) return {kRuneError, 1};
    return {static_cast<char32_t>((c0 & 0x1F) << 6 | (b(1) & 0x3F)), 2};
  }
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    // The second byte's range excludes overlong forms (E0) and surrogates (ED).
    unsigned char lo = c0 == 0xE0 ? 0xA0 : 0x80, hi = c0 == 0xED ? 0x9F : 0xBF;
    if (s.size() < 2 || b(1) < lo || b(1) > hi || !cont(2)) return {kRuneError, 1};
    return {static_cast<char32_t>((c0 & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F)), 3};
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    // After F0 a second byte below 0x90 would encode a value that fits three bytes; after F4 one
    // above 0x8F would pass U+10FFFF.
    unsigned char lo = c0 == 0xF0 ? 0x90 : 0x80, hi = c0 == 0xF4 ? 0x8F : 0xBF;
    if (s.size() < 2 || b(1) < lo || b(1) > hi || !cont(2) || !cont(3)) return {kRuneError, 1};
    return {static_cast<char32_t>((c0 & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F)), 4};
  }
  return {kRuneError, 1};
}

DecodedRune DecodeLastRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  size_t end = s.size();
  // Back over at most three continuation bytes to a possible start.
  size_t start = end - 1;
  size_t lim = end >= 4 ? end - 4 : 0;
  while (start > lim && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) start--;
  DecodedRune r = DecodeRune(s.substr(start));
  // The decoded sequence must end exactly where s ends. For "a\x80" the search stops at 'a', whose
  // width 1 does not reach the end at 2, so the stray byte is reported by itself.
  if (start + r.size != end) return {kRuneError, 1};
  return r;
}

bool ValidUTF8(std::string_view s) {
  while (!s.empty()) {
    if (static_cast<unsigned char>(s[0]) < 0x80) {
      s.remove_prefix(1);
      continue;
    }
    DecodedRune r = DecodeRune(s);
    if (r.rune == kRuneError && r.size == 1) return false;
    s.remove_prefix(r.size);
  }
  return true;
}

bool ValidRune(char32_t r) { return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF); }

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(DecodeRune(s).size);
    n++;
  }
  return n;
}

void AppendRune(std::string& out, char32_t r) {
  if (!ValidRune(r)) r = kRuneError;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::string ReplaceInvalidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    DecodedRune r = DecodeRune(s);
    if (r.rune == kRuneError && r.size == 1) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.data(), r.size);
    }
    s.remove_prefix(r.size);
  }
  return out;
}

std::string UTF16ToUTF8(const unsigned char* p, size_t count, bool little_endian) {
  std::string out;
  out.reserve(count + count / 2);
  auto unit = [&](size_t i) -> char32_t {
    return little_endian ? char32_t(p[2 * i] | (p[2 * i + 1] << 8)) : char32_t((p[2 * i] << 8) | p[2 * i + 1]);
  };
  for (size_t i = 0; i < count; ++i) {
    char32_t u = unit(i);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < count) {
      char32_t v = unit(i + 1);
      if (v >= 0xDC00 && v < 0xE000) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        AppendRune(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    AppendRune(out, u);
  }
  return out;
}

}  // namespace base
