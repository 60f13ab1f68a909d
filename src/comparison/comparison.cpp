#include "comparison/comparison.h"

#include <algorithm>
#include <typeinfo>

#include "base/format.h"
#include "base/reflect/reflect.h"
#include "base/strings.h"
#include "internal/utilities.h"

namespace comparison {

using ::specification::Comparison;
using ::specification::ComparisonOption;
using ::specification::NumericComparison;

namespace {

base::Error unknownMethod(const std::string& text) { return base::Errorf("unknown comparison method: %q", text); }

// A process signature's method and options, as a comparator.
class signatureComparator final : public StringComparator {
 public:
  explicit signatureComparator(const ::specification::ProcessSignature& sig) : sig_(sig) {}

  base::Result<std::optional<::specification::Comparison>> Comparison() const override {
    auto got = sig_.Comparison();
    if (got.err) return std::unexpected(got.err);
    return got.value;
  }
  base::Result<std::shared_ptr<common::specification::runtime::IteratorCloser>> Options(
      const base::Context& ctx) const override {
    auto got = sig_.Options(ctx);
    if (got.err) return std::unexpected(got.err);
    return got.value.value_or(nullptr);
  }

 private:
  const ::specification::ProcessSignature& sig_;
};

base::Error unsupportedSignature(const ::specification::ProcessSignature* view) {
  return base::Errorf("unsupported process signature type: %s",
                      view == nullptr ? std::string("<nil>") : base::reflect::DynamicTypeName(typeid(*view)));
}

// The expected and the observed value of one kind of signature.
struct sides {
  std::string expected, observed;
};

base::Result<sides> valuesOf(const base::Context& ctx, const ::specification::ProcessSignature& view,
                             const internal::Application& app) {
  auto take = [](auto got) -> base::Result<std::string> {
    if (got.err) return std::unexpected(got.err);
    return got.value.value_or("");
  };
  if (auto* v = dynamic_cast<const ::specification::ProcessSignatureBundleIdentifier*>(&view)) {
    std::string expected = QK_TRY(take(v->BundleIdentifier()));
    return sides{std::move(expected), QK_TRY(app.BundleIdentifier())};
  }
  if (auto* v = dynamic_cast<const ::specification::ProcessSignatureName*>(&view)) {
    std::string expected = QK_TRY(take(v->Name()));
    return sides{std::move(expected), QK_TRY(app.Name(ctx))};
  }
  if (auto* v = dynamic_cast<const ::specification::ProcessSignatureLocalisedName*>(&view)) {
    std::string expected = QK_TRY(take(v->LocalisedName()));
    return sides{std::move(expected), QK_TRY(app.LocalisedName(ctx))};
  }
  return std::unexpected(unsupportedSignature(&view));
}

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

base::Result<bool> CompareApplicationWithSignature(const base::Context& ctx, const internal::Application* app,
                                                   const std::shared_ptr<::specification::ProcessSignature>& sig,
                                                   const base::Logger& logger) {
  if (app == nullptr) return std::unexpected(base::Errorf("require application"));
  std::shared_ptr<::specification::ProcessSignature> view = sig ? sig->Type_() : nullptr;
  if (!view) return std::unexpected(unsupportedSignature(nullptr));
  sides s = QK_TRY(valuesOf(ctx, *view, *app));
  if (s.expected.empty() || s.observed.empty()) return false;
  return CompareUsing(ctx, s.observed, s.expected, signatureComparator(*sig), Comparison::kContains, logger);
}

}  // namespace comparison
