#include "comparison/comparison.h"

#include <gtest/gtest.h>

#include "common/specification/runtime/core/slice_iterator.h"
#include "internal/log_testing.h"
#include "specification/wire.h"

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
  EXPECT_TRUE(Compare("Safari", Comparison::kEqualTo, "safari", {}, log.Logger()));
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

// A process signature of nobody's making: its Type_ is itself, no kind view.
class foreignSignature final : public ::specification::ProcessSignature {
 public:
  ::specification::Got<::specification::Comparison> Comparison() const override { return {}; }
  ::specification::Got<::specification::Collection> Options(const base::Context&) const override { return {}; }
  ::specification::Got<::specification::ProcessSignatureType> Type() const override { return {}; }
  std::shared_ptr<::specification::ProcessSignature> Type_() const override {
    return std::make_shared<foreignSignature>();
  }
  bool IsNil_() const override { return false; }
};

TEST(CompareApplicationWithSignature, ByKind) {
  using ::specification::ProcessSignatureType;
  struct Case {
    ProcessSignatureType type;
    std::string value;                // the signature's value of its kind
    std::optional<Comparison> method;
    bool caseSensitive;
    internal::Application app;
    bool want;
    bool compared;  // the debug entry
  };
  internal::Application mail, post;
  mail.ID = "com.example.mail";
  mail.Path = "/System/Applications/Mail.app";
  post.LocalName = "Post";
  post.Path = "/Applications/Mail.app";
  const Case cases[] = {
      {ProcessSignatureType::kName, "Mail", {}, false, mail, true, true},
      {ProcessSignatureType::kName, "ail", {}, false, mail, true, true},  // "contains" by default
      {ProcessSignatureType::kName, "ail", Comparison::kEqualTo, false, mail, false, true},
      {ProcessSignatureType::kName, "mail", Comparison::kEqualTo, true, mail, false, true},
      {ProcessSignatureType::kBundleIdentifier, "COM.EXAMPLE", {}, false, mail, true, true},
      {ProcessSignatureType::kBundleIdentifier, "", {}, false, mail, false, false},
      {ProcessSignatureType::kBundleIdentifier, "com", {}, false, post, false, false},  // no identifier
      {ProcessSignatureType::kLocalisedName, "post", {}, false, post, true, true},
      {ProcessSignatureType::kLocalisedName, "Mail", {}, false, post, false, true},
      {ProcessSignatureType::kLocalisedName, "Mail", {}, false, mail, true, true},  // no local name: the name
  };
  base::Context ctx = base::Background();
  for (const Case& c : cases) {
    auto sig = std::make_shared<::specification::privateProcessSignature>();
    sig->PrivateType = c.type;
    sig->PrivateComparison = c.method;
    if (c.caseSensitive) sig->PrivateOptions = std::vector{ComparisonOption::kCaseSensitive};
    if (c.type == ProcessSignatureType::kName) sig->PrivateName = c.value;
    if (c.type == ProcessSignatureType::kBundleIdentifier) sig->PrivateBundleIdentifier = c.value;
    if (c.type == ProcessSignatureType::kLocalisedName) sig->PrivateLocalisedName = c.value;
    internal::testing::Lines log;
    auto got = CompareApplicationWithSignature(ctx, &c.app, sig, log.Logger());
    ASSERT_TRUE(got.has_value()) << c.value << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.type.String() << " " << c.value << " " << c.app.String();
    EXPECT_EQ(log.With("msg=comparison").size(), c.compared ? 1u : 0u) << c.value;
  }
}

TEST(CompareApplicationWithSignature, Refusals) {
  base::Context ctx = base::Background();
  internal::testing::Lines log;
  internal::Application mail;
  mail.Path = "/Applications/Mail.app";
  auto sig = std::make_shared<::specification::privateProcessSignature>();
  sig->PrivateName = "Mail";

  EXPECT_EQ(CompareApplicationWithSignature(ctx, nullptr, sig, log.Logger()).error().Message(),
            "require application");
  EXPECT_EQ(CompareApplicationWithSignature(ctx, &mail, nullptr, log.Logger()).error().Message(),
            "unsupported process signature type: <nil>");
  // A code outside the kinds has no view.
  sig->PrivateType = ::specification::ProcessSignatureType(9);
  EXPECT_EQ(CompareApplicationWithSignature(ctx, &mail, sig, log.Logger()).error().Message(),
            "unsupported process signature type: <nil>");
  auto foreign = CompareApplicationWithSignature(ctx, &mail, std::make_shared<foreignSignature>(), log.Logger());
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().Message(),
            "unsupported process signature type: *comparison::(anonymous namespace)::foreignSignature");
  // Unset, the kind is "name".
  sig->PrivateType.reset();
  EXPECT_TRUE(*CompareApplicationWithSignature(ctx, &mail, sig, log.Logger()));
}

}  // namespace
}  // namespace comparison
