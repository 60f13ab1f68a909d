/*
 * Checks the path functions one by one and then the whole pass over lists of items. The pass tests
 * use strings that serve as their own group paths, so the expected roles can be read straight from
 * the input. The failure test covers the three places where the pass can stop: the path function,
 * the comparison of paths and the apply function.
 */
#include "common/specification/editor/element/group.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace common::specification::editor::element {
namespace {

using Names = std::vector<std::string>;

TEST(GroupPaths, Split) {
  auto s = splitGroup("event.actions[2].type");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->parts, (Names{"event", "actions", "[2]", "type"}));
  EXPECT_EQ(s->indexes, (std::vector<int64_t>{-1, -1, 2, -1}));

  // The number 7 selects "[odd]", while the part keeps its leading zero and so does the name built
  // from it.
  auto padded = splitGroup("event.actions[07]");
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->parts, (Names{"event", "actions", "[07]"}));
  EXPECT_EQ(padded->indexes.back(), 7);
  EXPECT_EQ(joinGroup(padded->parts, padded->indexes),
            (Names{"event.actions[]", "event.actions[odd]", "event.actions[07]"}));

  // The closing bracket is optional on input and present in the resulting part.
  auto unclosed = splitGroup("event.actions[2");
  ASSERT_TRUE(unclosed);
  EXPECT_EQ(unclosed->parts, (Names{"event", "actions", "[2]"}));

  auto empty = splitGroup("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->parts.empty() && empty->indexes.empty());

  // The first has no digits, the second leaves "1][2" as its index and the third leaves an empty
  // one.
  for (std::string_view bad : {"event.actions[x]", "event.actions[1][2]", "a[]"}) {
    EXPECT_FALSE(splitGroup(bad)) << bad;
  }
  EXPECT_EQ(splitGroup("event.actions[x]").error().Message(), "strconv.ParseInt: parsing \"x\": invalid syntax");
}

TEST(GroupPaths, JoinTriplesAtEachPosition) {
  // Index 0 is even and 3 is odd. The first position gives three names and the second triples each
  // of them, so the later position varies fastest in the result.
  auto s = splitGroup("a[0].b[3]");
  ASSERT_TRUE(s);
  EXPECT_EQ(joinGroup(s->parts, s->indexes),
            (Names{"a[].b[]", "a[].b[odd]", "a[].b[3]", "a[even].b[]", "a[even].b[odd]", "a[even].b[3]", "a[0].b[]",
                   "a[0].b[odd]", "a[0].b[3]"}));
}

struct GroupingCase {
  std::string previous, next;
  GroupChange want;
};

TEST(GroupPaths, Grouping) {
  // The fields of want are starting, continuing and ending, in that order. In the first case only
  // the third part differs, so process counts as continuing under index 1 although the index
  // before it changed, and event.actions[] is both started and ended.
  const GroupingCase cases[] = {
      {"event.actions[0].process",
       "event.actions[1].process",
       {{"event.actions[]", "event.actions[odd]", "event.actions[1]"},
        {"event", "event.actions", "event.actions[].process", "event.actions[odd].process",
                       "event.actions[1].process"},
 {"event.actions[]", "event.actions[even]", "event.actions[0]"}}},
      {"event.actions[0]",
       "event.actions[0].process",
       {{"event.actions[].process", "event.actions[even].process", "event.actions[0].process"},
        {"event", "event.actions", "event.actions[]", "event.actions[even]", "event.actions[0]"},
        {}}},
      {"", "event.name", {{"event", "event.name"}, {}, {}}},
      {"event.name", "", {{}, {}, {"event", "event.name"}}},
      {"a.b", "a.b", {{}, {"a", "a.b"}, {}}},
      {"", "", {{}, {}, {}}},
  };
  for (const GroupingCase& c : cases) {
    auto got = Grouping(c.previous, c.next);
    ASSERT_TRUE(got) << c.previous << " -> " << c.next;
    EXPECT_EQ(got->starting, c.want.starting) << c.previous << " -> " << c.next;
    EXPECT_EQ(got->continuing, c.want.continuing) << c.previous << " -> " << c.next;
    EXPECT_EQ(got->ending, c.want.ending) << c.previous << " -> " << c.next;
  }
  // A bad index fails the comparison on either side.
  EXPECT_FALSE(Grouping("a[x]", "a"));
  EXPECT_FALSE(Grouping("a", "a[x]"));
}

TEST(GroupPaths, StateTexts) {
  EXPECT_EQ((GroupState{"event", GroupRole::kExtends}.String()), "event (extends)");
  // A role can be built from any int; 9 has no text, which leaves the parentheses empty.
  EXPECT_EQ((GroupState{"event", 9}.String()), "event ()");
  EXPECT_EQ(GroupRole(GroupRole::kAll).String(), "all");
}

// Runs the pass over items that are their own group paths.
std::vector<std::string> groupStates(std::vector<std::string> paths) {
  // One line for each applied item, its states joined by commas; an item without groups adds an
  // empty line.
  std::vector<std::string> applied;
  base::Error err = Group(paths, [](const std::string& p) -> base::Result<std::string> { return p; },
                          [&](const std::string&, std::vector<GroupState> states) {
                            std::string line;
                            for (const GroupState& s : states) line += (line.empty() ? "" : ", ") + s.String();
                            applied.push_back(line);
                            return base::Error();
                          });
  // This check does not stop the helper, so the lines gathered before an error are still returned
  // and compared.
  EXPECT_FALSE(err) << err.Message();
  return applied;
}

TEST(GroupPass, RolesOverItems) {
  // Without items only the closing empty path is walked, and apply is not called.
  EXPECT_EQ(groupStates({}), Names{});
  EXPECT_EQ(groupStates({"a"}), Names{"a (all)"});
  EXPECT_EQ(groupStates({"a", "a", "a"}), (Names{"a (starts)", "a (extends)", "a (ends)"}));
  // The empty path in the middle ends the group, so the third item starts it anew instead of
  // extending it.
  EXPECT_EQ(groupStates({"a", "", "a"}), (Names{"a (all)", "", "a (all)"}));
  // From the second item to the third, a continues, a.c starts, a.b ends.
  EXPECT_EQ(groupStates({"a.b", "a.b", "a.c"}),
            (Names{"a (starts), a.b (starts)", "a (extends), a.b (ends)", "a (ends), a.c (all)"}));
}

TEST(GroupPass, Failures) {
  std::vector<std::string> items = {"a", "b", "c"};
  // Shared by all three runs and not reset: the first two must leave it at 0 for the last one to
  // end at 2.
  size_t applied = 0;
  auto count = [&](const std::string&, std::vector<GroupState>) {
    ++applied;
    return base::Error();
  };
  const base::Error boom = base::New("boom");
  // The paths are all collected before the first apply, so the failure at position 1 also keeps
  // item 0 from being applied.
  base::Error err = Group(
      items,
      [&](const std::string& p) -> base::Result<std::string> {
        if (p == "b") return std::unexpected(boom);
        return p;
      },
      count);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "1: boom");
  // The position is added by wrapping, so the cause can still be found in the error.
  EXPECT_TRUE(base::Is(err, boom));
  EXPECT_EQ(applied, 0u) << "nothing applied when a path fails";

  // Here every path is collected and the bad index shows only when the pass compares "a" with
  // "a[x]", which comes before item 0 is applied.
  items = {"a", "a[x]", "c"};
  err = Group(items, [](const std::string& p) -> base::Result<std::string> { return p; }, count);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("1: strconv.ParseInt")) << err.Message();
  EXPECT_EQ(applied, 0u);

  items = {"a", "b", "c"};
  // The error comes from the second call, so "c" is not reached and the count stops at 2.
  err = Group(items, [](const std::string& p) -> base::Result<std::string> { return p; },
              [&](const std::string& item, std::vector<GroupState>) {
                ++applied;
                return item == "b" ? boom : base::Error();
              });
  EXPECT_EQ(err, boom) << "the apply function's error unchanged";
  EXPECT_EQ(applied, 2u);
}

}  // namespace
}  // namespace common::specification::editor::element
