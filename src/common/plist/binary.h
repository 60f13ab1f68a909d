// The binary property-list form ("bplist00").
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/time.h"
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
// A node met again through another parent (a tree read from a binary
// document shares them) is the same object: it is flattened and hashed once,
// containers included, so a tree of shared nodes is written at its own size.
// The writer also takes a document object by object, without a tree (begin,
// the add functions, end): the record encoder writes values so.
class bplistGenerator final : public generator {
  // A uniqued value: its uniquing key (a hashKey, packed) and its object.
  // The bytes it views are the caller's, kept while values are added.
  struct Unique {
    const char* bytes;  // texts and data
    uint64_t num;
    const void* zone;
    uint32_t size;  // of bytes
    int32_t num2;   // nanoseconds
    uint32_t object;
    hashKey::Type type;
    bool operator==(const hashKey& k) const {
      return type == k.type && num == k.num && num2 == k.num2 && zone == k.zone &&
             std::string_view(bytes, size) == k.bytes;
    }
  };
  // A node held by several parents, flattened before.
  struct Shared {
    const void* node;
    uint64_t object;
  };
  // A reference to a boolean or a UID: it names the last equal one added,
  // as booleans and UIDs are added anew each time and never looked up.
  struct LateRef {
    uint64_t ref;  // the reference's position in the document
    uint64_t value;
    bool uid;
  };
  // An open-addressed map from a 64-bit hash to indexes; the caller tells
  // equal keys apart. Slots hold half the hash and a 32-bit index.
  class indexTable {
   public:
    struct Slot {
      uint32_t tag = 0;    // the upper half of the hash
      uint32_t index = 0;  // the index + 1; 0 marks an empty slot
    };
    // Empties the table, keeping its memory, with room for about expected
    // entries before it grows.
    void clear(size_t expected);
    // The slot for hash h: empty, or holding an index that match() accepts.
    template <class Match>
    Slot* find(uint64_t h, Match&& match);
    // Fills an empty slot that find returned; slots found before are stale.
    void put(Slot* slot, uint64_t h, uint64_t index);
    // Fetches the first slot that find(h) looks at.
    void fetchAhead(uint64_t h) const { __builtin_prefetch(&slots_[home(static_cast<uint32_t>(h >> 32))]); }
    size_t capacityBytes() const { return (slots_.capacity() + spare_.capacity()) * sizeof(Slot); }
    // The slots in use (not the memory kept for growing).
    size_t tableBytes() const { return slots_.size() * sizeof(Slot); }

   private:
    size_t home(uint32_t tag) const { return static_cast<size_t>((tag * 0x9E3779B97F4A7C15ULL) >> shift_); }
    void grow();
    std::vector<Slot> slots_ = std::vector<Slot>(16);
    std::vector<Slot> spare_;  // the memory of the last size, reused by grow
    size_t used_ = 0;
    int shift_ = 60;
  };

 public:
  // What the writer builds besides the document. A caller that writes many
  // documents on one thread may keep one and hand it to each writer, which
  // then finds its memory in place instead of allocating it again.
  struct tables {
    indexTable byNode;     // a shared node, by address: an index in shared
    indexTable byContent;  // a uniqued value, by its uniquing key: an index in unique
    std::vector<Unique> unique;
    std::vector<Shared> shared;
    std::vector<LateRef> lateRefs;
    std::unordered_map<uint64_t, uint64_t> lastUID;
    std::vector<uint64_t> offsets;  // where each object starts in out
    std::string out;                // the document, written as its objects are added: its first used bytes
    size_t used = 0;
    std::string spare;              // out again, where the references took another width
    // The width references are written at: the widest that the last
    // documents needed (narrower documents are laid out again at the end,
    // a wider one is written again). Fresh tables start at the widest.
    uint8_t refSize = 4;
    uint8_t narrowerRun = 0;  // documents in a row that needed less
    uint8_t runWidest = 0;    // the widest of those

    size_t capacityBytes() const;
  };

  // kept, when given, lends its tables for the writer's life; they are
  // given back unless they have grown beyond what is worth keeping.
  explicit bplistGenerator(base::io::Writer& dest, tables* kept = nullptr);
  ~bplistGenerator() override;
  // The binary form has no indentation.
  void Indent(std::string) override {}
  base::Error generateDocument(const Node& root) override;

  // Writing a document without a tree. begin(), then the objects in the
  // order the document numbers them, the root first: a container before
  // what it holds, and a dictionary's keys before its values. Each object
  // fills the reference that names it: one of the references of a
  // container added before (refAt), or kRootRef for the root. Then, unless
  // refsFit() says to begin again and add the same objects anew, end()
  // writes the document. A failure while adding (only running out of
  // memory) throws std::bad_alloc or std::length_error; nothing is written
  // before end().
  static constexpr uint64_t kRootRef = ~uint64_t{0};
  void begin();
  // Equal texts (values and keys alike), integers of one signedness, reals
  // of one width, data and dates are one object.
  uint64_t addText(std::string_view text, uint64_t ref);  // the text's object
  // Adds the value of key (of any type but kIdentity, kBoolean and kUID)
  // whose Hash() the caller has already computed: the value's object.
  uint64_t addKeyed(const hashKey& key, uint64_t hash, uint64_t ref);
  uint64_t addInteger(bool is_signed, uint64_t value, uint64_t ref);
  uint64_t addReal(bool wide, double value, uint64_t ref);
  uint64_t addDate(const base::Time& t, uint64_t ref);
  uint64_t addData(std::string_view bytes, uint64_t ref);
  // The uniquing keys the functions above give their values.
  static hashKey textKey(std::string_view text) { return {hashKey::Type::kString, 0, 0, nullptr, text}; }
  static hashKey dataKey(std::string_view bytes) { return {hashKey::Type::kData, 0, 0, nullptr, bytes}; }
  static hashKey integerKey(bool is_signed, uint64_t value) {
    return {is_signed ? hashKey::Type::kSigned : hashKey::Type::kUnsigned, value, 0, nullptr, {}};
  }
  static hashKey realKey(bool wide, double value);
  static hashKey dateKey(const base::Time& t);
  // Whether asking ahead for what adding a value will look at pays: the
  // uniquing table has outgrown the nearer caches (a core's own cache holds
  // about 512 KiB on the machines this runs on). Below that the fetches
  // cost more than they save.
  static constexpr size_t kFetchAheadFrom = size_t{256} << 10;
  bool worthFetchingAhead() const { return t_.byContent.tableBytes() > kFetchAheadFrom; }
  // Asks for the memory that adding the value of key will look at, a while
  // before adding it.
  void fetchAhead(const hashKey& key) const;
  void fetchAhead(uint64_t hash) const { t_.byContent.fetchAhead(hash); }
  void addBoolean(bool value, uint64_t ref);
  void addUID(uint64_t value, uint64_t ref);
  // A container of count elements, or of count keys followed by count
  // values: its first reference, for the objects it holds.
  uint64_t addArray(size_t count, uint64_t ref);
  uint64_t addDictionary(size_t count, uint64_t ref);
  // The i-th reference of a container whose first is first.
  uint64_t refAt(uint64_t first, size_t i) const { return first + i * static_cast<size_t>(refSize_); }
  // Fills a reference with an object added before (not a boolean or a UID).
  void setRef(uint64_t ref, uint64_t index) {
    if (ref == kRootRef) return;
    char* at = t_.out.data() + ref;
    switch (refSize_) {
      case 1: at[0] = static_cast<char>(index); break;
      case 2:
        at[0] = static_cast<char>(index >> 8);
        at[1] = static_cast<char>(index);
        break;
      default:
        at[0] = static_cast<char>(index >> 24);
        at[1] = static_cast<char>(index >> 16);
        at[2] = static_cast<char>(index >> 8);
        at[3] = static_cast<char>(index);
        break;
    }
  }
  // After the last object: whether the references were written wide
  // enough for the count of objects. When not, the document must be begun
  // again and its objects added anew, at the width they need.
  bool refsFit();
  base::Error end();

 private:
  // Flattens node (and what it holds) unless it is a shared node met before.
  // held_elsewhere: the node has more than one owner, so the walk may meet
  // it again.
  void flattenPlistValue(const cfValue* node, bool held_elsewhere, uint64_t ref);
  // Adds a uniqued value unless an equal one is there; append writes its
  // bytes. The value's object.
  template <class Append>
  uint64_t addUnique(const hashKey& key, Append&& append, uint64_t ref) {
    return addUnique(key, key.Hash(), append, ref);
  }
  template <class Append>
  uint64_t addUnique(const hashKey& key, uint64_t h, Append&& append, uint64_t ref);
  // Starts the next object of the document where it stands; its index.
  uint64_t addObject(uint64_t ref);
  // Starts a container of count elements (or entries) and refCount
  // references; its first reference.
  uint64_t addContainer(uint8_t marker, size_t count, size_t refCount, uint64_t ref);
  // Lays the document out again with references size bytes wide, where the
  // count of objects needs another width than they were written at.
  void relayout(int size);

  base::io::Writer& dest_;
  mustWriter must_;
  tables t_;
  tables* kept_;
  uint64_t lastBool_[2] = {0, 0};
  // The width of references while objects are added (tables::refSize).
  int refSize_ = 4;
  bplistTrailer trailer;
};

std::unique_ptr<bplistGenerator> newBplistGenerator(base::io::Writer& dest);

// Reads binary documents. Texts of the ASCII form and data are views into the
// document, which the returned tree keeps alive; an object referenced from
// several places is parsed once and shared.
class bplistParser {
 public:
  // Reads the source to its end when parseDocument runs.
  explicit bplistParser(base::io::Reader& src);
  // Parses a document already in memory, without copying it.
  explicit bplistParser(std::shared_ptr<const std::string> document);

  // The bytes of texts, keys and data that shared values may expand to
  // beyond the document's own measure (kExpansionPerByte): what its consumer
  // counts as it copies them and may build (its budget), or UINT64_MAX for
  // the daemon's own files.
  void allowTextBytes(uint64_t bytes) { allowedBytes_ = bytes; }
  // The root node, or a plistParseError with format "binary".
  base::Result<Node> parseDocument();
  // The document's records (dictionaries and array items, a dictionary item
  // counted once, a shared collection at every place it is referenced),
  // counted without building the tree: past limit, limit + 1. Only the
  // collections are read; what the values hold is the parse's to check.
  base::Result<uint64_t> countRecords(uint64_t limit);

 private:
  struct Sized {
    uint64_t low, high;
    offset next;
  };
  // Reads the document and its trailer, and checks the trailer.
  void readDocument();
  void validateDocumentTrailer();
  // The references of the list of count references at start, checked to
  // lie before the offset table.
  void checkObjectList(offset start, unsigned __int128 count);
  // The records inside the object at index (a dictionary counting itself);
  // dict tells whether it is a dictionary. Collections counted above zero
  // are kept in known.
  uint64_t recordsAtIndex(uint64_t index, uint64_t limit, std::unordered_map<uint64_t, uint64_t>& known, bool& dict);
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
  base::io::Reader* reader = nullptr;
  uint8_t version = 0;
  std::vector<Node> objects;
  bplistTrailer trailer;
  uint64_t trailerOffset = 0;
  std::vector<offset> containerStack;
  // What a parsed object stands for when every reference to a shared value
  // is counted apart: values (bounded by maxExpanded_) and bytes of texts,
  // keys and data (bounded by maxBytes_).
  struct expansion {
    uint64_t values = 0;
    uint64_t bytes = 0;
  };
  std::vector<expansion> sizes_;
  expansion last_;
  uint64_t maxExpanded_ = 0;
  uint64_t maxBytes_ = 0;
  uint64_t allowedBytes_ = 0;
};

std::unique_ptr<bplistParser> newBplistParser(base::io::Reader& src);

}  // namespace common::plist
