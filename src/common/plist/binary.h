// The binary property-list form ("bplist00").
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/plist/value.h"

namespace common::plist {

// Byte offsets within a binary document.
using offset = uint64_t;

// The last 32 bytes of a binary document.
struct bplistTrailer {
  uint8_t SortVersion = 0;
  uint8_t OffsetIntSize = 0;
  uint8_t ObjectRefSize = 0;
  uint64_t NumObjects = 0;
  uint64_t TopObject = 0;
  uint64_t OffsetTableOffset = 0;
};

// Writes binary documents. Equal texts, numbers, reals, data and dates are
// stored once; every dictionary of the tree is sorted by key as it is written.
class bplistGenerator final : public generator {
 public:
  explicit bplistGenerator(Writer& dest);
  // The binary form has no indentation.
  void Indent(std::string) override {}
  base::Error generateDocument(const Node& root) override;

 private:
  struct Object {
    const cfValue* node;   // null for a dictionary key
    std::string_view key;  // the key's text when node is null
  };
  void flattenPlistValue(const cfValue* node);
  void flattenKey(std::string_view key);
  void writePlistValue(const Object& obj);
  uint64_t indexForPlistValue(const cfValue* node) const;
  uint64_t indexForKey(std::string_view key) const;
  void writeIntTag(bool is_signed, uint64_t n);
  void writeCountedTag(uint8_t marker, uint64_t count);
  void writeStringTag(std::string_view s);
  void writeSizedInt(uint64_t n, int size);
  void writeRef(uint64_t index);

  mustWriter must_;
  countedWriter writer;
  std::unordered_map<hashKey, uint64_t, hashKeyHasher> objmap;
  std::vector<Object> objtable;
  bplistTrailer trailer;
};

std::unique_ptr<bplistGenerator> newBplistGenerator(Writer& dest);

// Reads binary documents. Texts of the ASCII form and data are views into the
// document, which the returned tree keeps alive; an object referenced from
// several places is parsed once and shared.
class bplistParser {
 public:
  // Reads the source to its end when parseDocument runs.
  explicit bplistParser(Reader& src);
  // Parses a document already in memory, without copying it.
  explicit bplistParser(std::shared_ptr<const std::string> document);

  // The root node, or a plistParseError with format "binary".
  base::Result<Node> parseDocument();

 private:
  struct Sized {
    uint64_t low, high;
    offset next;
  };
  void validateDocumentTrailer();
  Node objectAtIndex(uint64_t index);
  offset parseOffsetAtOffset(offset off);
  Node parseTagAtOffset(offset off);
  Sized parseSizedInteger(offset off, int size);
  Sized parseIntegerAtOffset(offset off);
  std::pair<uint64_t, offset> countForTagAtOffset(offset off);
  Node parseDataAtOffset(offset off);
  Node parseASCIIStringAtOffset(offset off);
  Node parseUTF16StringAtOffset(offset off);
  std::vector<Node> parseObjectListAtOffset(offset start, unsigned __int128 count);
  uint64_t parseObjectRefAtOffset(offset off);
  Node parseArrayAtOffset(offset off);
  Node parseDictionaryAtOffset(offset off);
  void pushNestedObject(offset off);
  void popNestedObject();
  [[noreturn]] void panicNestedObject(offset off);
  uint8_t byteAt(offset off) const;

  std::shared_ptr<const std::string> buffer;
  Reader* reader = nullptr;
  uint8_t version = 0;
  std::vector<Node> objects;
  bplistTrailer trailer;
  uint64_t trailerOffset = 0;
  std::vector<offset> containerStack;
  // The number of values each parsed object stands for when its shared
  // collections are counted once per reference; bounded by maxExpanded_.
  std::vector<uint64_t> sizes_;
  uint64_t lastSize_ = 0;
  uint64_t maxExpanded_ = 0;
};

std::unique_ptr<bplistParser> newBplistParser(Reader& src);

}  // namespace common::plist
