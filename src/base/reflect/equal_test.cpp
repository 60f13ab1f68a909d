/*
 * Runs DeepEqual over pairs of any-value trees that agree or differ in one respect: a leaf's value
 * or type, a map key, a list's length, or null against a value. Each row is one pair with the
 * answer expected.
 */
#include "base/reflect/equal.h"

#include <gtest/gtest.h>

#include "base/time.h"

namespace base::reflect {
namespace {

using Tree = std::map<std::string, Any>;
using List = std::vector<Any>;

TEST(DeepEqual, ComparesTreesAllTheWayDown) {
  const Time t = Date(2026, Month::kDecember, 16, 3, 24, 41, 0, UTC());
  // The leaf sits two maps deep, under b then c, so a wrong answer there shows that the comparison
  // stopped early.
  auto tree = [&](Any leaf) {
    return Any(Tree{{"a", List{Any(1.0), Any(std::string("x")), Any()}}, {"b", Tree{{"c", std::move(leaf)}}}});
  };
  struct Case {
    std::string name;
    Any a, b;
    bool want;
  };
  const std::vector<Case> cases = {
      {"same tree", tree(true), tree(true), true},
      {"leaf differs", tree(true), tree(false), false},
      {"leaf type differs", tree(Any(1.0)), tree(Any(int64_t{1})), false},
      {"same instant in another zone", tree(t), tree(t.In(FixedZone("x", 3600))), true},
      {"bytes", tree(std::vector<uint8_t>{1, 2}), tree(std::vector<uint8_t>{1, 2}), true},
      {"null and nothing", Any(), Any(), true},
      {"null and a value", tree(Any()), tree(std::string()), false},
      {"extra key", Tree{{"a", 1.0}}, Tree{{"a", 1.0}, {"b", 1.0}}, false},
      {"other key", Tree{{"a", 1.0}}, Tree{{"b", 1.0}}, false},
      {"longer list", List{Any(1.0)}, List{Any(1.0), Any(1.0)}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeepEqual(c.a, c.b), c.want) << c.name;
    // Equality must not depend on argument order: a missing key or element has to be noticed from
    // the shorter side too.
    EXPECT_EQ(DeepEqual(c.b, c.a), c.want) << c.name;
  }
}

}  // namespace
}  // namespace base::reflect
