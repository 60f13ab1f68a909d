// Filling a typed record from a loosely typed property-list value.
#pragma once

#include <string>

#include "base/error.h"
#include "base/reflect/reflect.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"

namespace internal {

// Fills a typed record from a loosely typed property-list value (what the
// property-list reader gives) through the binary property-list form: unlike
// XML it carries every text as it is (control characters, which XML turns
// into U+FFFD, so that an escape sequence in a script or a name would be
// lost at every restore). No source leaves destination untouched.
template <class D>
base::Error UnmarshalPropertyList(const base::reflect::Any& source, D& destination) {
  if (!source.HasValue()) return {};
  std::string bytes = QK_TRY(common::plist::Marshal(source, common::plist::Format::kBinary));
  return common::plist::Unmarshal(bytes, destination).err;
}

}  // namespace internal
