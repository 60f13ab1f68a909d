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
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "base/error.h"
#include "base/reflect/reflect.h"
#include "specification/getter.h"

namespace specification::detail {

template <class T>
base::Result<base::reflect::Any> AccessorResult(Got<T> got) {
  if (got.err) return std::unexpected(std::move(got.err));
  if (!got.value) return base::reflect::Any();
  return base::reflect::Any(std::move(*got.value));
}

// The value type T of an accessor of V that gives a Got<T>.
template <class V, auto accessor>
using AccessorValue = typename decltype(std::declval<std::invoke_result_t<decltype(accessor), V&>>().value)::value_type;

// The call of accessor on a receiver of class V.
template <class V, auto accessor>
base::Result<base::reflect::Any> CallAccessor(void* receiver, std::span<const base::reflect::Ref>) {
  return AccessorResult(std::invoke(accessor, *static_cast<V*>(receiver)));
}

// One accessor of a view, as constant data: its name, its value's type and
// its call. A view's table of them is built at compile time and registered
// by one call, and every call has the one signature of the method table's
// std::function: no per-accessor std::function wrapper or Method
// construction is compiled (those were most of a generated views source's
// compile time).
struct Accessor {
  std::string_view name;
  const base::reflect::Type* (*result)();
  base::Result<base::reflect::Any> (*call)(void* receiver, std::span<const base::reflect::Ref> args);
};

// V is the view's class; the accessor, a member function without arguments
// that gives a Got, may be one of its base classes'.
template <class V, auto accessor>
constexpr Accessor AccessorOf(std::string_view name) {
  return {name, &base::reflect::TypeOf<AccessorValue<V, accessor>>, &CallAccessor<V, accessor>};
}

// Registers the accessors of the view class ti in the method table: each is
// described as giving its value type and an error.
bool RegisterAccessors(const std::type_info& ti, std::span<const Accessor> accessors);

}  // namespace specification::detail

// Registers the accessors of view V from program start:
// QK_ACCESSORS(V, QK_ACCESSOR(V, Name), ...).
#define QK_ACCESSOR(V, name) ::specification::detail::AccessorOf<V, &V::name>(#name)
#define QK_ACCESSORS(V, ...) QK_DETAIL_ACCESSORS(V, __LINE__, __VA_ARGS__)
#define QK_DETAIL_ACCESSORS(V, line, ...) QK_DETAIL_ACCESSORS2(V, line, __VA_ARGS__)
#define QK_DETAIL_ACCESSORS2(V, line, ...)                                                     \
  static constexpr ::specification::detail::Accessor qk_accessors_##line[] = {__VA_ARGS__}; \
  [[maybe_unused]] static const bool qk_accessors_registered_##line =                        \
      ::specification::detail::RegisterAccessors(typeid(V), qk_accessors_##line);
