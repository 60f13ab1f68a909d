// Integer conversions that fail instead of wrapping.
//
//   uint32_t uid = QK_TRY(internal::safecast::Cast<uint32_t>(parsed));
//
// A conversion fails when the value and its converted form differ in sign
// or when converting back does not give the value; the error is a
// rangeError<From, To> holding both ("range overflow: int64 (-1) to uint32").
#pragma once

#include <concepts>
#include <string>
#include <type_traits>

#include "base/error.h"
#include "base/format.h"

namespace internal::safecast {

namespace detail {
// "int64", "uint32": the width is always named.
template <std::integral T>
std::string intName() {
  return (std::is_signed_v<T> ? "int" : "uint") + std::to_string(sizeof(T) * 8);
}
}  // namespace detail

template <std::integral From, std::integral To>
class rangeError : public base::ErrorImpl {
 public:
  rangeError(From i, To o) : in(i), out(o) {}
  std::string Message() const override {
    return base::Sprintf("range overflow: %s (%d) to %s", detail::intName<From>(), in, detail::intName<To>());
  }

  From in;   // the value given
  To out;    // what the wrapping conversion made of it
};

template <std::integral To, std::integral From>
base::Result<To> Cast(From v) {
  To r = static_cast<To>(v);
  if ((v > 0) != (r > 0) || static_cast<From>(r) != v) {
    return std::unexpected(base::MakeError<rangeError<From, To>>(v, r));
  }
  return r;
}

}  // namespace internal::safecast
