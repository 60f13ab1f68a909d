#include "comparison/comparison.h"

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "internal/utilities.h"

namespace comparison {

using ::specification::Comparison;
using ::specification::ComparisonOption;
using ::specification::NumericComparison;

namespace {

base::Error unknownMethod(const std::string& text) { return base::Errorf("unknown comparison method: %q", text); }

}  // namespace

base::Result<bool> Compare(std::string_view left, Comparison method, std::string_view right,
                           const std::vector<ComparisonOption>& options, const base::Logger& logger) {
  std::string lhs(left), rhs(right);
  if (std::find(options.begin(), options.end(), ComparisonOption::kCaseSensitive) == options.end()) {
    lhs = base::ToLower(lhs);
    rhs = base::ToLower(rhs);
  }
  bool result;
  if (method == Comparison::kEqualTo) {
    result = lhs == rhs;
  } else if (method == Comparison::kNotEqualTo) {
    result = lhs != rhs;
  } else if (method == Comparison::kStartsWith) {
    if (lhs.empty()) return true;
    result = lhs.starts_with(rhs);
  } else if (method == Comparison::kEndsWith) {
    if (lhs.empty()) return true;
    result = lhs.ends_with(rhs);
  } else if (method == Comparison::kContains) {
    result = lhs.find(rhs) != std::string::npos;
  } else if (method == Comparison::kDoesNotContain) {
    result = lhs.find(rhs) == std::string::npos;
  } else {
    return std::unexpected(unknownMethod(method.String()));
  }
  logger.Debug("comparison", "lhs", lhs, "op", method.String(), "rhs", rhs, "result", result);
  return result;
}

base::Result<bool> CompareUsing(const base::Context& ctx, std::string_view left, std::string_view right,
                                const StringComparator& comparator, Comparison fallback,
                                const base::Logger& logger) {
  std::optional<Comparison> method = QK_TRY(comparator.Comparison());
  auto collection = QK_TRY(comparator.Options(ctx));
  std::vector<ComparisonOption> options;
  if (collection) {
    base::Error err = common::specification::runtime::WalkIterator<ComparisonOption>(
        ctx, *collection, [&options](ComparisonOption o) -> base::Error {
          options.push_back(o);
          return {};
        });
    internal::DeferClose(ctx, *collection, logger, "comparison options");
    if (err) return std::unexpected(err);
  }
  return Compare(left, method.value_or(fallback), right, options, logger);
}

base::Result<bool> CompareNumeric(int64_t left, NumericComparison method, int64_t right, const base::Logger& logger) {
  bool result;
  if (method == NumericComparison::kEqualTo) {
    result = left == right;
  } else if (method == NumericComparison::kNotEqualTo) {
    result = left != right;
  } else if (method == NumericComparison::kGreaterThan) {
    result = left > right;
  } else if (method == NumericComparison::kLessThan) {
    result = left < right;
  } else if (method == NumericComparison::kGreaterThanOrEqualTo) {
    result = left >= right;
  } else if (method == NumericComparison::kLessThanOrEqualTo) {
    result = left <= right;
  } else {
    return std::unexpected(unknownMethod(method.String()));
  }
  logger.Debug("comparison", "lhs", left, "op", method.String(), "rhs", right, "result", result);
  return result;
}

base::Result<bool> CompareNumericUsing(const base::Context&, int64_t left, int64_t right,
                                       const NumericComparator& comparator, NumericComparison fallback,
                                       const base::Logger& logger) {
  std::optional<NumericComparison> method = QK_TRY(comparator.Comparison());
  return CompareNumeric(left, method.value_or(fallback), right, logger);
}

}  // namespace comparison
