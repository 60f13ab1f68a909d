/*
 * Drives the reflective cursor over one record, Doc, whose fields cover numbers, text, embedded
 * records, references, lists, arrays and a hidden field. The tests mostly go through Walk and
 * SetAt, which take the steps as strings: a plain name selects a field, "#n" a position and "@n"
 * an insertion there. Expected messages contain the namespace and type name, so renaming edittest
 * or Doc changes them. A base::Error is true when something failed, whereas a result is true when
 * it succeeded, so ASSERT_FALSE means opposite things for the two.
 */
#include "common/edit/reflect.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <optional>

#include "base/time.h"
#include "common/edit/edit_testing.h"

namespace edittest {

struct Named {
  std::string Name;
  int64_t Count = 0;
};
QK_RECORD(Named, QK_FIELD(Name, "json:\"name\""), QK_FIELD(Count, "json:\"count\""))

struct Extra {
  // The step "depth" reaches this only through Doc::More, so walking to it has to make an Extra
  // first.
  int64_t Depth = 0;
};
QK_RECORD(Extra, QK_FIELD(Depth, "json:\"depth\""))

struct Left {
  // Right declares the same name at the same depth, so the step "Shared" finds neither, while
  // OnlyLeft stays reachable.
  std::string Shared;
  std::string OnlyLeft;
};
QK_RECORD(Left, QK_FIELD(Shared), QK_FIELD(OnlyLeft))

struct Right {
  std::string Shared;
};
QK_RECORD(Right, QK_FIELD(Shared))

// A record that parses text and has no other way in.
struct Stamp {
  std::string text;
  // Its error reaches the caller of a set as it is: the case for "bad" expects the text "bad
  // stamp" with no route in front.
  base::Error UnmarshalText(std::string_view s) {
    if (s == "bad") return base::New("bad stamp");
    text = s;
    return {};
  }
};
QK_RECORD(Stamp, QK_HIDDEN(text))

struct Doc {
  int64_t Number = 0;
  std::string Text;
  std::string Dash;
  Named Base;                   // embedded without a tag: found as "Named"
  std::shared_ptr<Extra> More;  // embedded reference, null until reached through
  Left L;                       // embedded side by side: "Shared" hides itself
  Right R;
  // One element, so "#1" is the first position outside.
  std::array<int64_t, 1> One{};
  std::array<int64_t, 2> Pair{};
  std::optional<std::map<std::string, std::string>> Table;
  std::vector<std::string> Words;
  std::optional<std::vector<std::string>> Tags;
  std::optional<int64_t> Maybe;
  Stamp When;
  std::optional<base::Time> At;
  std::vector<int32_t> Runes;
  std::vector<uint8_t> Raw;
  std::string secret;
};
// The name in a tag ends at the comma, so the step for Text is "text". A tag of "-" is an ordinary
// name here: the step "-" finds Dash.
QK_RECORD(Doc, QK_FIELD(Number, "json:\"number\""), QK_FIELD(Text, "json:\"text,omitempty\""),
          QK_FIELD(Dash, "json:\"-\""), QK_EMBED(Base), QK_EMBED(More), QK_EMBED(L), QK_EMBED(R),
          QK_FIELD(One, "json:\"one\""), QK_FIELD(Pair, "json:\"pair\""), QK_FIELD(Table, "json:\"table\""),
          QK_FIELD(Words, "json:\"words\""), QK_FIELD(Tags, "json:\"tags\""), QK_FIELD(Maybe, "json:\"maybe\""),
          QK_FIELD(When, "json:\"when\""), QK_FIELD(At, "json:\"at\""), QK_FIELD(Runes, "json:\"runes\""), QK_FIELD(Raw, "json:\"raw\""),
          QK_HIDDEN(secret))

QK_DEFINE_RECORD(Named)
QK_DEFINE_RECORD(Extra)
QK_DEFINE_RECORD(Left)
QK_DEFINE_RECORD(Right)
QK_DEFINE_RECORD(Stamp)
QK_DEFINE_RECORD(Doc)

}  // namespace edittest

namespace common::edit {
namespace {

using base::reflect::Any;
using base::reflect::Ref;
using edittest::Doc;

// With this tag in the context, steps match the tag names; with the plain background context they
// match the declared names. A field without a tag keeps its declared name in both, as OnlyLeft
// does.
base::Context JSONTagged() { return WithTag(base::Background(), "json"); }

struct SetCase {
  std::vector<std::string> steps;
  Any value;
  std::string error;  // the whole text; empty for success
  // Null in the failing cases, where the document is not looked at afterwards.
  std::function<bool(const Doc&)> check;
};

TEST(ReflectTest, SetsThroughEveryRule) {
  // The offset matters: setting "when" from this time expects the same +01:00 back, not the moment
  // written in UTC.
  auto time = base::Parse(base::kRFC3339, "2026-12-17T22:42:00+01:00");
  ASSERT_TRUE(time);
  // The two cases for "at" sit on either side of a bound. Midnight opening year 0 at offset -00:01
  // is 00:01:00 UTC, 60 seconds after -62167219200, hence -62167219140. At offset +00:01 the same
  // clock time is 23:59 UTC on the last day of year -1, which is refused.
  const std::vector<SetCase> cases = {
      // Numbers convert by value; text never converts to a number.
      {{"number"}, int64_t{5}, "", [](const Doc& d) { return d.Number == 5; }},
      {{"number"}, 2.7, "", [](const Doc& d) { return d.Number == 2; }},
      {{"number"}, -2.7, "", [](const Doc& d) { return d.Number == -2; }},
      {{"number"}, std::string("5"), "edit.Reflect set unassignable: number: 5: type mismatch", nullptr},
      // An integer stored in text is the character of that code point.
      {{"text"}, int64_t{65}, "", [](const Doc& d) { return d.Text == "A"; }},
      {{"text"}, int64_t{-1}, "", [](const Doc& d) { return d.Text == "\uFFFD"; }},
      {{"text"}, Any(), "edit.Reflect set to nil: text: t: type mismatch", nullptr},
      {{"-"}, std::string("x"), "", [](const Doc& d) { return d.Dash == "x"; }},
      // Text, bytes and characters convert into each other.
      {{"runes"}, std::string("h\u00e9"), "", [](const Doc& d) { return d.Runes == std::vector<int32_t>{104, 233}; }},
      {{"text"}, std::vector<int32_t>{104, 233}, "", [](const Doc& d) { return d.Text == "h\u00e9"; }},
      {{"raw"}, std::string("ab"), "", [](const Doc& d) { return d.Raw == std::vector<uint8_t>{'a', 'b'}; }},
      // The embedded record by its type's name, and its promoted fields.
      {{"Named"}, edittest::Named{"n", 3}, "", [](const Doc& d) { return d.Base.Name == "n" && d.Base.Count == 3; }},
      {{"name"}, std::string("m"), "", [](const Doc& d) { return d.Base.Name == "m"; }},
      {{"depth"}, int64_t{7}, "", [](const Doc& d) { return d.More && d.More->Depth == 7; }},
      {{"OnlyLeft"}, std::string("y"), "", [](const Doc& d) { return d.L.OnlyLeft == "y"; }},
      {{"Shared"}, std::string("z"), "edit.Reflect field: : <edittest.Doc Value>: field not found", nullptr},
      // Lists into fixed-size arrays: the first elements, never too few.
      {{"pair"}, std::vector<int64_t>{1, 2, 3}, "", [](const Doc& d) { return d.Pair == std::array<int64_t, 2>{1, 2}; }},
      {{"pair"}, std::vector<int64_t>{1}, "edit.Reflect set len mismatch: pair: <[]int64 Value>: type mismatch",
       nullptr},
      // A reference gets a new value, or none.
      {{"maybe"}, int64_t{5}, "", [](const Doc& d) { return d.Maybe == 5; }},
      {{"maybe"}, Any(), "", [](const Doc& d) { return !d.Maybe; }},
      {{"maybe"}, 2.5, "edit.Reflect unsupported string conversion: maybe: <float64 Value>: unsupported type",
       nullptr},
      // An empty list stores an empty list, behind a reference too.
      {{"words"}, std::vector<std::string>{}, "", [](const Doc& d) { return d.Words.empty(); }},
      {{"tags"}, std::vector<std::string>{}, "", [](const Doc& d) { return d.Tags && d.Tags->empty(); }},
      {{"tags"}, std::vector<std::string>{"a"}, "", [](const Doc& d) { return d.Tags == std::vector<std::string>{"a"}; }},
      // A type that parses text takes text, and the text form of other values.
      {{"when"}, std::string("hello"), "", [](const Doc& d) { return d.When.text == "hello"; }},
      {{"when"}, int64_t{42}, "", [](const Doc& d) { return d.When.text == "42"; }},
      {{"when"}, *time, "", [](const Doc& d) { return d.When.text == "2026-12-17T22:42:00+01:00"; }},
      {{"when"}, std::string("bad"), "bad stamp", nullptr},
      // A time parses RFC 3339, in the years 0 to 9999 of UTC alone (those
      // the state file can write).
      {{"at"}, std::string("0000-01-01T00:00:00-00:01"), "", [](const Doc& d) { return d.At && d.At->Unix() == -62167219140; }},
      {{"at"}, std::string("0000-01-01T00:00:00+00:01"),
       "parsing time \"0000-01-01T00:00:00+00:01\": the date falls in the year -1 in UTC (only years 0 to 9999 can be "
       "stored)",
       nullptr},
      // Hidden fields and the document itself are not assigned.
      {{"secret"}, std::string("x"), "not a settable value", nullptr},
      {{}, Doc{}, "not a settable value", nullptr},
  };
  for (const SetCase& c : cases) {
    Doc doc;
    // Differs from every number the cases store, so a set that did nothing would be noticed.
    doc.Number = 9;
    // Part of an expected message: setting text to no value fails with "text: t:", which quotes
    // this present value.
    doc.Text = "t";
    // Present from the start, so the case that stores no value has something to clear.
    doc.Maybe = 1;
    // Not empty, so storing an empty list has to replace it.
    doc.Words = {"w"};
    // A failing step and a failing write both come back through this one error: "Shared" fails
    // while walking, "pair" with one element while storing.
    base::Error err = SetAt(JSONTagged(), Ref::Of(doc), c.steps, c.value);
    std::string where = base::Sprintf("%v <- %v", c.steps, c.value);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << where << ": " << err.Message();
      if (c.check) {
        EXPECT_TRUE(c.check(doc)) << where;
      }
    } else {
      // The whole text is compared, which pins the method, the route and the way the value is
      // written as well as the cause.
      EXPECT_EQ(err.Message(), c.error) << where;
    }
  }
}

TEST(ReflectTest, MakesEmbeddedReferencesPresentAndTellsTheHook) {
  Doc doc;
  CreatedLog log;
  auto ctx = log.With(JSONTagged());
  // No set follows: the step alone makes the Extra.
  auto e = Walk(ctx, Ref::Of(doc), {"depth"});
  ASSERT_TRUE(e) << e.error().Message();
  ASSERT_NE(doc.More, nullptr);
  ASSERT_EQ(log.created.size(), 1u);
  // The hook is given the reference field itself, not the Extra it now holds.
  EXPECT_EQ(log.created[0].Ptr(), &doc.More);

  // A hook's failure ends the step.
  Doc other;
  auto failing = WithCreated(JSONTagged(), [](const base::Context&, Ref) { return base::New("no"); });
  auto f = Walk(failing, Ref::Of(other), {"depth"});
  ASSERT_FALSE(f);
  // The route is empty because it lists only the steps before the failing one, and "depth" was the
  // first.
  EXPECT_EQ(f.error().Message(), "edit.Reflect field: : <edittest.Doc Value>: no");
}

TEST(ReflectTest, EditableDocumentsGiveTheirOwnCursor) {
  // Edit_ gives back a known error instead of a cursor, so getting that error from New shows that
  // Edit_ was asked.
  struct Own : Editable {
    base::Error err = base::New("own cursor");
    base::Result<std::unique_ptr<Edit>> Edit_(const base::Context&) override { return std::unexpected(err); }
  } own;
  auto e = New(base::Background(), own);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), own.err);
}

TEST(ReflectTest, FieldsByDeclaredNameWithoutTag) {
  Doc doc;
  EXPECT_TRUE(Walk(base::Background(), Ref::Of(doc), {"Number"}));
  // Without a tag in the context the tag name is not tried, and the declared name has to match in
  // case.
  auto e = Walk(base::Background(), Ref::Of(doc), {"number"});
  ASSERT_FALSE(e);
  EXPECT_TRUE(base::Is(e.error(), ErrFieldNotFound));
}

TEST(ReflectTest, ReadsWhatMayBeRead) {
  Doc doc;
  doc.Number = 4;
  auto ctx = JSONTagged();
  auto e = New(ctx, Ref::Of(doc));
  ASSERT_TRUE(e);
  auto none = (*e)->Value_(ctx);  // no step taken: no value, not the document
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->HasValue());

  auto number = Walk(ctx, Ref::Of(doc), {"number"});
  ASSERT_TRUE(number);
  auto v = (*number)->Value_(ctx);
  ASSERT_TRUE(v);
  // Checks that the value is held as int64_t before the next line dereferences it.
  ASSERT_NE(v->As<int64_t>(), nullptr);
  EXPECT_EQ(*v->As<int64_t>(), 4);

  // Stepping onto a hidden field succeeds; the failure comes only when it is read.
  auto secret = Walk(ctx, Ref::Of(doc), {"secret"});
  ASSERT_TRUE(secret);
  auto hidden = (*secret)->Value_(ctx);
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error(), ErrNotInterfaceable);
}

TEST(ReflectTest, PositionsOnListsAndArrays) {
  auto ctx = JSONTagged();
  Doc doc;
  doc.Words = {"a", "b"};
  struct Case {
    std::vector<std::string> steps;
    base::Error error;
  } cases[] = {
      {{"one", "#1"}, ErrOutOfRange},
      {{"one", "@0"}, ErrUnsupportedType},      // arrays take no insertion
      {{"number", "#0"}, ErrUnsupportedType},
      {{"words", "@3"}, ErrOutOfRange},
      {{"words", "@-2"}, ErrOutOfRange},
      {{"table", "#0"}, ErrUnsupportedType},    // a map is never made
      {{"number", "x"}, ErrNotStruct},
  };
  // The cases share one doc, so the two checks after the loop also show that no failed step
  // changed Table or Words.
  for (const Case& c : cases) {
    auto e = Walk(ctx, Ref::Of(doc), c.steps);
    ASSERT_FALSE(e) << base::Sprintf("%v", c.steps);
    EXPECT_TRUE(base::Is(e.error(), c.error)) << base::Sprintf("%v", c.steps) << ": " << e.error().Message();
  }
  EXPECT_FALSE(doc.Table);
  EXPECT_EQ(doc.Words, (std::vector<std::string>{"a", "b"}));

  // The step itself inserts an empty item at 1, without a set. The growth below starts from the
  // three items this leaves.
  ASSERT_TRUE(Walk(ctx, Ref::Of(doc), {"words", "@1"}));
  EXPECT_EQ(doc.Words, (std::vector<std::string>{"a", "", "b"}));
  // Position 4 in a list of three grows it to five: 3 is filled with empty text and 4 takes the
  // value.
  ASSERT_FALSE(SetAt(ctx, Ref::Of(doc), {"words", "#4"}, std::string("e")));
  EXPECT_EQ(doc.Words, (std::vector<std::string>{"a", "", "b", "", "e"}));
}

TEST(ReflectTest, GrowsAListOnlyWithinItsBound) {
  auto ctx = JSONTagged();
  Doc doc;
  // 65535 is the last position kMaxListLength allows, since reaching it takes 65536 elements.
  ASSERT_FALSE(SetAt(ctx, Ref::Of(doc), {"words", "#65535"}, std::string("last")));
  ASSERT_EQ(doc.Words.size(), 65536u);
  EXPECT_EQ(doc.Words.back(), "last");

  // 65536 is the first position refused. 4611686018427387904 is 2 to the power 62, where a size in
  // bytes would wrap in 64 bits for elements of 4 bytes or more, so the bound has to be checked
  // before resizing.
  for (int64_t at : {int64_t{65536}, int64_t{4611686018427387904}}) {
    Doc fresh;
    auto e = Walk(ctx, Ref::Of(fresh), {"words", "#" + std::to_string(at)});
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), ErrOutOfRange);
    // The refusal leaves no partial growth behind.
    EXPECT_TRUE(fresh.Words.empty());
    // A null list behind a reference is not even made.
    auto t = Walk(ctx, Ref::Of(fresh), {"tags", "#" + std::to_string(at)});
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), ErrOutOfRange);
    EXPECT_FALSE(fresh.Tags);
  }
  // A list already that long is read anywhere inside it.
  EXPECT_TRUE(Walk(ctx, Ref::Of(doc), {"words", "#65535"}));
}

TEST(ReflectTest, NegativeIndexFailsBeforeAnything) {
  Doc doc;
  auto e = Walk(JSONTagged(), Ref::Of(doc), {"tags", "#-1"});
  ASSERT_FALSE(e);
  // "<invalid Value>" instead of a list shows that the sign is checked before the value is looked
  // at, so Tags stays null.
  EXPECT_EQ(e.error().Message(), "edit.Reflect negative index: tags: <invalid Value>: out of range");
  EXPECT_TRUE(base::Is(e.error(), ErrOutOfRange));
  EXPECT_FALSE(doc.Tags);
}

}  // namespace
}  // namespace common::edit
