// Decode extras: what a decode could not place, and the optional parts that
// a submission added or removed.
//
// The decoder fills an Extras through the recording operations (the lower
// case ones); the encoder reads it back when the form is shown again. A
// parameter record may carry its own: a field typed std::shared_ptr<Extras>
// is found by embeddedExtras and filled in place.
//
//   Extras x;
//   x.addUnknownKey("x");
//   x.String();  // "webform.Extras{\nunknown keys:\n- \"x\" : []\n}"
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/reflect/reflect.h"
#include "common/webform/form.h"
#include "common/webform/localise.h"

namespace base::http {
class FileHeader;
}  // namespace base::http

namespace common::webform {

// One thing submitted under a key: a text or an uploaded file part. The
// decoder reads the submitted values of a key as a list of these.
using Entry = std::variant<std::string, std::shared_ptr<const base::http::FileHeader>>;

// A submitted key whose name path did not parse.
struct InvalidKey {
  std::string Key;
  std::vector<Entry> Values;
  base::Error Error;

  // The quoted key, " / " and the error.
  std::string String() const;
};

// A submitted value that did not convert to its field's type.
struct InvalidValue {
  std::string Key;
  Entry Value;
  int64_t Index = 0;
  base::Error Error;  // may be empty

  // The quoted key, " #", the index, " = ", the quoted value, " / ", the error.
  std::string String() const;
};

// A reserved optional value ("wf:add" and the like) that failed.
struct InvalidOptional {
  std::string Optional;  // the reserved key
  std::string Value;     // the submitted path text
  base::Error Error;     // may be empty

  // The key, "[", the quoted value, "] / ", the error.
  std::string String() const;
};

class Extras {
 public:
  std::string ID;
  common::webform::Intent Intent = Intent::kTransform;
  bool EmptySecureFields = false;
  std::vector<std::shared_ptr<common::webform::InvalidKey>> InvalidKey;
  std::vector<std::shared_ptr<common::webform::InvalidValue>> InvalidValue;
  std::map<std::string, std::vector<std::string>> UnknownKey;
  std::vector<std::string> AddedOptional;
  std::vector<std::string> RemovedOptional;
  std::vector<std::string> PreviouslyRemovedOptional;
  bool AlternativeOptional = false;
  std::vector<std::shared_ptr<common::webform::InvalidOptional>> InvalidOptional;
  // The localisation callback that replaces the encoder's own.
  LocaliseEncodingFunc localise;

  void SetLocalise(LocaliseEncodingFunc fn) { localise = std::move(fn); }
  // In RemovedOptional or PreviouslyRemovedOptional (exact match).
  bool IsRemoved(std::string_view text) const;
  // RemovedOptional followed by PreviouslyRemovedOptional.
  std::vector<std::string> Removed() const;
  // A key of an InvalidKey, of an InvalidValue, or of UnknownKey.
  bool IsInvalidKey(std::string_view key) const;
  // The submission only edited the form: an alternative button, an added,
  // removed or invalid optional.
  bool ContainedOptionals() const;
  bool DidRemoveOptionals() const;
  // Empties the lists and the map; ID, Intent, EmptySecureFields and the
  // callback stay.
  void Reset();
  // The report text.
  std::string String() const;

  void addInvalidKey(std::string key, std::vector<Entry> values, base::Error err);
  void addUnknownKey(std::string key) { UnknownKey[std::move(key)] = {}; }
  void addInvalidValue(std::string key, Entry value, int64_t index, base::Error err);
  void addedOptional(std::string path) { AddedOptional.push_back(std::move(path)); }
  bool didAddOptional(std::string_view text) const;
  void removedOptional(std::string path) { RemovedOptional.push_back(std::move(path)); }
  bool didRemoveOptional(std::string_view text) const;
  void previouslyRemovedOptional(std::string path) { PreviouslyRemovedOptional.push_back(std::move(path)); }
  void addInvalidOptional(std::string optional, std::string value, base::Error err);
};

// Reflected so that records can hold one; no codec reads its fields.
QK_RECORD_NAMED(Extras, "webform.Extras", QK_HIDDEN(ID))

// The declared names of the fields of record whose form names (the
// "webform" option name, else the declared name) are among names, and the
// names that match no field; each list in first-occurrence order.
struct FieldNames {
  std::vector<std::string> fields;
  std::vector<std::string> unknown;
};
// record is a record, or an optional or pointer to one (its type is enough).
// Any other type fails with "structure required: %T".
base::Result<FieldNames> FieldsWithNames(base::reflect::Ref record, const std::vector<std::string>& names);

// The record's own extras: the first public field typed
// std::shared_ptr<Extras>, given a new Extras when it holds none. Null when
// value (a record, or an optional or pointer to one) has no such field or is
// not a record.
std::shared_ptr<Extras> embeddedExtras(base::reflect::Ref value);

}  // namespace common::webform
