// Failed constraints of model validation.
//
// A ConstraintError names what failed (C), what its numbers count (K), the
// value found and the limit it broke. It has two texts: a short technical one
// for logs and API answers (Message) and a sentence for forms
// (Presentation):
//
//   base::Error err = NewMaximumConstraintError(kItemsKind, 8, 7);
//   err.Message();                                  // "maximum constraint (8<7)"
//   base::As<ConstraintError>(err)->Presentation(); // "7 or fewer items are required."
//
// Limits are inclusive; text lengths count bytes.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <string>

#include "base/error.h"

namespace common::specification::runtime::validation {

// What failed. Any value outside the list behaves like kUnspecifiedConstraint.
enum Constraint : int64_t {
  kUnspecifiedConstraint = 0,  // the value can not be used
  kZeroConstraint = 1,         // an enumeration value is 0
  kRequiredConstraint = 2,     // a required value is missing
  kUniqueConstraint = 3,       // a list holds the same element twice
  kMinimumConstraint = 4,      // below the lower limit
  kMaximumConstraint = 5,      // above the upper limit
};

// What a value and its limit count.
enum Kind : int64_t {
  kUnspecifiedKind = 0,
  kValueKind = 1,   // the value itself, a number
  kLengthKind = 2,  // the length of a text in bytes
  kItemsKind = 3,   // the number of elements of a list
};

class ConstraintError final : public base::ErrorImpl {
 public:
  ConstraintError(Constraint c, Kind k, int64_t value, int64_t limit) : C(c), K(k), Value(value), Limit(limit) {}

  // The technical text: the constraint's name ("minimum constraint"), then,
  // when the value differs from the limit, the two numbers in parentheses,
  // joined by ">" for a minimum, "<" for a maximum and nothing otherwise.
  std::string Message() const override;
  // The sentence shown on forms ("This value is too long. It must be 255 or
  // fewer characters.").
  std::string Presentation() const;

  const Constraint C;
  const Kind K;
  const int64_t Value;
  const int64_t Limit;
};

// {kZeroConstraint, kLengthKind, 0, 0}: an enumeration field at 0. Shared and
// never changed.
extern const base::Error ErrZeroConstraint;
// {kUniqueConstraint, kItemsKind, 0, 0}: a list with repeated elements. Shared
// and never changed.
extern const base::Error ErrUniqueConstraint;

namespace detail {
// A number as a limit: integers as they are, reals truncated toward zero
// (-90.5 gives -90), saturated at the ends of the range; NaN gives 0.
template <class N>
  requires std::is_arithmetic_v<N>
int64_t limitNumber(N n) {
  if constexpr (std::is_floating_point_v<N>) {
    if (std::isnan(n)) return 0;
    if (n >= static_cast<N>(9223372036854775807.0)) return std::numeric_limits<int64_t>::max();
    if (n <= static_cast<N>(-9223372036854775808.0)) return std::numeric_limits<int64_t>::min();
  }
  return static_cast<int64_t>(n);
}
}  // namespace detail

// {kMinimumConstraint, k, value, limit} and {kMaximumConstraint, k, value,
// limit}, for integer and real numbers (see detail::limitNumber).
template <class V, class L>
  requires std::is_arithmetic_v<V> && std::is_arithmetic_v<L>
base::Error NewMinimumConstraintError(Kind k, V value, L limit) {
  return base::MakeError<ConstraintError>(kMinimumConstraint, k, detail::limitNumber(value), detail::limitNumber(limit));
}
template <class V, class L>
  requires std::is_arithmetic_v<V> && std::is_arithmetic_v<L>
base::Error NewMaximumConstraintError(Kind k, V value, L limit) {
  return base::MakeError<ConstraintError>(kMaximumConstraint, k, detail::limitNumber(value), detail::limitNumber(limit));
}

// A missing required record: {kUnspecifiedConstraint, kLengthKind, 0, 0}, so
// "constraint error" and "This value can not be used.".
base::Error NewRequiredConstraintError();

}  // namespace common::specification::runtime::validation
