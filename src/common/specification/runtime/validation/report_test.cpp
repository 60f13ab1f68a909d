/*
 * Checks the texts of constraint errors, the flattening of reports, the ways of reading them, and
 * the Ignore and validateHash helpers. Trees are built with NewReport and the embedding functions
 * and then read through Leaves, String, Errors or PresentationErrors. Embedding rewrites its
 * arguments, so a report once embedded is from then on looked at through the result. Where errors
 * or reports are compared with ==, the tests expect the same object back and not an equal one.
 */
#include "common/specification/runtime/validation/report.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/format.h"
#include "common/specification/runtime/core/dynamic_default.h"
#include "common/specification/runtime/validation/constraint.h"

namespace validationtest {
struct Alarm {
  std::string Name;
  int64_t Level = 0;
};
QK_RECORD(Alarm, QK_FIELD(Name, "json:\"name\""), QK_FIELD(Level, "json:\"level\""))
QK_DEFINE_RECORD(Alarm)
}  // namespace validationtest

namespace common::specification::runtime::validation {
namespace {

TEST(ConstraintErrorTest, TextsRowByRow) {
  struct Case {
    Constraint c;
    Kind k;
    int64_t value, limit;
    std::string technical, presentation;
  };
  // Rows whose value equals the limit expect a text without numbers. The kind 9 and the constraint
  // 42 are outside the enumerations and stand for unknown values, which must still give both
  // texts.
  const Case cases[] = {
      {kZeroConstraint, kLengthKind, 0, 0, "zero constraint", "The value is not a valid choice."},
      {kZeroConstraint, kItemsKind, 3, 1, "zero constraint (31)", "The value is not a valid choice."},
      {kRequiredConstraint, kValueKind, 0, 0, "required constraint", "This value is required."},
      {kUniqueConstraint, kItemsKind, 0, 0, "unique constraint", "The items must be different."},
      {kMinimumConstraint, kValueKind, -90, -90, "minimum constraint", "A minimum is required."},
      {kMinimumConstraint, kItemsKind, 2, 2, "minimum constraint", "A minimum is required."},
      {kMinimumConstraint, kValueKind, -5, 0, "minimum constraint (-5>0)",
       "This value -5 is too low. It must be 0 or higher."},
      {kMinimumConstraint, kLengthKind, 0, 1, "minimum constraint (0>1)",
       "This value is too short. It must be 1 or more characters long."},
      {kMinimumConstraint, kItemsKind, 0, 1, "minimum constraint (0>1)", "At least one item is required."},
      {kMinimumConstraint, kItemsKind, 1, 3, "minimum constraint (1>3)", "3 or more items are required."},
      {kMinimumConstraint, kItemsKind, 0, 2, "minimum constraint (0>2)", "2 or more items are required."},
      {kMinimumConstraint, kUnspecifiedKind, 3, 5, "minimum constraint (3>5)", "3 is below required minimum of 5."},
      {kMinimumConstraint, static_cast<Kind>(9), -3, 5, "minimum constraint (-3>5)",
       "-3 is below required minimum of 5."},
      {kMaximumConstraint, kValueKind, 4, 4, "maximum constraint", "A maximum is required."},
      {kMaximumConstraint, kValueKind, 101, 100, "maximum constraint (101<100)",
       "This value 101 is too high. It must be 100 or lower."},
      {kMaximumConstraint, kLengthKind, 300, 255, "maximum constraint (300<255)",
       "This value is too long. It must be 255 or fewer characters."},
      {kMaximumConstraint, kItemsKind, 4, 3, "maximum constraint (4<3)", "3 or fewer items are required."},
      {kMaximumConstraint, kItemsKind, 8, 7, "maximum constraint (8<7)", "7 or fewer items are required."},
      {kMaximumConstraint, kUnspecifiedKind, 7, 5, "maximum constraint (7<5)", "7 is above required maximum of 5."},
      {kUnspecifiedConstraint, kLengthKind, 0, 0, "constraint error", "This value can not be used."},
      {kUnspecifiedConstraint, kValueKind, 1, 2, "constraint error (12)", "This value can not be used."},
      {static_cast<Constraint>(42), kValueKind, 0, 0, "constraint error", "This value can not be used."},
  };
  for (const Case& c : cases) {
    ConstraintError e(c.c, c.k, c.value, c.limit);
    // Names the row in a failure message, since every row runs through the same two checks.
    std::string where = base::Sprintf("C=%d K=%d %d/%d", int64_t{c.c}, int64_t{c.k}, c.value, c.limit);
    EXPECT_EQ(e.Message(), c.technical) << where;
    EXPECT_EQ(e.Presentation(), c.presentation) << where;
  }
}

TEST(ConstraintErrorTest, ConstructorsAndSharedErrors) {
  // The value is below the limit, but both are truncated toward zero to -90. The numbers are then
  // equal, so Message leaves them out and Presentation falls back to its general sentence.
  base::Error latitude = NewMinimumConstraintError(kValueKind, -90.5, -90.0);
  auto* lat = base::As<ConstraintError>(latitude);
  ASSERT_NE(lat, nullptr);
  EXPECT_EQ(lat->C, kMinimumConstraint);
  EXPECT_EQ(lat->Value, -90);
  EXPECT_EQ(lat->Limit, -90);
  EXPECT_EQ(lat->Message(), "minimum constraint");
  EXPECT_EQ(lat->Presentation(), "A minimum is required.");

  // Value and limit may have different types, here a real and an integer; 180.9 is truncated to
  // 180.
  base::Error longitude = NewMaximumConstraintError(kValueKind, 180.9, 180);
  auto* lon = base::As<ConstraintError>(longitude);
  EXPECT_EQ(lon->Value, 180);
  EXPECT_EQ(lon->C, kMaximumConstraint);
  // Reals beyond the integers, or not numbers at all, stay defined.
  base::Error beyond = NewMaximumConstraintError(kValueKind, 1e300, 0.0 / 0.0);
  auto* huge = base::As<ConstraintError>(beyond);
  // 1e300 is beyond the integers and is held at their upper end, while 0.0 / 0.0 is NaN and
  // becomes 0.
  EXPECT_EQ(huge->Value, INT64_MAX);
  EXPECT_EQ(huge->Limit, 0);
  // The pointer from As is used within the same expression, while the temporary error is still
  // alive.
  EXPECT_EQ(base::As<ConstraintError>(NewMinimumConstraintError(kValueKind, -1e300, 0))->Value, INT64_MIN);

  base::Error required = NewRequiredConstraintError();
  auto* r = base::As<ConstraintError>(required);
  // The error for a missing record has the unspecified constraint, not kRequiredConstraint, so its
  // sentence is the general one.
  EXPECT_EQ(r->C, kUnspecifiedConstraint);
  EXPECT_EQ(r->K, kLengthKind);
  EXPECT_EQ(required.Message(), "constraint error");
  EXPECT_EQ(r->Presentation(), "This value can not be used.");
  EXPECT_NE(NewRequiredConstraintError(), required);  // a new error each time

  EXPECT_EQ(ErrZeroConstraint.Message(), "zero constraint");
  EXPECT_EQ(base::As<ConstraintError>(ErrZeroConstraint)->K, kLengthKind);
  EXPECT_EQ(ErrUniqueConstraint.Message(), "unique constraint");
  EXPECT_EQ(base::As<ConstraintError>(ErrUniqueConstraint)->K, kItemsKind);
}

// The paths of the leaves in reading order, each with its first error's text.
std::vector<std::string> Leaves(const ReportPtr& r) {
  std::vector<std::string> out;
  r->All([&](const std::string& path, const std::vector<base::Error>& errs) {
    // Containers have no errors and are left out, so the result shows the flattened order alone.
    // Returning true keeps the walk going to the end.
    if (!errs.empty()) out.push_back(path);
    return true;
  });
  return out;
}

// Such an error holds no ConstraintError, so its presentation is its own message.
base::Error E(std::string text) { return base::New(std::move(text)); }

TEST(EmbedTest, PathsOfSingleLeaves) {
  // An empty list and a list of nothing but null entries both count as no reports.
  EXPECT_EQ(JoinReports({}), nullptr);
  EXPECT_EQ(EmbedReports("x", {nullptr}), nullptr);

  struct Case {
    std::string name;
    // Each case wraps one leaf with one operation; path is the leaf's path before and want the
    // path after.
    std::function<ReportPtr(ReportPtr)> embed;
    std::string path, want;
  };
  const std::vector<Case> cases{
      {"join", [](ReportPtr r) { return JoinReports({r}); }, "level", "level"},
      {"field", [](ReportPtr r) { return EmbedReports("audio", {r}); }, "level", "audio.level"},
      {"index", [](ReportPtr r) { return EmbedIndexedReports(3, {r}); }, "level", "[3].level"},
      {"index under field", [](ReportPtr r) { return EmbedReports("days", {r}); }, "[2]", "days[2]"},
      {"empty path", [](ReportPtr r) { return EmbedReports("criteria", {r}); }, "", "criteria"},
      {"empty path joined", [](ReportPtr r) { return JoinReports({r}); }, "", ""},
  };
  for (const Case& c : cases) {
    // The leaf is kept in a variable to show that no container is put around a single report: the
    // same object comes back with its path changed.
    ReportPtr leaf = NewReport(c.path, E("e"));
    ReportPtr got = c.embed(leaf);
    EXPECT_EQ(got, leaf) << c.name;  // the leaf itself
    EXPECT_EQ(got->Path(), c.want) << c.name;
  }
}

TEST(EmbedTest, ContainersFlattenBreadthFirst) {
  // Two leaves need a container. It has the path "x", and the leaves already have their complete
  // paths.
  ReportPtr x = EmbedReports("x", {NewReport("a", E("1")), NewReport("b", E("2"))});
  EXPECT_EQ(x->Path(), "x");
  EXPECT_EQ(Leaves(x), (std::vector<std::string>{"x.a", "x.b"}));

  // The leaves are extended a second time, from "a" over "x.a" to "y.x.a". The container x gives
  // up its children here and must not be used afterwards.
  ReportPtr y = EmbedReports("y", {x});
  EXPECT_EQ(y->Path(), "y");
  EXPECT_EQ(Leaves(y), (std::vector<std::string>{"y.x.a", "y.x.b"}));
  EXPECT_EQ(y->Errors().count("y.x"), 0u);  // the container x is gone

  ReportPtr zero = EmbedIndexedReports(0, {NewReport("a", E("1")), NewReport("b", E("2"))});
  ReportPtr joined = JoinReports({zero, NewReport("[1].c", E("3"))});
  EXPECT_EQ(joined->Path(), "");
  // The container for index 0 is met first, but its children queue behind the leaf already
  // waiting, so element 1 reads before element 0.
  EXPECT_EQ(Leaves(joined), (std::vector<std::string>{"[1].c", "[0].a", "[0].b"}));

  // A leaf with errors and children keeps its place; its children follow.
  ReportPtr parent = EmbedReports("p", {NewReport("a", E("1")), NewReport("b", E("2"))});
  // The container p has no errors of its own and is dropped; its leaves line up behind "last"
  // although p stood before it.
  ReportPtr mixed = JoinReports({NewReport("first", E("0")), parent, NewReport("last", E("9"))});
  EXPECT_EQ(Leaves(mixed), (std::vector<std::string>{"first", "last", "p.a", "p.b"}));

  // A report without errors is not the same as no report. It is dropped as a leaf, but the result
  // is an empty container at the prefix instead of null.
  ReportPtr empty = EmbedReports("z", {NewReport("a", std::vector<base::Error>{})});
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->Path(), "z");
  EXPECT_EQ(empty->String(), "");
  EXPECT_EQ(empty->Errors(), (std::map<std::string, std::vector<base::Error>>{{"z", {}}}));
}

TEST(ReportTest, ReadingATree) {
  base::Error e1 = NewMinimumConstraintError(kLengthKind, 0, 1);
  // Wraps the constraint, so that the readers have to look through the chain to find it.
  base::Error e2 = base::Errorf("hook: %w", ErrZeroConstraint);
  base::Error e3 = ErrConditionalMismatch;
  // Two errors at one path stay one leaf, and String writes a line for each of them.
  ReportPtr x = EmbedReports("x", {NewReport("a", {e1, e2}), NewReport("b", e3)});

  EXPECT_EQ(x->String(),
            "x.a: minimum constraint (0>1)\n"
            "x.a: hook: zero constraint\n"
            "x.b: conditional mismatch");
  auto errs = x->Errors();
  EXPECT_EQ(errs, (std::map<std::string, std::vector<base::Error>>{{"x", {}}, {"x.a", {e1, e2}}, {"x.b", {e3}}}));
  // The wrapped error shows the constraint's sentence without "hook", and the mismatch, having no
  // constraint, shows its message. The container "x" keeps an entry with an empty list.
  EXPECT_EQ(x->PresentationErrors(),
            (std::map<std::string, std::vector<std::string>>{
                {"x", {}},
                {"x.a", {"This value is too short. It must be 1 or more characters long.",
                         "The value is not a valid choice."}},
                {"x.b", {"conditional mismatch"}},
            }));

  ReportPtr root = NewReport("", NewRequiredConstraintError());
  // With an empty path the line begins with the colon.
  EXPECT_EQ(root->String(), ": constraint error");
  EXPECT_EQ(root->PresentationErrors().at(""), std::vector<std::string>{"This value can not be used."});

  // Two reports with one path share the entry, in tree order.
  ReportPtr same = JoinReports({NewReport("n", E("1")), NewReport("n", E("2"))});
  // The two reports stay separate leaves in the tree; their errors come together only when they
  // are gathered by path.
  EXPECT_EQ(same->PresentationErrors().at("n"), (std::vector<std::string>{"1", "2"}));

  int seen = 0;
  // The tree has three reports: the container, x.a and x.b. The consumer answers true at the first
  // and false at the second, so the third is not visited.
  x->All([&](const std::string&, const std::vector<base::Error>&) { return ++seen < 2; });
  EXPECT_EQ(seen, 2);
}

TEST(ReportTest, AsErrorCarriesTheReport) {
  // The prefix is taken as it stands, spaces included, and becomes the whole path because the
  // leaf's own path is empty.
  ReportPtr r = EmbedReports("apply socket", {NewReport("", NewMaximumConstraintError(kItemsKind, 8, 7))});
  // Wrapped once more, so that As has to find the ReportError inside another error.
  base::Error err = base::Errorf("refused: %w", r->AsError());
  auto* re = base::As<ReportError>(err);
  ASSERT_NE(re, nullptr);
  // The error holds the same report, not a copy.
  EXPECT_EQ(re->GetReport(), r);
  EXPECT_EQ(re->Message(), "apply socket: maximum constraint (8<7)");
  EXPECT_EQ(re->PresentationErrors().at("apply socket"), std::vector<std::string>{"7 or fewer items are required."});
  EXPECT_EQ(err.Message(), "refused: apply socket: maximum constraint (8<7)");
}

TEST(IgnoreTest, OnlyTheFlagAndTheDynamicDefaultError) {
  base::Context plain;
  base::Context flagged = WithIgnoreDynamicDefaultErrors(plain);
  // A flag that is present but false must act like no flag at all.
  base::Context off = base::WithValue<validationContextKey>(plain, false);
  base::Error wrapped = base::Errorf("getter: %w", ErrDynamicDefaultAccessor);
  base::Error other = E("other");

  EXPECT_EQ(Ignore(plain, ErrDynamicDefaultAccessor), ErrDynamicDefaultAccessor);
  EXPECT_EQ(Ignore(off, ErrDynamicDefaultAccessor), ErrDynamicDefaultAccessor);
  // The flag covers one error only; any other comes back unchanged.
  EXPECT_EQ(Ignore(flagged, other), other);
  // An empty error tests false, so this means that the error was dropped.
  EXPECT_FALSE(Ignore(flagged, ErrDynamicDefaultAccessor));
  EXPECT_FALSE(Ignore(flagged, wrapped));
  // No error going in stays no error.
  EXPECT_FALSE(Ignore(flagged, base::Error()));
  EXPECT_EQ(ErrDynamicDefaultAccessor.Message(), "dynamic default accessor");
}

TEST(ValidateHashTest, DigestOfTheJSONEncoding) {
  // a and b are separate objects with equal fields and must share a hash, while c differs in the
  // level alone.
  validationtest::Alarm a{"wake", 3}, b{"wake", 3}, c{"wake", 4};
  std::string ha = validateHash(base::reflect::Ref::Of(a)).value();
  EXPECT_EQ(ha, validateHash(base::reflect::Ref::Of(b)).value());
  EXPECT_NE(ha, validateHash(base::reflect::Ref::Of(c)).value());
  EXPECT_EQ(ha.size(), 64u);
  // Finding nothing outside this set means that every character is a lower-case hexadecimal digit.
  EXPECT_EQ(ha.find_first_not_of("0123456789abcdef"), std::string::npos);
  // SHA-256 of the four bytes `"ab"`.
  std::string text = "ab";
  // Pins the digest itself, where the checks above only compare hashes with each other. A change
  // in how a text is encoded would show here.
  EXPECT_EQ(validateHash(base::reflect::Ref::Of(text)).value(),
            "782beb2948d61c6b50ae083a2c63328c5c4d6f41c746c2fc6061d3dac370bc92");
}

}  // namespace
}  // namespace common::specification::runtime::validation
