// Debug-only invariant checks.
//
// QK_DCHECK(cond) states what the code assumes but cannot prove from its
// types: a code that has a row in its table, a key that a parser's own table
// holds. When checks are on (QK_DCHECKS, the default in a build with tests)
// a false condition prints the condition and its place and aborts; when they
// are off the condition is not evaluated (it must have no effect the program
// relies on).
#pragma once

namespace base::detail {
[[noreturn]] void DcheckFailed(const char* condition, const char* file, int line);
}  // namespace base::detail

#if defined(QK_DCHECK_ON) && QK_DCHECK_ON
#define QK_DCHECK(cond) \
  ((cond) ? static_cast<void>(0) : ::base::detail::DcheckFailed(#cond, __FILE__, __LINE__))
#else
#define QK_DCHECK(cond) static_cast<void>(sizeof(!(cond)))
#endif
