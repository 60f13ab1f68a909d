// Operators, the truth rule and the functions, over a fake attribute source.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "common/specification/editor/query/query_internal.h"

namespace common::specification::editor::query {
namespace {

// An attribute source with values of the kinds that the operators tell apart. Its String() is the
// text after the dash in the expected "unknown attribute" errors.
class Fake final : public Attributed {
 public:
  std::optional<AttributeValue> ValueForAttribute(std::string_view name) const override {
    // The map's default comparison takes std::string keys only, hence the conversion.
    auto it = attrs.find(std::string(name));
    if (it == attrs.end()) return std::nullopt;
    return it->second;
  }
  std::string String() const override { return "fake"; }

  // "m" is present with a missing value, which evaluates to <nil>; a name absent from this map,
  // such as "nope", is an unknown attribute and an error. The map is public so that a test can add
  // its own entries.
  std::map<std::string, AttributeValue> attrs = {
      {"t", AttributeValue::Bool(true)},
      {"f", AttributeValue::Bool(false)},
      {"w", AttributeValue::Int64(2)},
      {"u", AttributeValue::Uint64(7)},
      {"m", AttributeValue()},
      {"s", AttributeValue::String("true")},
      {"yes", AttributeValue::String("yes")},
      {"sp", AttributeValue::String(" \t x\n")},
      {"any", AttributeValue::AnyOf("5", "*int64")},
  };
};

// "Kind:text" of the value, or "error: message".
std::string Eval(const std::string& expr, const Attributed* source) {
  // The colon leaves the part before it empty and makes the rest the expression.
  auto q = Parse(":" + expr);
  if (!q) return "parse: " + q.error().Message();
  // Parse failures got their own prefix above, so a case that expects "error:" also proves that
  // the text parsed and failed only when evaluated.
  auto v = q->Expression()->Evaluate(base::Background(), source);
  if (!v) return "error: " + v.error().Message();
  return String(v->kind()) + ":" + v->Text();
}

// Operators have no precedence and apply from left to right: "1 add 2 mul 3" is (1+2)*3 = 9, and
// "7 sub 9 div 2" is (7-9)/2 = -1. Literals are Float64, and arithmetic accepts nothing else, so
// adding the Int64 attribute w fails on either side, while comparing w with a literal works.
TEST(Evaluate, Operators) {
  Fake fake;
  // A missing value on the left of a comparison counts as the Int64 0, as the error for "m eq 'a'"
  // shows; on the right it is refused. A Bool on the left parses a String on the right as a bool,
  // but not the other way round. Division by zero is an error, whereas a modulo by zero gives NaN,
  // which is unequal even to itself.
  struct Case {
    std::string expr, want;
  } cases[] = {
      {"t", "Bool:true"},
      {"m", "Any:<nil>"},
      {"1 add 2 mul 3", "Float64:9"},
      {"7 sub 9 div 2", "Float64:-1"},
      {"7 mod 0", "Float64:NaN"},
      {"-7 mod 3", "Float64:-1"},
      {"7 div 0", "error: unsupported divide by 0"},
      {"7 div -0", "error: unsupported divide by 0"},
      {"2 add w", "error: rhs not a number: 2 (Int64)"},
      {"w add 2", "error: lhs not a number: 2 (Int64)"},
      {"'1' add 2", "error: lhs not a number: 1 (String)"},
      {"t and f", "Bool:false"},
      {"f or t", "Bool:true"},
      {"t and 1", "error: rhs not a boolean: 1 (Float64)"},
      {"1 or t", "error: lhs not a boolean: 1 (Float64)"},
      {"m and t", "error: lhs not a boolean: <nil> (Any)"},
      // Both sides first: the unknown right side wins over the false left.
      {"f and nope", "error: unknown attribute: \"nope\" - fake"},
      {"1 and nope", "error: unknown attribute: \"nope\" - fake"},
      {"not t", "Bool:false"},
      {"not m", "error: can not negate non-boolean: \"<nil>\""},
      {"not 0", "error: can not negate non-boolean: \"0\""},
      {"m eq 0", "Bool:true"},
      {"m lt 1", "Bool:true"},
      {"m eq 'a'", "error: can not compare \"0\" (Int64) with \"a\" (String)"},
      {"3 eq m", "error: can not compare \"3\" (Float64) with \"<nil>\" (Any)"},
      {"2 eq w", "Bool:true"},
      {"w ge 3", "Bool:false"},
      {"0 div 0 ne 0 div 0", "error: unsupported divide by 0"},
      {"7 mod 0 ne 1", "Bool:true"},
      {"(7 mod 0) eq (7 mod 0)", "Bool:false"},
      {"true eq 'TRUE'", "Bool:true"},
      {"t ne s", "Bool:false"},
      {"true eq 'yes'", "error: can not compare string \"yes\" as bool: strconv.ParseBool: parsing \"yes\": invalid syntax"},
      {"'true' eq true", "error: can not compare \"true\" (String) with \"true\" (Bool)"},
      {"true eq 1", "error: can not compare \"true\" (Bool) with \"1\" (Float64)"},
      {"true gt false", "error: invalid boolean operator: \"greater than\""},
      {"'a' lt 'b'", "Bool:true"},
      {"'a' lt 'ab'", "Bool:true"},
      {"'B' lt 'a'", "Bool:true"},
      {"'a' eq 'a'", "Bool:true"},
      {"'1' eq 1", "error: can not compare \"1\" (String) with \"1\" (Float64)"},
      {"any eq '5'", "Bool:true"},
      {"any eq 5", "error: can not compare \"5\" (String) with \"5\" (Float64)"},
      {"u eq 7", "error: unsupported comparison type: \"7\" (Uint64/uint64)"},
      {"u eq nope", "error: unknown attribute: \"nope\" - fake"},
  };
  // Texts compare byte by byte, so 'B' comes before 'a', and a prefix comes before the longer
  // text.
  for (const Case& c : cases) EXPECT_EQ(Eval(c.expr, &fake), c.want) << c.expr;

  // A null source must give an error once an attribute is looked up, not a crash.
  EXPECT_EQ(Eval("x", nullptr), "error: missing attributes");
  // Built by hand to reach an operator value that has no name; the message then falls back to the
  // number.
  expression bad(std::make_unique<number>(1), static_cast<infixOp>(14), std::make_unique<number>(2));
  auto v = bad.Evaluate(base::Background(), &fake);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().Message(), "unimplemented operator: \"unknown(14)\"");
  auto unknown = Parse(":nope");
  ASSERT_TRUE(unknown);
  // The error also carries the name and the source, so callers recognize it with base::Is and not
  // by its text.
  EXPECT_TRUE(base::Is(unknown->Expression()->Evaluate(base::Background(), &fake).error(), ErrUnknownAttribute));
}

// Each comparison with its left side below, at and above its right, for an
// attribute's number (w is 2) against literals and for texts.
TEST(Evaluate, ComparisonsBelowAtAndAboveTheirBound) {
  Fake fake;
  // Gives the text comparisons an attribute for either side; the shared Fake has no such entry.
  fake.attrs["b"] = AttributeValue::String("b");
  struct Case {
    std::string op;
    bool below, at, above;
  } cases[] = {
      {"eq", false, true, false}, {"ne", true, false, true},  {"lt", true, false, false},
      {"le", true, true, false},  {"gt", false, false, true}, {"ge", false, true, true},
  };
  auto want = [](bool b) { return std::string(b ? "Bool:true" : "Bool:false"); };
  for (const Case& c : cases) {
    // The first pair fixes the element type for the braced ones after it. With w = 2, the bound
    // 2.5 shows that the right side is not cut to an integer: cut to 2, "w lt 2.5" would be false.
    for (const auto& [left, right] : {std::pair{"w", "3"}, {"w", "2.5"}, {"'a'", "b"}}) {
      EXPECT_EQ(Eval(std::string(left) + " " + c.op + " " + right, &fake), want(c.below)) << left << " " << c.op;
    }
    // The equal case is tried with the attribute on the left and on the right, for numbers and for
    // texts.
    for (const auto& [left, right] : {std::pair{"w", "2"}, {"2", "w"}, {"b", "'b'"}}) {
      EXPECT_EQ(Eval(std::string(left) + " " + c.op + " " + right, &fake), want(c.at)) << left << " " << c.op;
    }
    // 1.5 guards against rounding up to 2, which would make w equal to it. 'ba' is above "b"
    // because it is longer with the same start.
    for (const auto& [left, right] : {std::pair{"w", "1"}, {"w", "1.5"}, {"b", "'a'"}, {"'ba'", "b"}}) {
      EXPECT_EQ(Eval(std::string(left) + " " + c.op + " " + right, &fake), want(c.above)) << left << " " << c.op;
    }
  }
}

// Zero of either sign is false, and NaN is true because it does not equal zero. Texts go through
// the bool parser, so "T" and "False" work and "yes" fails. An Int64 is refused although a Float64
// is accepted.
TEST(Evaluate, TruthRule) {
  struct Case {
    AttributeValue v;
    std::string want;
  } cases[] = {
      {AttributeValue(), "false"},
      {AttributeValue::Bool(true), "true"},
      {AttributeValue::Float64(0), "false"},
      {AttributeValue::Float64(-0.0), "false"},
      {AttributeValue::Float64(std::nan("")), "true"},
      {AttributeValue::Float64(0.5), "true"},
      {AttributeValue::String("T"), "true"},
      {AttributeValue::String("False"), "false"},
      {AttributeValue::String("yes"), "strconv.ParseBool: parsing \"yes\": invalid syntax"},
      {AttributeValue::Int64(3), "can not coerce value into a bool: \"3\" (Int64)"},
      {AttributeValue::AnyOf("x", "*int64"), "can not coerce value into a bool: \"x\" (Any)"},
  };
  for (const Case& c : cases) {
    auto got = isTrue(c.v);
    // Both outcomes are folded into one text, so the table can hold results and error messages in
    // the same column.
    EXPECT_EQ(got ? (*got ? "true" : "false") : got.error().Message(), c.want) << c.v.Text();
  }
}

TEST(AttributeValue, TextForms) {
  // The exponent form starts at seven digits: 100000 stays plain and 1000000 becomes 1e+06. Small
  // values switch too, as 0.00001 does.
  EXPECT_EQ(AttributeValue::Float64(1000000).Text(), "1e+06");
  EXPECT_EQ(AttributeValue::Float64(0.00001).Text(), "1e-05");
  EXPECT_EQ(AttributeValue::Float64(0.5).Text(), "0.5");
  EXPECT_EQ(AttributeValue::Float64(100000).Text(), "100000");
  EXPECT_EQ(AttributeValue().Text(), "<nil>");
  // %q quotes the value's text, escaping a line break and, in the next check, a byte that is not
  // valid UTF-8.
  EXPECT_EQ(base::Sprintf("%q", AttributeValue::String("a\nb")), "\"a\\nb\"");
  EXPECT_EQ(base::Sprintf("%q", AttributeValue::String("\xff")), "\"\\xff\"");
  EXPECT_EQ(String(AttributeValue::Kind::kInt64), "Int64");
  EXPECT_EQ(String(AttributeValue::Kind::kLogValuer), "LogValuer");
  // A number outside the named kinds still prints, with its value.
  EXPECT_EQ(String(static_cast<AttributeValue::Kind>(10)), "Kind(10)");

  // From a flattened node's attributes.
  EXPECT_EQ(AttributeValue::FromLog(base::LogValue::Int(3)).kind(), AttributeValue::Kind::kInt64);
  EXPECT_EQ(AttributeValue::FromLog(base::LogValue::Of(base::Duration(5))).kind(), AttributeValue::Kind::kDuration);
  AttributeValue err = AttributeValue::FromLog(base::LogValue::Of(base::New("boom")));
  EXPECT_EQ(err.kind(), AttributeValue::Kind::kAny);
  // A missing value has the kind Any as well, so the kind alone cannot tell it from an error
  // carried as a value; IsMissing does.
  EXPECT_FALSE(err.IsMissing());
  EXPECT_EQ(err.Text(), "boom");
}

// Function names are case-sensitive. The parameter count is checked before any parameter is
// evaluated, so "md5(nope, nope)" reports the count and not the unknown attribute. Parameters are
// then taken from left to right, and the first failure wins, as "concat(1, nope)" shows.
TEST(Functions, Calls) {
  Fake fake;
  // No parameter is converted: floor refuses both the text '2.5' and the Int64 attribute w.
  struct Case {
    std::string expr, want;
  } cases[] = {
      {"md5('')", "String:d41d8cd98f00b204e9800998ecf8427e"},
      {"md5('abc')", "String:900150983cd24fb0d6963f7d28e17f72"},
      {"MD5('a')", "error: unimplemented function: \"MD5\""},
      {"substring('a', 0)", "error: unimplemented function: \"substring\""},
      {"md5()", "error: \"md5\" requires 1, not 0, parameters"},
      {"md5(nope, nope)", "error: \"md5\" requires 1, not 2, parameters"},
      {"md5(m)", "error: function \"md5\" requires a string for parameter 0: \"<nil>\" (Any)"},
      {"floor('2.5')", "error: function \"floor\" requires a number for parameter 0: \"2.5\" (String)"},
      {"floor(w)", "error: function \"floor\" requires a number for parameter 0: \"2\" (Int64)"},
      {"concat(1, nope)", "error: function \"concat\" requires a string for parameter 0: \"1\" (Float64)"},
      {"concat('a', nope)", "error: unknown attribute: \"nope\" - fake"},
      {"concat('a', 'b')", "String:ab"},
      {"length('é')", "Float64:2"},
      {"indexof('aXbX', 'X')", "Float64:1"},
      {"indexof('abc', '')", "Float64:0"},
      {"indexof('abc', 'd')", "Float64:-1"},
      {"startswith('abc', '')", "Bool:true"},
      {"endswith('abc', '')", "Bool:true"},
      {"endswith('abc', 'bc')", "Bool:true"},
      {"startswith('abc', 'bc')", "Bool:false"},
      {"substringof('abc', '')", "Bool:true"},
      {"substringof('abc', 'b')", "Bool:true"},
      {"substringof('b', 'abc')", "Bool:false"},
      {"replace('aaa', 'aa', 'b')", "String:ba"},
      {"replace('ab', '', '-')", "String:-a-b-"},
      {"replace('é', '', '-')", "String:-é-"},
      {"round(2.5)", "Float64:3"},
      {"round(-2.5)", "Float64:-3"},
      {"round(-0.4)", "Float64:-0"},
      {"round(0.5)", "Float64:1"},
      {"floor(-0.5)", "Float64:-1"},
      {"ceiling(-0.5)", "Float64:-0"},
      {"floor(7 mod 0)", "Float64:NaN"},
      {"trim(sp)", "String:x"},
      {"tolower('ÀB1-')", "String:àb1-"},
      {"toupper('àb1-')", "String:ÀB1-"},
      {"length(concat(trim(sp), 'yz')) eq 3", "Bool:true"},
  };
  // Lengths and positions count bytes, so 'é' has length 2 in UTF-8, yet replacing an empty text
  // steps over whole characters and leaves 'é' in one piece. Rounding a small negative number
  // keeps the sign, hence "-0".
  for (const Case& c : cases) EXPECT_EQ(Eval(c.expr, &fake), c.want) << c.expr;

  auto q = Parse("x:indexof(value, 'a')");
  ASSERT_TRUE(q);
  // String() rebuilds the text from the parsed tree, so the space after the comma is gone and the
  // single quotes have become double ones.
  EXPECT_EQ(q->Expression()->String(), "indexof(value,\"a\")");
  ASSERT_EQ(q->Expression()->Children().size(), 2u);  // the call, and no right side
  // The two parameters of the call: the attribute and the literal.
  EXPECT_EQ(q->Expression()->Children()[0]->Children().size(), 2u);
}

}  // namespace
}  // namespace common::specification::editor::query
