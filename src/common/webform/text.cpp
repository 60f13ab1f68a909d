#include "common/webform/text.h"

#include <utf8proc.h>

#include <cstdint>

namespace common::webform {
namespace {

// Decodes one character at s[i]; an invalid byte gives U+FFFD and a length
// of 1.
char32_t Next(std::string_view s, size_t& i) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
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
  return i == a.size() && j == b.size();
}

}  // namespace common::webform

#include "base/format.h"

namespace common::webform {

base::Result<int64_t> ParseInt(std::string_view s, int base) {
  static const base::Error kSyntax = base::New("invalid syntax");
  static const base::Error kRange = base::New("value out of range");
  auto fail = [&](const base::Error& why) {
    return std::unexpected(base::Errorf("strconv.ParseInt: parsing %q: %w", s, why));
  };
  std::string_view d = s;
  bool neg = false;
  if (!d.empty() && (d[0] == '+' || d[0] == '-')) {
    neg = d[0] == '-';
    d.remove_prefix(1);
  }
  if (d.empty()) return fail(kSyntax);
  uint64_t n = 0;
  const uint64_t limit = neg ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
  for (char c : d) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return fail(kSyntax);
    if (n > (limit - static_cast<uint64_t>(v)) / static_cast<uint64_t>(base)) return fail(kRange);
    n = n * static_cast<uint64_t>(base) + static_cast<uint64_t>(v);
  }
  return neg ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
}

}  // namespace common::webform
