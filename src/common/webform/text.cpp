/*
 * Lower-cases and compares UTF-8 text one character at a time. Next decodes and moves the index
 * on, Fold maps a character to its comparison form, and Append encodes a result.
 */
#include "common/webform/text.h"

#include <utf8proc.h>

namespace common::webform {
namespace {

// Decodes one character at s[i]; an invalid byte gives U+FFFD and a length
// of 1.
char32_t Next(std::string_view s, size_t& i) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  // Stepping over one bad byte keeps the callers' loops moving.
  if (n <= 0) {
    i += 1;
    return 0xFFFD;
  }
  i += static_cast<size_t>(n);
  return static_cast<char32_t>(cp);
}

void Append(std::string& out, char32_t c) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

char32_t Fold(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  // Going through upper case joins letters that share a capital: U+03C2 and U+03C3 both become
  // U+03A3, then U+03C3.
  return static_cast<char32_t>(utf8proc_tolower(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))));
}

}  // namespace

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += static_cast<char>((b >= 'A' && b <= 'Z') ? b + 32 : b);
      ++i;
      continue;
    }
    Append(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(Next(s, i)))));
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t x = Next(a, i);
    char32_t y = Next(b, j);
    if (x != y && Fold(x) != Fold(y)) return false;
  }
  // Both texts must be used up, or "ab" would equal "abc".
  return i == a.size() && j == b.size();
}

}  // namespace common::webform
