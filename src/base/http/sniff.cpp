// Content sniffing after the WHATWG MIME sniffing rules, as browsers and
// common servers apply them.
#include <cstdint>
#include <string_view>

#include "base/http/mime.h"

namespace base::http {
namespace {

using namespace std::string_view_literals;

bool IsWS(unsigned char b) { return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' '; }

bool IsTagTerminator(unsigned char b) { return b == ' ' || b == '>'; }

// Returns the type or an empty view. The signature must be followed by a space or '>', hence the
// extra byte in the size check: "<A" matches "<a href" but not "<article>", and "<html" at the
// very end of the data doesn't match.
std::string_view MatchHTML(std::string_view data, std::string_view sig) {
  if (data.size() < sig.size() + 1) return {};
  for (std::size_t i = 0; i < sig.size(); ++i) {
    auto b = static_cast<unsigned char>(sig[i]);
    auto db = static_cast<unsigned char>(data[i]);
    // Clearing bit 0x20 turns 'h' (0x68) into 'H' (0x48). It is done just where the signature has
    // a letter, so signatures must be written in capitals, and '<' or the '1' of "<H1" is compared
    // exactly.
    if ('A' <= b && b <= 'Z') db &= 0xDF;
    if (b != db) return {};
  }
  if (!IsTagTerminator(data[sig.size()])) return {};
  return "text/html; charset=utf-8";
}

// mask must be at least as long as pat. A zero mask byte accepts any data byte, but pat must then
// hold zero there, or the comparison can never succeed.
bool MatchMasked(std::string_view data, std::string_view mask, std::string_view pat) {
  if (data.size() < pat.size()) return false;
  for (std::size_t i = 0; i < pat.size(); ++i) {
    if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(mask[i])) !=
        static_cast<unsigned char>(pat[i])) {
      return false;
    }
  }
  return true;
}

// Reads a big-endian box length from the first four bytes, then looks for a brand starting with
// "mp4". With a length of 24 it checks offsets 8, 16 and 20.
bool MatchMP4(std::string_view data) {
  if (data.size() < 12) return false;
  uint32_t box = static_cast<uint32_t>(static_cast<unsigned char>(data[0])) << 24 |
                 static_cast<uint32_t>(static_cast<unsigned char>(data[1])) << 16 |
                 static_cast<uint32_t>(static_cast<unsigned char>(data[2])) << 8 |
                 static_cast<uint32_t>(static_cast<unsigned char>(data[3]));
  // The whole box must be present, which keeps the substr calls below within the data. A length of
  // 0 gets past this line but leaves the loop nothing to check, so the answer is false.
  if (data.size() < box || box % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  for (uint32_t st = 8; st < box; st += 4) {
    if (st == 12) continue;  // the major brand's version
    if (data.substr(st, 3) == "mp4") return true;
  }
  return false;
}

// Tab, line feed, form feed, carriage return and escape (0x1B) count as text, and so do all bytes
// from 0x20 up, including those of UTF-8 sequences.
bool IsBinaryByte(unsigned char b) {
  return b <= 0x08 || b == 0x0B || (0x0E <= b && b <= 0x1A) || (0x1C <= b && b <= 0x1F);
}

struct Exact {
  std::string_view sig;
  std::string_view type;
};

// mask and pat have equal length, as MatchMasked indexes both by pat's size.
struct Masked {
  std::string_view mask;
  std::string_view pat;
  std::string_view type;
};

}  // namespace

// The first match wins, so the order of the checks is part of the result. Empty data matches no
// signature and ends as plain text.
std::string DetectContentType(std::string_view data) {
  if (data.size() > 512) data = data.substr(0, 512);
  // Leading white space is skipped for the HTML and XML checks and the final binary scan; the
  // other signatures must start at byte 0 of data.
  std::size_t first_non_ws = 0;
  while (first_non_ws < data.size() && IsWS(data[first_non_ws])) ++first_non_ws;
  std::string_view trimmed = data.substr(first_non_ws);

  static constexpr std::string_view kHTML[] = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
      "<A",             "<STYLE", "<TITLE", "<B",     "<BODY",   "<BR", "<P",   "<!--",
  };
  for (auto sig : kHTML) {
    if (auto t = MatchHTML(trimmed, sig); !t.empty()) return std::string(t);
  }
  if (MatchMasked(trimmed, "\xFF\xFF\xFF\xFF\xFF"sv, "<?xml"sv)) return "text/xml; charset=utf-8";

  static constexpr Exact kDocs[] = {
      {"%PDF-"sv, "application/pdf"},
      {"%!PS-Adobe-"sv, "application/postscript"},
  };
  for (const auto& e : kDocs) {
    if (data.starts_with(e.sig)) return std::string(e.type);
  }
  // The zero-masked tail still counts towards the length, so a UTF-16 mark needs four bytes of
  // data: FE FF alone falls through to the UTF-8 default.
  static constexpr Masked kBOMs[] = {
      {"\xFF\xFF\x00\x00"sv, "\xFE\xFF\x00\x00"sv, "text/plain; charset=utf-16be"},
      {"\xFF\xFF\x00\x00"sv, "\xFF\xFE\x00\x00"sv, "text/plain; charset=utf-16le"},
      {"\xFF\xFF\xFF\x00"sv, "\xEF\xBB\xBF\x00"sv, "text/plain; charset=utf-8"},
  };
  for (const auto& m : kBOMs) {
    if (MatchMasked(data, m.mask, m.pat)) return std::string(m.type);
  }
  // The sv suffix matters: built from a plain literal, the icon signatures would stop at their
  // first zero byte, become empty and match everything.
  static constexpr Exact kImages[] = {
      {"\x00\x00\x01\x00"sv, "image/x-icon"},
      {"\x00\x00\x02\x00"sv, "image/x-icon"},
      {"BM"sv, "image/bmp"},
      {"GIF87a"sv, "image/gif"},
      {"GIF89a"sv, "image/gif"},
  };
  for (const auto& e : kImages) {
    if (data.starts_with(e.sig)) return std::string(e.type);
  }
  // Bytes 4 to 7 are masked out because they vary by file. "RIFF" also opens the AVI and WAVE
  // entries below, so the bytes from 8 on decide.
  if (MatchMasked(data, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
                  "RIFF\x00\x00\x00\x00WEBPVP"sv)) {
    return "image/webp";
  }
  if (data.starts_with("\x89PNG\x0D\x0A\x1A\x0A"sv)) return "image/png";
  if (data.starts_with("\xFF\xD8\xFF"sv)) return "image/jpeg";

  // The 'A' after a zero byte is written \x41 because a hex escape takes in every hex digit that
  // follows, and "\x00A" would be one character.
  static constexpr Masked kMedia[] = {
      {"\xFF\xFF\xFF\xFF"sv, ".snd"sv, "audio/basic"},
      {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "FORM\x00\x00\x00\x00\x41IFF"sv, "audio/aiff"},
      {"\xFF\xFF\xFF"sv, "ID3"sv, "audio/mpeg"},
      {"\xFF\xFF\xFF\xFF\xFF"sv, "OggS\x00"sv, "application/ogg"},
      {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "MThd\x00\x00\x00\x06"sv, "audio/midi"},
      {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00\x41VI "sv, "video/avi"},
      {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WAVE"sv, "audio/wave"},
  };
  for (const auto& m : kMedia) {
    if (MatchMasked(data, m.mask, m.pat)) return std::string(m.type);
  }
  if (MatchMP4(data)) return "video/mp4";
  if (data.starts_with("\x1A\x45\xDF\xA3"sv)) return "video/webm";

  // Just the closing "LP" is compared, whatever precedes it, so this loose test comes after the
  // signatures above.
  static constexpr std::string_view kEOTMask =
      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv;
  static constexpr std::string_view kEOTPat =
      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv;
  if (MatchMasked(data, kEOTMask, kEOTPat)) return "application/vnd.ms-fontobject";

  static constexpr Exact kOthers[] = {
      {"\x00\x01\x00\x00"sv, "font/ttf"},
      {"OTTO"sv, "font/otf"},
      {"ttcf"sv, "font/collection"},
      {"wOFF"sv, "font/woff"},
      {"wOF2"sv, "font/woff2"},
      {"\x1F\x8B\x08"sv, "application/x-gzip"},
      {"PK\x03\x04"sv, "application/zip"},
      {"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"},
      {"\x00\x61\x73\x6D"sv, "application/wasm"},
  };
  for (const auto& e : kOthers) {
    if (data.starts_with(e.sig)) return std::string(e.type);
  }
  // One binary byte anywhere in the at most 512 examined is enough to rule out text.
  for (unsigned char b : trimmed) {
    if (IsBinaryByte(b)) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace base::http
