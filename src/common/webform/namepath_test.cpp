/*
 * Checks that texts parse into name paths and print back in their several forms, that paths sort
 * and resolve to a record's field as expected, and that form identifiers and tag options come out
 * of plain strings as listed. Most checks are tables or short pairs of an input and its expected
 * result. The owner tests and the tag tests share one small record with another record embedded in
 * it. The tag tests pick its fields by position, so the order in which they are declared matters.
 */
#include "common/webform/namepath.h"

#include <gtest/gtest.h>

#include "common/webform/tags.h"

namespace common::webform::namepath_test {

struct Inner {
  std::string Deep;
};
QK_RECORD(Inner, QK_FIELD(Deep))
QK_DEFINE_RECORD(Inner)

struct Record {
  std::string UniqueID;
  std::string Hidden;
  Inner Embedded;
};
// The fields stand for three cases: a form name with a space and capitals, the name "-", and an
// embedded record whose own field is looked up as if it belonged to Record.
QK_RECORD(Record, QK_FIELD(UniqueID, "webform:\"unique ID\" default:\"u\""), QK_FIELD(Hidden, "webform:\"-\""),
          QK_EMBED(Embedded))
QK_DEFINE_RECORD(Record)

namespace {

TEST(NamePath, ParseAndForms) {
  struct Case {
    std::string text, string, identifier, label;
    size_t len;
  };
  // Empty segments vanish, so "a..b" has two components. A bracket that opens a segment gives a
  // name instead of an index: "[0]" has the label "0", while "a[-1]" keeps the label "a".
  // Unbalanced brackets are accepted, and "a[+7]" prints without its sign.
  for (const auto& c : std::vector<Case>{
           {"", "", "", "", 0},
           {"a..b", "a.b", "a.b", "b", 2},
           {".a.", "a", "a", "a", 1},
           {"a[1][2].b", "a[1][2].b", "a.1.2.b", "b", 4},
           {"Triggers[2].Date", "Triggers[2].Date", "triggers.2.date", "Date", 3},
           {"[0]", "0", "0", "0", 1},
           {"a.[1]", "a.1", "a.1", "1", 2},
           {"a[-1]", "a[-1]", "a.-1", "a", 2},
           {"a[+7]", "a[7]", "a.7", "a", 2},
           {"a[1", "a[1]", "a.1", "a", 2},
           {"a]1[", "a[1]", "a.1", "a", 2},
           {"a[]", "a", "a", "a", 1},
           {"Été[3]", "Été[3]", "été.3", "Été", 2},
       }) {
    auto p = parseNamePath(c.text);
    ASSERT_TRUE(p) << c.text;
    // The original stays exactly as typed even where the printed form differs, as with "a[+7]" and
    // "a[7]".
    EXPECT_EQ(p->original, c.text);
    EXPECT_EQ(p->String(), c.string) << c.text;
    EXPECT_EQ(p->Identifier(), c.identifier) << c.text;
    EXPECT_EQ(p->Label(), c.label) << c.text;
    EXPECT_EQ(p->Len(), c.len) << c.text;
  }
}

TEST(NamePath, ParseFailures) {
  // After a closing bracket a new name needs a dot, so "a[1]b" fails. The last text has twenty
  // digits, more than the 19 of the largest int64_t.
  for (const char* bad : {"a[x]", "a[ 1]", "a[1]b", "a[99999999999999999999]"}) {
    EXPECT_FALSE(parseNamePath(bad)) << bad;
  }
  EXPECT_EQ(parseNamePath("a[x]").error().Message(), R"(strconv.ParseInt: parsing "x": invalid syntax)");
  EXPECT_EQ(parseNamePath("a[99999999999999999999]").error().Message(),
            R"(strconv.ParseInt: parsing "99999999999999999999": value out of range)");
  // The smallest int64_t has no positive counterpart, so a parser that read the digits first and
  // negated them afterwards would overflow here.
  auto min = parseNamePath("a[-9223372036854775808]");
  ASSERT_TRUE(min);
  EXPECT_EQ(min->index(), std::optional<int64_t>(INT64_MIN));
}

TEST(NamePath, Queries) {
  auto p = *parseNamePath("a[1].b");
  EXPECT_FALSE(p.isEnd());
  EXPECT_TRUE(namePath().isEnd());
  EXPECT_TRUE(parseNamePath("a")->isEnd());
  EXPECT_FALSE(parseNamePath("a[1]")->isEnd());
  auto s = p.shift();
  EXPECT_EQ(s.original, "");
  EXPECT_TRUE(s.isIndex());
  EXPECT_EQ(s.String(), "[1].b");
  EXPECT_EQ(s.index(), std::optional<int64_t>(1));
  EXPECT_EQ(p.name(), std::optional<std::string>("a"));
  EXPECT_EQ(namePath().name(), std::nullopt);
  EXPECT_EQ(parseNamePath("x")->index(), std::nullopt);
  EXPECT_EQ(parseNamePath("a.b[4]")->endsWithIndex(), std::optional<int64_t>(4));
  EXPECT_EQ(parseNamePath("a[4].b")->endsWithIndex(), std::nullopt);
  EXPECT_EQ(namePath().shift().Len(), 0u);
  // A built path may begin with a real index, which prints in brackets, unlike the parsed "[0]"
  // above.
  EXPECT_EQ(namePath().addIndex(3).addName("x").String(), "[3].x");
  EXPECT_EQ(namePath().addIndex(1).addIndex(2).Label(), "");

  // Appending leaves the receiver alone; owners do not show.
  auto base = namePath().addName("a");
  auto owned = base.addOwner(base::reflect::TypeOf<Record>()).addName("b");
  EXPECT_EQ(base.String(), "a");
  EXPECT_EQ(owned.String(), "a.b");
  EXPECT_EQ(owned.Len(), 2u);
}

TEST(NamePath, Ordering) {
  // Texts must be valid here, because the parse result is used without a check.
  auto sorted = [](std::vector<std::string> texts) {
    namePaths ps;
    for (auto& t : texts) ps.push_back(*parseNamePath(t));
    ps.Sort();
    std::vector<std::string> out;
    for (auto& p : ps) out.push_back(p.String());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(sorted({"a[1].c", "a[0].d"}), (V{"a[0].d", "a[1].c"}));
  EXPECT_EQ(sorted({"a[0].d", "a[1].c"}), (V{"a[0].d", "a[1].c"}));
  EXPECT_EQ(sorted({"a.b", "a[1]", "a", "a[0]"}), (V{"a", "a[0]", "a[1]", "a.b"}));
  EXPECT_EQ(sorted({"events[1].age", "events[0].name"}), (V{"events[0].name", "events[1].age"}));
  EXPECT_EQ(sorted({"x.y", "x"}), (V{"x", "x.y"}));
  // Names compare by byte, so "B" (0x42) comes before "a" (0x61).
  EXPECT_EQ(sorted({"a", "B"}), (V{"B", "a"}));
  // As text "10" would come before "9"; indexes compare as numbers.
  EXPECT_EQ(sorted({"a[10]", "a[9]", "a[-1]"}), (V{"a[-1]", "a[9]", "a[10]"}));

  namePaths list{*parseNamePath("events[1].name")};
  EXPECT_TRUE(list.Contains(*parseNamePath("Events[1].Name")));
  EXPECT_FALSE(list.Contains(*parseNamePath("events[2].name")));
  // A path is not less than itself, which sorting needs from its comparison.
  EXPECT_FALSE(list.Less(0, 0));
}

TEST(NamePath, Owner) {
  const base::reflect::Type* T = base::reflect::TypeOf<Record>();
  auto root = namePath().addOwner(T);
  // Having no owner is a success with a null type, not an error.
  auto none = namePath().addName("x").Owner();
  ASSERT_TRUE(none);
  EXPECT_EQ(none->type, nullptr);

  auto self = root.Owner();
  ASSERT_TRUE(self);
  EXPECT_EQ(self->type, T);
  EXPECT_EQ(self->field, nullptr);

  auto byTag = root.addName("Unique ID").Owner();
  ASSERT_TRUE(byTag && byTag->field);
  EXPECT_EQ(byTag->field->Name(), "UniqueID");
  auto byName = root.addName("uniqueid").addIndex(2).Owner();
  ASSERT_TRUE(byName && byName->field);
  EXPECT_EQ(byName->field->Name(), "UniqueID");
  // Deep is declared in Inner but is found from Record through the embedding.
  auto promoted = root.addName("deep").Owner();
  ASSERT_TRUE(promoted && promoted->field);
  EXPECT_EQ(promoted->field->Name(), "Deep");
  // A field tagged "-" is not found even by its declared name, and that gives a null field without
  // an error.
  auto hidden = root.addName("Hidden").Owner();
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->field, nullptr);
  auto afterIndex = root.addIndex(0).Owner();
  EXPECT_EQ(afterIndex->field, nullptr);

  // An owner given as a pointer type is followed to the record it points to.
  auto viaPointer = namePath().addOwner(base::reflect::TypeOf<std::shared_ptr<Record>>()).addName("unique id").Owner();
  ASSERT_TRUE(viaPointer);
  EXPECT_EQ(viaPointer->type, T);
  ASSERT_TRUE(viaPointer->field);

  // The last owner decides.
  auto inner = root.addName("Embedded").addOwner(base::reflect::TypeOf<Inner>()).addName("Deep").Owner();
  EXPECT_EQ(inner->type, base::reflect::TypeOf<Inner>());
}

TEST(ToFormID, Table) {
  // Dropping characters comes before the test for a leading letter: "Été" loses both accented
  // letters and leaves "t", which needs no prefix. When nothing is left, as with "!!!", the result
  // stays empty.
  for (const auto& [in, want] : std::vector<std::pair<std::string, std::string>>{
           {"", ""},
           {"Scheduler.SetEnabled", "scheduler.setenabled"},
           {"schedulersetenabled", "schedulersetenabled"},
           {"2fa", "form2fa"},
           {"_x", "form_x"},
           {".x", "form.x"},
           {"a b/c", "abc"},
           {"Été", "t"},
           {"!!!", ""},
           {"a[1]:b-c", "a1:b-c"},
       }) {
    EXPECT_EQ(ToFormID(in), want) << in;
  }
}

TEST(Tags, Parse) {
  using M = tags;
  EXPECT_EQ(makeTags(""), M{});
  EXPECT_EQ(makeTags("unique ID,omitempty"), (M{{"name", "unique ID"}, {"omitempty", ""}}));
  EXPECT_EQ(makeTags("name=a,name=b"), (M{{"name", "b"}}));
  EXPECT_EQ(makeTags("omitempty"), (M{{"name", "omitempty"}}));
  // An empty first item is stored under the empty key, so there is no "name" entry and the form
  // name falls back to the field's own.
  EXPECT_EQ(makeTags(",omitempty"), (M{{"", ""}, {"omitempty", ""}}));
  EXPECT_EQ(makeTags("x, secure = new"), (M{{"name", "x"}, {"secure", "new"}}));
  // A first item with "=" is an option like the others and gives no "name".
  EXPECT_EQ(makeTags("a=1,b"), (M{{"a", "1"}, {"b", ""}}));
  EXPECT_EQ(makeTags("x,multiple=true,omitempty=false"),
            (M{{"name", "x"}, {"multiple", "true"}, {"omitempty", "false"}}));
  EXPECT_TRUE(flagOption(makeTags("x,multiple=true"), "multiple"));
  EXPECT_TRUE(flagOption(makeTags("x,multiple"), "multiple"));
  EXPECT_FALSE(flagOption(makeTags("x,omitempty=false"), "omitempty"));
  EXPECT_FALSE(flagOption(makeTags("x"), "multiple"));

  const auto& fields = base::reflect::TypeOf<Record>()->Fields();
  EXPECT_EQ(formName(fields[0], fieldTags(fields[0], "webform")), "unique ID");
  EXPECT_EQ(formName(fields[1], fieldTags(fields[1], "webform")), "-");
  EXPECT_EQ(formName(fields[0], fieldTags(fields[0], "other")), "UniqueID");
  // The embedded field answers with its type's name, Inner, not with the member name Embedded.
  EXPECT_EQ(formName(fields[2], makeTags(",omitempty")), "Inner");
}

}  // namespace
}  // namespace common::webform::namepath_test
