// FunctionRef: a callable passed down a call and called before the call
// returns, never kept. It refers to the caller's callable (a lambda, a
// std::function, a function) and holds no copy of it.
//
// A std::function made from each of a few hundred lambdas (a generated
// route's handler, for one) compiles a manager, an invoker and the helpers
// of its storage per lambda; a FunctionRef compiles one small call per
// lambda. Pass it by value; it may be null (nullptr), and a null one must
// not be called.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace base {

template <class Signature>
class FunctionRef;

template <class R, class... A>
class FunctionRef<R(A...)> {
 public:
  FunctionRef() = default;
  FunctionRef(std::nullptr_t) {}  // NOLINT: implicit, none

  // f must outlive every call through this reference.
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, A...>)
  FunctionRef(F&& f)  // NOLINT: implicit, like a std::function argument
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_(&callOf<std::remove_reference_t<F>>) {}

  R operator()(A... args) const { return call_(object_, std::forward<A>(args)...); }
  explicit operator bool() const { return call_ != nullptr; }

 private:
  template <class F>
  static R callOf(void* object, A... args) {
    return (*static_cast<F*>(object))(std::forward<A>(args)...);
  }

  void* object_ = nullptr;
  R (*call_)(void*, A...) = nullptr;
};

}  // namespace base
