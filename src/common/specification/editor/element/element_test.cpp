/*
 * Exercises the element records through their JSON form, the kind texts, the attribute rules and
 * normalisation. Small builders prepare the elements, and tables of cases drive validateAttributes
 * and Validate. An error tests true when it holds a failure, so ASSERT_FALSE around Validate,
 * normalise or Unmarshal demands success, whereas the result of Marshal tests true on success.
 */
#include "common/specification/editor/element/element.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json/json.h"
#include "base/testdata_testing.h"
#include "common/specification/editor/element/time.h"
#include "common/specification/editor/element/validate.h"

namespace common::specification::editor::element {
namespace {

// A file that cannot be opened yields an empty string rather than a failure here; the comparison
// with the expected text then fails instead. Binary mode keeps the bytes as they are on disk.
std::string readTestdata(const std::string& name) {
  std::ifstream in(std::string(base::testdata::kFolder) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Takes the minimum before the maximum, although Element declares Maximum first; the case tables
// below use the same order.
Element elem(std::string id, Type kind, std::string value = "", std::string minimum = "", std::string maximum = "") {
  Element e;
  e.ID = std::move(id);
  e.Type = kind;
  e.Value = std::move(value);
  e.Minimum = std::move(minimum);
  e.Maximum = std::move(maximum);
  return e;
}

Option opt(std::string id, std::string value = "") {
  Option o;
  o.ID = std::move(id);
  o.Value = std::move(value);
  return o;
}

// Gives every field of the element a value, so that none is dropped as empty. Directories holds
// false rather than being absent, which the round trip must keep apart. The "<", "&" and ">" pin
// how the encoder writes such characters.
Element fullElement() {
  Element e;
  e.Origin = "block-x";
  e.ID = "ns.a";
  e.Type = Type::kText;
  // Filled by position, as is the Button below: a field inserted in the middle of either struct
  // shifts the values after it.
  e.Presentation = {"L", "S", "D", {"e1", "e2"}, "H", "T", "Dep", "P", "A", true, "Def", "F", "g.h[1]"};
  e.Maximum = "9";
  e.Minimum = "1";
  Option o = opt("ns.o", "v");
  o.Name = "n";
  o.Presentation.Label = "OL";
  o.Presentation.Checked = true;
  o.Presentation.Group = "g";
  e.Options = {o, opt("", "<&>")};
  e.Suggestions = {"s1"};
  e.Directories = false;
  e.Accept = {".app", ".txt"};
  e.Name = "event.name";
  e.Value = "x<y";
  e.Buttons = {Button{"B", "SB", "TB", "G", true, "bn", "bv", true, true, true, true, true}};
  e.Omit = true;
  return e;
}

TEST(ElementJSON, EveryFieldInOrderAndBack) {
  Element e = fullElement();
  auto text = base::json::Marshal(e);
  ASSERT_TRUE(text) << text.error().Message();
  // Newlines at the end of the file are dropped before comparing, since the encoded text is
  // expected without them.
  std::string golden = readTestdata("element_full.json");
  while (!golden.empty() && golden.back() == '\n') golden.pop_back();
  EXPECT_EQ(*text, golden);

  Element back;
  ASSERT_FALSE(base::json::Unmarshal(*text, back));
  e.Origin.clear();  // never encoded
  EXPECT_EQ(back, e);
}

TEST(ElementJSON, EmptyElementWritesIdAndType) {
  // Kind 0 is written as "unknown", which reading refuses, so a default element does not survive a
  // round trip.
  EXPECT_EQ(*base::json::Marshal(Element{}), R"({"id":"","type":"unknown"})");
  Element unset = elem("x", Type::kPath);
  unset.Directories = true;
  EXPECT_EQ(*base::json::Marshal(unset), R"({"id":"x","type":"path","directories":true})");
}

TEST(ElementJSON, EveryKindTextRoundTripsAndOthersFail) {
  // Relies on the kinds being numbered without gaps; a kind added after kAnchor is covered only
  // once this bound moves.
  for (int v = Type::kHeading; v <= Type::kAnchor; ++v) {
    Element e = elem("x", v);
    auto text = base::json::Marshal(e);
    ASSERT_TRUE(text);
    Element back;
    ASSERT_FALSE(base::json::Unmarshal(*text, back)) << *text;
    EXPECT_EQ(back.Type, Type(v)) << *text;
  }
  // "Integer" shows that the match is case-sensitive, and "unknown" that the fallback text is not
  // accepted as input.
  for (std::string_view bad : {"unknown", "Integer", ""}) {
    // Starts from a real kind so that a failed read which overwrote it would show.
    Type t = Type::kSet;
    base::Error err = t.UnmarshalText(bad);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "unknown type: " + base::json::Quote(bad));
    EXPECT_EQ(t, Type::kSet) << "unchanged";
    Element e;
    err = base::json::Unmarshal(R"({"id":"x","type":")" + std::string(bad) + "\"}", e);
    ASSERT_TRUE(err);
    // Searches for the text instead of comparing the whole message, which leaves room for context
    // added by Unmarshal.
    EXPECT_NE(err.Message().find("unknown type: \"" + std::string(bad) + "\""), std::string::npos) << err.Message();
  }
}

TEST(ElementType, TextsAndFlags) {
  EXPECT_EQ(Type(0).String(), "unknown");
  EXPECT_EQ(Type(15).String(), "unknown");
  EXPECT_EQ(Type(Type::kTextarea).String(), "textarea");
  EXPECT_TRUE(Type(Type::kField).IsInformative());
  EXPECT_FALSE(Type(Type::kSearch).IsInformative());
  EXPECT_TRUE(Type(Type::kSet).IsCheckable());
  EXPECT_FALSE(Type(Type::kAnchor).IsVisible());
  // Only kAnchor is invisible, so even an unset kind counts as visible.
  EXPECT_TRUE(Type(0).IsVisible());
  EXPECT_EQ(elem("a\"b", Type::kTime).String(), R"("a\"b":time)");
  Element none;
  EXPECT_EQ(none.LastOption(), nullptr);
  none.Options = {opt("1"), opt("2")};
  EXPECT_EQ(none.LastOption()->ID, "2");
}

// The kind is a plain int, converted by Type's implicit constructor, which lets a case use 0 as
// well.
struct AttrCase {
  int kind;
  std::string value, min, max;
  std::string error;  // "" when it passes
};

// Failures are gathered rather than stopping at the first, and joined by newlines in the order
// max, min, value. The bounds are parsed but not compared: value 50 with minimum 10 and maximum 1
// passes. An integer or real needs both bounds, while a text may leave them empty.
TEST(ElementValidate, AttributeRules) {
  const AttrCase cases[] = {
      {Type::kHeading, "v", "", "", "value: unexpected attribute"},
      {Type::kHeading, "v", "1", "2",
       "max: unexpected attribute\nmin: unexpected attribute\nvalue: unexpected attribute"},
      {Type::kField, "", "", "", ""},
      {Type::kInteger, "", "", "", "max: required attribute\nmin: required attribute"},
      {Type::kInteger, "50", "10", "1", ""},
      {Type::kInteger, "1.5", "0", "10", "value: strconv.ParseInt: parsing \"1.5\": invalid syntax"},
      {Type::kInteger, "", " 1", "9223372036854775808",
       "max: strconv.ParseInt: parsing \"9223372036854775808\": value out of range\n"
       "min: strconv.ParseInt: parsing \" 1\": invalid syntax"},
      {Type::kInteger, "+7", "-3", "7", ""},
      {Type::kReal, "1.5", "0", "1e3", ""},
      {Type::kReal, "Inf", "-infinity", "0x1p4", ""},
      {Type::kReal, "1e400", "0", "1", "value: strconv.ParseFloat: parsing \"1e400\": value out of range"},
      {Type::kReal, "", "", "1", "min: required attribute"},
      {Type::kText, "anything", "abc", "", "min: strconv.ParseInt: parsing \"abc\": invalid syntax"},
      {Type::kTextarea, "x", "0", "4048", ""},
      {Type::kChoice, "any", "", "", ""},
      {Type::kSet, "", "1", "", "min: unexpected attribute"},
      {Type::kAnchor, "", "", "2", "max: unexpected attribute"},
      {0, "", "", "2", "max: unexpected attribute"},
      {Type::kDateTime, "2026-05-01 09:30+02:00", "2026-05-01T09:30Z", "", ""},
      {Type::kTime, "9:05", "", "24:00", "max: parsing time \"24:00\": hour out of range"},
  };
  for (const AttrCase& c : cases) {
    base::Error err = validateAttributes(c.kind, c.value, c.min, c.max);
    EXPECT_EQ(err ? err.Message() : "", c.error) << Type(c.kind).String() << " " << c.value;
  }
  base::Error err = validateAttributes(Type::kHeading, "v", "1", "");
  // Both the value and the minimum fail here, and base::Is finds the sentinel inside the joined,
  // prefixed error.
  EXPECT_TRUE(base::Is(err, ErrUnexpectedAttribute));
}

// The element also lacks the bounds an integer requires, yet the missing identifier is what comes
// back; once it is set, the empty option is reported, still ahead of the bounds.
TEST(ElementValidate, IdentifiersFirst) {
  Element e = elem("", Type::kInteger);
  EXPECT_EQ(e.Validate(), ErrMissingIdentifier);
  e.ID = "x";
  e.Options = {opt("a"), opt("b"), opt("")};
  base::Error err = e.Validate();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "option 2: element missing identifier");
  EXPECT_TRUE(base::Is(err, ErrMissingIdentifier));
}

struct NormaliseCase {
  int kind;
  std::string value, min, max;
  std::string want_value, want_min, want_max;
};

// The offset is dropped, not converted: 23:59:59+14:00 stays 23:59:59. Fractions are cut, not
// rounded, so 09:05:30.5 becomes 09:05:30. Missing seconds become 00, and a one-digit hour gains a
// zero.
TEST(ElementValidate, NormalisesDatesAndTimesOnce) {
  const NormaliseCase cases[] = {
      {Type::kDateTime, "2026-05-01 09:30+02:00", "", "", "2026-05-01 09:30:00", "", ""},
      {Type::kDateTime, "2026-05-01T09:30:00.25Z", "2026-01-01 00:00", "2026-12-31T23:59:59+14:00",
       "2026-05-01 09:30:00", "2026-01-01 00:00:00", "2026-12-31 23:59:59"},
      {Type::kDateTime, "2026-05-01T9:05", "", "", "2026-05-01 09:05:00", "", ""},
      {Type::kDateTime, "2026-05-01 09:30:00,5", "", "", "2026-05-01 09:30:00", "", ""},
      {Type::kTime, "9:05", "00:00", "23:59:59", "09:05:00", "00:00:00", "23:59:59"},
      {Type::kTime, "09:05:30.5", "", "", "09:05:30", "", ""},
      {Type::kText, " a ", "1", "2", " a ", "1", "2"},
  };
  for (const NormaliseCase& c : cases) {
    Element e = elem("x", c.kind, c.value, c.min, c.max);
    ASSERT_FALSE(e.Validate()) << c.value;
    EXPECT_EQ(e.Value, c.want_value);
    EXPECT_EQ(e.Minimum, c.want_min);
    EXPECT_EQ(e.Maximum, c.want_max);
    // The second run feeds the rewritten text back through the attribute rules, so the form that
    // normalise writes must itself be an accepted input.
    Element again = e;
    ASSERT_FALSE(again.Validate());
    EXPECT_EQ(again, e) << "validating twice changes nothing";
  }
}

TEST(ElementValidate, BadDatesAndTimesFail) {
  // Whether an offset is accepted depends on the rest of the form: "2026-05-01 09:30+02:00" passes
  // above, but adding seconds to it, or a T in place of the space, makes it fail.
  for (std::string_view bad : {"2026-02-30 09:30", "2026-05-01 09:30:00+02:00", "2026-05-01T09:30+02:00",
                               "2026-05-01", "2026-05-01 24:00"}) {
    Element e = elem("x", Type::kDateTime, std::string(bad));
    base::Error err = e.Validate();
    ASSERT_TRUE(err) << bad;
    // The "value: " prefix shows that the attribute rules refused the text, before normalise could
    // empty it.
    EXPECT_TRUE(err.Message().starts_with("value: parsing time ")) << err.Message();
    EXPECT_EQ(e.Value, bad) << "a failure before normalisation changes nothing";
  }
  Element t = elem("x", Type::kTime, "25:00");
  EXPECT_TRUE(t.Validate());
  EXPECT_TRUE(normaliseTime("9").error());
  // Empty text passes through unchanged, which lets normalise run over bounds that were not given.
  EXPECT_EQ(*normaliseDateTime(""), "");
}

TEST(ElementValidate, NormaliseTrimsBoundsAndFormatOnly) {
  Element e = elem("x", Type::kText, " v ", " 1 ", "2\n");
  e.Presentation.Format = " f ";
  // Called directly because Validate would refuse the untrimmed minimum, as the end of this test
  // shows.
  ASSERT_FALSE(e.normalise());
  EXPECT_EQ(e.Value, " v ");
  EXPECT_EQ(e.Minimum, "1");
  EXPECT_EQ(e.Maximum, "2");
  EXPECT_EQ(e.Presentation.Format, "f");
  Element spaced = elem("x", Type::kText, "", " 1 ");
  EXPECT_EQ(spaced.Validate().Message(), "min: strconv.ParseInt: parsing \" 1 \": invalid syntax")
      << "bounds are checked before they are trimmed";
}

TEST(ElementValidate, NormaliseFailureEmptiesTheAttribute) {
  // normalise on its own meets what the attribute rules would refuse.
  Element e = elem("x", Type::kTime, "10:00", "08:00", " 7 ");
  // The maximum is trimmed to "7", which is no time, and it is handled last; the value and minimum
  // are already rewritten by then and stay so.
  ASSERT_TRUE(e.normalise());
  EXPECT_EQ(e.Value, "10:00:00");
  EXPECT_EQ(e.Minimum, "08:00:00");
  EXPECT_EQ(e.Maximum, "");
}

}  // namespace
}  // namespace common::specification::editor::element
