/*
 * Tests how patterns are prepared, which one is chosen for a set of values, and how the values are
 * escaped into the path. Most cases sit in tables of input and expected text, run by one loop
 * each. The remaining tests cover the failure message and the lookups of methods, options and path
 * values.
 */
#include "common/specification/runtime/web/route.h"

#include <gtest/gtest.h>

#include "common/specification/runtime/core/errors.h"

namespace common::specification::runtime::web {
namespace {

using Values = std::map<std::string, std::string>;

Route makeRoute(std::string name, std::vector<std::string> patterns) {
  Route r;
  r.Name = std::move(name);
  r.Patterns = std::move(patterns);
  // No table is involved in these tests, so the patterns have to be prepared here; without this
  // each link would fail.
  r.preparePatterns();
  return r;
}

TEST(PreparedPatternTest, Parameters) {
  struct Case {
    std::string pattern, prepared;
    std::vector<std::string> params;
  } cases[] = {
      {"/{$}", "/", {}},
      {"/log/recent", "/log/recent", {}},
      {"/items/{id}/{id}", "/items/{id}/{id}", {"id"}},
      {"/files/{path...}", "/files/{path...}", {"path"}},
      {"/a/{x}/b/{y}/{$}", "/a/{x}/b/{y}/", {"x", "y"}},
      {"/a/{}/{y}", "/a/{}/{y}", {"y"}},
  };
  // The cases cover a trailing "{$}" after another placeholder, a repeated key listed once, and
  // "{}", which stays in the text but gives no parameter.
  for (const auto& c : cases) {
    auto p = newPreparedPattern(c.pattern);
    EXPECT_EQ(p->pattern, c.prepared) << c.pattern;
    EXPECT_EQ(p->parameters, c.params) << c.pattern;
  }
}

TEST(PatternWithParametersTest, ChoosesTheFirstFulfilledPatternMostParametersFirst) {
  // Listed with the fewest placeholders first, so the expected links come out only if preparing
  // reorders them.
  Route log = makeRoute("log.recent", {"/log/recent", "/log/recent/{_range}", "/log/recent/{_range}/{_unique}"});
  Route ab = makeRoute("a.b", {"/a/{x}", "/a/{x}/{y}"});
  // With both values the last pattern wins by its two parameters; with one value the first two
  // compete on equal count.
  Route tie = makeRoute("tie", {"/first/{a}", "/second/{b}", "/both/{a}/{b}"});
  Route items = makeRoute("items", {"/items/{id}/{id}"});
  Route files = makeRoute("files", {"/files/{path...}"});
  Route root = makeRoute("root", {"/{$}"});
  struct Case {
    // Points to the routes above, so that several cases can share one.
    const Route* route;
    Values values;
    std::string want;
  } cases[] = {
      {&log, {{"_range", "2"}}, "/log/recent/2"},
      {&log, {{"_range", "2"}, {"_unique", "abc"}}, "/log/recent/2/abc"},
      {&log, {}, "/log/recent"},
      // An extra value does not make a pattern with fewer placeholders lose.
      {&log, {{"_range", "2"}, {"other", "x"}}, "/log/recent/2"},
      {&ab, {{"x", "1"}, {"y", "2"}}, "/a/1/2"},
      {&ab, {{"x", "1"}}, "/a/1"},
      {&tie, {{"a", "1"}, {"b", "2"}}, "/both/1/2"},
      {&tie, {{"a", "1"}, {"b", "2"}, {"c", "3"}}, "/both/1/2"},
      {&tie, {{"b", "2"}, {"a", ""}, {"z", ""}}, "/both//2"},  // empty values count
      {&items, {{"id", "7"}}, "/items/7/7"},
      {&files, {{"path", "a b/c?d/é"}}, "/files/a%20b/c%3Fd/%C3%A9"},
      {&root, {}, "/"},
      // One segment: "/", "?" and spaces are escaped; only A-Z a-z 0-9 - . _ ~ stay.
      {&log, {{"_range", "a/b?c d~e.f-g_h+i%j"}}, "/log/recent/a%2Fb%3Fc%20d~e.f-g_h%2Bi%25j"},
  };
  for (const auto& c : cases) {
    PatternResult got = c.route->PatternWithParameters(c.values);
    EXPECT_FALSE(got.err) << got.err.Message();
    // The route name is printed on a mismatch, since several cases have similar paths.
    EXPECT_EQ(got.pattern, c.want) << c.route->Name;
  }
  // Two patterns of one placeholder each: the route's order decides.
  EXPECT_EQ(tie.PatternWithParameters({{"a", "1"}, {"q", "x"}}).pattern, "/first/1");
  // "/first/{a}" is tried earlier but lacks its value, so the search moves on. The unrelated "q"
  // changes nothing.
  EXPECT_EQ(tie.PatternWithParameters({{"b", "2"}, {"q", "x"}}).pattern, "/second/2");
}

TEST(PatternWithParametersTest, NoPatternFulfilled) {
  Route ab = makeRoute("a.b", {"/a/{x}", "/a/{x}/{y}"});
  // Two values are enough by number for either pattern, yet "x" is not among them, so the names
  // must be checked as well as the count.
  PatternResult got = ab.PatternWithParameters({{"y", "2"}, {"_range", "a b"}});
  EXPECT_EQ(got.pattern, "");
  ASSERT_TRUE(got.err);
  // The values are printed in key order, "_range" before "y", not in the order written above.
  EXPECT_EQ(got.err.Message(), "no pattern in route \"a.b\" fulfilled by parameters: map[\"_range\":\"a b\" \"y\":\"2\"]");
  // A route without patterns fails even when no values are asked for.
  EXPECT_EQ(makeRoute("n", {}).PatternWithParameters({}).err.Message(),
            "no pattern in route \"n\" fulfilled by parameters: map[]");
}

TEST(RouteTest, MethodsAndOptions) {
  Route r;
  // On a fresh route the lists of methods and options are absent, and both lookups must cope with
  // that.
  EXPECT_FALSE(r.HasMethod("GET"));
  EXPECT_EQ(r.Option("right"), std::nullopt);
  r.Methods = std::vector<std::string>{"GET", "POST"};
  r.Options = std::map<std::string, std::string>{{"right", "universal"}, {"private", ""}};
  EXPECT_TRUE(r.HasMethod("POST"));
  EXPECT_FALSE(r.HasMethod("post"));
  EXPECT_EQ(r.Option("right"), std::optional<std::string>("universal"));
  // An option set to an empty text is still set, which differs from the unknown option below.
  EXPECT_EQ(r.Option("private"), std::optional<std::string>(""));
  EXPECT_EQ(r.Option("other"), std::nullopt);
}

TEST(PathParameterTest, ReadsTheRequestsPathValues) {
  http::Request r;
  r.SetPathValue("_range", "2");
  EXPECT_EQ(PathParameter(r, "_range"), "2");
  // A name without a value reads as empty text, not as an error.
  EXPECT_EQ(PathParameter(r, "_unique"), "");
}

}  // namespace
}  // namespace common::specification::runtime::web
