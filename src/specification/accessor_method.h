// The method-table entries of a scoped view's accessors.
//
// A view's accessors give a Got<T> (a value and an error); in the method
// table (base/reflect/method.h) they are described as giving T and an
// error, so that whatever lists a value's accessors (the value dump) lists
// a view's. A call gives the value, nothing for an absent one, or the error.
// Only the generated views' sources include this.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "base/error.h"
#include "base/reflect/method.h"
#include "base/reflect/reflect.h"
#include "specification/getter.h"

namespace specification::detail {

template <class T>
base::Result<base::reflect::Any> AccessorResult(Got<T> got) {
  if (got.err) return std::unexpected(std::move(got.err));
  if (!got.value) return base::reflect::Any();
  return base::reflect::Any(std::move(*got.value));
}

// V is the view's class; the accessor, a member function without arguments
// that gives a Got, may be one of its base classes'.
template <class V, class Accessor>
base::reflect::Method AccessorMethod(std::string name, Accessor accessor) {
  using G = std::invoke_result_t<Accessor, V&>;
  using T = typename decltype(std::declval<G>().value)::value_type;
  base::reflect::Method m;
  m.name = std::move(name);
  m.out = {base::reflect::TypeOf<T>(), base::reflect::ErrorType()};
  m.call = [accessor](void* receiver, std::span<const base::reflect::Ref>) {
    return AccessorResult(std::invoke(accessor, *static_cast<V*>(receiver)));
  };
  return m;
}

}  // namespace specification::detail
