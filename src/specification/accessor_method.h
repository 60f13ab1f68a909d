// The method-table entries of a scoped view's accessors.
//
// A view's accessors give a Got<T> (a value and an error); in the method
// table (base/reflect/method.h) they are described as giving T and an
// error, so that whatever lists a value's accessors (the value dump) lists
// a view's. A call gives the value, nothing for an absent one, or the error.
// Only the generated views' sources include this.
#pragma once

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

// The class that declares an accessor (a member function without arguments
// that gives a Got<T>) and T.
template <class M>
struct AccessorShape;
template <class T, class C>
struct AccessorShape<Got<T> (C::*)() const> {
  using Class = C;
  using Value = T;
};
template <class T, class C>
struct AccessorShape<Got<T> (C::*)()> {
  using Class = C;
  using Value = T;
};

// The call of accessor on a receiver of the class that declares it.
template <auto accessor>
base::Result<base::reflect::Any> CallAccessor(void* receiver, std::span<const base::reflect::Ref>) {
  using C = typename AccessorShape<decltype(accessor)>::Class;
  return AccessorResult((static_cast<C*>(receiver)->*accessor)());
}

// A receiver of class V as one of its base classes B.
template <class V, class B>
void* AsBase(void* receiver) {
  return static_cast<B*>(static_cast<V*>(receiver));
}

// One accessor of a view, as constant data: its name, its value's type and
// its call. A view's table of them is built at compile time and registered
// by one call, and every call has the one signature of the method table's
// std::function: no per-accessor std::function wrapper or Method
// construction is compiled (those were most of a generated views source's
// compile time). The call takes a receiver of the class that declares the
// accessor, which upcast (when it is not the view's class itself) finds in
// the view: an accessor that a union's kind views share through their base
// is compiled once for all of them, not once per kind.
struct Accessor {
  std::string_view name;
  const base::reflect::Type* (*result)();
  base::Result<base::reflect::Any> (*call)(void* receiver, std::span<const base::reflect::Ref> args);
  void* (*upcast)(void* receiver) = nullptr;
};

// V is the view's class; the accessor may be one of its base classes'.
template <class V, auto accessor>
constexpr Accessor AccessorOf(std::string_view name) {
  using Shape = AccessorShape<decltype(accessor)>;
  using C = typename Shape::Class;
  void* (*upcast)(void*) = nullptr;
  if constexpr (!std::is_same_v<C, V>) upcast = &AsBase<V, C>;
  return {name, &base::reflect::TypeOf<typename Shape::Value>, &CallAccessor<accessor>, upcast};
}

// Registers the accessors of the view class ti in the method table: each is
// described as giving its value type and an error.
bool RegisterAccessors(const std::type_info& ti, std::span<const Accessor> accessors);

}  // namespace specification::detail

// Registers the accessors of view V from program start:
// QK_ACCESSORS(V, QK_ACCESSOR(V, Name), ...). Its names are numbered by the
// counter, not the line: a generated unit includes several views sources.
#define QK_ACCESSOR(V, name) ::specification::detail::AccessorOf<V, &V::name>(#name)
#define QK_ACCESSORS(V, ...) QK_DETAIL_ACCESSORS(V, __COUNTER__, __VA_ARGS__)
#define QK_DETAIL_ACCESSORS(V, n, ...) QK_DETAIL_ACCESSORS2(V, n, __VA_ARGS__)
#define QK_DETAIL_ACCESSORS2(V, line, ...)                                                     \
  static constexpr ::specification::detail::Accessor qk_accessors_##line[] = {__VA_ARGS__}; \
  [[maybe_unused]] static const bool qk_accessors_registered_##line =                        \
      ::specification::detail::RegisterAccessors(typeid(V), qk_accessors_##line);
