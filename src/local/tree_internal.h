// What the framework's readers and writers count as a number in a value
// tree: any arithmetic value or a boolean.
#pragma once

#include <string>

#include "base/format.h"
#include "base/reflect/reflect.h"

namespace local::detail {

inline bool IsNumber(const base::reflect::Any& v) {
  base::reflect::Kind k = v.GetRef().GetKind();
  return k == base::reflect::Kind::kBool || base::reflect::IsInt(k) || base::reflect::IsUint(k) ||
         k == base::reflect::Kind::kFloat32 || k == base::reflect::Kind::kFloat64;
}

// A number's decimal text; a boolean's is "1" or "0".
inline std::string NumberText(const base::reflect::Any& v) {
  base::reflect::Ref r = v.GetRef();
  base::reflect::Kind k = r.GetKind();
  if (k == base::reflect::Kind::kBool) return r.Bool() ? "1" : "0";
  if (base::reflect::IsInt(k)) return std::to_string(r.Int());
  if (base::reflect::IsUint(k)) return std::to_string(r.Uint());
  return base::Sprintf("%v", r.Float());
}

}  // namespace local::detail
