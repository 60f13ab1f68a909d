#include "comparison/comparison.h"

#include <gtest/gtest.h>

#include "common/specification/runtime/slice_iterator.h"
#include "internal/log_testing.h"

namespace comparison {
namespace {

using ::specification::Comparison;
using ::specification::ComparisonOption;
using ::specification::NumericComparison;
using Options = std::vector<ComparisonOption>;
namespace runtime = common::specification::runtime;

const Options kCaseSensitive{ComparisonOption::kCaseSensitive};

TEST(Compare, TextsByMethodAndCase) {
  struct Case {
    Comparison method;
    Options options;
    std::string left, right;
    bool want;
    bool logged;  // the debug entry
  };
  const Case cases[] = {
      {Comparison::kEqualTo, {}, "Safari", "safari", true, true},
      {Comparison::kEqualTo, kCaseSensitive, "Safari", "safari", false, true},
      {Comparison::kNotEqualTo, {}, "Safari", "SAFARI", false, true},
      {Comparison::kEqualTo, {}, "ÄRGER", "ärger", true, true},  // Unicode lower case
      {Comparison::kStartsWith, {}, "", "abc", true, false},
      {Comparison::kStartsWith, {}, "xabc", "abc", false, true},
      {Comparison::kStartsWith, {}, "ABCd", "abc", true, true},
      {Comparison::kEndsWith, {}, "", "pdf", true, false},
      {Comparison::kEndsWith, {}, "report.pdf", "PDF", true, true},
      {Comparison::kEndsWith, kCaseSensitive, "report.pdf", "PDF", false, true},
      {Comparison::kContains, {}, "Mail", "", true, true},
      {Comparison::kContains, {}, "Mailbox", "ILB", true, true},
      {Comparison::kDoesNotContain, {}, "Mail", "", false, true},
      {Comparison::kDoesNotContain, {}, "Mail", "x", true, true},
  };
  for (const Case& c : cases) {
    internal::testing::Lines log;
    auto got = Compare(c.left, c.method, c.right, c.options, log.Logger());
    ASSERT_TRUE(got.has_value()) << c.left;
    EXPECT_EQ(*got, c.want) << c.method.String() << " " << c.left << " " << c.right;
    EXPECT_EQ(log.With("msg=comparison").size(), c.logged ? 1u : 0u) << c.left;
  }
  internal::testing::Lines log;
  Compare("Safari", Comparison::kEqualTo, "safari", {}, log.Logger());
  EXPECT_NE(log.Get().at(0).find("level=DEBUG msg=comparison lhs=safari op=\"equal to\" rhs=safari result=true"),
            std::string::npos)
      << log.Get().at(0);

  for (int64_t code : {0, 7}) {
    auto bad = Compare("a", Comparison(code), "a", {}, log.Logger());
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().Message(), "unknown comparison method: \"\"");
  }
}

TEST(CompareNumeric, ByMethod) {
  struct Case {
    NumericComparison method;
    int64_t left, right;
    bool want;
  };
  const Case cases[] = {
      {NumericComparison::kEqualTo, 5, 5, true},
      {NumericComparison::kNotEqualTo, 5, 5, false},
      {NumericComparison::kGreaterThan, 50, 50, false},
      {NumericComparison::kGreaterThanOrEqualTo, 50, 50, true},
      {NumericComparison::kLessThan, -1, 0, true},
      {NumericComparison::kLessThanOrEqualTo, 1, 0, false},
  };
  internal::testing::Lines log;
  for (const Case& c : cases) EXPECT_EQ(*CompareNumeric(c.left, c.method, c.right, log.Logger()), c.want);
  EXPECT_EQ(log.With("msg=comparison").size(), std::size(cases));
  EXPECT_EQ(CompareNumeric(1, NumericComparison(9), 1, log.Logger()).error().Message(),
            "unknown comparison method: \"\"");
}

// A comparator with a chosen method and option collection.
class comparator final : public StringComparator {
 public:
  std::optional<int64_t> method;
  base::Error methodErr;
  std::vector<runtime::Element> options;
  bool noOptions = false;
  base::Error closeErr;
  mutable int closed = 0;

  base::Result<std::optional<::specification::Comparison>> Comparison() const override {
    if (methodErr) return std::unexpected(methodErr);
    if (!method) return std::nullopt;
    return ::specification::Comparison(*method);
  }
  base::Result<std::shared_ptr<runtime::IteratorCloser>> Options(const base::Context&) const override {
    if (noOptions) return nullptr;
    return *runtime::NewSliceIterator(options, [this] {
      closed++;
      return closeErr;
    });
  }
};

class numeric final : public NumericComparator {
 public:
  std::optional<NumericComparison> method;
  base::Result<std::optional<NumericComparison>> Comparison() const override { return method; }
};

TEST(CompareUsing, MethodAndOptionsOfTheComparator) {
  base::Context ctx = base::Background();
  internal::testing::Lines log;
  comparator c;
  c.noOptions = true;
  // No method: the fallback; no options: case ignored.
  EXPECT_TRUE(*CompareUsing(ctx, "Mailbox", "MAIL", c, Comparison::kStartsWith, log.Logger()));
  c.method = Comparison::kEqualTo.code;
  EXPECT_FALSE(*CompareUsing(ctx, "Mailbox", "MAIL", c, Comparison::kStartsWith, log.Logger()));

  c.noOptions = false;
  c.options = {runtime::Element(ComparisonOption::kCaseSensitive)};
  EXPECT_FALSE(*CompareUsing(ctx, "Safari", "safari", c, Comparison::kContains, log.Logger()));
  EXPECT_EQ(c.closed, 1);

  // A failed close is logged; the result stands.
  c.closeErr = base::New("busy");
  c.options = {};
  EXPECT_TRUE(*CompareUsing(ctx, "Safari", "safari", c, Comparison::kContains, log.Logger()));
  auto lines = log.With("defer close: comparison options");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("level=ERROR msg=\"defer close: comparison options\" error=busy"), std::string::npos)
      << lines[0];

  // An element that is no option fails the walk; the collection is closed.
  c.closeErr = {};
  c.options = {runtime::Element(std::string("case sensitive"))};
  auto bad = CompareUsing(ctx, "a", "a", c, Comparison::kContains, log.Logger());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), runtime::ErrUnexpectedType);
  EXPECT_EQ(c.closed, 3);

  c.methodErr = base::New("no method");
  EXPECT_EQ(CompareUsing(ctx, "a", "a", c, Comparison::kContains, log.Logger()).error().Message(), "no method");

  numeric n;
  EXPECT_TRUE(*CompareNumericUsing(ctx, 3, 2, n, NumericComparison::kGreaterThan, log.Logger()));
  n.method = NumericComparison::kLessThan;
  EXPECT_FALSE(*CompareNumericUsing(ctx, 3, 2, n, NumericComparison::kGreaterThan, log.Logger()));
}

}  // namespace
}  // namespace comparison
