/*
 * Turns bytes into base64 text and back for four variants, which differ in alphabet and padding.
 * Encoding sizes the output exactly, then writes six bits per symbol through a raw pointer.
 * Decoding looks symbols up in tables built at compile time, taking four at a time while they are
 * all valid. Line breaks, padding, bad characters and the tail go to a slower loop that handles
 * one quantum, after which the fast path is tried again.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace base {

namespace {

constexpr std::string_view kStdAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURLAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool IsURL(Base64Encoding enc) { return enc == Base64Encoding::kURL || enc == Base64Encoding::kRawURL; }
bool IsPadded(Base64Encoding enc) { return enc == Base64Encoding::kStd || enc == Base64Encoding::kURL; }

constexpr std::array<uint8_t, 256> DecodeMap(std::string_view alphabet) {
  std::array<uint8_t, 256> m{};
  for (auto& v : m) v = 0xFF;
  // The cast keeps characters above 0x7F from becoming negative indexes. Characters outside the
  // alphabet keep 0xFF, which no symbol's value (0 to 63) can equal.
  for (size_t i = 0; i < alphabet.size(); i++) m[static_cast<unsigned char>(alphabet[i])] = static_cast<uint8_t>(i);
  return m;
}

constexpr auto kStdMap = DecodeMap(kStdAlphabet);
constexpr auto kURLMap = DecodeMap(kURLAlphabet);

Error Corrupt(size_t at) { return New("illegal base64 data at input byte " + std::to_string(at)); }

bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

}  // namespace

std::string Base64Encode(std::string_view data, Base64Encoding enc) {
  std::string out;
  AppendBase64(out, data, enc);
  return out;
}

void AppendBase64(std::string& out, std::string_view data, Base64Encoding enc) {
  const char* alphabet = IsURL(enc) ? kURLAlphabet.data() : kStdAlphabet.data();
  const bool pad = IsPadded(enc);
  const size_t whole = data.size() / 3;
  const size_t rest = data.size() - whole * 3;
  size_t at = out.size();
  // Five bytes give whole = 1 and rest = 2: 8 characters padded, 7 raw. The resize may move the
  // buffer, so data must not view out, and p is taken only afterwards.
  out.resize(at + whole * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1));
  char* p = out.data() + at;
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(data[k])); };
  for (size_t i = 0; i < whole * 3; i += 3, p += 4) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    p[0] = alphabet[v >> 18 & 0x3F];
    p[1] = alphabet[v >> 12 & 0x3F];
    p[2] = alphabet[v >> 6 & 0x3F];
    p[3] = alphabet[v & 0x3F];
  }
  if (rest == 0) return;
  const size_t i = whole * 3;
  uint32_t v = byte(i) << 16;
  if (rest == 2) v |= byte(i + 1) << 8;
  *p++ = alphabet[v >> 18 & 0x3F];
  *p++ = alphabet[v >> 12 & 0x3F];
  if (rest == 2) {
    *p++ = alphabet[v >> 6 & 0x3F];
    if (pad) *p = '=';
  } else if (pad) {
    p[0] = '=';
    p[1] = '=';
  }
}

Result<std::string> Base64Decode(std::string_view src, Base64Encoding enc) {
  const auto& map = IsURL(enc) ? kURLMap : kStdMap;
  const bool padded = IsPadded(enc);
  std::string out;
  out.reserve(src.size() / 4 * 3 + 3);
  size_t si = 0;
  while (si < src.size()) {
    // Four symbols in a row, the common case, make three bytes at once.
    if (src.size() - si >= 4) {
      const uint32_t a = map[static_cast<unsigned char>(src[si])], b = map[static_cast<unsigned char>(src[si + 1])],
                     c = map[static_cast<unsigned char>(src[si + 2])], d = map[static_cast<unsigned char>(src[si + 3])];
      // Valid values fit in six bits, so a single 0xFF among the four sets the top bits and sends
      // the group to the slow loop.
      if (((a | b | c | d) & 0xC0) == 0) {
        const uint32_t v = a << 18 | b << 12 | c << 6 | d;
        const char three[3] = {static_cast<char>(v >> 16), static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)};
        out.append(three, 3);
        si += 4;
        continue;
      }
    }
    // One quantum: up to four symbols, line breaks skipped.
    uint8_t sym[4] = {0, 0, 0, 0};
    size_t len = 4;
    bool end = false;
    for (size_t j = 0; j < 4; j++) {
      if (si == src.size()) {
        if (j == 0) return out;
        // One symbol carries six bits, too few for a byte, so even raw input cannot end there.
        if (j == 1 || padded) return std::unexpected(Corrupt(si - j));
        len = j;
        end = true;
        break;
      }
      char in = src[si++];
      uint8_t v = map[static_cast<unsigned char>(in)];
      if (v != 0xFF) {
        sym[j] = v;
        continue;
      }
      if (IsLineBreak(in)) {
        // At j = 0 this wraps around, and the loop's increment brings it back to 0; unsigned
        // arithmetic defines both steps.
        j--;
        continue;
      }
      if (!padded || in != '=') return std::unexpected(Corrupt(si - 1));
      // Padding: only after two or three symbols, and then to the end.
      if (j < 2) return std::unexpected(Corrupt(si - 1));
      if (j == 2) {
        while (si < src.size() && IsLineBreak(src[si])) si++;
        if (si == src.size()) return std::unexpected(Corrupt(src.size()));
        if (src[si] != '=') return std::unexpected(Corrupt(si - 1));
        si++;
      }
      while (si < src.size() && IsLineBreak(src[si])) si++;
      if (si < src.size()) return std::unexpected(Corrupt(si));  // text after the padding
      len = j;
      end = true;
      break;
    }
    // Missing symbols count as zero, and len decides how many bytes are kept. Leftover low bits
    // are dropped unchecked: "QQ==" and "QR==" both decode to "A".
    uint32_t v = uint32_t{sym[0]} << 18 | uint32_t{sym[1]} << 12 | uint32_t{sym[2]} << 6 | sym[3];
    out += static_cast<char>(v >> 16);
    if (len >= 3) out += static_cast<char>(v >> 8 & 0xFF);
    if (len == 4) out += static_cast<char>(v & 0xFF);
    if (end) break;
  }
  return out;
}

}  // namespace base
