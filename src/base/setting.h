// A setting: a value kept in one place, read at every use, and changed by
// start-up code (or a test) while other threads may be reading it.
//
//   base::Setting<base::Duration> lifetime{24 * base::Hour};
//   lifetime.Set(10 * base::Second);      // the stress mode
//   auto d = lifetime.Get();
#pragma once

#include <mutex>
#include <utility>

namespace base {

template <class T>
class Setting {
 public:
  constexpr explicit Setting(T initial) : value_(std::move(initial)) {}
  Setting(const Setting&) = delete;
  Setting& operator=(const Setting&) = delete;

  T Get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void Set(T value) {
    std::lock_guard lock(mu_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mu_;
  T value_;
};

}  // namespace base
