#include "notification/periods_internal.h"

#include <cmath>

#include "base/format.h"

namespace notification::detail {

base::Result<int64_t> WholeSeconds(double stored, std::string_view what) {
  // 2^63 is exactly representable; every double below it in magnitude
  // converts without undefined behaviour once truncated.
  constexpr double kLimit = 9223372036854775808.0;
  double whole = std::trunc(stored);
  if (!std::isfinite(whole) || whole >= kLimit || whole < -kLimit) {
    return std::unexpected(base::Errorf("%s out of range: %v", what, stored));
  }
  return static_cast<int64_t>(whole);
}

}  // namespace notification::detail
