// Filling a typed record from a loosely typed property-list value.
#pragma once

#include <type_traits>

#include "base/error.h"
#include "base/reflect/reflect.h"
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

}  // namespace internal
