// Filling a typed record from a loosely typed property-list value.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "base/reflect/reflect.h"
#include "common/plist/deferred.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"

namespace internal {

// Fills destination from a property-list value as a component's restore
// receives it: a part of the state file kept as read (a
// common::plist::Deferred), decoded straight into destination; or a loosely
// typed value (what the property-list reader gives), decoded through the
// binary property-list form: unlike XML it carries every text as it is
// (control characters, which XML turns into U+FFFD, so that an escape
// sequence in a script or a name would be lost at every restore). No source
// leaves destination untouched.
base::Error UnmarshalPropertyList(const base::reflect::Any& source, base::reflect::Ref destination);
template <class D>
  requires(!std::is_same_v<D, base::reflect::Ref>)
base::Error UnmarshalPropertyList(const base::reflect::Any& source, D& destination) {
  return UnmarshalPropertyList(source, base::reflect::Ref::Of(destination));
}

// A part of a property list kept as read, for its reader to decode on its
// own (UnmarshalPropertyList takes it as a source).
using PropertyListPart = common::plist::Deferred;

// A component's restore item by item: fills destination with the entries
// of a dictionary (UnmarshalPropertyListEntries) or the items of a list
// (UnmarshalPropertyListItems) that decode, each on its own, so that one
// that cannot be read (a date without a text form, a value of another
// type) is left out alone; its error, as "<what> <key>: <error>" (the
// key quoted, an index as it is), is appended to refused. The dictionary or
// list itself must read: else its error, with destination untouched. A
// list's places, when asked for, get the index in the list of each item
// kept, for a caller that names what it leaves out later by its place.
template <class V>
base::Error UnmarshalPropertyListEntries(const base::reflect::Any& source, std::map<std::string, V>& destination,
                                         std::vector<base::Error>& refused, std::string_view what) {
  std::map<std::string, common::plist::Deferred> parts;
  if (base::Error err = UnmarshalPropertyList(source, parts)) return err;
  for (auto& [key, part] : parts) {
    V value{};
    if (base::Error err = part.Decode(value)) {
      refused.push_back(base::Errorf("%s %q: %w", what, key, err));
      continue;
    }
    destination.insert_or_assign(key, std::move(value));
  }
  return {};
}
template <class V>
base::Error UnmarshalPropertyListItems(const base::reflect::Any& source, std::vector<V>& destination,
                                       std::vector<base::Error>& refused, std::string_view what,
                                       std::vector<size_t>* places = nullptr) {
  std::vector<common::plist::Deferred> parts;
  if (base::Error err = UnmarshalPropertyList(source, parts)) return err;
  for (size_t i = 0; i < parts.size(); ++i) {
    V value{};
    if (base::Error err = parts[i].Decode(value)) {
      refused.push_back(base::Errorf("%s %d: %w", what, i, err));
      continue;
    }
    destination.push_back(std::move(value));
    if (places != nullptr) places->push_back(i);
  }
  return {};
}

}  // namespace internal
