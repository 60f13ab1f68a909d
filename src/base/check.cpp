/*
 * Prints a failed invariant's place and condition to stderr, then ends the process with abort.
 */
#include "base/check.h"

#include <cstdio>
#include <cstdlib>

namespace base::detail {

void DcheckFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace base::detail
