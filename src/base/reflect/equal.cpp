/*
 * Compares two reflected values by content, walking both in step and stopping at the first
 * difference. Types must match before the kind decides how to compare, and nested values go back
 * through DeepEqual.
 */
#include "base/reflect/equal.h"

#include "base/time.h"

namespace base::reflect {

bool DeepEqual(Ref a, Ref b) {
  // Two invalid references are equal; an invalid and a valid one are not.
  if (!a.IsValid() || !b.IsValid()) return a.IsValid() == b.IsValid();
  if (a.GetType() != b.GetType()) return false;
  switch (a.GetKind()) {
    case Kind::kInvalid: return true;
    case Kind::kBool: return a.Bool() == b.Bool();
    case Kind::kInt8:
    case Kind::kInt16:
    case Kind::kInt32:
    case Kind::kInt64: return a.Int() == b.Int();
    case Kind::kUint8:
    case Kind::kUint16:
    case Kind::kUint32:
    case Kind::kUint64: return a.Uint() == b.Uint();
    case Kind::kFloat32:
    // Plain floating-point equality: NaN differs even from itself, and 0.0 equals -0.0.
    case Kind::kFloat64: return a.Float() == b.Float();
    case Kind::kString:
    case Kind::kBytes: return a.Str() == b.Str();
    case Kind::kTime: return a.As<Time>() && b.As<Time>() && a.As<Time>()->Equal(*b.As<Time>());
    case Kind::kList:
    case Kind::kArray: {
      if (a.Len() != b.Len()) return false;
      for (size_t i = 0; i < a.Len(); ++i)
        if (!DeepEqual(a.Index(i), b.Index(i))) return false;
      return true;
    }
    case Kind::kMap: {
      if (a.Len() != b.Len()) return false;
      for (Ref key : a.MapKeys()) {
        // With equal sizes, finding each key of a in b is enough; b needs no walk of its own.
        Ref other = b.MapGet(key);
        if (!other.IsValid() || !DeepEqual(a.MapGet(key), other)) return false;
      }
      return true;
    }
    case Kind::kRecord: {
      for (size_t i = 0; i < a.NumFields(); ++i)
        if (!DeepEqual(a.Field(i), b.Field(i))) return false;
      return true;
    }
    case Kind::kOptional:
    case Kind::kPointer:
    case Kind::kInterface:
    case Kind::kAny: {
      // Nil equals only nil. Otherwise the targets are compared, so separate objects with the same
      // content are equal.
      if (a.IsNil() || b.IsNil()) return a.IsNil() == b.IsNil();
      return DeepEqual(a.Elem(), b.Elem());
    }
  }
  return false;
}

bool DeepEqual(const Any& a, const Any& b) { return DeepEqual(a.GetRef(), b.GetRef()); }

}  // namespace base::reflect
