// Property lists: the value tree that every form is read into and written
// from, and the pieces the forms share.
//
// The tree. A Node (std::shared_ptr<cfValue>) is one of nine kinds, told
// apart by cfValue::kind() and reached by static_cast:
//   cfDictionary  keys (std::string) and values (Node), in step
//   cfArray       values
//   cfString      text() - UTF-8, not validated
//   cfNumber      signed_ and value (the 64-bit pattern)
//   cfReal        wide (double, else single precision) and value
//   cfBoolean     value
//   cfUID         value (a keyed-archive object reference)
//   cfData        bytes()
//   cfDate        value (base::Time, instant and zone)
// Readers may share one node between several parents. Writers sort every
// dictionary they write in place (cfDictionary::sort); nothing else changes.
//
// Writers (the `generator` interface: Indent, then generateDocument):
//   binary  newBplistGenerator(dest)          binary.h  "bplist00", equal values stored once
//   XML     newXMLPlistGenerator(dest)        xml.h     buffered, flushed at the end
//   text    newTextPlistGenerator(dest, form) text.h    form 3 OpenStep, 4 GNUstep
// generateDocument returns the destination's error when a write fails.
//
// Readers (parseDocument gives base::Result<Node>):
//   binary  bplistParser(src) or bplistParser(shared document)   binary.h
//   XML     xmlPlistParser(src)                                  xml.h
//   text    textPlistParser(src); its `format` tells which form  text.h
// Failures are plistParseError ("plist: error parsing <form> property
// list: <cause>"); the XML reader reports input that is not XML at all as
// invalidPlistError, so that the caller can try the text form. Every reader
// bounds nesting (kMaxDepth) and the memory a document can make it use.
//
// Byte sinks and sources are base::io's Writer and Reader (StringWriter,
// BytesReader). The record codec (Marshal, Unmarshal) is in marshal.h and
// unmarshal.h.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "common/plist/io.h"

namespace common::plist {

// The property-list forms, by their codes. When encoding, kInvalid chooses
// the binary form; when decoding it means that no form was recognised.
enum class Format : int { kInvalid = 0, kXML = 1, kBinary = 2, kOpenStep = 3, kGNUStep = 4 };

// "unknown/invalid", "XML", "Binary", "OpenStep", "GNUStep"; empty for a
// code that is no form.
std::string_view FormatName(Format format);
// The form's name, or its code when it has none.
std::ostream& operator<<(std::ostream& os, Format format);

class cfValue;
// A node of the tree. Containers own their children through these handles; a
// tree read from a binary document may share one node between parents.
using Node = std::shared_ptr<cfValue>;

// The uniquing key of a node: equal keys mean "store once" to the binary
// writer. Nodes of different kinds never share a key.
struct hashKey {
  enum class Type : uint8_t {
    kIdentity,  // dictionaries and arrays: the object's address
    kString,    // texts (values and dictionary keys alike)
    kSigned,
    kUnsigned,
    kDouble,  // wide reals, by bit pattern
    kSingle,  // narrow reals converted to single precision, by bit pattern
    kBoolean,
    kUID,
    kData,
    kDate,
  };
  Type type = Type::kIdentity;
  uint64_t num = 0;        // address, integer, real bits, boolean, UID, date seconds
  int64_t num2 = 0;        // dates: nanoseconds within the second
  const void* zone = nullptr;  // dates: the zone's identity
  std::string_view bytes;  // texts, data

  bool operator==(const hashKey& o) const {
    return type == o.type && num == o.num && num2 == o.num2 && zone == o.zone && bytes == o.bytes;
  }
  // Hash value for maps; data keys hash by their CRC-32. Inline for the
  // writers, which hash every value they write: numbers, dates and short
  // texts here, longer texts and data by longHash.
  [[gnu::always_inline]] size_t Hash() const {
    const uint64_t h = static_cast<uint64_t>(type) * 0x9e3779b97f4a7c15ULL;
    if (type == Type::kString && bytes.size() <= 16) return shortTextHash(h);
    if (type == Type::kString || type == Type::kData) return longHash(h);
    return mix(num ^ h ^ (static_cast<uint64_t>(num2) * 31) ^ reinterpret_cast<uintptr_t>(zone));
  }

 private:
  static size_t mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return static_cast<size_t>(h);
  }
  // Texts are mostly short (keys, names, identifiers): up to 16 bytes are
  // hashed from two overlapping words.
  size_t shortTextHash(uint64_t seed) const {
    const size_t n = bytes.size();
    uint64_t a = 0, b = 0;
    if (n >= 8) {
      std::memcpy(&a, bytes.data(), 8);
      std::memcpy(&b, bytes.data() + n - 8, 8);
    } else if (n >= 4) {
      uint32_t x, y;
      std::memcpy(&x, bytes.data(), 4);
      std::memcpy(&y, bytes.data() + n - 4, 4);
      a = x;
      b = y;
    } else if (n > 0) {
      a = static_cast<unsigned char>(bytes[0]) | static_cast<unsigned char>(bytes[n / 2]) << 8 |
          static_cast<uint64_t>(static_cast<unsigned char>(bytes[n - 1])) << 16;
    }
    return mix(a * 0x9E3779B97F4A7C15ULL ^ std::rotl(b * 0xC2B2AE3D27D4EB4FULL, 29) ^ seed ^ n);
  }
  size_t longHash(uint64_t seed) const;
};

struct hashKeyHasher {
  size_t operator()(const hashKey& k) const { return k.Hash(); }
};

// The abstract node: nine final kinds derive from it.
class cfValue {
 public:
  enum class Kind : uint8_t { kDictionary, kArray, kString, kNumber, kReal, kBoolean, kUID, kData, kDate };

  virtual ~cfValue() = default;
  cfValue(const cfValue&) = delete;
  cfValue& operator=(const cfValue&) = delete;

  virtual hashKey hash() const = 0;
  // "dictionary", "array", "string", "integer", "real", "boolean", "UID",
  // "data" or "date".
  virtual std::string_view typeName() const = 0;

  Kind kind() const { return kind_; }

 protected:
  explicit cfValue(Kind kind) : kind_(kind) {}

 private:
  Kind kind_;
};

// A text: UTF-8 bytes, not validated. It either owns its bytes or views a
// buffer that it keeps alive (the binary reader's texts view the document).
class cfString final : public cfValue {
 public:
  explicit cfString(std::string text) : cfValue(Kind::kString), owned_(std::move(text)), text_(owned_) {}
  cfString(std::string_view view, std::shared_ptr<const void> keep)
      : cfValue(Kind::kString), keep_(std::move(keep)), text_(view) {}

  hashKey hash() const override;
  std::string_view typeName() const override { return "string"; }

  std::string_view text() const { return text_; }

 private:
  std::string owned_;
  std::shared_ptr<const void> keep_;
  std::string_view text_;
};

// A dictionary key. A short key is held inline (copying it costs no more
// than a reference to it); a longer one is a text node shared by every
// dictionary that holds it: the binary reader gives every reference to one
// text object the same node, so a long key read a thousand times is stored
// once. Compares and orders by text.
class cfKey {
 public:
  // Keys up to this many bytes are held inline.
  static constexpr size_t kInline = 15;

  cfKey(std::string text) {  // NOLINT: implicit
    if (text.size() > kInline) {
      node_ = std::make_shared<const cfString>(std::move(text));
    } else {
      text_ = std::move(text);
    }
  }
  cfKey(const char* text) : cfKey(std::string(text)) {}  // NOLINT: implicit
  explicit cfKey(std::string_view text) : cfKey(std::string(text)) {}
  explicit cfKey(std::shared_ptr<const cfString> node) {
    if (node->text().size() > kInline) {
      node_ = std::move(node);
    } else {
      text_ = node->text();
    }
  }

  std::string_view text() const { return node_ ? node_->text() : std::string_view(text_); }
  operator std::string_view() const { return text(); }  // NOLINT: implicit
  // The shared node of a long key; null for a key held inline.
  const std::shared_ptr<const cfString>& node() const { return node_; }

  friend bool operator==(const cfKey& a, const cfKey& b) { return a.text() == b.text(); }
  friend bool operator==(const cfKey& a, std::string_view b) { return a.text() == b; }
  friend bool operator==(const cfKey& a, const char* b) { return a.text() == b; }
  friend auto operator<=>(const cfKey& a, const cfKey& b) { return a.text() <=> b.text(); }

 private:
  std::string text_;
  std::shared_ptr<const cfString> node_;
};

std::ostream& operator<<(std::ostream& os, const cfKey& key);

class cfDictionary final : public cfValue {
 public:
  cfDictionary() : cfValue(Kind::kDictionary) {}
  cfDictionary(std::vector<cfKey> k, std::vector<Node> v)
      : cfValue(Kind::kDictionary), keys(std::move(k)), values(std::move(v)) {}

  hashKey hash() const override;
  std::string_view typeName() const override { return "dictionary"; }

  // Appends one entry.
  void Add(cfKey key, Node value) {
    keys.push_back(std::move(key));
    values.push_back(std::move(value));
  }

  size_t Len() const { return keys.size(); }
  // Keys compare byte by byte as unsigned bytes; a proper prefix orders first.
  bool Less(size_t i, size_t j) const { return keys[i] < keys[j]; }
  void Swap(size_t i, size_t j);
  // Sorts the entries in place by key (not stable).
  void sort();

  // The node that stands for dict: a new cfUID when its only entry is
  // "CF$UID" holding an integer (or, when lax, a text of decimal digits that
  // fits 64 bits), else dict itself.
  static Node maybeUID(std::shared_ptr<cfDictionary> dict, bool lax);

  std::vector<cfKey> keys;
  std::vector<Node> values;  // values[i] belongs to keys[i]
};

class cfArray final : public cfValue {
 public:
  cfArray() : cfValue(Kind::kArray) {}
  explicit cfArray(std::vector<Node> v) : cfValue(Kind::kArray), values(std::move(v)) {}

  hashKey hash() const override;
  std::string_view typeName() const override { return "array"; }

  std::vector<Node> values;
};

// An integer. When signed_ is set, value is the two's-complement pattern of a
// signed 64-bit number.
class cfNumber final : public cfValue {
 public:
  cfNumber(bool is_signed, uint64_t v) : cfValue(Kind::kNumber), signed_(is_signed), value(v) {}
  static std::shared_ptr<cfNumber> Signed(int64_t v) {
    return std::make_shared<cfNumber>(true, static_cast<uint64_t>(v));
  }
  static std::shared_ptr<cfNumber> Unsigned(uint64_t v) { return std::make_shared<cfNumber>(false, v); }

  hashKey hash() const override;
  std::string_view typeName() const override { return "integer"; }

  bool signed_;
  uint64_t value;
};

// A real; wide is set for double precision, clear for single.
class cfReal final : public cfValue {
 public:
  cfReal(bool w, double v) : cfValue(Kind::kReal), wide(w), value(v) {}

  hashKey hash() const override;
  std::string_view typeName() const override { return "real"; }

  bool wide;
  double value;
};

class cfBoolean final : public cfValue {
 public:
  explicit cfBoolean(bool v) : cfValue(Kind::kBoolean), value(v) {}

  hashKey hash() const override;
  std::string_view typeName() const override { return "boolean"; }

  bool value;
};

// A keyed-archive object reference.
class cfUID final : public cfValue {
 public:
  explicit cfUID(uint64_t v) : cfValue(Kind::kUID), value(v) {}

  hashKey hash() const override;
  std::string_view typeName() const override { return "UID"; }

  // The dictionary that stands for the UID in the XML and text forms: the
  // single key "CF$UID" with the number as an unsigned integer.
  std::shared_ptr<cfDictionary> toDict() const;

  uint64_t value;
};

// A byte string; owned, or a view of a buffer that it keeps alive.
class cfData final : public cfValue {
 public:
  explicit cfData(std::string bytes) : cfValue(Kind::kData), owned_(std::move(bytes)), bytes_(owned_) {}
  cfData(std::string_view view, std::shared_ptr<const void> keep)
      : cfValue(Kind::kData), keep_(std::move(keep)), bytes_(view) {}

  hashKey hash() const override;
  std::string_view typeName() const override { return "data"; }

  std::string_view bytes() const { return bytes_; }

 private:
  std::string owned_;
  std::shared_ptr<const void> keep_;
  std::string_view bytes_;
};

// An instant with nanoseconds, together with its zone.
class cfDate final : public cfValue {
 public:
  explicit cfDate(base::Time t) : cfValue(Kind::kDate), value(std::move(t)) {}

  hashKey hash() const override;
  std::string_view typeName() const override { return "date"; }

  base::Time value;
  // Set, with no value, for a date of a binary document that no text form
  // can write (outside the years 0 to 9999, or no number at all). Reading
  // it fails with this error and no writer writes it; the rest of the
  // document reads, so that a reader of its parts one by one (a restore of
  // the events one by one) refuses that part alone.
  base::Error unreadable;
};

// ---- Errors -----------------------------------------------------------------

// A record value with no property-list form.
struct unknownTypeError : base::ErrorImpl {
  explicit unknownTypeError(std::string t) : typ(std::move(t)) {}
  std::string Message() const override { return "plist: can't marshal value of type " + typ; }
  std::string typ;  // the type's name
};

// Raised by the XML reader when its input is not an XML property list at all.
struct invalidPlistError : base::ErrorImpl {
  invalidPlistError(std::string f, base::Error e) : format(std::move(f)), err(std::move(e)) {}
  std::string Message() const override;
  base::Error Unwrap() const override { return err; }
  std::string format;
  base::Error err;
};

// A document of a form that cannot be read.
struct plistParseError : base::ErrorImpl {
  plistParseError(std::string f, base::Error e, int l = 0) : format(std::move(f)), err(std::move(e)), line(l) {}
  std::string Message() const override;
  base::Error Unwrap() const override { return err; }
  std::string format;
  base::Error err;
  // The line of an XML document at which the reader stopped (1 for the
  // first), or 0 where none is known; not part of the message, whose texts
  // stay the reader's.
  int line;
};

// ---- Writers the form writers write through ----------------------------------

// Counts the bytes its destination reports as written.
class countedWriter final : public base::io::Writer {
 public:
  explicit countedWriter(base::io::Writer& dest) : dest_(dest) {}
  base::io::IOResult Write(std::string_view p) override {
    base::io::IOResult r = dest_.Write(p);
    nbytes += static_cast<int64_t>(r.n);
    return r;
  }
  int64_t BytesWritten() const { return nbytes; }

  int64_t nbytes = 0;

 private:
  base::io::Writer& dest_;
};

// Aborts the encoding on the first error of its destination: Write throws
// encodeAbort, which the generators catch at generateDocument and return.
class mustWriter final : public base::io::Writer {
 public:
  explicit mustWriter(base::io::Writer& dest) : dest_(dest) {}
  base::io::IOResult Write(std::string_view p) override;
  // Write for the generators: a failure throws, so there is nothing to check.
  void Put(std::string_view p) { static_cast<void>(Write(p)); }

 private:
  base::io::Writer& dest_;
};

// Carries the error that ends an encoding from deep inside a writer to its
// entry point. Never leaves the package.
struct encodeAbort {
  base::Error err;
};

// The writer interface of the three forms.
class generator {
 public:
  virtual ~generator() = default;
  virtual void Indent(std::string indent) = 0;
  // Writes one complete document for root. Gives the destination's error
  // when a write fails; what was written before it stays written.
  virtual base::Error generateDocument(const Node& root) = 0;
};

namespace detail {
// What an entry point returns when memory runs out (std::bad_alloc, or a
// size beyond what a container can hold): a reader's parse error ("binary",
// "XML", "text") or the error of a writer ("write"), the record encoder
// ("encode") or the decoder ("decode"). Made at start-up, as making an
// error at that moment could fail again.
const base::Error& outOfMemory(std::string_view which);
}  // namespace detail

// The maximum nesting of arrays and dictionaries a reader accepts.
inline constexpr int kMaxDepth = 512;

// What a tree may expand to when every reference to a shared node counts
// apart (a binary document may name one value from many places): the binary
// reader refuses a document whose texts, keys and data so counted exceed
// kExpansionPerByte bytes per byte of the document, or kMinExpansion bytes
// when that is more; the XML and text writers refuse to write shared nodes
// out again beyond that measure of what they wrote once; the record decoder
// bounds the bytes it copies the same way.
inline constexpr uint64_t kMinExpansion = uint64_t{4} << 20;
inline constexpr uint64_t kExpansionPerByte = 64;

}  // namespace common::plist
