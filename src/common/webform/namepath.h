// Name paths: where a control's value lies inside the parameter record.
//
// A path is the field names from the outermost record inwards, with the
// position of each list item, written as dotted segments with bracketed
// indexes ("triggers[2].date", "matrix[0][1]"). The encoder builds paths as
// it walks a record and also records, as owner components, the record types
// whose fields the following names select; owners never show in the texts.
//
//   auto p = parseNamePath("Triggers[2].Date");
//   p->String();      // "Triggers[2].Date"   the control's name
//   p->Identifier();  // "triggers.2.date"    the element's identifier
//   p->Label();       // "Date"
//
// Paths are values: the add and shift operations give new paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/reflect/reflect.h"
#include "common/webform/localise.h"

namespace common::webform {

// One component: a field's form name, a list position, or the record type
// whose fields the names after it select.
struct pathComponent {
  enum class Kind { kName, kIndex, kOwner };
  Kind kind = Kind::kName;
  std::string name;                            // Name
  int64_t index = 0;                           // Index
  const base::reflect::Type* owner = nullptr;  // Owner
};

class namePath : public EncodingSource {
 public:
  std::vector<pathComponent> path;
  // The text the path was parsed from; empty for a built path and after
  // shift.
  std::string original;

  namePath addOwner(const base::reflect::Type* type) const;
  namePath addName(std::string name) const;
  namePath addIndex(int64_t index) const;

  // The last name ("" when there is none).
  std::string Label() const;
  // "a.1.b", lower-cased.
  std::string Identifier() const override;
  // "a[1].b".
  std::string String() const;
  // Names and indexes, owners not counted.
  size_t Len() const;
  // The record type of the last owner and the field that the name after it
  // selects (matched by declared name or by the "webform" form name, case
  // folded). No owner: an empty answer.
  base::Result<common::webform::Owner> Owner() const override;

  // The first component is an index.
  bool isIndex() const;
  // The last component's index, when it is one.
  std::optional<int64_t> endsWithIndex() const;
  // At most one component.
  bool isEnd() const { return path.size() <= 1; }
  // The first name.
  std::optional<std::string> name() const;
  // The first index.
  std::optional<int64_t> index() const;
  // Without its first component.
  namePath shift() const;
  // Indexes by value and before names; names byte-wise; a prefix first.
  bool less(const namePath& other) const;
};

// Parses "a[1][2].b". A bracketed field that is not a decimal integer fails
// with the conversion's error.
base::Result<namePath> parseNamePath(std::string_view text);

class namePaths : public std::vector<namePath> {
 public:
  using std::vector<namePath>::vector;
  size_t Len() const { return size(); }
  void Swap(size_t i, size_t j) { std::swap((*this)[i], (*this)[j]); }
  bool Less(size_t i, size_t j) const { return (*this)[i].less((*this)[j]); }
  // Whether a path has p's text form, case folded.
  bool Contains(const namePath& p) const;
  // Sorts by less.
  void Sort();
};

// A form identifier made of a free name: lower-cased, only a-z 0-9 - _ : .
// kept, "form" put in front unless it starts with a letter.
std::string ToFormID(std::string_view name);

}  // namespace common::webform
