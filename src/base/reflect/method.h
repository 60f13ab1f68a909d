// Method tables: the methods a type offers by name, with type-erased calls.
//
// Reflection describes fields by itself; methods are known only for the types
// that register them (generated views register their accessors). Register
// once per program, in one .cpp:
//
//   QK_METHODS(Window, QK_METHOD(Window, Title), QK_METHOD(Window, Resize))
//
// and read them where a value's dynamic class is known:
//
//   for (const Method& m : Methods(typeid(*object))) ...;
//   Any title = QK_TRY(Call(*MethodByName(typeid(Window), "Title"), &window, {}));
//
// A method's results are described as Go would list them: a T is one result,
// base::Result<T> is T and an error, std::tuple<...> one result per element
// (base::Error an error), void none and base::Error an error alone. Arguments
// and results other than errors must have a reflection (TypeOf); a
// std::string_view argument is described, and called, as a std::string.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/reflect/reflect.h"

namespace base::reflect {

// The type standing for an error result: kind Interface, named "error". It
// describes results only and has no value operations.
const Type* ErrorType();

// One method of a registered type.
struct Method {
  std::string name;
  // Argument types besides the receiver, and result types, in order.
  std::vector<const Type*> in;
  std::vector<const Type*> out;
  // Calls the method on a receiver of the registering class (its most
  // derived object) with arguments of exactly the types of `in`: the first
  // result (empty without one), or the error of an error result.
  std::function<Result<Any>(void* receiver, std::span<const Ref> args)> call;

  // Go's exported: the name begins with an upper-case letter.
  bool IsExported() const { return !name.empty() && name[0] >= 'A' && name[0] <= 'Z'; }
};

// Registers the methods of the class ti (kept sorted by name). Registering a
// class again adds its methods; a method name registered twice keeps the
// later one. Safe at static initialisation.
bool RegisterMethods(const std::type_info& ti, std::vector<Method> methods);
// The methods registered for ti, by name; empty when it registered none.
std::span<const Method> Methods(const std::type_info& ti);
const Method* MethodByName(const std::type_info& ti, std::string_view name);

// Calls m after checking the arguments: a receiver is required, the count
// must match and each argument must be of its exact type, else an error
// "reflect: ..." and no call.
Result<Any> Call(const Method& m, void* receiver, std::span<const Ref> args);

namespace detail {

template <class T>
struct MethodArg {
  using type = std::remove_cvref_t<T>;
};
template <>
struct MethodArg<std::string_view> {
  using type = std::string;
};

template <class T>
const Type* ResultType() {
  if constexpr (std::is_same_v<T, Error>) {
    return ErrorType();
  } else {
    return TypeOf<T>();
  }
}

template <class T>
struct ResultShape {  // one result
  static std::vector<const Type*> Types() { return {ResultType<T>()}; }
  static Result<Any> First(T&& v) {
    if constexpr (std::is_same_v<T, Error>) {
      if (v) return std::unexpected(std::move(v));
      return Any();
    } else {
      return Any(std::move(v));
    }
  }
};
template <class T>
struct ResultShape<Result<T>> {
  static std::vector<const Type*> Types() { return {ResultType<T>(), ErrorType()}; }
  static Result<Any> First(Result<T>&& v) {
    if (!v) return std::unexpected(std::move(v.error()));
    return Any(std::move(*v));
  }
};
template <class... Ts>
struct ResultShape<std::tuple<Ts...>> {
  static std::vector<const Type*> Types() { return {ResultType<Ts>()...}; }
  static Result<Any> First(std::tuple<Ts...>&& v) {
    Error err;
    std::apply(
        [&err](auto&... e) {
          (
              [&err](auto& x) {
                if constexpr (std::is_same_v<std::remove_cvref_t<decltype(x)>, Error>) {
                  if (x && !err) err = x;
                }
              }(e),
              ...);
        },
        v);
    if (err) return std::unexpected(err);
    if constexpr (sizeof...(Ts) == 0) {
      return Any();
    } else {
      using F = std::tuple_element_t<0, std::tuple<Ts...>>;
      if constexpr (std::is_same_v<F, Error>) {
        return Any();
      } else {
        return Any(std::move(std::get<0>(v)));
      }
    }
  }
};

// fn calls the method: (C&, A...) -> R.
template <class C, class R, class... A, class F>
Method MakeMethod(std::string name, F fn) {
  Method m;
  m.name = std::move(name);
  m.in = {TypeOf<typename MethodArg<A>::type>()...};
  if constexpr (!std::is_void_v<R>) m.out = ResultShape<R>::Types();
  m.call = [fn = std::move(fn)](void* receiver, std::span<const Ref> args) -> Result<Any> {
    C& self = *static_cast<C*>(receiver);
    return [&]<size_t... I>(std::index_sequence<I...>) -> Result<Any> {
      if constexpr (std::is_void_v<R>) {
        fn(self, *static_cast<typename MethodArg<A>::type*>(args[I].Ptr())...);
        return Any();
      } else {
        return ResultShape<R>::First(fn(self, *static_cast<typename MethodArg<A>::type*>(args[I].Ptr())...));
      }
    }(std::index_sequence_for<A...>{});
  };
  return m;
}

// T is the receiver's class; the member may be one of its base classes.
template <class T, class C, class R, class... A>
Method MethodFromPointer(std::string name, R (C::*pm)(A...) const) {
  return MakeMethod<T, R, A...>(std::move(name), [pm](T& t, A... a) -> R { return (t.*pm)(std::forward<A>(a)...); });
}
template <class T, class C, class R, class... A>
Method MethodFromPointer(std::string name, R (C::*pm)(A...)) {
  return MakeMethod<T, R, A...>(std::move(name), [pm](T& t, A... a) -> R { return (t.*pm)(std::forward<A>(a)...); });
}

}  // namespace detail

// The description and call of a member function of T (an inherited one
// too), called on a receiver that is a T.
template <class T, class PM>
Method MethodOf(std::string name, PM pm) {
  return detail::MethodFromPointer<T>(std::move(name), pm);
}

}  // namespace base::reflect

// Registers methods of T from program start: QK_METHODS(T, QK_METHOD(T, Name), ...).
#define QK_METHODS(T, ...) QK_DETAIL_METHODS(T, __LINE__, __VA_ARGS__)
#define QK_DETAIL_METHODS(T, line, ...) QK_DETAIL_METHODS2(T, line, __VA_ARGS__)
#define QK_DETAIL_METHODS2(T, line, ...)                  \
  [[maybe_unused]] static const bool qk_methods_##line = \
      ::base::reflect::RegisterMethods(typeid(T), std::vector<::base::reflect::Method>{__VA_ARGS__});
#define QK_METHOD(T, name) ::base::reflect::MethodOf<T>(#name, &T::name)
