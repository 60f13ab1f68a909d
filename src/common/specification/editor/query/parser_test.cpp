/*
 * Checks Parse and the Query it gives by turning results into text and comparing that with
 * expected strings. Dump renders the expression tree with its wrapping nodes shown, and Segments
 * renders the pattern, so a change in grouping or in the kind of an index shows up as a text
 * difference. Other tests hold the error messages with their positions, the nesting bound, the
 * printed form of a query and its identifier lists.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/strconv.h"
#include "common/specification/editor/query/query_internal.h"

namespace common::specification::editor::query {
namespace {

// The tree's shape: E(lhs op rhs), E(lhs), not(v), f(params), leaves by
// their text.
std::string Dump(const value* v) {
  if (v == nullptr) return "-";
  if (auto* e = dynamic_cast<const expression*>(v)) {
    // A right side without an operator would print as " ?" and match no expected tree.
    if (e->infix == infixOp::kNone) return "E(" + Dump(e->lhs.get()) + (e->rhs ? " ?" : "") + ")";
    return "E(" + Dump(e->lhs.get()) + " " + String(e->infix) + " " + Dump(e->rhs.get()) + ")";
  }
  if (auto* p = dynamic_cast<const prefix*>(v)) return "not(" + Dump(p->v.get()) + ")";
  if (auto* f = dynamic_cast<const function*>(v)) {
    std::string out = f->name + "(";
    for (size_t i = 0; i < f->parameters.size(); ++i) out += (i ? ", " : "") + Dump(f->parameters[i].get());
    return out + ")";
  }
  // The id: mark tells an identifier from a boolean or number, which print bare.
  if (dynamic_cast<const identifier*>(v)) return "id:" + v->String();
  return v->String();
}

// The pattern's segments: name, [2], [n], [@-1].
std::string Segments(const Pattern& p) {
  std::string out;
  for (const segment& s : p.Segments()) {
    if (!out.empty()) out += " ";
    if (auto* f = std::get_if<segmentString>(&s)) out += f->name;
    if (auto* c = std::get_if<segmentConstantIndex>(&s)) out += "[" + std::to_string(c->index) + "]";
    if (auto* v = std::get_if<segmentVariableIndex>(&s)) out += "[" + v->name + "]";
    if (auto* a = std::get_if<segmentInlineAt>(&s)) out += "[@" + std::to_string(a->index) + "]";
  }
  return out;
}

// x = 5 and x eq 5 give one tree, because both spellings lex to kEqual. The index rows show
// truncation (1.9 becomes 1) and the dropped suffix (2d becomes 2).
TEST(Parse, Trees) {
  struct Case {
    std::string text, segments, tree;
  } cases[] = {
      {"event.notes:exists", "event notes", "E(id:exists)"},
      {":true", "", "E(true)"},
      {"event.name", "event name", "-"},
      {"event.criteria.conditions[n].type", "event criteria conditions [n] type", "-"},
      {"event.actions[0].external.arguments[1]", "event actions [0] external arguments [1]", "-"},
      {"x[@]", "x [@-1]", "-"},
      {"x[@2]", "x [@2]", "-"},
      {"x[@-1]", "x [@-1]", "-"},
      {"x[1.9]", "x [1]", "-"},
      {"x[-1]", "x [-1]", "-"},
      {"x[2d]", "x [2]", "-"},
      {"x = 5", "x", "E(id:value equal E(5))"},
      {"x eq 5", "x", "E(id:value equal E(5))"},
      {"e.a:md5(value) eq \"c9f\"", "e a", "E(md5(E(id:value)) equal \"c9f\")"},
      {"x:f()", "x", "E(f())"},
      {"x:f(a, b)", "x", "E(f(E(id:a), E(id:b)))"},
      {"x: (a)", "x", "E(E(id:a))"},
      {"x:a add b mul c", "x", "E(E(id:a addition id:b) multiplication id:c)"},
      {"x:x eq 1 add 2", "x", "E(E(id:x equal 1) addition 2)"},
      {"x:x eq 1 and y eq 2", "x", "E(E(id:x equal 1) and E(id:y equal 2))"},
      {"x:a and b or c", "x", "E(id:a and E(id:b or E(id:c)))"},
      {"x:not a eq b", "x", "E(not(id:a) equal id:b)"},
      {"x:5d", "x", "E(5)"},
      {"x:'a' ne \"b\"", "x", "E(\"a\" not equal \"b\")"},
  };
  for (const Case& c : cases) {
    auto q = Parse(c.text);
    // ASSERT leaves the test here because q is dereferenced below; the streamed error() is
    // evaluated only on failure.
    ASSERT_TRUE(q) << c.text << ": " << q.error().Message();
    EXPECT_EQ(Segments(q->GetPattern()), c.segments) << c.text;
    EXPECT_EQ(Dump(q->Expression()), c.tree) << c.text;
  }
}

// The leading number belongs to the furthest token looked at, which need not be the one refused:
// in x:f(,a) parseValue reads two tokens for its call rule, so the comma at 5 is reported as 6.
// Messages that start with "unaccepted token" or "token error" come from parseQuery itself, which
// gives them no such prefix.
TEST(Parse, Errors) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"", "0: require token: identifier, got: {eof  0}"},
      {"event.not", "6: require token: identifier, got: {logical negation not 9}"},
      {"x[true]", "6: expect number or identifier: <nil>"},
      {"x[]", "3: expect number or identifier: <nil>"},
      {"x['a']", "5: expect number or identifier: <nil>"},
      {"x[1", "3: require token: closesquarebracket ], got: {eof  3}"},
      {"x y", "unaccepted token: {identifier y 3} at: 3"},
      {"f(a)", "unaccepted token: {openparenthesis ( ( 2} at: 2"},
      {"x:f(a b)", "7: require token: comma, got: {identifier b 7}"},
      {"x:f(a", "5: require token: comma, got: {eof  5}"},
      {"x:f(a,)", "7: missing left side of expression"},
      {"x:f(,a)", "6: missing left side of expression"},
      {"x:(a", "4: require token: closeparenthesis ), got: {eof  4}"},
      {"x:()", "4: missing left side of expression"},
      {"x:", "2: missing left side of expression"},
      {"x: a eq", "7: missing right side of expression"},
      {"x: a and", "8: missing left side of expression"},
      {"x:not", "5: missing right side of expression"},
      {"x:(not)", "7: missing right side of expression"},
      {"x: a b", "unaccepted token: {identifier b 6} at: 6"},
      {"x:1-2", "unaccepted token: {number -2 5} at: 5"},
      {"x:y:z", "unaccepted token: {colon : 4} at: 4"},
      {"x 'a", "token error: {error unterminated quoted string 4}"},
      {"x: 'a", "5: missing left side of expression"},
      {"x: 0x1F", "7: strconv.ParseFloat: parsing \"0x1F\": invalid syntax"},
      {"x: +", "4: strconv.ParseFloat: parsing \"+\": invalid syntax"},
      {"x: 1e", "5: strconv.ParseFloat: parsing \"1e\": invalid syntax"},
      {"x:1e999", "7: strconv.ParseFloat: parsing \"1e999\": value out of range"},
      {"x[1e30]", "6: strconv.ParseInt: parsing \"1e30\": value out of range"},
      {"x[@-1e19]", "8: strconv.ParseInt: parsing \"-1e19\": value out of range"},
  };
  for (const Case& c : cases) {
    auto q = Parse(c.text);
    ASSERT_FALSE(q) << c.text;
    EXPECT_EQ(q.error().Message(), c.want) << c.text;
  }
  // The position prefix wraps the cause, which stays testable.
  auto range = Parse("x:1e999");
  ASSERT_FALSE(range);
  // Is and As look through the ParserError wrapper to the cause; 7 is the end of 1e999 in the
  // text.
  EXPECT_TRUE(base::Is(range.error(), base::ErrRange));
  ASSERT_NE(base::As<ParserError>(range.error()), nullptr);
  EXPECT_EQ(base::As<ParserError>(range.error())->Position, 7);
}

// Covers the ways a tree can grow deep: groups, negations, calls, the right-hand recursion of
// "and" and "or", and the left-hand wraps of add. No exact limit is pinned: 200 repeats must pass
// and 300 must fail.
TEST(Parse, NestingIsBounded) {
  auto nest = [](int n, std::string open, std::string close) {
    std::string text = "x:";
    // Two rounds of "f(" and ")" give x:f(f(a)); with an empty close the result is a chain such as
    // x:a add a add a.
    for (int i = 0; i < n; ++i) text += open;
    text += "a";
    for (int i = 0; i < n; ++i) text += close;
    return text;
  };
  EXPECT_TRUE(Parse(nest(200, "(", ")")));
  EXPECT_TRUE(Parse(nest(200, "not ", "")));
  EXPECT_TRUE(Parse(nest(200, "f(", ")")));
  EXPECT_TRUE(Parse(nest(200, "a and ", "")));
  EXPECT_TRUE(Parse(nest(200, "a add ", "")));
  for (auto [open, close] : {std::pair{"(", ")"}, {"not ", ""}, {"f(", ")"}, {"a or ", ""}, {"a add ", ""}}) {
    auto deep = Parse(nest(300, open, close));
    ASSERT_FALSE(deep) << open;
    EXPECT_NE(deep.error().Message().find("expression nested too deeply"), std::string::npos) << open;
  }
}

// Numbers print without a fraction, halves going to the even neighbour: 1.5 and 2.5 both print 2.
// An [@] index leaves no trace in the text. So the printed form need not parse back to the same
// query.
TEST(Query, Text) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"x = 5", "x:value equal 5"},
      {"x:n eq 1.5", "x:n equal 2"},
      {"x:n eq 2.5", "x:n equal 2"},
      {"x:n eq 0.5", "x:n equal 0"},
      {"x:n eq -0.4", "x:n equal -0"},
      {"event.notes:exists", "event.notes:exists"},
      {":true", ":true"},
      {"event.actions[n].type", "event.actions[n].type"},
      {"event.actions[@].type", "event.actions.type"},
      {"x:not a and b", "x:not a and b"},
      {"x:indexof(value, 'a')", "x:indexof(value,\"a\")"},
      {"x:\"a\\nb\"", "x:\"a\\\\nb\""},
  };
  for (const Case& c : cases) {
    auto q = Parse(c.text);
    ASSERT_TRUE(q) << c.text;
    EXPECT_EQ(q->String(), c.want) << c.text;
  }
  // Parse cannot yield NaN or an infinity, since it takes decimal digits only and 1e999 is a range
  // error, so these nodes are built directly.
  EXPECT_EQ(number(std::nan("")).String(), "NaN");
  EXPECT_EQ(number(-HUGE_VAL).String(), "-Inf");
  EXPECT_EQ(inlineAt(-1).String(), "at(-1)");
  EXPECT_EQ(str("a\nb").String(), "\"a\\nb\"");
  EXPECT_EQ(String(static_cast<infixOp>(14)), "unknown(14)");
}

TEST(Query, Identifiers) {
  auto q = Parse("x[n]: f(value, n) eq length");
  ASSERT_TRUE(q);
  auto ids = q->Identifiers();
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->variables, std::vector<std::string>{"n"});
  // Breadth-first order puts length, a direct operand of eq, before value and n, which sit below
  // the call. The function name f is not listed, and n appears in both lists because they are
  // collected apart.
  EXPECT_EQ(ids->identifiers, (std::vector<std::string>{"length", "value", "n"}));

  auto plain = Parse("event.a[n].b[m].c[n]");
  ASSERT_TRUE(plain);
  ids = plain->Identifiers();
  ASSERT_TRUE(ids);
  // n is used as an index twice but listed once, at its first place.
  EXPECT_EQ(ids->variables, (std::vector<std::string>{"n", "m"}));
  EXPECT_TRUE(ids->identifiers.empty());
}

}  // namespace
}  // namespace common::specification::editor::query
