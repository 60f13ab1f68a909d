// Decoding property lists into program values.
//
// The form of the document (binary, XML, OpenStep or GNUstep text) is found
// from its content and reported:
//
//   Event event;
//   auto [format, err] = common::plist::Unmarshal(bytes, event);
//
// Records take their fields from a dictionary by the keys of their `plist`
// tags (exact match; other keys are ignored, missing keys leave a field as it
// was); lists are appended to; maps keep their entries under other keys (a
// map keyed by anything but text takes no dictionary: type mismatch);
// absent optional values and embedded records are created on the way; an
// any-value (base::reflect::Any) receives plain values: std::string, int64_t,
// uint64_t, double, float, bool, std::vector<uint8_t>, base::Time, UID,
// std::vector<Any> and std::map<std::string, Any>. OpenStep text holds only
// texts, so after an OpenStep document texts are converted to numbers,
// booleans and times as the target needs.
//
// A type decodes itself with
//   base::Error UnmarshalPlist(const common::plist::DecodeFunc& decode);
// where decode(target) decodes the value at hand into any target and may be
// called several times; or, from a text, with
//   base::Error UnmarshalText(std::string_view text);
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>

#include "base/budget.h"
#include "base/error.h"
#include "base/reflect/reflect.h"
#include "common/plist/hooks.h"
#include "common/plist/io.h"
#include "common/plist/marshal.h"
#include "common/plist/value.h"

namespace common::plist {

// A node that cannot be stored in a target.
struct incompatibleDecodeTypeError : base::ErrorImpl {
  incompatibleDecodeTypeError(std::string d, std::string s) : dest(std::move(d)), src(std::move(s)) {}
  std::string Message() const override;
  std::string dest;  // the target type's name
  std::string src;   // the node's kind name
};

// One decode produces at most this many values, or kValuesPerByte per byte
// of the document when that is more. A binary document may refer to one
// value from many places, so that a few hundred bytes describe a tree far
// larger than any real document.
inline constexpr uint64_t kMinValueBudget = uint64_t{1} << 18;
inline constexpr uint64_t kValuesPerByte = 16;

// What a decode may build (base/budget.h).
using base::kDefaultBudget;
using base::kNoBudget;

struct UnmarshalOptions {
  // The most bytes the decode may build, or ErrTooLarge: every list item
  // and map entry at its type's size, the values pointers and any-values
  // hold, and the bytes of texts, keys and data copied, counted as they
  // are made. (The value count and the expansion of shared values stay
  // bounded whatever this says.)
  int64_t maxBytes = kDefaultBudget;
  // The most dictionaries the decode may fill, or ErrTooLarge; 0: as many
  // as the bytes allow.
  uint64_t maxRecords = 0;
};
extern const base::Error ErrTooLarge;  // "plist: document too large"

// Reads documents from a seekable source, one per Decode.
class Decoder {
 public:
  explicit Decoder(base::io::ReadSeeker& source) : reader(&source) {}

  // Reads one document from the source's current position and stores it in
  // target. Sets Format to the form found; after an OpenStep document, texts
  // convert to numbers, booleans and times for this and every later Decode.
  base::Error Decode(base::reflect::Ref target);
  template <class T>
    requires(!std::is_const_v<T>)
  base::Error Decode(T* target) {
    if (target == nullptr) return Decode(base::reflect::Ref());
    return Decode(base::reflect::Ref::Of(*target));
  }

  // The form found by the last Decode that recognised one (0 before).
  ::common::plist::Format Format = ::common::plist::Format::kInvalid;
  // The budget of every Decode (and of the Deferred parts it keeps).
  UnmarshalOptions Options;

 private:
  friend class Deferred;
  // Decodes node, a part of a document of documentSize bytes that root
  // holds, into target, within that document's budgets.
  base::Error decodeNode(std::shared_ptr<const cfValue> root, const cfValue* node, uint64_t documentSize,
                         base::reflect::Ref target);
  void unmarshal(const cfValue* node, base::reflect::Ref target);
  void unmarshalArray(const cfArray& node, base::reflect::Ref target);
  void unmarshalDictionary(const cfDictionary& node, base::reflect::Ref target);
  void unmarshalLaxString(std::string_view text, base::reflect::Ref target);
  void unmarshalTime(const cfDate& node, base::reflect::Ref target);
  void unmarshalPlistInterface(const cfValue* node, base::reflect::Ref target);
  void unmarshalTextInterface(const cfString& node, base::reflect::Ref target);
  void unmarshalReal(const cfReal& node, base::reflect::Ref target);
  void unmarshalData(const cfData& node, base::reflect::Ref target);
  base::reflect::Any valueInterface(const cfValue* node);
  base::reflect::Any arrayInterface(const cfArray& node);
  base::reflect::Any dictionaryInterface(const cfDictionary& node);
  // The bytes of shared texts a document may expand to beyond its own
  // measure: what the budget lets the decode build.
  uint64_t textAllowance() const;
  void countValue();
  void countBytes(size_t n);
  void countBuilt(uint64_t n);
  void countRecord();

  base::io::ReadSeeker* reader;
  // The document being decoded, which a Deferred target keeps, and its
  // size.
  std::shared_ptr<const cfValue> root_;
  uint64_t documentSize_ = 0;
  bool lax = false;
  uint64_t budget_ = 0;
  uint64_t produced_ = 0;
  // Bytes of texts, keys and data copied into targets, bounded like the
  // values (see kMinExpansion in value.h).
  uint64_t byteBudget_ = 0;
  uint64_t bytesProduced_ = 0;
  // What is left of the bytes the decode may build: the budget in scope
  // (base/budget.h) or builtOwn_; nullptr: no bound.
  int64_t* built_ = nullptr;
  int64_t builtOwn_ = 0;
  // What is left of the records; below 0 from the start: no bound.
  int64_t recordsLeft_ = -1;
};

Decoder NewDecoder(base::io::ReadSeeker& source);

// The form of data and the decode's error; the form is reported also when
// the decode failed after it was found, and is Format::kInvalid when no reader
// accepted the data.
struct UnmarshalResult {
  ::common::plist::Format format = ::common::plist::Format::kInvalid;
  base::Error err;
};

// The line of an XML document at which a decode's err was found (1 for the
// first), or 0 when err says none: another form, or a failure of the
// target rather than of the document. A message that names no line can be
// pointed at its place with it.
int ErrorLine(const base::Error& err);

// As base::json::Unmarshal, the target is a reference (or a Ref; an
// invalid Ref fails as a nil target).
// The decode builds within the default budget unless options say otherwise.
UnmarshalResult Unmarshal(std::string_view data, base::reflect::Ref target, const UnmarshalOptions& options = {});
template <class T>
  requires(!std::is_const_v<T> && !std::is_same_v<T, base::reflect::Ref>)
UnmarshalResult Unmarshal(std::string_view data, T& target, const UnmarshalOptions& options = {}) {
  return Unmarshal(data, base::reflect::Ref::Of(target), options);
}

}  // namespace common::plist
