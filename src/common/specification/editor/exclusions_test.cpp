#include "common/specification/editor/exclusions.h"

#include <gtest/gtest.h>

#include "base/json/json.h"

namespace common::specification::editor {
namespace {

std::string json(const Exclusions& x) {
  auto text = base::json::Marshal(x);
  return text ? *text : "marshal: " + text.error().Message();
}

const std::string kPath = "event.actions[0]";

TEST(Exclusions, IncludeTakesBackTheLatestCandidate) {
  // Excluded, then matched with the block still a candidate: the list
  // empties and the continuity record goes.
  Exclusions x = Exclusions::New();
  ASSERT_FALSE(x.Exclude(kPath, "A"));
  x.Selected({{kPath, "B"}});
  x.Matched({{kPath, {"A", "B"}}, {"event", {"event"}}});
  EXPECT_EQ(json(x), R"({"forPath":{"event.actions[0]":["A"]},"lastMatch":{"event.actions[0]":["A","B"]},)"
                     R"("continuity":{"event.actions[0]":"B"}})");
  ASSERT_FALSE(x.Include(kPath));
  EXPECT_EQ(json(x), R"({"forPath":{"event.actions[0]":[]},"lastMatch":{"event.actions[0]":["A","B"]}})");

  // Without a matching in between there is nothing to take back.
  Exclusions fresh = Exclusions::New();
  ASSERT_FALSE(fresh.Exclude(kPath, "A"));
  EXPECT_EQ(fresh.Include(kPath), ErrIncludeStackEmpty);
  EXPECT_TRUE(fresh.IsExcluded(kPath, "A"));

  // A then B excluded, only A a candidate last time: both go.
  Exclusions two = Exclusions::New();
  ASSERT_FALSE(two.Exclude(kPath, "A"));
  ASSERT_FALSE(two.Exclude(kPath, "B"));
  two.Matched({{kPath, {"A", "C"}}});
  ASSERT_FALSE(two.Include(kPath));
  EXPECT_FALSE(two.IsExcluded(kPath, "A"));
  EXPECT_FALSE(two.IsExcluded(kPath, "B"));

  // Nothing excluded: the first include only drops the continuity record.
  Exclusions plain = Exclusions::New();
  plain.Selected({});
  ASSERT_FALSE(plain.Include("event"));
  EXPECT_FALSE(plain.Continuity.has_value());
  EXPECT_EQ(plain.Include("event"), ErrIncludeStackEmpty);
  EXPECT_EQ(json(plain), R"({"forPath":{},"lastMatch":{}})");
}

TEST(Exclusions, ExcludeRemoveMatched) {
  Exclusions x = Exclusions::New();
  ASSERT_FALSE(x.Exclude(kPath, "A"));
  x.Selected({{kPath, "A"}});
  EXPECT_EQ(x.Exclude(kPath, "A"), ErrExcludeDuplicated);
  EXPECT_FALSE(x.Continuity.has_value()) << "cleared even when the exclusion fails";
  EXPECT_EQ((*x.ForPath)[kPath], std::vector<std::string>{"A"});

  ASSERT_FALSE(x.Exclude("event.actions[0].context[0]", "C"));
  ASSERT_FALSE(x.Exclude("event.actions[10]", "D"));
  x.Selected({{"event", "event"}});
  x.Remove("event.triggers");
  EXPECT_TRUE(x.IsPreferred("event", "event")) << "nothing removed, continuity kept";
  x.Remove(kPath);  // a plain text prefix: [0].context[0] goes too, [10] stays
  EXPECT_FALSE(x.Continuity.has_value());
  EXPECT_EQ(json(x), R"({"forPath":{"event.actions[10]":["D"]},"lastMatch":{}})");

  // An empty but present list keeps its path in the last-match record.
  Exclusions kept = Exclusions::New();
  kept.ForPath = blockLists{{"event", {}}};
  kept.Matched({{"event", {"event"}}, {kPath, {"A"}}});
  EXPECT_EQ(json(kept), R"({"forPath":{"event":[]},"lastMatch":{"event":["event"]},"continuity":{}})");
}

TEST(Exclusions, JSONKeepsAbsentApartFromEmpty) {
  Exclusions absent;
  EXPECT_EQ(json(absent), "{}");
  Exclusions empty = Exclusions::New();
  EXPECT_EQ(json(empty), R"({"forPath":{},"lastMatch":{},"continuity":{}})");

  for (const Exclusions* x : {&absent, &empty}) {
    Exclusions back;
    ASSERT_FALSE(base::json::Unmarshal(json(*x), back));
    EXPECT_EQ(json(back), json(*x));
    // Include tells the two apart: only a present continuity record can
    // be taken back.
    EXPECT_EQ(std::string(back.Include("event") ? "fails" : "ok"), x == &absent ? "fails" : "ok");
  }

  Exclusions copy = empty.Clone();
  ASSERT_FALSE(copy.Exclude("event", "A"));
  EXPECT_FALSE(empty.IsExcluded("event", "A")) << "a clone has dictionaries of its own";
}

}  // namespace
}  // namespace common::specification::editor
