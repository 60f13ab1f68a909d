/*
 * Exercises DeepCopy on a small tree of records that combines optionals, lists, maps, pointers, an
 * Any, a time and an interface. The tests copy into an empty destination, into one already filled,
 * and between values that must be refused. DeepEqual confirms equal content, while pointer
 * comparisons and later changes to the copy show that nothing is shared.
 */
#include "base/reflect/copy.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/reflect/equal.h"
#include "base/time.h"

namespace copytest {

// Points to its own type, so a copy has to follow a chain, and can name its owner through
// shared_from_this.
struct Leaf : std::enable_shared_from_this<Leaf> {
  std::string name;
  std::optional<int64_t> count;
  std::shared_ptr<Leaf> next;
  int64_t cache = 0;  // not declared: a copy keeps the destination's
};
QK_RECORD(Leaf, QK_FIELD(name, "json:\"name\""), QK_FIELD(count, "json:\"count\""), QK_FIELD(next, "json:\"next\""))
QK_DEFINE_RECORD(Leaf)

struct Shape {
  virtual ~Shape() = default;
};
// Gives Tree's shape field something to point to, since only a present interface value is refused.
struct Square : Shape {
  int64_t side = 0;
};
QK_RECORD(Square, QK_FIELD(side, "json:\"side\""))
QK_DEFINE_RECORD(Square)

struct Tree {
  std::optional<std::vector<std::shared_ptr<Leaf>>> leaves;
  std::map<std::string, std::shared_ptr<Leaf>> byName;
  std::vector<std::string> tags;
  base::reflect::Any extra;
  base::Time when;
  std::shared_ptr<Shape> shape;
};
QK_RECORD(Tree, QK_FIELD(leaves, "json:\"leaves\""), QK_FIELD(byName, "json:\"byName\""),
          QK_FIELD(tags, "json:\"tags\""), QK_FIELD(extra, "json:\"extra\""), QK_FIELD(when, "json:\"when\""),
          QK_FIELD(shape, "json:\"shape\""))
QK_DEFINE_RECORD(Tree)

std::shared_ptr<Leaf> MakeLeaf(std::string name, std::shared_ptr<Leaf> next = nullptr) {
  auto leaf = std::make_shared<Leaf>();
  leaf->name = std::move(name);
  leaf->count = 7;
  leaf->next = std::move(next);
  // Differs from the default, so a copy that wrongly carried it over would show.
  leaf->cache = 99;
  return leaf;
}

}  // namespace copytest

namespace base::reflect {
namespace {

using copytest::Leaf;
using copytest::MakeLeaf;
using copytest::Tree;

TEST(DeepCopy, SharesNothingWithTheSource) {
  Tree src;
  // A chain of two leaves and a null pointer take both pointer branches of the copy.
  src.leaves = std::vector<std::shared_ptr<Leaf>>{MakeLeaf("a", MakeLeaf("a2")), nullptr};
  src.byName["b"] = MakeLeaf("b");
  src.tags = {"x", "y"};
  // The Any holds a Leaf, which has a pointer field, so its content must be made anew too.
  src.extra = Any(*MakeLeaf("c"));
  src.when = Date(2026, Month::kDecember, 18, 14, 0, 0, 5, FixedZone("", 3600));

  Tree dst;
  // An Error is true when it holds a failure, so false here means success.
  ASSERT_FALSE(DeepCopy(dst, src));
  EXPECT_TRUE(DeepEqual(Ref::Of(dst), Ref::Of(src)));

  // Every record is new, and changing one leaves the source as it was.
  ASSERT_TRUE(dst.leaves.has_value());
  ASSERT_EQ(dst.leaves->size(), 2u);
  EXPECT_EQ((*dst.leaves)[1], nullptr);
  // DeepEqual looks through pointers and would also accept shared ones, so the addresses are
  // compared as well.
  EXPECT_NE((*dst.leaves)[0], (*src.leaves)[0]);
  EXPECT_NE((*dst.leaves)[0]->next, (*src.leaves)[0]->next);
  EXPECT_NE(dst.byName["b"], src.byName["b"]);
  (*dst.leaves)[0]->next->name = "changed";
  dst.byName["b"]->count = 1;
  dst.extra.As<Leaf>()->name = "changed";
  EXPECT_EQ((*src.leaves)[0]->next->name, "a2");
  EXPECT_EQ(src.byName["b"]->count, 7);
  EXPECT_EQ(src.extra.As<Leaf>()->name, "c");
  EXPECT_EQ(dst.when.Format(kRFC3339Nano), "2026-12-18T14:00:00.000000005+01:00");

  // A record made by its pointer still knows its owner; members that are no
  // fields are left alone.
  EXPECT_EQ((*dst.leaves)[0]->shared_from_this(), (*dst.leaves)[0]);
  // The source has 99; 0 is the default of the newly made Leaf.
  EXPECT_EQ((*dst.leaves)[0]->cache, 0);
}

TEST(DeepCopy, ReplacesWhatTheDestinationHeld) {
  Tree src;
  src.byName["new"] = MakeLeaf("new");
  Tree dst;
  // The destination starts with values that the source lacks, to show that they are cleared and
  // not merged.
  dst.leaves = std::vector<std::shared_ptr<Leaf>>{MakeLeaf("old")};
  dst.byName["old"] = MakeLeaf("old");
  dst.extra = Any(int64_t{3});
  ASSERT_FALSE(DeepCopy(dst, src));
  EXPECT_FALSE(dst.leaves.has_value());
  ASSERT_EQ(dst.byName.size(), 1u);
  EXPECT_EQ(dst.byName.begin()->first, "new");
  // An empty Any in the source replaces the number held before.
  EXPECT_FALSE(dst.extra.HasValue());
}

TEST(DeepCopy, Refusals) {
  Tree src;
  // The other fields are empty and copy without error, so the failure comes from shape alone.
  src.shape = std::make_shared<copytest::Square>();
  Tree dst;
  EXPECT_EQ(DeepCopy(dst, src).Message(), "reflect: cannot copy interface value of type copytest.Shape");

  Leaf leaf;
  EXPECT_EQ(DeepCopy(Ref::Of(dst), Ref::Of(leaf)).Message(), "reflect: cannot copy copytest.Leaf into copytest.Tree");
  // An invalid destination is an error, not a copy of nothing.
  EXPECT_TRUE(DeepCopy(Ref(), Ref::Of(leaf)));
}

}  // namespace
}  // namespace base::reflect
