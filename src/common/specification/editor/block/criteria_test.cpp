/*
 * Checks the evaluation, verification, disabling and ordering of match criteria, with criteria and
 * events written as JSON. Events are flattened once into a tree, and matches are compared in
 * printed form, which shows the place reached, the variable bindings and the sort weights
 * together. Reading criteria from JSON also parses each query, so parse failures show up as
 * decoding failures.
 */
#include "common/specification/editor/block/criteria.h"

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "specification/inmemory/records.h"

namespace common::specification::editor::block {
namespace {

using ::specification::inmemory::Event;

struct Flat {
  Event event;
  flatten::Flatten tree;
  // Failures are reported with EXPECT because gtest's ASSERT macros return from the function,
  // which a constructor does not allow.
  explicit Flat(std::string_view json) {
    base::Error err = base::json::Unmarshal(json, event);
    EXPECT_FALSE(err) << err.Message();
    err = event.Flatten_(base::Background(), tree);
    EXPECT_FALSE(err) << err.Message();
  }
};

MatchCriteria criteria(std::string_view json) {
  MatchCriteria c;
  base::Error err = base::json::Unmarshal(json, c);
  EXPECT_FALSE(err) << json << ": " << err.Message();
  return c;
}

// The printed matches, or "error: " and the text.
std::vector<std::string> matches(const MatchCriteria& c, const Flat& f) {
  auto m = c.Matches(base::Background(), f.tree);
  // A failed evaluation becomes one "error: " entry, so it can't pass for an empty list of
  // matches.
  if (!m) return {"error: " + m.error().Message()};
  std::vector<std::string> out;
  for (const Matched& one : *m) out.push_back(one.String());
  return out;
}

// A should query on the unset event.name still yields a match, as the place is known though it
// does not exist; must rejects it. A never query on event.triggers[0] reaches no place at all,
// hence "matched:<nil>". With two sleep actions, must binds n to 0 and then 1, and should follows
// each binding to its seconds, even for action 0, which has none.
TEST(MatchCriteria, Matches) {
  Flat unnamed(R"({"actions":[{"type":"sleep"}]})");
  Flat two(R"({"actions":[{"type":"sleep"},{"type":"sleep","seconds":5}]})");
  Flat triggers(R"({"triggers":[{"type":"once"},{"type":"daily"},{"type":"once"}]})");
  using V = std::vector<std::string>;
  // The rows hold pointers to the documents above, which therefore have to outlive the table.
  struct Case {
    std::string criteria;
    const Flat* doc;
    V want;
  } cases[] = {
      {"{}", &unnamed, {}},
      {R"({"must":["event.name"]})", &unnamed, {}},
      {R"({"should":["event.name"]})", &unnamed, {"matched:event.name (map[]:weights[3])"}},
      {R"({"never":["event.name"]})", &unnamed, {"matched:event.name (map[]:weights[3])"}},
      {R"({"must":["event.actions[0]"],"never":["event.actions[1]"]})", &unnamed,
       {"matched:event.actions[0] (map[]:weights[10 0])"}},
      {R"({"must":["event.actions[0]"],"never":["event.actions[1]"]})", &two, {}},
      {R"({"should":["event.triggers[n].type=\"once\""]})", &triggers,
       {"matched:event.triggers[0].type (map[n:0]:weights[8 0 0])",
        "matched:event.triggers[2].type (map[n:2]:weights[8 2 0])"}},
      {R"({"must":["event.actions[n].type=\"sleep\""],"should":["event.actions[n].seconds"]})", &two,
       {"matched:event.actions[0].seconds (map[n:0]:weights[10 0 1])",
        "matched:event.actions[1].seconds (map[n:1]:weights[10 1 1])"}},
      {R"({"should":[":true"]})", &unnamed, {"matched:event (map[]:weights[])"}},
      {R"({"never":["event.triggers[0]"]})", &unnamed, {"matched:<nil>"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matches(criteria(c.criteria), *c.doc), c.want) << c.criteria;
  }
}

TEST(MatchCriteria, VerifyAndText) {
  EXPECT_FALSE(criteria(R"({"should":["event.triggers[n].type=\"once\""]})").Verify());
  base::Error err = criteria(R"({"should":["event.name:x = 1"]})").Verify();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), R"(unknown identifier "x" in "event.name:x equal 1")");
  // The should query comes first in the JSON but is checked after the must query, so n is already
  // known when it is used.
  EXPECT_FALSE(criteria(R"({"should":["event.actions[m].seconds:value gt n"],"must":["event.actions[n].type=\"sleep\""]})")
                   .Verify())
      << "n is bound by the must query, evaluated first";
  // m is bound by the first must query; the identifier y is bound nowhere and causes the failure.
  EXPECT_TRUE(criteria(R"({"should":["event.actions[n].seconds:value gt m"],"must":["event.actions[m].type=\"sleep\"", "event.x:y"]})")
                  .Verify());

  MatchCriteria bad;
  // The text is searched rather than compared, which leaves room for words the JSON decoder may
  // add around it.
  EXPECT_EQ(base::json::Unmarshal(R"({"must":[" \t"]})", bad).Message().find("empty query") != std::string::npos, true);
  // The comparison is spelled "gt" in queries; with ">" the text does not parse, and decoding
  // fails.
  EXPECT_TRUE(base::json::Unmarshal(R"({"must":["event.actions[n].seconds:value > n"]})", bad));

  MatchCriteria spaced = criteria(R"({"must":[" event.name "]})");
  EXPECT_EQ(spaced.Must[0].text, " event.name ");
  // The blanks around the path survive both directions, since the text as written is stored beside
  // the parsed query.
  EXPECT_EQ(*base::json::Marshal(spaced), R"({"must":[" event.name "]})");
}

TEST(MatchCriteria, DisableAndCompare) {
  Flat unnamed(R"({"actions":[{"type":"sleep"}]})");
  MatchCriteria c = criteria(R"({"should":[":true"],"never":["event.name"]})");
  ASSERT_FALSE(c.Disable());
  EXPECT_TRUE(c.IsDisabled());
  EXPECT_EQ(matches(c, unnamed), std::vector<std::string>{});
  // A second must query is enough to make the criteria count as not disabled, although ":false"
  // still rules out any match.
  EXPECT_FALSE(criteria(R"({"must":[":false","event.name"]})").IsDisabled());
  EXPECT_FALSE(criteria(R"({"must":[" :false"]})").IsDisabled());

  // Counts decide before texts: one never query against none gives 1, before the should lists are
  // looked at. In the third row the counts agree, and must "b" against "a" settles it, whatever
  // the should texts say.
  struct Case {
    std::string a, b;
    int want;
  } cases[] = {
      {R"({"must":["a"]})", R"({"must":["a","b"]})", -1},
      {R"({"never":["a"]})", R"({"should":["a"]})", 1},
      {R"({"must":["b"],"should":["a"]})", R"({"must":["a"],"should":["b"]})", 1},
      {R"({"must":["a"],"should":["b"]})", R"({"must":["a"],"should":["b"]})", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareMatchCriteria(criteria(c.a), criteria(c.b)), c.want) << c.a << " " << c.b;
    // Swapping the sides has to flip the sign, which sorting relies on; 0 stays 0.
    EXPECT_EQ(CompareMatchCriteria(criteria(c.b), criteria(c.a)), -c.want) << c.b << " " << c.a;
  }
}

}  // namespace
}  // namespace common::specification::editor::block
