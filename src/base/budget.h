// What a decode of outside input may build. A few bytes of text make a
// value many times their size (an empty object in a list of records, a key
// in a map), so every decoder has a budget of bytes built unless its caller
// opts out by name:
//
//   kDefaultBudget  kBudgetPerByte bytes per byte of text and kBudgetFloor
//                   more;
//   a count above 0 that many bytes;
//   kNoBudget       no bound, for text this process made itself or its own
//                   files hold.
#pragma once

#include <cstddef>
#include <cstdint>

namespace base {

inline constexpr int64_t kDefaultBudget = 0;
inline constexpr int64_t kNoBudget = -1;
inline constexpr int64_t kBudgetPerByte = 16;
inline constexpr int64_t kBudgetFloor = int64_t{4} << 20;

// The bytes a decode of size bytes of text may build when its caller asked
// for requested; below 0: no bound.
constexpr int64_t BytesBudget(int64_t requested, size_t size) {
  if (requested == kDefaultBudget) return kBudgetPerByte * static_cast<int64_t>(size) + kBudgetFloor;
  return requested > 0 ? requested : kNoBudget;
}

}  // namespace base
