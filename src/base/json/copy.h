// Copies through the JSON rules without the text.
//
//   auto copy = std::make_shared<specification::inmemory::Trigger>();
//   base::Error err = base::json::Copy(*copy, *trigger);
//
// dst, a zero value (as made new) of src's type, receives what decoding
// src's JSON (Marshal) into it would give, and the copy fails where that
// would: fields without a JSON name and members that are no fields stay
// zero, empty fields left out by omitempty keep dst's value, times lose
// their zone for a fixed offset as RFC 3339 keeps it, invalid UTF-8 becomes
// U+FFFD, reals that JSON cannot write fail. Most values are copied as they
// are; a value whose JSON form is its own (hooks), an interface or an
// any-value, a text that is not valid UTF-8 and a real that is no number go
// through the text, one value at a time.
#pragma once

#include "base/error.h"
#include "base/reflect/reflect.h"

namespace base::json {

// "json: cannot copy <src type> into <dst type>" when the types differ.
Error Copy(reflect::Ref dst, reflect::Ref src);
template <class T>
Error Copy(T& dst, const T& src) {
  return Copy(reflect::Ref::Of(dst), reflect::Ref::Of(src));
}

}  // namespace base::json
