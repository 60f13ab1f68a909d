// Helpers shared by the decoder's source files.
#pragma once

#include <string>

#include "base/format.h"
#include "base/reflect/reflect.h"

namespace common::webform {

// The record an optional or pointer holds, else v itself.
inline base::reflect::Ref followOptional(base::reflect::Ref v) {
  auto k = v.GetKind();
  if (k == base::reflect::Kind::kOptional || k == base::reflect::Kind::kPointer) return v.Elem();
  return v;
}

// The type of a decode target as messages name it: a reference to its type.
inline std::string referenceTypeName(base::reflect::Ref v) {
  return v.GetType() ? "*" + v.GetType()->name : "<nil>";
}

// A reflected value printed by Sprintf's verbs.
struct quotedValue {
  base::reflect::Ref v;
};
inline void QkFormat(base::Printer& p, const quotedValue& q, const base::FormatSpec& spec) {
  if (!q.v.IsValid()) {
    p.Pad("<invalid reflect.Value>", spec);
    return;
  }
  base::reflect::FormatValue(p, q.v, spec);
}


}  // namespace common::webform
