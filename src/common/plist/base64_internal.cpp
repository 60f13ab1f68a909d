/*
 * Converts bytes to base64 text and back, for text that may be broken across lines. Both
 * directions share one alphabet: encoding indexes it directly, and decoding uses a reverse table
 * built from it at compile time. Decoding either returns all the bytes or an error that names an
 * input offset, never partial output.
 */
#include "common/plist/base64_internal.h"

#include <array>
#include <cstdint>

namespace common::plist::internal {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<uint8_t, 256> MakeDecodeMap() {
  std::array<uint8_t, 256> m{};
  // 0xFF cannot clash with a real value, as those stop at 63. Line breaks and '=' keep it too, so
  // the decoder tells them apart only after a failed lookup.
  for (auto& v : m) v = 0xFF;
  for (int i = 0; i < 64; ++i) m[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
  return m;
}
constexpr std::array<uint8_t, 256> kDecodeMap = MakeDecodeMap();

base::Error Corrupt(size_t at) { return base::New("illegal base64 data at input byte " + std::to_string(at)); }

}  // namespace

std::string Base64Encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One or two bytes are left over, padded with zero bits: the single byte "M" (0x4D) gives 19 and
  // 16, so "TQ==".
  size_t rest = in.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t(p[i]) << 16;
    if (rest == 2) v |= uint32_t(p[i + 1]) << 8;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Works group by group of four; line feeds and carriage returns are passed
// over, as the callers' cleaning leaves none.
base::Result<std::string> Base64Decode(std::string_view src) {
  std::string out;
  out.reserve(src.size() / 4 * 3);
  size_t si = 0;
  auto newline = [&](size_t i) { return src[i] == '\n' || src[i] == '\r'; };
  while (si < src.size()) {
    uint8_t dbuf[4] = {0, 0, 0, 0};
    size_t dlen = 4;
    bool end = false;
    for (size_t j = 0; j < 4; ++j) {
      if (si == src.size()) {
        // Running out between groups is a normal end, which also covers empty input and trailing
        // line breaks.
        if (j == 0) return out;
        return std::unexpected(Corrupt(si - j));
      }
      unsigned char in = static_cast<unsigned char>(src[si]);
      ++si;
      uint8_t v = kDecodeMap[in];
      if (v != 0xFF) {
        dbuf[j] = v;
        continue;
      }
      if (in == '\n' || in == '\r') {
        // At j == 0 this wraps, and the loop's ++j brings it back to 0, so the same slot is filled
        // next.
        --j;
        continue;
      }
      if (in != '=') return std::unexpected(Corrupt(si - 1));
      // Fill: the end of the input.
      if (j < 2) return std::unexpected(Corrupt(si - 1));
      if (j == 2) {
        while (si < src.size() && newline(si)) ++si;
        if (si == src.size()) return std::unexpected(Corrupt(src.size()));
        if (src[si] != '=') return std::unexpected(Corrupt(si - 1));
        ++si;
      }
      while (si < src.size() && newline(si)) ++si;
      if (si < src.size()) return std::unexpected(Corrupt(si));
      // Two characters carry one byte and three carry two.
      dlen = j;
      end = true;
      break;
    }
    uint32_t val = (uint32_t(dbuf[0]) << 18) | (uint32_t(dbuf[1]) << 12) | (uint32_t(dbuf[2]) << 6) | dbuf[3];
    out.push_back(static_cast<char>(val >> 16));
    if (dlen >= 3) out.push_back(static_cast<char>((val >> 8) & 0xFF));
    if (dlen == 4) out.push_back(static_cast<char>(val & 0xFF));
    if (end) break;
  }
  return out;
}

}  // namespace common::plist::internal
