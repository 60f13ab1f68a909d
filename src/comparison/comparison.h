// One set of comparison rules for the values that triggers, conditions and
// the platform bridge observe against the values the user wrote into the
// schedule. The left-hand side is the value under test, the right-hand side
// the reference: "starts with" asks whether left starts with right.
//
// Every comparison made writes the debug entry "comparison" with "lhs",
// "op", "rhs" and "result".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "internal/application.h"
#include "common/specification/runtime/core/iterator.h"
#include "specification/enumerations.h"
#include "specification/getter.h"
#include "specification/interfaces.h"

namespace comparison {

// A schedule value that chooses a text comparison: its method (none to take
// the caller's fallback) and its options (a collection of
// specification::ComparisonOption, closed after reading; none for no
// options).
class StringComparator {
 public:
  virtual ~StringComparator() = default;
  virtual base::Result<std::optional<::specification::Comparison>> Comparison() const = 0;
  virtual base::Result<std::shared_ptr<common::specification::runtime::IteratorCloser>> Options(
      const base::Context& ctx) const = 0;
};

// A schedule value that chooses a numeric comparison.
class NumericComparator {
 public:
  virtual ~NumericComparator() = default;
  virtual base::Result<std::optional<::specification::NumericComparison>> Comparison() const = 0;
};

// A NumericComparator over a kind view's comparison getter: a read failure
// is returned, an unset comparison is none.
class GotNumericComparator final : public NumericComparator {
 public:
  using Getter = std::function<::specification::Got<::specification::NumericComparison>()>;
  explicit GotNumericComparator(Getter get) : get_(std::move(get)) {}
  base::Result<std::optional<::specification::NumericComparison>> Comparison() const override {
    auto got = get_();
    if (got.err) return std::unexpected(got.err);
    return got.value;
  }

 private:
  Getter get_;
};

// Compares two texts. Case is ignored (both texts lower-cased character by
// character, Unicode simple mapping) unless options hold "case sensitive".
// "starts with" and "ends with" are true at once, without the debug entry,
// for an empty left text. A method outside the table fails with "unknown
// comparison method: %q" (its text, empty for an unknown code).
base::Result<bool> Compare(std::string_view left, ::specification::Comparison method, std::string_view right,
                           const std::vector<::specification::ComparisonOption>& options,
                           const base::Logger& logger);

// Compare with the comparator's method (fallback when it has none) and
// options. The comparator's failures are returned; the option collection is
// closed on every way out (a failed close is logged as "defer close:
// comparison options"); an option that is not a specification::
// ComparisonOption fails with "unexpected type".
base::Result<bool> CompareUsing(const base::Context& ctx, std::string_view left, std::string_view right,
                                const StringComparator& comparator, ::specification::Comparison fallback,
                                const base::Logger& logger);

// Compares two numbers; an unknown method fails as Compare does.
base::Result<bool> CompareNumeric(int64_t left, ::specification::NumericComparison method, int64_t right,
                                  const base::Logger& logger);

// CompareNumeric with the comparator's method, or fallback when it has none.
base::Result<bool> CompareNumericUsing(const base::Context& ctx, int64_t left, int64_t right,
                                       const NumericComparator& comparator,
                                       ::specification::NumericComparison fallback, const base::Logger& logger);

// Whether a running application is the one a process signature describes:
// by its kind, the application's identifier, name or localised name (its
// name when it has none) on the left, the signature's value on the right,
// with the signature's method ("contains" when it has none) and options.
// No application fails with "require application"; a signature without a
// kind this knows fails with "unsupported process signature type: %T". An
// empty value on either side gives false, without comparing.
base::Result<bool> CompareApplicationWithSignature(const base::Context& ctx, const internal::Application* app,
                                                   const std::shared_ptr<::specification::ProcessSignature>& sig,
                                                   const base::Logger& logger);

}  // namespace comparison
