// Filling a typed record from a loosely typed property-list value.
#pragma once

#include <string>

#include "base/error.h"
#include "base/reflect/reflect.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"

namespace internal {

// Fills a typed record from a loosely typed property-list value (what the
// property-list reader gives) through the XML property-list form; no source
// leaves destination untouched.
template <class D>
base::Error UnmarshalPropertyList(const base::reflect::Any& source, D& destination) {
  if (!source.HasValue()) return {};
  std::string text = QK_TRY(common::plist::MarshalIndent(source, common::plist::FormatXML, ""));
  return common::plist::Unmarshal(text, destination).err;
}

}  // namespace internal
