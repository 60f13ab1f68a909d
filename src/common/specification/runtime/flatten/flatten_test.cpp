/*
 * Checks the flattening tree and its cursors, first with a sample event that writes itself through
 * nested records and lists, then with small trees written by hand. The sample records call Append,
 * Within and WithinSlice as the tests' input, and the tests read the result back through Queries,
 * All and Cursor. Hand-made trees that never get an Origin show their root as "[0]", which is why
 * many expected paths start that way. Expected orders follow the traversal, which visits the child
 * made last first.
 */
#include "common/specification/runtime/flatten/flatten.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace flattentest {

using common::specification::runtime::flatten::Flattener;
using common::specification::runtime::flatten::Flattens;
using common::specification::runtime::flatten::State;

// A sample record family written the way the model's records write
// themselves.
struct Trigger : Flattens {
  std::string Type;
  std::vector<int64_t> Days;

  base::Error Flatten_(const base::Context&, Flattener& f) const override {
    f.Origin(base::reflect::Ref::Of(*this), "trigger");  // ignored below the root
    f.Append("type", State::kExists, {{"weight", 1}});
    // Append gives the list node its weight and length; WithinSlice below then finds this same
    // node and adds the elements to it.
    f.Append("days", State::kExists, {{"weight", 2}, {"length", static_cast<int64_t>(Days.size())}});
    // The days are plain numbers, so entering each element is enough: that makes the node and
    // gives it its index as weight. The returned Flattener is not needed.
    for (size_t i = 0; i < Days.size(); ++i) f.WithinSlice("days", static_cast<int64_t>(i));
    return {};
  }
};
QK_RECORD(Trigger, QK_FIELD(Type, "json:\"type\""), QK_FIELD(Days, "json:\"days\""))
QK_DEFINE_RECORD(Trigger)

struct Audio : Flattens {
  int64_t Level = 0;
  base::Error Flatten_(const base::Context&, Flattener& f) const override {
    // This record names no origin, which makes no difference below the root.
    f.Append("level", State::kExists, {{"weight", 1}});
    return {};
  }
};
QK_RECORD(Audio, QK_FIELD(Level, "json:\"level\""))
QK_DEFINE_RECORD(Audio)

struct Event : Flattens {
  std::optional<std::string> Name;
  std::optional<bool> Enabled;
  std::vector<std::shared_ptr<Trigger>> Triggers;
  std::optional<Audio> Sound;

  base::Error Flatten_(const base::Context& ctx, Flattener& f) const override {
    // This has to precede the Appends, since a Flatten refuses an origin once its root has a
    // child.
    f.Origin(base::reflect::Ref::Of(*this), "event");
    f.Append("name", Name ? State::kExists : State::kOmittedWithDefault, {{"weight", 1}});
    f.Append("enabled", Enabled ? State::kExists : State::kOmittedWithDefault, {{"weight", 2}});
    f.Append("triggers", State::kExists, {{"weight", 3}, {"length", static_cast<int64_t>(Triggers.size())}});
    for (size_t i = 0; i < Triggers.size(); ++i) {
      // The trigger writes into the element's node, so its "type" ends up at
      // "event.triggers[0].type".
      QK_RETURN_IF_ERROR(Triggers[i]->Flatten_(ctx, f.WithinSlice("triggers", static_cast<int64_t>(i))));
    }
    f.Append("audio", Sound ? State::kExists : State::kOmitted, {{"weight", 4}});
    // Within marks the node as existing, so it is called just for a present sound; otherwise it
    // would overwrite the kOmitted set above. The weight added by Append stays on the node.
    if (Sound) QK_RETURN_IF_ERROR(Sound->Flatten_(ctx, f.Within("audio")));
    return {};
  }
};
// The member Sound is called "audio" here and in Flatten_, and the paths use that name.
QK_RECORD(Event, QK_FIELD(Name, "json:\"name\""), QK_FIELD(Enabled, "json:\"enabled\""),
          QK_FIELD(Triggers, "json:\"triggers\""), QK_FIELD(Sound, "json:\"audio\""))
QK_DEFINE_RECORD(Event)

Event SampleEvent() {
  // Enabled stays unset and the boot trigger gets no days, so the sample also covers a defaulted
  // field and a list of length 0.
  Event e;
  e.Name = "wake";
  auto daily = std::make_shared<Trigger>();
  daily->Type = "daily";
  daily->Days = {1, 2};
  auto boot = std::make_shared<Trigger>();
  boot->Type = "boot";
  e.Triggers = {daily, boot};
  e.Sound = Audio{};
  return e;
}

}  // namespace flattentest

namespace common::specification::runtime::flatten {
namespace {

TEST(FlattenTest, SampleRecordQueriesInTraversalOrder) {
  flattentest::Event event = flattentest::SampleEvent();
  Flatten tree;
  // An error tests as true when there is one, so this asserts success.
  ASSERT_FALSE(event.Flatten_(base::Context(), tree));
  EXPECT_EQ(tree.Root(), "event");
  // The tree refers to the record itself, not to a copy, so the addresses must match.
  EXPECT_EQ(tree.OriginRecord().As<flattentest::Event>(), &event);
  // Siblings appear in reverse of how they were written: audio first and name last, triggers[1]
  // before triggers[0]. The weight of a trigger is its index from WithinSlice, while weights 1 and
  // 2 belong to its type and days.
  EXPECT_EQ(tree.String(),
            "event\n"
            "event:exists\n"
            "event.audio\n"
            "event.audio:exists\n"
            "event.audio:weight=4\n"
            "event.audio.level\n"
            "event.audio.level:exists\n"
            "event.audio.level:weight=1\n"
            "event.triggers\n"
            "event.triggers:exists\n"
            "event.triggers:weight=3\n"
            "event.triggers:length=2\n"
            "event.triggers[1]\n"
            "event.triggers[1]:exists\n"
            "event.triggers[1]:weight=1\n"
            "event.triggers[1].days\n"
            "event.triggers[1].days:exists\n"
            "event.triggers[1].days:weight=2\n"
            "event.triggers[1].days:length=0\n"
            "event.triggers[1].type\n"
            "event.triggers[1].type:exists\n"
            "event.triggers[1].type:weight=1\n"
            "event.triggers[0]\n"
            "event.triggers[0]:exists\n"
            "event.triggers[0]:weight=0\n"
            "event.triggers[0].days\n"
            "event.triggers[0].days:exists\n"
            "event.triggers[0].days:weight=2\n"
            "event.triggers[0].days:length=2\n"
            "event.triggers[0].days[1]\n"
            "event.triggers[0].days[1]:exists\n"
            "event.triggers[0].days[1]:weight=1\n"
            "event.triggers[0].days[0]\n"
            "event.triggers[0].days[0]:exists\n"
            "event.triggers[0].days[0]:weight=0\n"
            "event.triggers[0].type\n"
            "event.triggers[0].type:exists\n"
            "event.triggers[0].type:weight=1\n"
            "event.enabled\n"
            "event.enabled:omitted with default\n"
            "event.enabled:weight=2\n"
            "event.name\n"
            "event.name:exists\n"
            "event.name:weight=1");

  // Lists by their entries or their length; leaves are no lists.
  std::map<std::string, std::pair<int64_t, bool>> slices;
  tree.All([&](const Flattened& f) {
    slices[f.Pattern()] = f.IsSlice();
    return true;
  });
  // Counted from the two elements entered under the node.
  EXPECT_EQ(slices["event.triggers"], std::make_pair(int64_t{2}, true));
  EXPECT_EQ(slices["event.triggers[0].days"], std::make_pair(int64_t{2}, true));
  // No element was ever entered here, so the answer comes from the attribute length=0.
  EXPECT_EQ(slices["event.triggers[1].days"], std::make_pair(int64_t{0}, true));
  EXPECT_EQ(slices["event.name"], std::make_pair(int64_t{0}, false));
}

TEST(FlattenTest, NodesAreTakenOrMade) {
  Flatten tree;
  // The node goes from omitted to omitted with default and finally, through Within, to existing,
  // while its attributes add up.
  tree.Append("a", State::kOmitted, {{"weight", 1}, {"note", "x"}});
  tree.Append("a", State::kOmittedWithDefault, {{"weight", 2}});
  Flattener& a = tree.Within("a");
  tree.Within("a").Append("inner", State::kExists, {});
  // Index 3 as the first element breaks the position rule at once (3 against 0 children), so the
  // second call has to find it by the scan.
  Flattener& e1 = tree.WithinSlice("list", 3);
  Flattener& e2 = tree.WithinSlice("list", 3);
  EXPECT_EQ(&e1, &e2);

  std::vector<std::string> patterns;
  tree.All([&](const Flattened& f) {
    patterns.push_back(f.Pattern());
    if (f.Pattern() == "[0].a") {
      EXPECT_EQ(&a, f.node);
      EXPECT_EQ(f.State(), State::kExists);  // Within resets the state
      std::vector<std::string> attrs;
      f.Attrs([&](std::string_view key, const base::LogValue& v) {
        attrs.push_back(std::string(key) + "=" + v.Text());
        return true;
      });
      // Both weights are kept in the order added, and Attr below answers with the first, 1.
      EXPECT_EQ(attrs, (std::vector<std::string>{"weight=1", "note=x", "weight=2"}));
      EXPECT_EQ(f.Attr("weight")->int_value(), 1);
    }
    if (f.Pattern() == "[0].list[3]") {
      EXPECT_EQ(f.node->attrs.size(), 1u);  // one weight only
      EXPECT_EQ(f.Attr("weight")->int_value(), 3);
    }
    return true;
  });
  // The list was made after a, so it is visited before a. The repeated writes left one node for
  // each path.
  EXPECT_EQ(patterns, (std::vector<std::string>{"[0]", "[0].list", "[0].list[3]", "[0].a", "[0].a.inner"}));
}

// Elements made in index order are found by position; any other order, a
// repeat or a named child among them must still find each element once.
TEST(FlattenTest, ListElementsAreFoundWhateverOrderTheyWereMadeIn) {
  struct Case {
    std::vector<int64_t> made;
    bool namedChild;  // a field named "" beside the elements, after the first two
  };
  // Repeats in {0, 1, 1, 0, 2} keep the elements in position; {2, 0, 1} loses that with its first
  // element. In {0, 2, 1, 3} element 3 still sits at position 3 after the order broke. With the
  // named child, position 2 holds the field "", so element 2 must be found by the scan.
  for (const Case& tc : std::vector<Case>{{{0, 1, 2, 3}, false},
                                          {{0, 1, 1, 0, 2}, false},
                                          {{2, 0, 1}, false},
                                          {{0, 2, 1, 3}, false},
                                          {{0, 1, 2, 3}, true},
                                          {{0, 1, 3, 2, 1}, true}}) {
    SCOPED_TRACE(::testing::PrintToString(tc.made) + (tc.namedChild ? " with a named child" : ""));
    Flatten tree;
    std::map<int64_t, const Flattener*> made;
    for (size_t i = 0; i < tc.made.size(); ++i) {
      // Both this field and the elements have an empty name; just the index, -1 against 0 and up,
      // tells them apart.
      if (tc.namedChild && i == 2) tree.Within("list").Append("", State::kOmitted, {});
      const Flattener* e = &tree.WithinSlice("list", tc.made[i]);
      // emplace keeps the first address stored for an index, so a repeat that made a new node
      // would show as a different pointer.
      auto it = made.emplace(tc.made[i], e).first;
      EXPECT_EQ(it->second, e) << "element " << tc.made[i] << " made twice";
    }
    for (const auto& [index, node] : made) {
      auto c = tree.Cursor();
      ASSERT_TRUE(c.Field("list"));
      ASSERT_TRUE(c.Index(index)) << index;
      EXPECT_EQ(c.ValueForAttribute("weight")->int_value(), index);
      EXPECT_EQ(c.Pattern(), "[0].list[" + std::to_string(index) + "]");
    }
    auto past = tree.Cursor();
    ASSERT_TRUE(past.Field("list"));
    // The indexes in each case run from 0 without gaps, so the number of distinct ones is the
    // first index not there. With the named child that position is occupied, and the lookup must
    // still refuse it.
    EXPECT_FALSE(past.Index(static_cast<int64_t>(made.size())));
    auto named = tree.Cursor();
    ASSERT_TRUE(named.Field("list"));
    // Field("") asks for index -1 and must not take a list element for the field.
    EXPECT_EQ(named.Field(""), tc.namedChild);
    size_t children = 0;
    tree.All([&](const Flattened& f) {
      if (f.Pattern() == "[0].list") children = f.node->children.size();
      return true;
    });
    // Counting the children also catches a duplicate node that no lookup would ever reach.
    EXPECT_EQ(children, made.size() + (tc.namedChild ? 1 : 0));
  }
}

TEST(FlattenTest, OriginOnlyFirstAndOnlyAtTheRoot) {
  int record = 0;
  Flatten named;
  named.Origin(base::reflect::Ref::Of(record), "event");
  int other = 0;
  // Ignored: the tree already has an origin and a root name.
  named.Origin(base::reflect::Ref::Of(other), "other");
  EXPECT_EQ(named.Root(), "event");
  EXPECT_EQ(named.OriginRecord().Ptr(), &record);

  Flatten late;
  late.Append("name", State::kExists, {});
  // Refused because "name" is already a child. The root keeps index 0, hence the "[0]" below.
  late.Origin(base::reflect::Ref::Of(record), "event");
  EXPECT_EQ(late.Root(), "");
  EXPECT_FALSE(late.OriginRecord().IsValid());
  EXPECT_EQ(late.Queries().front(), "[0]");

  Flatten nested;
  // The nested Origin does nothing, but Within has already made a child, and that alone blocks the
  // call that follows.
  nested.Within("audio").Origin(base::reflect::Ref::Of(record), "audio");
  nested.Origin(base::reflect::Ref::Of(record), "event");  // the root has a child already
  EXPECT_EQ(nested.Root(), "");

  // Even an empty tree has its root, which gives two queries: its pattern and its state.
  EXPECT_EQ(Flatten().String(), "[0]\n[0]:exists");
}

TEST(FlattenTest, AttributesFromStateAndExplicitOnes) {
  Flatten tree;
  tree.Append("d", State::kOmittedWithDefault, {});
  // The node's state says it exists while its attribute says it does not, and its length is a
  // text.
  tree.Append("x", State::kExists, {{"exists", false}, {"length", "many"}});
  // A value outside the enumerators, to reach the "unknown" text.
  tree.Append("u", static_cast<State>(7), {});
  auto c = tree.Cursor();
  ASSERT_TRUE(c.Field("d"));
  EXPECT_FALSE(c.ValueForAttribute("exists")->bool_value());
  EXPECT_TRUE(c.ValueForAttribute("omitted")->bool_value());
  EXPECT_FALSE(c.ValueForAttribute("weight").has_value());

  auto x = tree.Cursor();
  ASSERT_TRUE(x.Field("x"));
  EXPECT_FALSE(x.ValueForAttribute("exists")->bool_value());  // the attribute wins
  // There is no "omitted" attribute, so this comes from the state kExists; both answers are false
  // at once.
  EXPECT_FALSE(x.ValueForAttribute("omitted")->bool_value());

  std::vector<std::string> queries = tree.Queries();
  // Entries 0 and 1 are the root's pattern and state; u was made last, so it follows directly.
  EXPECT_EQ(queries[2], "[0].u");
  EXPECT_EQ(queries[3], "[0].u:unknown");
  bool sawX = false;
  tree.All([&](const Flattened& f) {
    if (f.Pattern() == "[0].x") {
      sawX = true;
      EXPECT_EQ(f.IsSlice(), std::make_pair(int64_t{0}, false));  // a length that is no integer
    }
    return true;
  });
  // Without this flag the check inside the callback could be skipped unnoticed if the node were
  // never visited.
  EXPECT_TRUE(sawX);
}

TEST(FlattenTest, TraversalVisitsTheLastChildFirstAndStopsOnRequest) {
  Flatten tree;
  for (const char* n : {"a", "b", "c"}) tree.Append(n, State::kExists, {});
  std::vector<std::string> order;
  tree.All([&](const Flattened& f) {
    order.push_back(f.Pattern());
    // False on the third node, so a is never visited although it was already waiting on the stack.
    return order.size() < 3;
  });
  EXPECT_EQ(order, (std::vector<std::string>{"[0]", "[0].c", "[0].b"}));
}

TEST(CursorTest, MovesPatternsAndLostNodes) {
  flattentest::Event event = flattentest::SampleEvent();
  Flatten tree;
  ASSERT_FALSE(event.Flatten_(base::Context(), tree));

  auto c = tree.Cursor();
  EXPECT_EQ(c.Pattern(), "event");
  EXPECT_EQ(c.Origin().As<flattentest::Event>(), &event);
  ASSERT_TRUE(c.Field("triggers"));
  // Tried on a clone, because a failed move would leave c without a node for the steps below.
  EXPECT_FALSE(c.Clone().Field("type"));  // a list holds no named children
  ASSERT_TRUE(c.Index(0));
  EXPECT_EQ(c.Pattern(), "event.triggers[0]");
  EXPECT_EQ(c.ValueForAttribute("weight")->int_value(), 0);

  auto left = c.Clone();
  auto right = c.Clone();
  ASSERT_TRUE(left.Field("days"));
  ASSERT_TRUE(right.Field("type"));
  ASSERT_TRUE(left.Index(1));
  EXPECT_EQ(left.Pattern(), "event.triggers[0].days[1]");
  EXPECT_EQ(right.Pattern(), "event.triggers[0].type");
  // Each clone has its own path, so moving left and right leaves c where it was.
  EXPECT_EQ(c.Pattern(), "event.triggers[0]");
  EXPECT_EQ(c.String(), c.Pattern());

  auto lost = tree.Cursor();
  ASSERT_TRUE(lost.Field("audio"));
  EXPECT_FALSE(lost.Field("volume"));
  EXPECT_FALSE(lost.IsValid());
  EXPECT_EQ(lost.Pattern(), "event.audio");
  // The audio node does have a "level", but a lost cursor does not return to the last node it
  // reached.
  EXPECT_FALSE(lost.Field("level"));
  EXPECT_FALSE(lost.Index(0));
  // The state part is a filler here; the false beside it tells that there is no node.
  EXPECT_EQ(lost.State(), std::make_pair(State::kExists, false));
  EXPECT_FALSE(lost.ValueForAttribute("exists").has_value());
  // Still the same path: the failed moves after the first added nothing to it.
  EXPECT_EQ(lost.Pattern(), "event.audio");

  auto enabled = tree.Cursor();
  ASSERT_TRUE(enabled.Field("enabled"));
  EXPECT_EQ(enabled.State(), std::make_pair(State::kOmittedWithDefault, true));
}

TEST(CursorTest, RootWithoutNameWritesALeadingDot) {
  int record = 0;
  Flatten tree;
  // An empty name with a valid record is accepted and sets the root's index to -1, so the root
  // writes neither a name nor "[0]".
  tree.Origin(base::reflect::Ref::Of(record), "");
  tree.Append("name", State::kExists, {});
  auto c = tree.Cursor();
  ASSERT_TRUE(c.Field("name"));
  EXPECT_EQ(c.Pattern(), ".name");
  // Entry 2 follows the root's "" and ":exists". The traversal adds no dot after an empty prefix,
  // unlike the cursor above.
  EXPECT_EQ(tree.Queries()[2], "name");

  Flatten unnamed;  // never given an origin: the root is [0] both ways
  unnamed.Append("name", State::kExists, {});
  auto u = unnamed.Cursor();
  ASSERT_TRUE(u.Field("name"));
  EXPECT_EQ(u.Pattern(), "[0].name");
  EXPECT_EQ(unnamed.Queries()[2], "[0].name");
}

}  // namespace
}  // namespace common::specification::runtime::flatten
