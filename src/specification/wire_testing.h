// What the tests of the wire records share: a context, and the default
// hooks set for a while.
#pragma once

#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "specification/hooks.h"

namespace specification {

inline const base::Context& Ctx() {
  static const base::Context ctx = base::Background();
  return ctx;
}

// Sets a hook for as long as it lives, then puts the earlier one back.
template <class T>
class WithHook {
 public:
  WithHook(DefaultFunc<T>& hook, DefaultFunc<T> value) : hook_(hook), saved_(std::move(hook)) {
    hook_ = std::move(value);
  }
  ~WithHook() { hook_ = std::move(saved_); }

 private:
  DefaultFunc<T>& hook_;
  DefaultFunc<T> saved_;
};

// A hook that gives value and err on every call.
template <class T>
DefaultFunc<T> Gives(T value, base::Error err = {}) {
  return [value, err](const base::Context&) { return Got<T>{value, err}; };
}

}  // namespace specification
