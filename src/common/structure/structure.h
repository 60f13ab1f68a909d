// Field defaults and named values of parameter records.
//
// A field may carry its default in its tag under the key "default":
//
//   struct Params { int64_t Count = 0; std::optional<bool> On; };
//   QK_RECORD(Params, QK_FIELD(Count, "default:\"5\""),
//                     QK_FIELD(On, "default:\"true\""))
//
//   Params p;
//   ApplyDefaultsWithIndexes(Ref::Of(p), {0});   // Count = 5, On untouched
//   ApplyDefaultsWithFunc(Ref::Of(p), all);      // On = true as well
//
// Booleans, integers, texts and values that set themselves from a text
// (SetString) take defaults; lists, arrays, dynamic defaults (",now") and
// other kinds are refused with an error.
//
// The record argument is a reference to the record: a Ref to it, or a Ref to
// an optional or pointer that holds it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/reflect/reflect.h"

namespace common::structure {

// A value that can set itself from its text form (the enumerations do).
template <class T>
concept Stringer = requires(T& v, std::string_view s) {
  { v.SetString(s) } -> std::same_as<base::Error>;
};

// Option of the fill: leave reference (optional and pointer) fields alone.
inline constexpr int SkipPointers = 1;

// The default of a field of type t whose tag text is tag; an empty Any when
// the field has none.
base::Result<base::reflect::Any> DefaultValue(const base::reflect::Type* t, std::string_view tag);
// A value of type t (or of the type an optional t holds) set from text by
// its SetString; an empty Any when the type has no SetString.
base::Result<base::reflect::Any> DefaultValueUsingStringerInterface(std::string_view text,
                                                                    const base::reflect::Type* t);

// Whether a field is to receive its default.
using FieldFilter = std::function<base::Result<bool>(const base::reflect::Field&)>;
// Stores the defaults of the record's own fields that filter accepts. A
// reference field that already holds a value keeps it.
base::Error ApplyDefaultsWithFunc(base::reflect::Ref record, const FieldFilter& filter,
                                  const std::vector<int>& options = {});
// The same for the fields at the given positions.
base::Error ApplyDefaultsWithIndexes(base::reflect::Ref record, const std::vector<int>& indexes,
                                     const std::vector<int>& options = {});

// The new value of a field given its current value; an empty Any leaves the
// field as it is.
using ValueFunc = std::function<base::Result<base::reflect::Any>(base::reflect::Ref current,
                                                                 const base::reflect::Field& field)>;
// Sets each named field (own or promoted from an embedded record) to the
// value fn gives. Fails at the first unknown name; fields set before keep
// their new values.
base::Error SetNamedValues(base::reflect::Ref record, const std::vector<std::string>& names, const ValueFunc& fn);

}  // namespace common::structure
