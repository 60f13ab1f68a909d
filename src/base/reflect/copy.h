// Deep copies of reflected values.
//
//   auto copy = std::make_shared<specification::inmemory::Event>();
//   base::Error err = base::reflect::DeepCopy(*copy, *event);
//
// The copy shares nothing with the source: a record is copied field by
// field (its declared fields; other members keep the destination's
// values, as a decode leaves them), an optional or pointer value anew,
// lists, arrays and maps element by element, an Any's value anew. Texts,
// bytes, scalars, times, named types and records with their own text or
// JSON hooks are values and are copied as they are. An interface value
// cannot be made anew from its reflection: a present one fails the copy
// ("reflect: cannot copy interface value of type ...").
#pragma once

#include "base/error.h"
#include "base/reflect/reflect.h"

namespace base::reflect {

// Makes dst a deep copy of src, a value of the same type ("reflect: cannot
// copy <src type> into <dst type>" otherwise). On failure dst holds part of
// the copy.
Error DeepCopy(Ref dst, Ref src);
template <class T>
Error DeepCopy(T& dst, const T& src) {
  return DeepCopy(Ref::Of(dst), Ref::Of(src));
}

}  // namespace base::reflect
