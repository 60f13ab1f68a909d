#include "ui/selection/selection.h"

#include <gtest/gtest.h>

#include "base/json/json.h"

namespace ui::selection {
namespace {

using Strings = std::vector<std::string>;

TEST(SelectionTest, MembersCollapseAndSortByByte) {
  auto s = New({"b", "a", "b"});
  EXPECT_EQ(Count(s), 2u);
  EXPECT_EQ(Identifiers(s), (Strings{"a", "b"}));
  EXPECT_TRUE(Contains(s, "a"));
  EXPECT_FALSE(Contains(s, "c"));

  s->Add({"item2", "item10", "Z"});
  EXPECT_EQ(Identifiers(s), (Strings{"Z", "a", "b", "item10", "item2"}));
}

TEST(SelectionTest, AbsentSelectionHoldsNothing) {
  std::shared_ptr<Selection> none;
  EXPECT_FALSE(Contains(none, "a"));
  EXPECT_EQ(Count(none), 0u);
  EXPECT_TRUE(Identifiers(none).empty());
}

TEST(SelectionTest, Equal) {
  std::shared_ptr<Selection> none;
  auto ab = New({"a", "b"});
  struct Case {
    const char* name;
    std::shared_ptr<Selection> a, b;
    bool equal;
  } cases[] = {
      {"same members in another order", ab, New({"b", "a"}), true},
      {"the same selection", ab, ab, true},
      {"two absent", none, none, true},
      {"absent and empty", none, New(), false},
      {"empty and absent", New(), none, false},
      {"another member", ab, New({"a", "c"}), false},
      {"fewer members", ab, New({"a"}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(Equal(c.a, c.b), c.equal) << c.name;
}

TEST(SelectionTest, MembersAreNotEncoded) {
  auto s = New({"a", "b", "c"});
  EXPECT_EQ(base::json::Marshal(*s).value(), "{}");
  Selection back;
  ASSERT_FALSE(base::json::Unmarshal(R"({"a":true})", back));
  auto read = std::make_shared<Selection>(back);
  EXPECT_EQ(Count(read), 0u);
  EXPECT_TRUE(Equal(read, New()));
}

}  // namespace
}  // namespace ui::selection
