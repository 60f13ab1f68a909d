// The form decoder: a submitted form back into a parameter record.
//
// The decoder is the encoder's inverse. Every submitted key is a name path
// (namepath.h); the decoder writes what was submitted under it into the
// field the path names, converting texts by the field's kind. What it cannot
// place does not fail the request but lands in the extras (extras.h):
// keys that do not parse, keys that name no field, texts that do not
// convert. After the plain values, the reserved keys that edit the
// record's shape are applied, in this order:
//
//   "wf:didremove"    re-applies a removal of an earlier submission
//   "wf:add"          adds an optional part or list item at a path
//   "wf:remove"       removes one
//   "wf:alternative"  the alternative submit button was used
//
//   auto dec = NewDecoder({EncoderFlag::kWithOptionals});
//   Params p;                                    // a fresh record
//   auto [extras, err] = dec.DecodeRequest(request, Ref::Of(p));
//   if (err) return err;                         // malformed request
//   if (extras->ContainedOptionals()) ...        // show the form again
//
// A decoder is set up once and then only read: one decoder serves many
// requests at once. Each call works on its own state, extras and record.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/http/http.h"
#include "base/reflect/reflect.h"
#include "base/url/url.h"
#include "common/webform/extras.h"
#include "common/webform/fs.h"
#include "common/webform/namepath.h"
#include "common/webform/tags.h"
#include "common/webform/values.h"

namespace common::webform {

// Makes the fresh value of an optional part that a submission adds: a value
// of type t for the field whose tag text is tag, or an empty Any to take
// the zero value.
using ZeroFunc = std::function<base::Result<base::reflect::Any>(const base::reflect::Type* t, std::string_view tag)>;

// "optionals are present but not enabled".
extern const base::Error ErrOptionalsNotEnabled;
// "no value for path": an absent optional or a short list on the way.
extern const base::Error ErrNoValueForPath;

// What a decode gives: the extras (null where the decode was refused
// before it began) and the error that ended it.
struct DecodeResult {
  std::shared_ptr<Extras> extras;
  base::Error err;
};

// The memory that a multipart body may use for its files before they spill
// to disk.
inline constexpr int64_t kDecodeMaxMemory = 32 << 20;
// The most list items one decode may create, by submitted indexes and by
// "wf:add" together.
inline constexpr int64_t kMaxNewListItems = 10000;
// The most names and indexes a submitted name path may hold.
inline constexpr size_t kMaxPathLength = 100;
// The most edits one reserved key may carry in one submission (a browser
// sends the one button pressed).
inline constexpr size_t kMaxEditsPerKey = 100;

class Decoder {
 public:
  // Key of the field tag whose option "name" gives a field's form name.
  std::string tag = "webform";
  // Accepts the reserved keys; without it a submission holding one is
  // refused.
  bool withOptionals = false;
  ZeroFunc zeroFunc;
  // Resolves the texts that stand for files kept from earlier submissions.
  std::shared_ptr<FileReaderWriter> fileReaderWriter;

  void SetTag(std::string key) { tag = std::move(key); }
  void SetZeroFunc(ZeroFunc fn) { zeroFunc = std::move(fn); }
  void SetFileReaderWriter(std::shared_ptr<FileReaderWriter> store) { fileReaderWriter = std::move(store); }

  // Decodes the request's form (see NewRequestValues) into target with the
  // request's context.
  DecodeResult DecodeRequest(base::http::Request& r, base::reflect::Ref target) const;
  DecodeResult DecodeValues(const base::Context& ctx, const base::url::Values& values,
                            base::reflect::Ref target) const;
  // target is a record, or an optional or pointer holding one; fields whose
  // keys were not submitted keep their values.
  DecodeResult Decode(const base::Context& ctx, const Values& values, base::reflect::Ref target) const;
};

// A decoder with the tag key "webform"; of the flags only WithOptionals
// counts.
Decoder NewDecoder(std::initializer_list<EncoderFlag> flags = {});

// Where a path leads in a record type.
struct resolvedPath {
  std::vector<int64_t> positions;  // a field's position or an item's index per component
  const base::reflect::Type* type = nullptr;     // the leaf type
  const base::reflect::Field* field = nullptr;   // the last field on the way
  bool found = false;
};

// A place in a record reached by positions; settable unless a hidden field
// lies on the way.
struct reachedValue {
  base::reflect::Ref value;
  bool settable = true;
};

// Gives the value to store at a path of the given leaf type and field tag;
// an empty Any stores nothing.
using valueMaker = std::function<base::Result<base::reflect::Any>(const base::reflect::Type* leaf, std::string_view tag)>;

// The working state of one decode.
class decoderState {
 public:
  decoderState(const base::Context& ctx, const Decoder& dec, Extras& extras) : ctx(ctx), dec(dec), extras(extras) {}

  const base::Context& ctx;
  const Decoder& dec;
  Extras& extras;
  // List items this decode may still create.
  int64_t itemBudget = kMaxNewListItems;

  base::Error setValues(const Values& values, base::reflect::Ref record);
  base::Error setValueAtNamePath(base::reflect::Ref record, const namePath& p, const valueMaker& maker);
  base::Result<resolvedPath> resolvePath(const base::reflect::Type* t, const namePath& p) const;
  base::Result<reachedValue> valueAtPath(base::reflect::Ref record, const std::vector<int64_t>& positions,
                                         bool create);

  // Conversion of what was submitted under a key.
  base::Result<base::reflect::Any> makeValueOfTypeWith(const std::string& key, const std::vector<Entry>& entries,
                                                       int64_t base, const base::reflect::Type* t);
  base::Result<std::vector<base::reflect::Any>> makeElementsOfTypeWith(const std::string& key,
                                                                       const std::vector<Entry>& entries,
                                                                       int64_t base, const base::reflect::Type* t);

  // The reserved keys.
  namePaths sortPathsForOptional(const std::string& key, const std::vector<std::string>& texts);
  void decodeOptionals(const namePaths& add, const namePaths& remove, const namePaths& didremove,
                       const namePaths& alternative, base::reflect::Ref record);
  base::Result<base::reflect::Any> addMaker(const base::reflect::Type* leaf, std::string_view tag) const;
  // Whether the removal succeeded, and its cause when it did not.
  std::pair<bool, base::Error> removeOptional(const namePath& p, base::reflect::Ref record);

 private:
  base::Result<base::reflect::Any> makeFileSystem(const std::vector<Entry>& entries);
  void recordInvalid(const std::string& key, const Entry& value, int64_t index, base::Error err);
};

// A value of type t set from text by the type's SetString (or its
// element's, for an optional); an empty Any when the type has none.
base::Result<base::reflect::Any> valueUsingStringerInterface(std::string_view text, const base::reflect::Type* t);
// The bytes of a text or of an uploaded file.
base::Result<std::string> readBytes(const Entry& entry);
// A copy of a list (or of the list an optional holds) without item index.
base::Result<base::reflect::Any> copyRemovingIndex(base::reflect::Ref list, int64_t index);

}  // namespace common::webform
