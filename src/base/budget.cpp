#include "base/budget.h"

#include <algorithm>

#include "base/heap.h"

namespace base {

namespace {

thread_local int64_t* tScope = nullptr;

// A scope that built more than this gives back what was freed at its end.
constexpr int64_t kReturnAfter = int64_t{32} << 20;

}  // namespace

ScopedBudget::ScopedBudget(int64_t bytes)
    : size_(std::clamp<int64_t>(bytes, 0, kBudgetCap)), left_(size_), outer_(tScope) {
  tScope = &left_;
}

ScopedBudget::~ScopedBudget() {
  tScope = outer_;
  if (Spent() >= kReturnAfter) heap::ReturnMemory();
}

int64_t* RunningBudget() { return tScope; }

int64_t* BudgetFor(int64_t requested, size_t size, int64_t& own) {
  if (requested == kDefaultBudget && tScope != nullptr) return tScope;
  own = BytesBudget(requested, size);
  return own >= 0 ? &own : nullptr;
}

}  // namespace base
