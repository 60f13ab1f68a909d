// Queries and patterns over an in-memory event: matching, weights,
// evaluation, and reading and writing the record by path.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/log.h"
#include "common/edit/edit.h"
#include "common/specification/editor/query/query_internal.h"
#include "specification/inmemory/records.h"

namespace common::specification::editor::query {
namespace {

using ::specification::inmemory::Event;

// Carries the tag "json", so that GetValue and EditValue find record members by the names a path
// uses, such as "actions".
base::Context JSON() { return common::edit::WithTag(base::Background(), "json"); }

// Actions sleep, warn, sleep; no name.
std::shared_ptr<Event> Fixture() {
  // No name, notes, enabled flag or trigger is set here, and tests rely on that: "event.name" has
  // to be a field without a value, not a missing one.
  auto e = std::make_shared<Event>();
  base::Error err =
      base::json::Unmarshal(R"({"actions":[{"type":"sleep"},{"type":"warn"},{"type":"sleep"}]})", *e);
  // A non-fatal check, since gtest's ASSERT macros need a function returning void. After a failure
  // the caller still gets an event, though perhaps an incomplete one.
  EXPECT_FALSE(err) << err.Message();
  return e;
}

// Keeps the event and its flattened tree together. The event is declared first, so it exists
// before the constructor flattens it and is destroyed after the tree, whose cursors can refer back
// to the record when a match reads "value".
struct Flat {
  std::shared_ptr<Event> event = Fixture();
  flatten::Flatten tree;
  Flat() {
    base::Error err = event->Flatten_(base::Background(), tree);
    EXPECT_FALSE(err) << err.Message();
  }
};

// The printed matches, or "error: message".
std::vector<std::string> Matches(const flatten::Flatten& tree, const std::string& text,
                             const VariableIndexes* vi = nullptr) {
  // The prefixes keep the two stages apart: "parse: " means the text was refused, "error: " that
  // matching or evaluating failed. An empty list means the query ran and nothing matched, which
  // the cases below expect for unknown names and for indexes past the end.
  auto q = Parse(text);
  if (!q) return {"parse: " + q.error().Message()};
  auto matches = EvaluateWithVariables(base::Background(), tree, *q, vi);
  if (!matches) return {"error: " + matches.error().Message()};
  std::vector<std::string> out;
  for (const Matched& m : *matches) out.push_back(m.String());
  return out;
}

TEST(Evaluate, OverAnEvent) {
  Flat f;
  using V = std::vector<std::string>;
  struct Case {
    std::string query;
    V want;
  } cases[] = {
      {"event.actions[n].type=\"sleep\"",
       {"matched:event.actions[0].type (map[n:0]:weights[10 0 0])",
        "matched:event.actions[2].type (map[n:2]:weights[10 2 0])"}},
      {"event.actions[n].type:md5(value) eq \"c9fab33e9458412c527c3fe8a13ee37d\"",
       {"matched:event.actions[0].type (map[n:0]:weights[10 0 0])",
        "matched:event.actions[2].type (map[n:2]:weights[10 2 0])"}},
      {"event.actions:length eq 3", {"matched:event.actions (map[]:weights[10])"}},
      {"event.actions:length", {"error: can not coerce value into a bool: \"3\" (Int64)"}},
      {"event.name=\"x\"", {"error: unknown attribute: \"value\" - matched:event.name (map[]:weights[3])"}},
      {":true", {"matched:event (map[]:weights[])"}},
      {"event", {"matched:event (map[]:weights[])"}},
      {"other.actions", {}},
      {"event.nothing", {}},
      {"event.actions[7]", {}},
      {"event.actions[n]:n ge 1",
       {"matched:event.actions[1] (map[n:1]:weights[10 1])", "matched:event.actions[2] (map[n:2]:weights[10 2])"}},
      {"event.actions[n].type:exists",
       {"matched:event.actions[0].type (map[n:0]:weights[10 0 0])",
        "matched:event.actions[1].type (map[n:1]:weights[10 1 0])",
        "matched:event.actions[2].type (map[n:2]:weights[10 2 0])"}},
      // Only the warning has a message: the matches without one are dropped.
      {"event.actions[n].message", {"matched:event.actions[1].message (map[n:1]:weights[10 1 9])"}},
      // A bound variable is not enumerated again.
      {"event.actions[n].context[n]", {}},
      {"event.actions[-1]", {"error: pattern overflow"}},
      // Nothing matched: the insertion position after it is not looked at.
      {"event.nothing[@]", {}},
      {"event.actions[@]", {"error: unknown pattern segment type"}},
  };
  // The order of the matches is compared too, so elements have to come out by rising index.
  for (const Case& c : cases) EXPECT_EQ(Matches(f.tree, c.query), c.want) << c.query;

  // A variable set beforehand picks one element instead of listing all three. The caller's map
  // must come back as it was, because matches bind variables in copies of their own.
  VariableIndexes vi{{"n", 2}};
  EXPECT_EQ(Matches(f.tree, "event.actions[n]", &vi), V{"matched:event.actions[2] (map[n:2]:weights[10 2])"});
  EXPECT_EQ(vi, (VariableIndexes{{"n", 2}}));

  // The same failure as in the table, checked by identity rather than by text: the message has the
  // match appended, yet base::Is must still find ErrUnknownAttribute in it.
  auto unknown = Parse("event.name=\"x\"");
  ASSERT_TRUE(unknown);
  auto failed = Evaluate(base::Background(), f.tree, *unknown, nullptr);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(base::Is(failed.error(), ErrUnknownAttribute));
}

// The member "now" has another type for each kind of trigger, so its C++ value is a holder. Both
// queries must compare the text inside the holder, once through the short "=" form and once
// through an explicit "value eq".
TEST(Evaluate, AValueOfSeveralTypesIsTheAlternativeItHolds) {
  auto e = std::make_shared<Event>();
  ASSERT_FALSE(base::json::Unmarshal(
      R"({"triggers":[{"type":"power state","now":"battery"},{"type":"battery health","now":"poor"}]})", *e));
  flatten::Flatten tree;
  ASSERT_FALSE(e->Flatten_(base::Background(), tree));
  std::string logged;
  // The default logger is shared by the process, so the old one is kept to be put back. The
  // replacement collects its lines in a local string.
  base::Logger previous = base::DefaultLogger();
  base::SetDefaultLogger(base::Logger(base::NewTextHandler([&](std::string_view line) {
    logged += line;
    return base::Error();
  })));
  std::vector<std::string> battery = Matches(tree, "event.triggers[n].now=\"battery\"");
  std::vector<std::string> poor = Matches(tree, "event.triggers[n].now:value eq \"poor\"");
  // Restored before the first ASSERT: a failing ASSERT leaves the function at once, and the
  // default logger would then keep a reference to the destroyed string.
  base::SetDefaultLogger(previous);
  ASSERT_EQ(battery.size(), 1u);
  EXPECT_TRUE(battery[0].starts_with("matched:event.triggers[0].now (map[n:0]")) << battery[0];
  ASSERT_EQ(poor.size(), 1u);
  EXPECT_TRUE(poor[0].starts_with("matched:event.triggers[1].now (map[n:1]")) << poor[0];
  // Both queries read "now" of both triggers, so a holder that was not unwrapped would show up
  // here as an "unsupported matched value" line even where the match came out right.
  EXPECT_EQ(logged, "") << "read as the text it holds, not as an unknown value";
}

// The first query binds n to 1, the index of the warning. Passing that match on as the source
// makes the second query look at index 1 alone, where without a source it would give three
// matches.
TEST(Evaluate, PreviousMatchBindsVariables) {
  Flat f;
  auto first = Parse("event.actions[n].type=\"warn\"");
  ASSERT_TRUE(first);
  auto warn = Evaluate(base::Background(), f.tree, *first, nullptr);
  ASSERT_TRUE(warn);
  ASSERT_EQ(warn->size(), 1u);
  auto second = Parse("event.actions[n]");
  ASSERT_TRUE(second);
  auto same = Evaluate(base::Background(), f.tree, *second, &(*warn)[0]);
  ASSERT_TRUE(same);
  ASSERT_EQ(same->size(), 1u);
  EXPECT_EQ((*same)[0].String(), "matched:event.actions[1] (map[n:1]:weights[10 1])");
}

// The result has two layers: the outer one holds an error, the inner optional tells whether there
// is a value. Several matches are an error, while triggers that are not set and an attribute
// nobody knows both succeed with an empty optional.
TEST(Evaluate, SingleAttribute) {
  Flat f;
  auto ctx = base::Background();
  auto list = ParsePattern("event.actions");
  ASSERT_TRUE(list);
  auto length = ValueForAttribute(ctx, *list, f.tree, nullptr, "length");
  ASSERT_TRUE(length);
  ASSERT_TRUE(*length);
  EXPECT_EQ((*length)->kind(), AttributeValue::Kind::kInt64);
  EXPECT_EQ((*length)->int_value(), 3);

  auto each = ParsePattern("event.actions[n]");
  ASSERT_TRUE(each);
  auto several = ValueForAttribute(ctx, *each, f.tree, nullptr, "length");
  ASSERT_FALSE(several);
  EXPECT_EQ(several.error().Message(), "require single match");

  auto none = ParsePattern("event.triggers");
  ASSERT_TRUE(none);
  auto nothing = ValueForAttribute(ctx, *none, f.tree, nullptr, "length");
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  auto unknown = ValueForAttribute(ctx, *list, f.tree, nullptr, "colour");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(*unknown);
}

TEST(Matched, Attributes) {
  Flat f;
  // These members change after Flat has flattened the event, so the test needs a second tree. The
  // one in f still describes the event without notes, enabled flag and seconds.
  f.event->PrivateNotes = "hello";
  f.event->PrivateEnabled = true;
  (*f.event->PrivateActions)[0]->PrivateSeconds = 30;
  flatten::Flatten tree;
  ASSERT_FALSE(f.event->Flatten_(base::Background(), tree));

  // Gives the single match of a path. If there is none, value() or at(0) throws and the test fails
  // there, instead of reading past an empty vector.
  auto one = [&](const std::string& path, VariableIndexes vi = {}) {
    auto p = ParsePattern(path);
    EXPECT_TRUE(p) << path;
    auto m = p.value().match(tree, &vi, std::nullopt);
    EXPECT_TRUE(m && m->size() == 1) << path;
    return std::move(m.value().at(0));
  };
  // Puts the kind before the text, so that Bool true and String "true" cannot be confused; "none"
  // stands for an absent attribute.
  auto text = [](const std::optional<AttributeValue>& v) {
    return v ? String(v->kind()) + ":" + v->Text() : std::string("none");
  };
  EXPECT_EQ(text(one("event.notes").ValueForAttribute("value")), "String:hello");
  EXPECT_EQ(text(one("event.enabled").ValueForAttribute("value")), "Bool:true");
  EXPECT_EQ(text(one("event.actions[1].type").ValueForAttribute("value")), "String:warn");
  EXPECT_EQ(text(one("event.actions[1].type").ValueForAttribute("exists")), "Bool:true");
  // The unset name is a node all the same: it has no value, but its "omitted" attribute is true.
  // An unknown attribute is absent as well and does not fail.
  EXPECT_EQ(text(one("event.name").ValueForAttribute("value")), "none");
  EXPECT_EQ(text(one("event.name").ValueForAttribute("omitted")), "Bool:true");
  EXPECT_EQ(text(one("event.name").ValueForAttribute("colour")), "none");
  // An integer field is held by reference: given as Any (and logged).
  AttributeValue seconds = *one("event.actions[0].seconds").ValueForAttribute("value");
  EXPECT_EQ(seconds.kind(), AttributeValue::Kind::kAny);
  EXPECT_EQ(seconds.Text(), "30");
  EXPECT_EQ(seconds.TypeName(), "*int64");
  // A bound variable hides a node attribute of the same name.
  EXPECT_EQ(text(one("event.actions", {{"length", 5}}).ValueForAttribute("length")), "Float64:5");
  EXPECT_EQ(text(one("event.actions").ValueForAttribute("length")), "Int64:3");
  EXPECT_EQ(one("event.actions[2]").State(), flatten::State::kExists);
}

// The given weights [7] become the head of the list, and steps append to it: 7, then 10 for
// actions, then the index.
TEST(Matched, ChildrenAreIndependent) {
  Flat f;
  auto p = ParsePattern("event.actions[n]");
  ASSERT_TRUE(p);
  auto m = p->match(f.tree, nullptr, std::vector<int64_t>{7});
  ASSERT_TRUE(m);
  ASSERT_EQ(m->size(), 3u);
  EXPECT_EQ((*m)[0].String(), "matched:event.actions[0] (map[n:0]:weights[7 10 0])");
  EXPECT_EQ((*m)[1].String(), "matched:event.actions[1] (map[n:1]:weights[7 10 1])");
  // The weight -1 asks for the field's own "weight" attribute, which is 0 for type. The child
  // works on a clone, so the match it came from must print the same afterwards.
  auto type = (*m)[1].child("type", -1, -1);
  ASSERT_TRUE(type && *type);
  EXPECT_EQ((*type)->String(), "matched:event.actions[1].type (map[n:1]:weights[7 10 1 0])");
  EXPECT_EQ((*m)[1].String(), "matched:event.actions[1] (map[n:1]:weights[7 10 1])");
  EXPECT_EQ((*m)[1].Variable("n"), 1);
  EXPECT_EQ((*m)[1].Variable("m"), std::nullopt);
  // An empty name together with index -1 names neither a field nor an element, which is an error
  // and not just a missing child.
  auto overflow = (*m)[1].child("", -1, -1);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().Message(), "pattern overflow");
}

// Absent weights sort before an empty list, and a list before any longer one it begins. Otherwise
// the first difference decides, so [2] comes after [1 5] although it is shorter.
TEST(Weights, CompareAndSort) {
  using W = std::optional<std::vector<int64_t>>;
  struct Case {
    W x, y;
    int want;
  } cases[] = {
      {std::nullopt, std::nullopt, 0},
      {std::nullopt, std::vector<int64_t>{}, -1},
      {std::vector<int64_t>{}, std::nullopt, 1},
      {std::vector<int64_t>{}, std::vector<int64_t>{}, 0},
      {std::vector<int64_t>{1, 2}, std::vector<int64_t>{1, 2, 0}, -1},
      {std::vector<int64_t>{2}, std::vector<int64_t>{1, 5}, 1},
      {std::vector<int64_t>{-1}, std::vector<int64_t>{0}, -1},
      {std::vector<int64_t>{1, 2}, std::vector<int64_t>{1, 2}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(compareWeights(c.x, c.y), c.want);

  Flat f;
  auto p = ParsePattern("event.actions[n]");
  ASSERT_TRUE(p);
  auto m = p->match(f.tree, nullptr, std::nullopt);
  ASSERT_TRUE(m);
  // References into the vector, so the sort weights set below stay on these two matches. At first
  // they compare by their own weights, [10 0] against [10 1].
  Matched& a = (*m)[0];
  Matched& b = (*m)[1];
  EXPECT_EQ(a.Compare(b), -1);
  a.SetSortWeights(std::vector<int64_t>{});
  EXPECT_EQ(a.Compare(b), -1);  // empty sorts before [10 1]
  b.SetSortWeights(std::vector<int64_t>{});
  EXPECT_EQ(a.Compare(b), 0);
  // b still has the empty sort weights from above, and a list with an element comes after an empty
  // one.
  a.SetSortWeights(std::vector<int64_t>{11});
  EXPECT_EQ(a.Compare(b), 1);
  // With the sort weights taken away, both compare by their match weights again, which is why the
  // result returns to -1.
  a.SetSortWeights(std::nullopt);
  b.SetSortWeights(std::nullopt);
  EXPECT_EQ(a.Compare(b), -1);
  EXPECT_EQ(a.SortWeights(), a.Weights());
}

// Weights are worked out from the path and the variables, without matching first. "absent" means
// that no step gave a weight, as for the root alone, and differs from an empty list.
TEST(Weights, OfAPath) {
  Flat f;
  auto weights = [&](const std::string& path, VariableIndexes vi) -> std::string {
    auto p = ParsePattern(path);
    if (!p) return "parse: " + p.error().Message();
    // Serves as the source of variables; the walk itself starts from a new cursor on the tree.
    Matched source(f.tree.Cursor(), &vi, std::nullopt);
    auto w = p->Weights(f.tree, source);
    if (!w) return "error: " + w.error().Message();
    return *w ? base::Sprintf("%v", **w) : "absent";
  };
  EXPECT_EQ(weights("event.actions[n].type", {{"n", 1}}), "[10 1 0]");
  EXPECT_EQ(weights("event.actions[n]", {}), "error: \"n\": pattern index required");
  // Index 9 is not there. As the last step it still counts and gives [10 9], but a further step
  // such as ".type" has no node to start from and overflows. The fixed index -1 is simply left
  // out, giving [10].
  EXPECT_EQ(weights("event.actions[n].type", {{"n", 9}}), "error: pattern overflow");
  EXPECT_EQ(weights("event.actions[n]", {{"n", 9}}), "[10 9]");
  EXPECT_EQ(weights("event.actions[-1]", {}), "[10]");
  EXPECT_EQ(weights("event.nothing", {}), "absent");
  EXPECT_EQ(weights("event.nothing.more", {}), "error: pattern overflow");
  EXPECT_EQ(weights("event", {}), "absent");
  // The root's name is not compared here, unlike in match, where "other.actions" finds nothing.
  EXPECT_EQ(weights("any.actions[2]", {}), "[10 2]");
  EXPECT_EQ(weights("event.actions[@]", {}), "error: unknown pattern segment type");

  // A source made without a variable map acts like one with an empty map: n is unbound and the
  // error names it.
  Matched source(f.tree.Cursor(), nullptr, std::nullopt);
  auto p = ParsePattern("event.actions[n]");
  ASSERT_TRUE(p);
  auto w = p->Weights(f.tree, source);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Message(), "\"n\": pattern index required");
}

TEST(Pattern, ParseAndExpand) {
  EXPECT_EQ(ParsePattern("").error().Message(), "empty pattern");
  // Parsing stops at the colon, so the head of a whole query can be read as a pattern and the
  // expression after it is ignored.
  auto head = ParsePattern("event.name:exists");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->String(), "event.name");
  // The 6 is the offset where the name was expected, the end of the six characters "event.".
  EXPECT_EQ(ParsePattern("event.").error().Message(), "6: require token: identifier, got: {eof  6}");

  VariableIndexes both{{"n", 1}, {"m", 0}};
  VariableIndexes n{{"n", 1}};
  const std::string path = "event.criteria.conditions[n].processes[m]";
  EXPECT_EQ(ExpandPattern(path, both), "event.criteria.conditions[1].processes[0]");
  EXPECT_EQ(ExpandPattern(path, n).error().Message(), "unknown variable index \"m\"");
  EXPECT_EQ(ExpandPattern("event.actions[2]", {}), "event.actions[2]");
  EXPECT_EQ(ExpandPattern("event.actions[@].type", {}).error().Message(),
            "unexpected segment type -1 (query.segmentInlineAt)");
  EXPECT_EQ(ParsePattern(path)->String(), path);

  auto bound = ParsePatternWithVariables(path, both);
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->String(), "event.criteria.conditions[1].processes[0]");
  // The segments are event, criteria, conditions and then the index, so position 3 is where n was
  // replaced by the constant 1.
  EXPECT_TRUE(std::holds_alternative<segmentConstantIndex>(bound->Segments()[3]));
  auto half = ParsePattern(path);
  ASSERT_TRUE(half);
  // Expansion works in place from left to right and does not roll back: n is bound before m fails.
  // A caller that needs the old pattern after an error has to keep a copy.
  EXPECT_EQ(half->ExpandWithVariables(n).Message(), "unknown variable index \"m\"");
  EXPECT_EQ(half->String(), "event.criteria.conditions[1].processes[m]");  // the first stays bound
  EXPECT_EQ(ParsePatternWithVariables("x[@]", {}).error().Message(),
            "unexpected segment type -1 (query.segmentInlineAt)");

  auto vars = ParsePattern("event.a[n].b[m].c[n]");
  ASSERT_TRUE(vars);
  // In order of first appearance, with the repeated n listed once.
  EXPECT_EQ(vars->variables(), (std::vector<std::string>{"n", "m"}));
}

// Takes the index off the end and returns it, so the pattern left behind names the list. A null
// map and a map without the variable give different errors, while a constant index needs no map at
// all.
TEST(Pattern, PopIndex) {
  VariableIndexes three{{"n", 3}};
  VariableIndexes empty;
  struct Case {
    std::string path;
    const VariableIndexes* vi;
    std::string want;  // index and what stays, or the error
  } cases[] = {
      {"event.actions[n]", &three, "3 event.actions"},
      {"event.actions[n]", nullptr, "pattern variables required"},
      {"event.actions[n]", &empty, "unknown pattern variable"},
      {"event.actions", &three, "pattern index required"},
      {"event.actions[@]", &three, "pattern index required"},
      {"event.actions[2]", nullptr, "2 event.actions"},
  };
  for (const Case& c : cases) {
    auto p = ParsePattern(c.path);
    ASSERT_TRUE(p);
    auto i = p->PopIndex(c.vi);
    EXPECT_EQ(i ? std::to_string(*i) + " " + p->String() : i.error().Message(), c.want) << c.path;
    // A failed call must not have removed the segment already.
    if (!i) {
      EXPECT_EQ(p->String(), ParsePattern(c.path)->String());  // unchanged
    }
  }
  Pattern none;
  EXPECT_EQ(none.PopIndex(nullptr).error().Message(), "empty pattern");
}

TEST(Pattern, ReadsAndWritesTheRecord) {
  auto ctx = JSON();
  auto event = Fixture();
  // Refers to the event itself and not to a copy, so the edits below can be checked on its
  // members.
  auto doc = base::reflect::Ref::Of(*event);

  auto type = ParsePattern("event.actions[1].type");
  ASSERT_TRUE(type);
  auto v = type->GetValue(ctx, doc);
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_EQ(base::Sprintf("%v", *v), "warn");

  // A variable has to be replaced by a constant before the pattern can read or write a record;
  // neither call picks an element by itself.
  auto held = ParsePattern("event.actions[n].type");
  ASSERT_TRUE(held);
  EXPECT_EQ(held->GetValue(ctx, doc).error().Message(), "unexpected segment type n (query.segmentVariableIndex)");
  EXPECT_EQ(held->EditValue(ctx, doc, std::string("sleep")).Message(),
            "unexpected segment type n (query.segmentVariableIndex)");

  // The "@" adds an element: the list grows from 3 to 4, the new one is at index 3, and the text
  // "sleep" is converted to the enum value.
  auto append = ParsePattern("event.actions[@].type");
  ASSERT_TRUE(append);
  ASSERT_FALSE(append->EditValue(ctx, doc, std::string("sleep")));
  ASSERT_EQ(event->PrivateActions->size(), 4u);
  EXPECT_EQ((*event->PrivateActions)[3]->PrivateType, ::specification::ActionType::kSleep);

  auto name = ParsePattern("event.name");
  ASSERT_TRUE(name);
  // The value may also come from a function, which is called during the edit and whose result is
  // stored.
  ASSERT_FALSE(name->EditValue(ctx, doc, common::edit::SetFunc([](const base::Context&, base::reflect::Ref) {
                                 return base::Result<base::reflect::Any>(std::string("renamed"));
                               })));
  EXPECT_EQ(event->PrivateName, "renamed");

  auto missing = ParsePattern("event.colour");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->GetValue(ctx, doc).error());

  // The root alone takes no step: what the fresh cursor gives.
  auto root = ParsePattern("event");
  ASSERT_TRUE(root);
  // Reading the bare root succeeds but gives an empty Any, whereas writing to it is refused.
  auto whole = root->GetValue(ctx, doc);
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->HasValue());
  EXPECT_TRUE(root->EditValue(ctx, doc, std::string("x")));
  Pattern unnamed;
  unnamed.appendConstantIndex(0);
  EXPECT_EQ(unnamed.GetValue(ctx, doc).error().Message(), "named pattern root required");
}

// Starts from an event with nothing in it, so one edit has to create the criteria, then the list,
// then the condition. The hook notes the type name of each in the order it was made, outermost
// first.
TEST(Pattern, WritingMakesWhatIsMissingInOrder) {
  auto ctx = JSON();
  Event event;
  std::vector<std::string> made;
  auto hooked = common::edit::WithCreated(ctx, [&](const base::Context&, base::reflect::Ref created) {
    made.push_back(created.GetType()->name);
    return base::Error();
  });
  auto p = ParsePattern("event.criteria.conditions[@].type");
  ASSERT_TRUE(p);
  ASSERT_FALSE(p->EditValue(hooked, base::reflect::Ref::Of(event), std::string("days")));
  ASSERT_EQ(made.size(), 3u);
  EXPECT_NE(made[0].find("Criteria"), std::string::npos) << made[0];
  // The list is reported as a pointer to a list type, hence the "*[" at the start of its name.
  EXPECT_EQ(made[1].substr(0, 2), "*[") << made[1];
  EXPECT_NE(made[2].find("Condition"), std::string::npos) << made[2];
  ASSERT_NE(event.PrivateCriteria, nullptr);
  ASSERT_TRUE(event.PrivateCriteria->PrivateConditions);
  EXPECT_EQ(event.PrivateCriteria->PrivateConditions->size(), 1u);
}

}  // namespace
}  // namespace common::specification::editor::query
