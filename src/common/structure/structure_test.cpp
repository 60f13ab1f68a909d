/*
 * Exercises the filling of defaults and the setting of named fields on small reflected records,
 * each shaped to reach particular branches. Failures are checked by their exact message, so a
 * change of wording in the parsers or in the structure code breaks these tests. Several cases also
 * look at the record after a failed call, which pins down that earlier writes stay and later
 * fields are untouched. Field order in the QK_RECORD lists therefore matters as much as the tags.
 */
#include "common/structure/structure.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/format.h"
#include "base/reflect/reflect_testing.h"

namespace common::structure::structure_test {

using base::reflect::Any;
using base::reflect::Ref;
using base::reflect::TypeOf;

using reflecttest::Level;

// Covers the supported kinds: signed and unsigned integers, a boolean, texts and a type that sets
// itself from text, the latter also inside an optional. Positions count from 0, so index 0 is
// Count and index 2 is Name.
struct Defaults {
  int64_t Count = 0;
  std::optional<bool> On;
  std::string Name;
  uint16_t Small = 0;
  Level Lvl;
  std::optional<Level> MaybeLvl;
  // Its default of 300 does not fit in eight bits, which shows that storing truncates instead of
  // failing.
  int8_t Narrow = 0;
  // Carries an empty default, which counts as none, so the field is never written.
  std::string Plain;
};
QK_RECORD(Defaults, QK_FIELD(Count, "default:\"5\""), QK_FIELD(On, "default:\"true\""),
          QK_FIELD(Name, "json:\"name\" default:\"anon\""), QK_FIELD(Small, "default:\"7\""),
          QK_FIELD(Lvl, "default:\"high\""), QK_FIELD(MaybeLvl, "default:\"high\""), QK_FIELD(Narrow, "default:\"300\""),
          QK_FIELD(Plain, "default:\"\""))
QK_DEFINE_RECORD(Defaults)

struct Bad {
  int64_t A = 0;
  // Sits between two good fields on purpose: its kind takes no default, so the fill must stop
  // after A and before C.
  double B = 0;
  int64_t C = 0;
};
QK_RECORD(Bad, QK_FIELD(A, "default:\"1\""), QK_FIELD(B, "default:\"1.5\""), QK_FIELD(C, "default:\"2\""))
QK_DEFINE_RECORD(Bad)

struct Hidden {
  // Registered as hidden but with a default, which makes the fill fail instead of passing over the
  // field.
  int64_t secret = 0;
};
QK_RECORD(Hidden, QK_HIDDEN(secret, "default:\"1\""))
QK_DEFINE_RECORD(Hidden)

struct Embedded {
  int64_t Deep = 0;
  // Also declared directly in Outer, one level higher, so the name resolves to the outer field.
  std::string Same;
  // Embedded2 has a field of this name at the same depth, which makes the promoted name ambiguous
  // in Outer.
  std::string Twin;
};
QK_RECORD(Embedded, QK_FIELD(Deep), QK_FIELD(Same), QK_FIELD(Twin))
QK_DEFINE_RECORD(Embedded)

struct Embedded2 {
  std::string Twin;
};
QK_RECORD(Embedded2, QK_FIELD(Twin))
QK_DEFINE_RECORD(Embedded2)

struct Outer {
  std::string Own;
  Embedded In;
  Embedded2 In2;
  std::string Keep = "k";
  std::string Same;
  std::string secret;
};
QK_RECORD(Outer, QK_FIELD(Own), QK_EMBED(In), QK_EMBED(In2), QK_FIELD(Keep), QK_FIELD(Same), QK_HIDDEN(secret))
QK_DEFINE_RECORD(Outer)

struct WithPtr {
  // An embedded record behind a pointer that starts out null, so its promoted fields have no
  // storage to write to.
  std::shared_ptr<Embedded> In;
};
QK_RECORD(WithPtr, QK_EMBED(In))
QK_DEFINE_RECORD(WithPtr)

TEST(DefaultValue, FillsEveryKindItSupports) {
  Defaults d;
  // Starts at a value other than the default, so that the overwrite can be seen.
  d.Count = 7;
  // A null filter accepts every field. The returned error converts to true on failure, hence
  // ASSERT_FALSE.
  ASSERT_FALSE(ApplyDefaultsWithFunc(Ref::Of(d), nullptr));
  EXPECT_EQ(d.Count, 5);  // a plain field takes its default whatever it held
  EXPECT_EQ(d.On, std::optional<bool>(true));
  EXPECT_EQ(d.Name, "anon");
  EXPECT_EQ(d.Small, 7);
  EXPECT_EQ(d.Lvl.v, 1);
  ASSERT_TRUE(d.MaybeLvl.has_value());
  EXPECT_EQ(d.MaybeLvl->v, 1);
  EXPECT_EQ(d.Narrow, 44);  // low-order bits of 300
  EXPECT_EQ(d.Plain, "");
}

TEST(DefaultValue, ReferenceFieldsKeepTheirValue) {
  Defaults d;
  // A stored false is still a stored value: the optional counts as filled and keeps it against a
  // default of true.
  d.On = false;
  ASSERT_FALSE(ApplyDefaultsWithFunc(Ref::Of(d), nullptr));
  EXPECT_EQ(d.On, std::optional<bool>(false));

  Defaults e;
  // Both optionals are empty here, so without the option they would have been filled; the plain
  // Count still is.
  ASSERT_FALSE(ApplyDefaultsWithFunc(Ref::Of(e), nullptr, {SkipPointers}));
  EXPECT_FALSE(e.On.has_value());
  EXPECT_FALSE(e.MaybeLvl.has_value());
  EXPECT_EQ(e.Count, 5);
}

TEST(DefaultValue, Errors) {
  struct Case {
    const base::reflect::Type* type;
    std::string tag;
    std::string error;
  };
  // Each row reaches a different refusal. The comma check comes before any look at the type, so
  // base::Time gets the dynamic-default message. The optional double reports "float64" because
  // parsing uses the type inside the optional.
  const Case cases[] = {
      {TypeOf<base::Time>(), "default:\",now\"", "[TODO] dynamic default: \",now\""},
      {TypeOf<std::vector<int64_t>>(), "default:\"1\"", "[TODO] arrays and slices with defaults"},
      {TypeOf<double>(), "default:\"1.5\"", "unsupported default for type \"float64\""},
      {TypeOf<std::optional<double>>(), "default:\"1.5\"", "unsupported default for type \"float64\""},
      {TypeOf<uint32_t>(), "default:\"-1\"", "strconv.ParseUint: parsing \"-1\": invalid syntax"},
      {TypeOf<int64_t>(), "default:\"99999999999999999999\"",
       "strconv.ParseInt: parsing \"99999999999999999999\": value out of range"},
      {TypeOf<bool>(), "default:\"yes\"", "strconv.ParseBool: parsing \"yes\": invalid syntax"},
      {TypeOf<Level>(), "default:\"medium\"", "unknown level \"medium\""},
      {TypeOf<std::optional<Level>>(), "default:\"medium\"", "unknown level \"medium\""},
  };
  for (const auto& c : cases) {
    auto v = DefaultValue(c.type, c.tag);
    ASSERT_FALSE(v.has_value()) << c.tag;
    EXPECT_EQ(v.error().Message(), c.error);
  }
  auto none = DefaultValue(TypeOf<int64_t>(), "json:\"x\"");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->HasValue());
  // An empty default on a type that supports none still succeeds, because the text is examined
  // before the kind.
  auto empty = DefaultValue(TypeOf<double>(), "default:\"\"");
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->HasValue());
}

TEST(DefaultValue, StringerInterface) {
  auto plain = DefaultValueUsingStringerInterface("high", TypeOf<Level>());
  ASSERT_TRUE(plain.has_value() && plain->HasValue());
  EXPECT_EQ(plain->As<Level>()->v, 1);
  // Without a text hook the result is an empty Any and no error, which DefaultValue takes as the
  // signal to parse by kind.
  auto none = DefaultValueUsingStringerInterface("high", TypeOf<int64_t>());
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->HasValue());
}

TEST(ApplyDefaultsWithIndexes, FillsOnlyThePositionsGiven) {
  Defaults d;
  ASSERT_FALSE(ApplyDefaultsWithIndexes(Ref::Of(d), {0}));
  EXPECT_EQ(d.Count, 5);
  EXPECT_FALSE(d.On.has_value());
  EXPECT_EQ(d.Name, "");

  Defaults e;
  // An empty list of positions selects nothing; it does not mean all fields.
  ASSERT_FALSE(ApplyDefaultsWithIndexes(Ref::Of(e), {}));
  EXPECT_EQ(e.Count, 0);
  EXPECT_EQ(e.Name, "");

  // Through an optional record; an empty one is not a record.
  std::optional<Defaults> o = Defaults{};
  ASSERT_FALSE(ApplyDefaultsWithIndexes(Ref::Of(o), {2}));
  EXPECT_EQ(o->Name, "anon");
  std::optional<Defaults> absent;
  // The first star stands for the Ref and the second belongs to the optional's own type name.
  EXPECT_EQ(ApplyDefaultsWithIndexes(Ref::Of(absent), {0}).Message(), "must be a struct: **structure_test.Defaults");
  int64_t n = 0;
  EXPECT_EQ(ApplyDefaultsWithIndexes(Ref::Of(n), {0}).Message(), "must be a struct: *int64");
  EXPECT_EQ(ApplyDefaultsWithIndexes(Ref(), {0}).Message(), "must be a pointer: <nil>");
}

TEST(ApplyDefaults, StopsAtTheFirstBadDefaultAndKeepsWhatWasWritten) {
  Bad b;
  EXPECT_EQ(ApplyDefaultsWithFunc(Ref::Of(b), nullptr).Message(), "unsupported default for type \"float64\"");
  // A precedes the failing field and keeps its default, while C after it was never reached.
  EXPECT_EQ(b.A, 1);
  EXPECT_EQ(b.C, 0);

  Hidden h;
  EXPECT_EQ(ApplyDefaultsWithFunc(Ref::Of(h), nullptr).Message(), "unsettable field: \"secret\"");

  // The filter's error ends the fill.
  Defaults d;
  auto refuse = [](const base::reflect::Field& f) -> base::Result<bool> {
    if (f.Name() == "Name") return std::unexpected(base::New("no names"));
    return true;
  };
  EXPECT_EQ(ApplyDefaultsWithFunc(Ref::Of(d), refuse).Message(), "no names");
  // Count comes before Name in the record, so it was filled before the filter refused.
  EXPECT_EQ(d.Count, 5);
}

TEST(SetNamedValues, SetsOwnAndPromotedFields) {
  Outer o;
  o.Own = "x";
  o.In.Deep = 3;
  std::vector<std::string> seen;
  auto fn = [&](Ref current, const base::reflect::Field& f) -> base::Result<Any> {
    // Records the order of the calls, which must follow the list of names and not the order of the
    // fields.
    seen.push_back(std::string(f.Name()));
    // An empty Any leaves the field alone, so Keep still holds "k" afterwards although the
    // callback ran for it.
    if (f.Name() == "Keep") return Any();
    // Reads the current value through the Ref: Deep goes from 3 to 4.
    if (f.Name() == "Deep") return Any(current.Int() + 1);
    return Any(std::string("new"));
  };
  ASSERT_FALSE(SetNamedValues(Ref::Of(o), {"Own", "Deep", "Keep"}, fn));
  EXPECT_EQ(o.Own, "new");
  EXPECT_EQ(o.In.Deep, 4);
  EXPECT_EQ(o.Keep, "k");
  EXPECT_EQ(seen, (std::vector<std::string>{"Own", "Deep", "Keep"}));
  // The shallower of two fields of one name wins.
  ASSERT_FALSE(SetNamedValues(Ref::Of(o), {"Same"}, [](Ref, const base::reflect::Field&) -> base::Result<Any> {
    return Any(std::string("top"));
  }));
  EXPECT_EQ(o.Same, "top");
  EXPECT_EQ(o.In.Same, "");
}

TEST(SetNamedValues, Failures) {
  Outer o;
  auto set = [](Ref, const base::reflect::Field&) -> base::Result<Any> { return Any(std::string("v")); };
  EXPECT_EQ(SetNamedValues(Ref::Of(o), {"Own", "Nope"}, set).Message(), "unknown field: Nope");
  EXPECT_EQ(o.Own, "v");  // set before the failure
  EXPECT_EQ(SetNamedValues(Ref::Of(o), {"Twin"}, set).Message(), "unknown field: Twin");  // ambiguous
  // The name is found, so the message differs from that for an unknown one; hidden fields are
  // refused only after lookup.
  EXPECT_EQ(SetNamedValues(Ref::Of(o), {"secret"}, set).Message(), "unsettable field: \"secret\"");
  auto fail = [](Ref, const base::reflect::Field&) -> base::Result<Any> { return std::unexpected(base::New("boom")); };
  EXPECT_EQ(SetNamedValues(Ref::Of(o), {"Own"}, fail).Message(), "value for \"Own\": boom");
  // No names: the argument is not examined.
  EXPECT_FALSE(SetNamedValues(Ref(), {}, set));
  int64_t n = 0;
  EXPECT_EQ(SetNamedValues(Ref::Of(n), {"Own"}, set).Message(), "must be a struct: *int64");
  // A promoted field behind an empty embedded pointer is not written.
  WithPtr w;
  // The lookup succeeds by type alone; the failure comes when the path is followed through the
  // null pointer.
  EXPECT_EQ(SetNamedValues(Ref::Of(w), {"Deep"}, set).Message(), "field \"Deep\" lies in an empty embedded record");
}

}  // namespace common::structure::structure_test
