// The XML property-list form.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/plist/expansion_internal.h"
#include "common/plist/value.h"

namespace common::plist {

// "inf", "-inf", "nan", else the shortest text that reads back as v, %g style.
std::string formatXMLFloat(double v);

// Writes XML documents through a 4096-byte buffer, flushed once at the end.
class xmlPlistGenerator final : public generator {
 public:
  // A destination that already is a BufferedWriter of at least 4096 bytes is
  // written directly.
  explicit xmlPlistGenerator(base::io::Writer& dest);
  // The indentation unit; empty (the default) puts the whole document element
  // on one line.
  void Indent(std::string indent) override { indent_ = std::move(indent); }
  // Dates with their fraction and offset (Encoder::ExactDates).
  void ExactDates(bool exact) { exactDates_ = exact; }
  base::Error generateDocument(const Node& root) override;

 private:
  void writeIndent(int delta);
  void openTag(std::string_view name);
  void closeTag(std::string_view name);
  void element(std::string_view name, std::string_view text, bool plain = false);
  void writePlistValue(const cfValue* node, bool held_elsewhere);
  void writeValue(const cfValue* node);
  void writeDictionary(cfDictionary& dict);
  void writeArray(const cfArray& arr);
  void put(std::string_view s);
  void flushPiece();
  uint64_t written() const { return written_ + piece_.size(); }

  std::unique_ptr<BufferedWriter> owned_;
  BufferedWriter* Writer_;
  std::string indent_;
  std::string piece_;     // the part of the document not yet handed on
  std::string text_;      // a value's text, made again for each value
  uint64_t written_ = 0;  // bytes handed on
  detail::repeatGuard guard_;
  int depth = 0;
  bool putNewline = false;
  bool exactDates_ = false;
};

std::unique_ptr<xmlPlistGenerator> newXMLPlistGenerator(base::io::Writer& dest);

namespace detail {
class nodeArena;
}  // namespace detail

// Reads XML documents token by token, up to the end of the root value.
class xmlPlistParser {
 public:
  explicit xmlPlistParser(base::io::Reader& src);
  ~xmlPlistParser();

  // The root value (null for a "plist" element without content), or an
  // invalidPlistError ("XML") when the input is not an XML property list at
  // all, or a plistParseError ("XML") when it is one but cannot be read.
  // The nodes of one document share their memory, which goes with the last
  // of them: a node kept alone keeps the memory of its whole tree.
  base::Result<Node> parseDocument();

  // Whether the input has shown XML markup ("<?" or "<!": a declaration,
  // processing instruction, comment or document type) before its first
  // element. No text property list starts so, so the XML reader's error is
  // the one to report for such a document even when it is "not an XML
  // property list".
  bool startsAsXML() const;

  // The document's records (dictionaries and array items, a dictionary item
  // counted once) are counted as they are read; past limit (0: none) the
  // read fails at once, records() then limit + 1.
  void countRecords(uint64_t limit) { maxRecords_ = limit; }
  uint64_t records() const { return records_; }

 private:
  class Tokenizer;
  struct Token {
    enum Kind { kStart, kEnd, kText, kOther };
    Kind kind = kOther;
    // The local name of a start tag (empty for other tokens), valid until
    // the next token is read.
    std::string_view name;
    std::string text;  // character data, entities decoded
  };
  void next();
  void readText(std::string& out);
  // The value of the element whose start tag is the current token.
  Node parseXMLElement(int depth);
  // A node of the document being read, from its arena.
  template <typename T, typename... Args>
  std::shared_ptr<T> make(Args&&... args);

  std::unique_ptr<Tokenizer> xmlDecoder;
  detail::nodeArena* arena_ = nullptr;  // the nodes of the document being read
  Token tok_;  // the current token
  // The entries of the collections being read, innermost last; each
  // collection takes its own when its end tag comes.
  std::vector<cfKey> keys_;
  std::vector<Node> values_;
  std::string text_;  // the text of a number, date or data element
  int ntags = 0;
  int wrappers_ = 0;  // "plist" elements open inside one another
  uint64_t maxRecords_ = 0, records_ = 0;
  void record();
};

std::unique_ptr<xmlPlistParser> newXMLPlistParser(base::io::Reader& src);

}  // namespace common::plist
