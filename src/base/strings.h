// Text helpers in the shape of Go's strings package, once for the whole
// system. Each says whether it works on ASCII or on Unicode:
//
//   - Unicode forms read UTF-8; a byte that is not part of a valid sequence
//     counts as U+FFFD, which is neither a space nor a letter.
//   - ASCII forms look only at bytes below 0x80 and pass every other byte
//     through unchanged.
//
// Functions returning views point into their argument.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Unicode white space as Go's unicode.IsSpace: '\t' '\n' '\v' '\f' '\r' ' ',
// U+0085, U+00A0 and the other characters with the White_Space property.
bool IsSpace(char32_t r);
// ASCII white space: '\t' '\n' '\v' '\f' '\r' ' '.
constexpr bool IsSpaceASCII(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The value of a hexadecimal digit of either case, or -1.
constexpr int HexDigitValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}
constexpr bool IsHexDigit(char32_t c) { return HexDigitValue(c) >= 0; }

constexpr bool HasPrefix(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
constexpr bool HasSuffix(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

// s without leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view s);
// s without the leading and/or trailing characters (Unicode) for which cut
// holds; an invalid byte is passed to it as U+FFFD.
std::string_view TrimFunc(std::string_view s, bool (*cut)(char32_t));
std::string_view TrimLeftFunc(std::string_view s, bool (*cut)(char32_t));
std::string_view TrimRightFunc(std::string_view s, bool (*cut)(char32_t));
// s without leading and trailing ASCII white space.
std::string_view TrimSpaceASCII(std::string_view s);
// s without the leading and/or trailing characters found in cutset; both are
// read as UTF-8 (Unicode).
std::string_view Trim(std::string_view s, std::string_view cutset);
std::string_view TrimLeft(std::string_view s, std::string_view cutset);
std::string_view TrimRight(std::string_view s, std::string_view cutset);

// Whether a and b are equal under Unicode case folding, character by
// character ("K", "k" and the Kelvin sign are one letter, as are "ß" and "ẞ";
// "ß" and "SS" are not, nor "İ" and "i").
bool EqualFold(std::string_view a, std::string_view b);
// Whether a and b are equal when ASCII letters are compared without case.
bool EqualFoldASCII(std::string_view a, std::string_view b);

// Each character mapped to lower case (Unicode); invalid bytes become U+FFFD.
std::string ToLower(std::string_view s);
// ASCII letters mapped to lower case; other bytes kept.
std::string ToLowerASCII(std::string_view s);
// Each character mapped to upper case (Unicode); invalid bytes become U+FFFD.
std::string ToUpper(std::string_view s);

// Whether r is a Unicode letter (categories Lu, Ll, Lt, Lm and Lo), as Go's
// unicode.IsLetter.
bool IsLetter(char32_t r);
// Whether r is a Unicode number (categories Nd, Nl and No), as Go's
// unicode.IsNumber.
bool IsNumber(char32_t r);

// The runs of s between Unicode white space; none for a blank s.
std::vector<std::string_view> Fields(std::string_view s);
// The pieces of s between the occurrences of sep: one piece (s) when sep does
// not occur, and one piece per character (UTF-8 sequence or invalid byte,
// each kept as it is) when sep is empty. Split("", ",") is {""}.
std::vector<std::string_view> Split(std::string_view s, std::string_view sep);

}  // namespace base
