// Deep equality of reflected values, as Go's reflect.DeepEqual: equal types,
// then equal contents all the way down (lists and maps element by element,
// records field by field, what an optional, pointer or any-value holds).
//
//   base::reflect::DeepEqual(treeA, treeB);   // two decoded JSON trees
#pragma once

#include "base/reflect/reflect.h"

namespace base::reflect {

// Values of different types are never equal (1 as int64 is not 1.0).
// Times are equal when they are the same instant. Two invalid refs, and two
// empty any-values, are equal.
bool DeepEqual(Ref a, Ref b);
bool DeepEqual(const Any& a, const Any& b);

}  // namespace base::reflect
