// UTF-8 helpers.
//
// Text is UTF-8 in std::string. A byte that is not part of a valid sequence
// (an overlong form, a surrogate, a code point above U+10FFFF, a stray
// continuation byte) reads as U+FFFD of width 1, so a walk with DecodeRune
// always advances.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct DecodedRune {
  char32_t rune;
  size_t size;  // bytes used: 1 for an invalid byte, 0 only for empty input
};

// The first character of s.
DecodedRune DecodeRune(std::string_view s);
// The last character of s.
DecodedRune DecodeLastRune(std::string_view s);

bool ValidUTF8(std::string_view s);
// Whether r is a Unicode scalar value (not a surrogate, at most U+10FFFF).
bool ValidRune(char32_t r);
// Characters in s, each invalid byte counting as one.
size_t RuneCount(std::string_view s);

// Appends r in UTF-8; an invalid r is written as U+FFFD.
void AppendRune(std::string& out, char32_t r);
// s with every invalid byte replaced by U+FFFD.
std::string ReplaceInvalidUTF8(std::string_view s);

// Decodes count UTF-16 units at p (two bytes each, big-endian unless
// little_endian) to UTF-8. Surrogate pairs combine; a lone surrogate becomes
// U+FFFD.
std::string UTF16ToUTF8(const unsigned char* p, size_t count, bool little_endian);

}  // namespace base
