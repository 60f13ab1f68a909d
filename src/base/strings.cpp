/*
 * Trims, folds, maps and splits text, mostly by walking it one decoded character at a time. The
 * Unicode trims share two loops that take a predicate, one cutting from the front and one from the
 * back; the Unicode case mappers share another loop. Trimming and splitting only narrow views, so
 * they copy no text and their results live no longer than the caller's buffer, while the case
 * mappers build new strings. The ASCII variants compare bytes and skip decoding.
 */
#include "base/strings.h"

#include <algorithm>

#include <utf8proc.h>

#include "base/utf8.h"

namespace base {

bool IsSpace(char32_t r) {
  // The range test must come before the cast to char: U+0120 cut down to one byte would be 0x20, a
  // space.
  if (r <= 0xFF) return IsSpaceASCII(static_cast<char>(r)) || r == 0x85 || r == 0xA0;
  return r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F ||
         r == 0x205F || r == 0x3000;
}

namespace {

template <class Pred>
std::string_view TrimLeftBy(std::string_view s, Pred cut) {
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    if (!cut(d)) break;
    s.remove_prefix(d.size);
  }
  return s;
}

// Decoding from the back drops a multi-byte character whole: U+3000 goes as three bytes, not as a
// lone tail byte.
template <class Pred>
std::string_view TrimRightBy(std::string_view s, Pred cut) {
  while (!s.empty()) {
    DecodedRune d = DecodeLastRune(s);
    if (!cut(d)) break;
    s.remove_suffix(d.size);
  }
  return s;
}

// Whether the character d is found in cutset. As in Go, an invalid byte and
// U+FFFD are the same character here.
bool InCutset(std::string_view cutset, DecodedRune d) {
  // Scans the set anew for each character tested. An empty set matches nothing, so trimming with
  // it returns the text unchanged.
  while (!cutset.empty()) {
    DecodedRune c = DecodeRune(cutset);
    if (c.rune == d.rune) return true;
    cutset.remove_prefix(c.size);
  }
  return false;
}

bool IsSpaceRune(DecodedRune d) { return IsSpace(d.rune) && !(d.rune == kRuneError && d.size == 1); }

char LowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// The case folding of c: its folded characters (one, or several as "ss" for
// "ß"), compared whole, so "ß" matches "ẞ" but not "s".
struct Folded {
  utf8proc_int32_t chars[4];
  utf8proc_ssize_t n;
  // The lengths are compared first, so only filled slots are read and a folding never equals a
  // longer one that merely starts with it.
  bool operator==(const Folded& o) const { return n == o.n && std::equal(chars, chars + n, o.chars); }
};

Folded CaseFold(char32_t c) {
  Folded f{};
  // ASCII folds to one character without a library call, and to the same lower-case letter
  // utf8proc gives, so "k" still matches the Kelvin sign folded below.
  if (c < 0x80) {
    f.chars[0] = LowerASCII(static_cast<char>(c));
    f.n = 1;
    return f;
  }
  int boundclass = 0;
  f.n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), f.chars, 4, UTF8PROC_CASEFOLD, &boundclass);
  // utf8proc returns a negative number on error and the needed length when the buffer is too
  // small; in both cases the character stands for itself.
  if (f.n < 1 || f.n > 4) {
    f.chars[0] = static_cast<utf8proc_int32_t>(c);
    f.n = 1;
  }
  return f;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) { return TrimRightBy(TrimLeftBy(s, IsSpaceRune), IsSpaceRune); }

std::string_view TrimLeftFunc(std::string_view s, bool (*cut)(char32_t)) {
  return TrimLeftBy(s, [cut](DecodedRune d) { return cut(d.rune); });
}

std::string_view TrimRightFunc(std::string_view s, bool (*cut)(char32_t)) {
  return TrimRightBy(s, [cut](DecodedRune d) { return cut(d.rune); });
}

std::string_view TrimFunc(std::string_view s, bool (*cut)(char32_t)) { return TrimRightFunc(TrimLeftFunc(s, cut), cut); }

std::string_view TrimSpaceASCII(std::string_view s) {
  while (!s.empty() && IsSpaceASCII(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpaceASCII(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view TrimLeft(std::string_view s, std::string_view cutset) {
  return TrimLeftBy(s, [cutset](DecodedRune d) { return InCutset(cutset, d); });
}

std::string_view TrimRight(std::string_view s, std::string_view cutset) {
  return TrimRightBy(s, [cutset](DecodedRune d) { return InCutset(cutset, d); });
}

std::string_view Trim(std::string_view s, std::string_view cutset) { return TrimRight(TrimLeft(s, cutset), cutset); }

bool EqualFold(std::string_view a, std::string_view b) {
  // Byte lengths are not compared up front, because equal letters may differ in size: "k" takes
  // one byte and the Kelvin sign three.
  while (!a.empty() && !b.empty()) {
    DecodedRune x = DecodeRune(a);
    DecodedRune y = DecodeRune(b);
    a.remove_prefix(x.size);
    b.remove_prefix(y.size);
    // Identical characters skip the folding. "ß" against "ss" fails here on the first pair, as two
    // folded characters meet one.
    if (x.rune != y.rune && !(CaseFold(x.rune) == CaseFold(y.rune))) return false;
  }
  // Text left over on either side means one is only a prefix of the other.
  return a.empty() && b.empty();
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  // Also keeps b[i] within bounds in the loop.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
  }
  return true;
}

namespace {
// s with each character mapped by map_rune; ASCII bytes by map_ascii.
std::string MapRunes(std::string_view s, char (*map_ascii)(char), utf8proc_int32_t (*map_rune)(utf8proc_int32_t)) {
  std::string out;
  // Only a first guess: the result can outgrow the input, as one invalid byte becomes the three
  // bytes of U+FFFD.
  out.reserve(s.size());
  while (!s.empty()) {
    unsigned char b = static_cast<unsigned char>(s.front());
    if (b < 0x80) {
      out += map_ascii(static_cast<char>(b));
      s.remove_prefix(1);
      continue;
    }
    DecodedRune d = DecodeRune(s);
    AppendRune(out, static_cast<char32_t>(map_rune(static_cast<utf8proc_int32_t>(d.rune))));
    s.remove_prefix(d.size);
  }
  return out;
}

char UpperASCII(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Unicode gives "ß" no simple upper-case mapping; utf8proc maps it to "ẞ".
utf8proc_int32_t UpperRune(utf8proc_int32_t r) { return r == 0xDF ? r : utf8proc_toupper(r); }
}  // namespace

std::string ToLower(std::string_view s) { return MapRunes(s, LowerASCII, utf8proc_tolower); }

std::string ToUpper(std::string_view s) { return MapRunes(s, UpperASCII, UpperRune); }

bool IsLetter(char32_t r) {
  // Combining marks have categories of their own, so U+0301 is not a letter even though it
  // attaches to one.
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool IsNumber(char32_t r) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerASCII(c);
  return out;
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  while (true) {
    // After this trim, s is empty or starts with a non-space, so each field found below has at
    // least one character. " a  b" gives "a" and "b", with no empty piece between.
    s = TrimLeftBy(s, IsSpaceRune);
    if (s.empty()) break;
    size_t n = 0;
    while (n < s.size()) {
      DecodedRune d = DecodeRune(s.substr(n));
      if (IsSpaceRune(d)) break;
      n += d.size;
    }
    out.push_back(s.substr(0, n));
    s.remove_prefix(n);
  }
  return out;
}

std::vector<std::string_view> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  // Handled apart because find would match an empty sep at position 0 forever without consuming
  // anything. An empty s gives no pieces here.
  if (sep.empty()) {
    while (!s.empty()) {
      size_t n = DecodeRune(s).size;
      out.push_back(s.substr(0, n));
      s.remove_prefix(n);
    }
    return out;
  }
  while (true) {
    size_t i = s.find(sep);
    if (i == std::string_view::npos) break;
    out.push_back(s.substr(0, i));
    s.remove_prefix(i + sep.size());
  }
  // The rest after the last sep is a piece even when empty: "a,,b" gives "a", "", "b", and "a,"
  // gives "a", "".
  out.push_back(s);
  return out;
}

}  // namespace base
