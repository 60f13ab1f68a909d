// The text forms of property lists: OpenStep (form 3), its GNUstep variant
// with typed values (form 4), and strings files (a dictionary body without
// braces).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/plist/expansion_internal.h"
#include "common/plist/value.h"

namespace common::plist {

// A set of the characters U+0000 to U+00FF.
class characterSet {
 public:
  constexpr characterSet() = default;
  constexpr explicit characterSet(std::array<uint64_t, 4> words) : words_(words) {}
  constexpr bool ContainsByte(uint8_t b) const { return (words_[b / 64] >> (b % 64)) & 1; }
  // False for characters above U+00FF and for the end-of-input mark (-1).
  constexpr bool Contains(int32_t c) const { return c >= 0 && c <= 0xFF && ContainsByte(static_cast<uint8_t>(c)); }
  // c when it is a member, else -1 (no character): drops non-members from a text.
  constexpr int32_t Map(int32_t c) const { return Contains(c) ? c : -1; }

 private:
  std::array<uint64_t, 4> words_{};
};

extern const characterSet gnustepQuotedCharacters;
extern const characterSet openstepQuotedCharacters;
extern const characterSet textWhitespace;
extern const characterSet textLineEnds;
extern const characterSet base64Characters;

// Writes the text forms: no header, no line feed at the end.
class textPlistGenerator final : public generator {
 public:
  // format is kOpenStep or kGNUStep.
  textPlistGenerator(base::io::Writer& dest, Format format);
  // An empty indent (the default) writes everything on one line.
  void Indent(std::string indent) override;
  base::Error generateDocument(const Node& root) override;

  // The text as written: bare where the form allows, else quoted and escaped.
  std::string plistQuotedString(std::string_view text) const;

 private:
  void writePlistValue(const cfValue* node, bool held_elsewhere);
  void writeValue(const cfValue* node);
  void writeIndent();
  void deltaIndent(int delta) { depth += delta; }
  void put(std::string_view s) {
    writer.Put(s);
    written_ += s.size();
  }

  mustWriter writer;
  uint64_t written_ = 0;
  detail::repeatGuard guard_;
  Format format;
  const characterSet* quotableTable;
  std::string indent;
  int depth = 0;
  std::string_view dictKvDelimiter = "=";
  std::string_view dictEntryDelimiter = ";";
  std::string_view arrayDelimiter = ",";
};

std::unique_ptr<textPlistGenerator> newTextPlistGenerator(base::io::Writer& dest, Format format);

// Detects UTF-8 (with or without a byte-order mark) and UTF-16 (by its mark
// or by a zero byte among the first two) and gives UTF-8.
base::Result<std::string> guessEncodingAndConvert(std::string bytes);
// Decodes UTF-16; an odd byte count fails with "truncated utf16".
base::Result<std::string> convertU16(std::string_view bytes, bool little_endian);

// Reads the text forms. Every failure is a plistParseError with format
// "text"; the reader's own messages end in " at line L character C", both
// counted from 0, the character in bytes of the UTF-8 text.
class textPlistParser {
 public:
  explicit textPlistParser(base::io::Reader& src);

  base::Result<Node> parseDocument();

  // kOpenStep until the first GNUstep typed value or base64 data, then
  // kGNUStep.
  Format format = Format::kOpenStep;

  // The document's records (dictionaries and array items, a dictionary item
  // counted once) are counted as they are read; past limit (0: none) the
  // read fails at once, records() then limit + 1.
  void countRecords(uint64_t limit) { maxRecords_ = limit; }
  uint64_t records() const { return records_; }

 private:
  static constexpr int32_t kEOF = -1;

  template <class... Args>
  [[noreturn]] void error(std::string_view fmt, const Args&... args);
  [[noreturn]] void errorText(const std::string& msg);

  int32_t next();
  int32_t peek();
  void backup() { pos -= width; }
  void ignore() { start = pos; }
  std::string_view emit() {
    std::string_view s = input.substr(start, pos - start);
    start = pos;
    return s;
  }
  bool empty() const { return start == pos; }
  void scanUntil(char c);
  void scanUntilAny(std::string_view chars);
  void scanCharactersInSet(const characterSet& set);
  void scanCharactersNotInSet(const characterSet& set);
  void skipWhitespaceAndComments();

  Node parsePlistValue();
  std::string parseQuotedString();
  std::string parseUnquotedString();
  void parseEscape(std::string& out);
  char32_t parseOctalDigits(int max);
  char32_t parseHexDigits(int max);
  Node parseDictionary(bool allow_eof);
  Node parseArray();
  Node parseHexData();
  Node parseGNUStepValue();
  Node parseGNUStepBase64();

  base::io::Reader* reader;
  std::string raw_;
  std::string_view input;
  size_t start = 0;
  size_t pos = 0;
  size_t width = 0;
  int depth_ = 0;
  uint64_t maxRecords_ = 0, records_ = 0;
  void record();
};

std::unique_ptr<textPlistParser> newTextPlistParser(base::io::Reader& src);

}  // namespace common::plist
