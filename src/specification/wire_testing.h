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

// Sets a process-wide setting (a hook) for as long as it lives, then puts
// the earlier one back.
template <class F>
class WithSetting {
 public:
  WithSetting(F& setting, F value) : setting_(setting), saved_(std::move(setting)) { setting_ = std::move(value); }
  ~WithSetting() { setting_ = std::move(saved_); }

 private:
  F& setting_;
  F saved_;
};

// Sets a default hook for as long as it lives.
template <class T>
using WithHook = WithSetting<DefaultFunc<T>>;

// A hook that gives value and err on every call.
template <class T>
DefaultFunc<T> Gives(T value, base::Error err = {}) {
  return [value, err](const base::Context&) { return Got<T>{value, err}; };
}

}  // namespace specification
