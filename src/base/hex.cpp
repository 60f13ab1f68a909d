/*
 * Turns bytes into hexadecimal text and back, with the first digit of a pair as the high four
 * bits; decoding stops at the first bad digit.
 */
#include "base/hex.h"

#include "base/format.h"

namespace base {

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Error InvalidByte(char c) {
  // Goes through unsigned char because a signed char of 0xFF would otherwise widen to 0xFFFFFFFF
  // instead of U+00FF.
  return New(Sprintf("encoding/hex: invalid byte: %#U", static_cast<char32_t>(static_cast<unsigned char>(c))));
}

}  // namespace

std::string HexEncode(std::string_view data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (unsigned char c : data) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

Result<std::string> HexDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2);
  size_t j = 1;
  for (; j < text.size(); j += 2) {
    int a = DigitValue(text[j - 1]), b = DigitValue(text[j]);
    if (a < 0) return std::unexpected(InvalidByte(text[j - 1]));
    if (b < 0) return std::unexpected(InvalidByte(text[j]));
    out += static_cast<char>(a << 4 | b);
  }
  if (text.size() % 2 == 1) {
    // A bad last digit is reported before the odd length: "abg" fails on 'g', "abc" on its length.
    if (DigitValue(text[j - 1]) < 0) return std::unexpected(InvalidByte(text[j - 1]));
    return std::unexpected(New("encoding/hex: odd length hex string"));
  }
  return out;
}

}  // namespace base
