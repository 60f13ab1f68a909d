/*
 * Checks the editor stage by stage: which blocks a matching shows, what their templates render,
 * how anchored blocks are placed, and finally the whole path from block text to elements. Small
 * block documents are written as strings, read by the real reader and matched against events
 * decoded from JSON. Helpers flatten the results to plain strings, errors included, so one
 * comparison covers success and failure. The Exclusions record is the state that passes between
 * calls, so whether a test starts a fresh one or carries one over can change what is shown.
 */
#include "common/specification/editor/editor.h"

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "common/specification/editor/anchor.h"
#include "common/specification/editor/log_testing.h"
#include "common/webform/mapfs.h"
#include "specification/inmemory/records.h"

namespace common::specification::editor {
namespace {

using ::specification::inmemory::Event;

// A decoding failure is recorded but does not stop the test: the event comes back as far as it was
// filled.
std::shared_ptr<Event> eventOf(std::string_view json) {
  auto e = std::make_shared<Event>();
  base::Error err = base::json::Unmarshal(json, *e);
  EXPECT_FALSE(err) << json << ": " << err.Message();
  return e;
}

// A marshalling failure becomes part of the text, so it shows up in the comparison that uses it.
std::string jsonOf(const auto& v) {
  auto text = base::json::Marshal(v);
  return text ? *text : "marshal: " + text.error().Message();
}

// Puts the JSON header between two "---" lines and the template after them; without a body the
// document ends at the second marker.
std::string doc(std::string_view header, std::string_view body = "") {
  return "---\n" + std::string(header) + "\n---\n" + std::string(body);
}

// An editor of the documents, read through an in-memory tree in the order
// of their file names.
Editor editorOf(std::map<std::string, std::string, std::less<>> files) {
  // The map sorts by file name, and that becomes the order of the blocks in the editor. The "a/",
  // "b/" prefixes in the tests fix this order.
  common::webform::MapFS fs(std::move(files));
  Editor e;
  base::Error err = e.AppendBlocksFromFS(base::htmltemplate::Template(""), fs);
  EXPECT_FALSE(err) << err.Message();
  return e;
}

// Reads a single block without a tree, for tests that append blocks by hand or build a
// MatchedBlock directly.
std::shared_ptr<const block::Block> blockOf(std::string_view text) {
  base::io::StringReader r{std::string(text)};
  auto b = block::Read(base::htmltemplate::Template(""), r, "test");
  EXPECT_TRUE(b) << b.error().Message();
  // The empty block stands in after a failed read, as dereferencing b without a value would be
  // undefined; the expectation above has already marked the test as failed.
  return std::make_shared<const block::Block>(b ? std::move(*b) : block::Block());
}


// ---------------------------------------------------------------- fixture

// The event editor offers the actions' anchor; every warn action gets a
// compact block (one claim), a full one and a wider one; the list has a
// leading and a trailing block.
const std::string kEventBlock = doc(R"({"id":"event","match":{"should":["event"]},"claim":["event"]})",
                                    R"(<h1 id="top">Event</h1><a id="event.actions"></a><h2 id="end">End</h2>)");
// Its context anchor carries data-omit, so a block that waits for event.actions[0].context is left
// out while this one is shown.
const std::string kCompact =
    doc(R"({"id":"event-actions-type-warn_ex_opt","match":{"must":["event.actions[n].type=\"warn\""]},)"
        R"("claim":["event.actions[n]"],"anchor":"event.actions"})",
        R"(<h2 id="c">Warn</h2><a id="event.actions[{{$.Match.n}}].context" data-omit="true"></a>)");
// The message is written only if it exists: an action with message "a" gives the heading "Warn a",
// one without gives "Warn". Its context anchor has the same identifier as the compact block's but
// is not omitted.
const std::string kFull =
    doc(R"({"id":"event-actions-type-warn","match":{"must":["event.actions[n].type=\"warn\""]},)"
        R"("claim":["event.actions[n]","event.actions[n].seconds","event.actions[n].message"],)"
        R"("anchor":"event.actions"})",
        R"(<h2 id="w">Warn{{if $.Matches "event.actions[n].message:exists"}} {{$.Value "event.actions[n].message"}})"
        R"({{end}}</h2><a id="event.actions[{{$.Match.n}}].context"></a>)");
// Has neither body nor anchor, since it takes part only in tests that stop at the matching.
const std::string kWide =
    doc(R"({"id":"event-actions-type-warn_wide","match":{"must":["event.actions[n].type=\"warn\""]},)"
        R"("claim":["event.actions[n]","event.actions[n].seconds","event.actions[n].message","event.actions[n].image"]})");
// The claim and the sort use the reserved index "leading", so this block competes with no real
// item for a path and comes before item 0. The trailing block mirrors it after the last item.
const std::string kLeading =
    doc(R"({"id":"event-actions-arrayleading","match":{"should":["event.actions"]},)"
        R"("claim":["event.actions[leading]"],"sort":"event.actions[leading]","anchor":"event.actions"})",
        R"(<h3 id="lead">First</h3>)");
const std::string kTrailing =
    doc(R"({"id":"event-actions-arraytrailing","match":{"should":["event.actions"]},)"
        R"("claim":["event.actions[trailing]"],"sort":"event.actions[trailing]","anchor":"event.actions"})",
        R"(<h3 id="trail">Add</h3>)");

const std::string kCompactID = "event-actions-type-warn_ex_opt";
const std::string kFullID = "event-actions-type-warn";

// The shown blocks: unique identifier and flags.
std::vector<std::string> shown(const Editor& e, const Event& ev, Exclusions& x) {
  // x is both input and output: a successful call rewrites its continuity and last-match records,
  // which the tests inspect afterwards.
  auto r = e.BlocksFor(base::Background(), ev, x);
  if (!r) return {"error: " + r.error().Message()};
  std::vector<std::string> out;
  for (const MatchedBlock& m : *r) {
    // In these tests "fg" marks a block with an excluded candidate ranked before it, and "bg" one
    // with a further candidate behind it. A block between the two carries both.
    out.push_back(m.UniqueID() + (m.foregroundBlock ? " fg" : "") + (m.backgroundBlock ? " bg" : ""));
  }
  return out;
}

// The element identifiers, or the error.
std::string elements(const Editor& e, const Event& ev, Exclusions& x, const Extension& ext = nullptr) {
  // Passes no validation messages; the identifiers are joined by single spaces, so an empty result
  // is the empty string.
  auto r = e.ElementsFor(base::Background(), ev, x, nullptr, ext);
  if (!r) return "error: " + r.error().Message();
  std::string out;
  for (const element::Element& el : *r) out += (out.empty() ? "" : " ") + el.ID;
  return out;
}

// ---------------------------------------------------------------- matching

TEST(Matching, ClaimsExclusionsAndContinuity) {
  // The actions' blocks compete for event.actions[0], while the event block claims event and is
  // therefore shown beside the winner in every case. With compact, full and wide as candidates and
  // compact excluded, full wins with "fg bg": compact lies before it and wide behind it. Without
  // wide nothing is left behind it, and only "fg" remains.
  Editor two = editorOf({{"a/event.block", kEventBlock}, {"b/compact.block", kCompact}, {"b/full.block", kFull}});
  Editor three = editorOf({{"a/event.block", kEventBlock},
                           {"b/compact.block", kCompact},
                           {"b/full.block", kFull},
                           {"b/wide.block", kWide}});
  auto one = eventOf(R"({"actions":[{"type":"warn"}]})");
  auto pair = eventOf(R"({"actions":[{"type":"warn"},{"type":"warn","seconds":5}]})");
  using V = std::vector<std::string>;
  // A null setup leaves the record fresh. The others either exclude a block on one path or enter a
  // holder for it, as an earlier matching would have done.
  struct Case {
    const char* what;
    const Editor* editor;
    const Event* event;
    std::function<void(Exclusions&)> setup;
    V want;
  } cases[] = {
      {"the compact block ranks first and hides the full one", &two, one.get(), nullptr,
       {"event()", kCompactID + "(n=0) bg"}},
      {"each item its own match", &two, pair.get(), nullptr,
       {"event()", kCompactID + "(n=0) bg", kCompactID + "(n=1) bg"}},
      {"excluded compact: the full one stands in", &two, one.get(),
       [](Exclusions& x) { ASSERT_FALSE(x.Exclude("event.actions[0]", kCompactID)); },
       {"event()", kFullID + "(n=0) fg"}},
      {"three candidates, the first excluded", &three, one.get(),
       [](Exclusions& x) { ASSERT_FALSE(x.Exclude("event.actions[0]", kCompactID)); },
       {"event()", kFullID + "(n=0) fg bg"}},
      {"continuity lets a lower-ranked block replace the holder", &three, one.get(),
       [](Exclusions& x) { x.Selected({{"event.actions[0]", kFullID}}); }, {"event()", kFullID + "(n=0) fg bg"}},
      {"an exclusion concerns its own path only", &two, pair.get(),
       [](Exclusions& x) { ASSERT_FALSE(x.Exclude("event.actions[1]", kCompactID)); },
       {"event()", kCompactID + "(n=0) bg", kFullID + "(n=1) fg"}},
  };
  for (const Case& c : cases) {
    Exclusions x = Exclusions::New();
    // The assertions inside a setup return from the lambda only, so the comparison below still
    // runs after one fails.
    if (c.setup) c.setup(x);
    EXPECT_EQ(shown(*c.editor, *c.event, x), c.want) << c.what;
  }

  // The records a matching leaves: the last match lists excluded and
  // dropped candidates in rank order, for paths with exclusions only.
  Exclusions x = Exclusions::New();
  // Path event has no exclusion and is missing from the expected record, although a block was
  // shown for it.
  ASSERT_FALSE(x.Exclude("event.actions[0]", kCompactID));
  ASSERT_EQ(shown(three, *one, x).size(), 2u);
  EXPECT_EQ(jsonOf(*x.LastMatch), R"({"event.actions[0]":[")" + kCompactID + R"(",")" + kFullID +
                                      R"(","event-actions-type-warn_wide"]})");

  // With two candidates the whole record is compared. Continuity names the full block on each of
  // its three claims, not just on the contested event.actions[0], and the event block on its own
  // path.
  Exclusions y = Exclusions::New();
  ASSERT_FALSE(y.Exclude("event.actions[0]", kCompactID));
  ASSERT_EQ(shown(two, *one, y).size(), 2u);
  EXPECT_EQ(jsonOf(y), R"({"forPath":{"event.actions[0]":[")" + kCompactID + R"("]},)" +
                           R"("lastMatch":{"event.actions[0]":[")" + kCompactID + R"(",")" + kFullID + R"("]},)" +
                           R"("continuity":{"event":"event","event.actions[0]":")" + kFullID +
                           R"(","event.actions[0].message":")" + kFullID + R"(","event.actions[0].seconds":")" +
                           kFullID + R"("}})");

  // Nothing matches: empty records.
  Editor none = editorOf({{"b/compact.block", kCompact}});
  // The compact block needs an action of type warn and the event has none. The three records come
  // out as empty objects, not as null.
  Exclusions z = Exclusions::New();
  EXPECT_EQ(shown(none, *eventOf("{}"), z), V{});
  EXPECT_EQ(jsonOf(z), R"({"forPath":{},"lastMatch":{},"continuity":{}})");
}

TEST(Matching, TaskTemplatesRankFirst) {
  // Both tasks claim event, the path the event block claims too, so just one of the three can be
  // shown. task-a has one must query and task-b has two, which decides between them.
  const std::string taskA =
      doc(R"({"id":"task-a","match":{"must":["event.name"]},"claim":["event"],"template":{"name":"a"}})");
  // An empty template object is enough to make the block a task: the walk over the template blocks
  // below visits task-b as well.
  const std::string taskB = doc(
      R"({"id":"task-b","match":{"must":["event.actions[0]","event.name"]},"claim":["event"],"template":{}})");
  auto named = eventOf(R"({"name":"x","actions":[{"type":"warn"}]})");
  using V = std::vector<std::string>;
  auto fresh = [](const Editor& e, const Event& ev) {
    Exclusions x = Exclusions::New();
    return shown(e, ev, x);
  };
  // The event block's weights ([]) come before the task's ([3]); the task
  // wins all the same.
  Editor one = editorOf({{"event.block", kEventBlock}, {"task-a.block", taskA}});
  EXPECT_EQ(fresh(one, *named), V{"task-a() bg"});
  // Without a name the must query of task-a fails, and the event block takes the path unopposed.
  EXPECT_EQ(fresh(one, *eventOf("{}")), V{"event()"});
  // Between tasks the comparison turns round: more must queries first.
  Editor both = editorOf({{"event.block", kEventBlock}, {"task-a.block", taskA}, {"task-b.block", taskB}});
  EXPECT_EQ(fresh(both, *named), V{"task-b() bg"});

  int visited = 0;
  // The editor holds event, task-a, task-b in this order. The event block is passed over without a
  // call, task-a is the first to arrive, and false ends the walk before task-b.
  both.TemplateBlocks()([&](const Editor::BlockPtr& b) {
    ++visited;
    EXPECT_EQ(b->header.ID, "task-a");
    return false;
  });
  EXPECT_EQ(visited, 1) << "the walk stops when the consumer declines";
  std::vector<std::string> ids;
  Editor lazy;
  // The sequence keeps a reference to the editor and no copy of its blocks. It therefore sees what
  // is appended after it was made, and the editor has to outlive it.
  auto seq = lazy.TemplateBlocks();
  // push_back returns nothing, so the comma expression supplies the true that keeps the walk
  // going.
  seq([&](const Editor::BlockPtr& b) { return ids.push_back(b->header.ID), true; });
  EXPECT_TRUE(ids.empty());
  // task-b is appended before task-a, so the result shows the order of appending rather than that
  // of the names.
  lazy.AppendBlocks({blockOf(kEventBlock), blockOf(taskB), blockOf(taskA)});
  seq([&](const Editor::BlockPtr& b) { return ids.push_back(b->header.ID), true; });
  EXPECT_EQ(ids, (V{"task-b", "task-a"})) << "read while walking, in the editor's order";
}

TEST(Matching, FailuresLeaveTheExclusions) {
  auto ev = eventOf(R"({"actions":[{"type":"warn"}]})");
  // Each block fails at a different step. The first binds n but claims with m, the second has a
  // sort pattern with an unclosed bracket, and the third has a well-formed sort whose index q is
  // bound to nothing.
  struct Case {
    std::string block, want;
  } cases[] = {
      {doc(R"({"id":"m","match":{"must":["event.actions[n]"]},"claim":["event.actions[m]"]})"),
       R"(unknown variable index "m")"},
      {doc(R"({"id":"s","match":{"should":["event"]},"sort":"event.actions["})"), "s: sort: "},
      {doc(R"({"id":"w","match":{"should":["event"]},"sort":"event.actions[q]"})"),
       R"(w: sort weights: "q": pattern index required)"},
  };
  for (const Case& c : cases) {
    Editor e = editorOf({{"event.block", kEventBlock}, {"x.block", c.block}});
    Exclusions x = Exclusions::New();
    // Fills the exclusions and the continuity beforehand. A matching that succeeded would replace
    // the continuity, so any write made before the failure would show in the comparison with the
    // text taken here.
    ASSERT_FALSE(x.Exclude("event", "event"));
    x.Selected({{"event.name", "event"}});
    std::string before = jsonOf(x);
    auto got = shown(e, *ev, x);
    // On failure the helper gives back a single string, which makes the size check a guard for
    // got[0] below.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].starts_with("error: " + c.want)) << got[0];
    EXPECT_EQ(jsonOf(x), before);
  }
  // Leading and trailing are always bound; the match's own variables win.
  MatchedBlock hand(blockOf(doc(R"({"id":"h","claim":["event.actions[leading]","event.actions[trailing]"]})")),
                    std::nullopt);
  // The reserved indexes resolve to the smallest and the largest 64-bit integers, so real item
  // indexes lie between them. They need no match: this block was made without one.
  EXPECT_EQ(*hand.Claim(), (std::vector<std::string>{"event.actions[-9223372036854775808]",
                                                      "event.actions[9223372036854775807]"}));
  // Without a match the unique identifier is the bare ID. A match that binds no variables adds
  // empty parentheses, as in "event()".
  EXPECT_EQ(hand.UniqueID(), "h");
  // A default-made MatchedBlock has no block behind it and still answers.
  EXPECT_EQ(MatchedBlock().UniqueID(), "");
}

// ---------------------------------------------------------------- execution

// Each shown block's output, "unique id: html" or "unique id: error: ...".
std::vector<std::string> rendered(const Editor& e, const Event& ev, const errorMessages* messages) {
  // A fresh record for each call, so no exclusion or continuity from an earlier one affects which
  // blocks are rendered.
  Exclusions x = Exclusions::New();
  auto blocks = e.BlocksFor(base::Background(), ev, x);
  if (!blocks) return {"error: " + blocks.error().Message()};
  std::vector<std::string> out;
  for (const MatchedBlock& mb : *blocks) {
    // A failing template takes up only its own entry; the blocks after it are still rendered.
    auto html = BlockContentWithVariableIndexes(base::Background(), mb, ev, messages, {});
    out.push_back(mb.UniqueID() + ": " + (html ? *html : "error: " + html.error().Message()));
  }
  return out;
}

TEST(Execution, TheStateAnswersTheTemplates) {
  using V = std::vector<std::string>;
  // The template asks for the errors of event.triggers[n], and n comes from the match. For n=2
  // that is event.triggers[2], which has two messages in the map below.
  Editor triggers = editorOf({{"t.block", doc(R"({"id":"t","match":{"must":["event.triggers[n]"]},"claim":["event.triggers[n]"]})",
                                              R"({{range $.Errors "event.triggers[n]"}}[{{.}}]{{end}})")}});
  // The message on event.triggers must not turn up in any item: errors are looked up for the exact
  // path, not for its parents.
  errorMessages messages{{"event.triggers[2]", {"bad date", "too late"}}, {"event.triggers", {"x"}}};
  auto three = eventOf(R"({"triggers":[{"type":"once"},{"type":"once"},{"type":"once"}]})");
  EXPECT_EQ(rendered(triggers, *three, &messages), (V{"t(n=0): ", "t(n=1): ", "t(n=2): [bad date][too late]"}));
  EXPECT_EQ(rendered(triggers, *three, nullptr), (V{"t(n=0): ", "t(n=1): ", "t(n=2): "}));

  // Both blocks claim the same path for each item and a takes it, so b is seen only where a is
  // excluded. The fields of a's output are, in order, CanMoveDown, whether a message exists,
  // whether the item exists, the number of actions, and the message if there is one.
  Editor actions = editorOf(
      {{"a.block",
        doc(R"({"id":"a","match":{"must":["event.actions[n]"]},"claim":["event.actions[n]"]})",
            R"({{$.CanMoveDown "event.actions[n]"}} {{$.Matches "event.actions[n].message:exists"}})"
            R"( {{$.Matches "event.actions[n]:exists"}} {{len $.Root.PrivateActions}})"
            R"({{if $.Matches "event.actions[n].message:exists"}} {{$.Value "event.actions[n].message"}}{{end}})")},
       {"b.block", doc(R"({"id":"b","match":{"must":["event.actions[n]"]},"claim":["event.actions[n]"]})",
                       R"({{$.Foreground}} {{$.Background}})")}});
  auto warns = eventOf(R"({"actions":[{"type":"warn","message":"hi"},{"type":"warn"},{"type":"warn"}]})");
  // CanMoveDown gives 2 for items 0 and 1 of the three and 0 for the last, which has nothing after
  // it.
  EXPECT_EQ(rendered(actions, *warns, nullptr),
            (V{"a(n=0): 2 true true 3 hi", "a(n=1): 2 false true 3", "a(n=2): 0 false true 3"}));
  Exclusions x = Exclusions::New();
  // Excluding a on item 0 brings b forward there. Its flags then read "true false": a lies before
  // it and no candidate behind it.
  ASSERT_FALSE(x.Exclude("event.actions[0]", "a"));
  auto blocks = actions.BlocksFor(base::Background(), *warns, x);
  ASSERT_TRUE(blocks);
  ASSERT_EQ(blocks->front().UniqueID(), "b(n=0)");
  EXPECT_EQ(*BlockContentWithVariableIndexes(base::Background(), blocks->front(), *warns, nullptr, {}), "true false");
  // A sole item is also the last one, so CanMoveDown gives 0.
  EXPECT_EQ(rendered(actions, *eventOf(R"({"actions":[{"type":"warn"}]})"), nullptr),
            (V{"a(n=0): 0 false true 1"}));

  // A block matched without variables, and one without a match at all.
  auto fails = [&](std::string_view body, bool matched) {
    auto b = blockOf(doc(R"({"id":"v","match":{"should":["event"]}})", body));
    MatchedBlock mb(b, std::nullopt);
    if (matched) {
      Exclusions none = Exclusions::New();
      Editor e;
      e.AppendBlocks({b});
      auto found = e.BlocksFor(base::Background(), *warns, none);
      EXPECT_TRUE(found && found->size() == 1);
      // Checked again because the expectation above does not stop the lambda, and indexing an
      // empty result would be undefined.
      if (found && found->size() == 1) mb = (*found)[0];
    }
    auto html = BlockContentWithVariableIndexes(base::Background(), mb, *warns, nullptr, {});
    return html ? *html : "error: " + html.error().Message();
  };
  // Paths with literal indexes need no variables, so they work even without a match:
  // event.actions[0].message gives "hi", and items 1 and 2 of three give "2-0". A path without an
  // index, or with one on an attribute that is no list, is an error for CanMoveDown, while Matches
  // just answers false for a trigger that does not exist.
  struct Case {
    std::string body;
    bool matched;
    std::string want;  // the output, or a fragment of the error
  } cases[] = {
      {R"({{$.CanMoveDown "event.actions[n]"}})", true, "unknown pattern variable"},
      {R"({{$.CanMoveDown "event.actions[n]"}})", false, "pattern variables required"},
      {R"({{$.Errors "event.actions[n]"}})", true, R"(unknown variable index "n")"},
      {R"({{$.Value "event.actions[n].message"}})", true, R"(unknown variable index "n")"},
      {R"({{$.CanMoveDown "event"}})", false, "pattern index required"},
      {R"({{$.CanMoveDown "event.name[0]"}})", false, R"(expect flattened length attribute: "event.name")"},
      {R"({{$.CanMoveDown "event.actions[1]"}}-{{$.CanMoveDown "event.actions[2]"}})", false, "2-0"},
      {R"({{$.Value "event.actions[0].message"}})", false, "hi"},
      {R"({{$.Matches "event.actions[0]:exists"}}/{{$.Matches "event.triggers[0]:exists"}})", false, "true/false"},
  };
  for (const Case& c : cases) {
    std::string got = fails(c.body, c.matched);
    // Looks for a fragment only, since the template engine may wrap the message in its own text.
    EXPECT_NE(got.find(c.want), std::string::npos) << c.body << " -> " << got;
  }
}

// ---------------------------------------------------------------- placement

// A shown block by hand: its anchor pattern and its elements, written
// "id" (a heading), "a:id" (an anchor) or "o:id" (an omitted anchor).
matchElements placed(std::string id, std::string anchor, std::vector<std::string> items) {
  // Built without a reader, so the test sets just the two header fields used here and skips the
  // templates.
  auto b = std::make_shared<block::Block>();
  b->header.ID = id;
  // An empty argument leaves the field unset, which makes the block a root that stands on its own
  // instead of waiting for an anchor.
  if (!anchor.empty()) b->header.Anchor = anchor;
  matchElements m{MatchedBlock(b, std::nullopt), {}};
  for (const std::string& item : items) {
    element::Element e;
    e.Type = element::Type::kHeading;
    e.ID = item;
    if (item.starts_with("a:") || item.starts_with("o:")) {
      e.Type = element::Type::kAnchor;
      e.Omit = item[0] == 'o';
      // Drops the two-character prefix, so "a:x" and "o:x" both offer the anchor x.
      e.ID = item.substr(2);
    }
    m.elements.push_back(std::move(e));
  }
  return m;
}

TEST(Placement, AnchoredBlocks) {
  // An anchored block goes directly before its anchor, and the anchor itself stays in the output.
  // In the nested case hc goes before y inside A, which gives "ha hc y hb"; that run goes before x
  // inside R, which gives "h1 ha hc y hb x h2". In the case with only anchored blocks there is no
  // root to start from, so nothing is placed even though A offers x.
  struct Case {
    const char* what;
    std::vector<matchElements> blocks;
    std::string want;
    std::string logged = "";
  } cases[] = {
      {"before the anchor, splitting its run",
       {placed("R", "", {"h1", "a:x", "h2"}), placed("A", "x", {"ha"})},
       "h1 ha x h2"},
      {"an anchor first in its block: no split",
       {placed("R", "", {"a:x", "h1"}), placed("A", "x", {"ha"})},
       "ha x h1"},
      {"one anchor, blocks in display order",
       {placed("R", "", {"h1", "a:x", "h2"}), placed("A", "x", {"ha"}), placed("B", "x", {"hb"}),
        placed("C", "x", {"hc"})},
       "h1 ha hb hc x h2"},
      {"into a block later in display order",
       {placed("R", "", {"h1"}), placed("A", "y", {"ha"}), placed("B", "", {"hb", "a:y", "hz"})},
       "h1 hb ha y hz"},
      {"nested anchors",
       {placed("R", "", {"h1", "a:x", "h2"}), placed("A", "x", {"ha", "a:y", "hb"}), placed("B", "y", {"hc"})},
       "h1 ha hc y hb x h2"},
      {"unanchored blocks follow the first", {placed("R", "", {"h1"}), placed("S", "", {"h2"}), placed("T", "", {"h3"})},
       "h1 h2 h3"},
      {"unanchored after a split root",
       {placed("R", "", {"h1", "a:x", "h2"}), placed("A", "x", {"ha"}), placed("S", "", {"h3"})},
       "h1 ha x h2 h3"},
      {"all anchored", {placed("A", "x", {"ha", "a:x"}), placed("B", "x", {"hb"})}, "", "unresolved block anchor"},
      {"an omitted anchor drops its blocks silently",
       {placed("R", "", {"h1", "o:x"}), placed("A", "x", {"ha"})},
       "h1 x"},
      {"an unresolved anchor drops its block",
       {placed("R", "", {"h1", "a:x", "a:y"}), placed("A", "z", {"ha"})},
       "h1 x y",
       R"(level=DEBUG msg="unresolved block anchor" anchor=z available="[x y]" block=A)"},
  };
  for (Case& c : cases) {
    // The unresolved anchor is logged at debug level, so the capture has to reach down that far.
    // It is made anew for each case to keep the lines apart.
    LogCapture log(base::Level::kDebug);
    auto got = anchorElements(c.blocks);
    ASSERT_TRUE(got) << c.what << ": " << got.error().Message();
    std::string ids;
    for (const element::Element& e : *got) ids += (ids.empty() ? "" : " ") + e.ID;
    EXPECT_EQ(ids, c.want) << c.what;
    if (c.logged.empty()) {
      // A case without an expected line must log nothing at all. That is how the omitted anchor,
      // which drops its blocks silently, is told apart from an unresolved one.
      EXPECT_EQ(log.lines, "") << c.what;
    } else {
      EXPECT_NE(log.lines.find(c.logged), std::string::npos) << c.what << ": " << log.lines;
    }
  }
  // An anchor pattern with an unbound variable cannot be resolved to a path. This fails the whole
  // placement, unlike an anchor that is merely not offered.
  std::vector<matchElements> unbound{placed("R", "", {"h1"}), placed("A", "event.actions[n]", {"ha"})};
  auto failed = anchorElements(unbound);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), R"(unknown variable index "n")");
}

// ---------------------------------------------------------------- editor

TEST(Editor, ElementsFor) {
  // The event block is the only root. The leading, item and trailing blocks all wait for its
  // event.actions anchor, so they end up between its two headings.
  Editor full = editorOf({{"a/event.block", kEventBlock},
                          {"b/full.block", kFull},
                          {"c/leading.block", kLeading},
                          {"c/trailing.block", kTrailing}});
  auto ev = eventOf(R"({"actions":[{"type":"warn","message":"a"},{"type":"warn"},{"type":"warn","message":"c"}]})");
  std::string before = jsonOf(*ev);
  Exclusions x = Exclusions::New();
  LogCapture log(base::Level::kDebug);
  auto got = full.ElementsFor(base::Background(), *ev, x, nullptr, nullptr);
  ASSERT_TRUE(got) << got.error().Message();
  // Headings carry the unique identifier of their block as a prefix, while anchors keep the plain
  // path. Indexes 2 and 4 are therefore the headings of items 0 and 1, with the context anchor of
  // item 0 at index 3.
  std::vector<std::string> ids, origins;
  for (const element::Element& e : *got) {
    ids.push_back(e.ID);
    origins.push_back(e.Origin);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{
                     "event().top", "event-actions-arrayleading().lead", kFullID + "(n=0).w",
                     "event.actions[0].context", kFullID + "(n=1).w", "event.actions[1].context",
                     kFullID + "(n=2).w", "event.actions[2].context", "event-actions-arraytrailing().trail",
                     "event.actions", "event().end"}));
  EXPECT_EQ(origins[2], kFullID);
  EXPECT_EQ(origins[4], kFullID) << "two matches of one block: one origin, two namespaces";
  EXPECT_EQ((*got)[2].Presentation.Label, "Warn a");
  EXPECT_EQ(log.lines, "");
  // The document is only read, and the same event gives the same elements.
  EXPECT_EQ(jsonOf(*ev), before);
  std::string first = jsonOf(*got);
  // Uses x again, now holding the continuity of the first call, which must not change the outcome.
  auto again = full.ElementsFor(base::Background(), *ev, x, nullptr, nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(jsonOf(*again), first);

  // The compact block marks the context anchor omitted: a block anchored
  // there goes silently.
  const std::string context =
      doc(R"({"id":"ctx","match":{"must":["event.actions[n]"]},"claim":["event.actions[n].context"],)"
          R"("anchor":"event.actions[n].context"})",
          R"(<h3 id="ctx">Context</h3>)");
  auto one = eventOf(R"({"actions":[{"type":"warn"}]})");
  Exclusions y = Exclusions::New();
  EXPECT_EQ(elements(editorOf({{"a/event.block", kEventBlock}, {"b/compact.block", kCompact}, {"b/full.block", kFull},
                               {"d/ctx.block", context}}),
                     *one, y),
            "event().top " + kCompactID + "(n=0).c event.actions[0].context event.actions event().end");
  // y still names the compact block as the holder of event.actions[0]. The exclusion overrules
  // that, the full block offers the same anchor without omitting it, and ctx now appears before
  // it.
  ASSERT_FALSE(y.Exclude("event.actions[0]", kCompactID));
  EXPECT_EQ(elements(editorOf({{"a/event.block", kEventBlock}, {"b/compact.block", kCompact}, {"b/full.block", kFull},
                               {"d/ctx.block", context}}),
                     *one, y),
            "event().top " + kFullID + "(n=0).w ctx(n=0).ctx event.actions[0].context event.actions event().end");
  EXPECT_EQ(log.lines, "");
}

TEST(Editor, ElementsForFailures) {
  auto ev = eventOf(R"({"actions":[{"type":"warn"}]})");
  Exclusions x = Exclusions::New();
  // An editor without blocks gives an empty form, not an error.
  EXPECT_EQ(elements(Editor(), *ev, x), "");

  // A block that renders nothing is dropped, and what anchors to it.
  {
    LogCapture log(base::Level::kDebug);
    // The body renders to white space alone, so no element comes of it and the block is dropped
    // before the placement. The full block then finds nobody offering event.actions.
    Editor blank = editorOf({{"a/blank.block", doc(R"({"id":"blank","match":{"should":["event"]},"claim":["event"]})",
                                                   " {{if false}}<h1 id=\"x\">x</h1>{{end}} ")},
                             {"b/full.block", kFull}});
    EXPECT_EQ(elements(blank, *ev, x), "");
    EXPECT_NE(log.lines.find("unresolved block anchor"), std::string::npos);
  }

  // The heading is written before the call that fails, yet it must not come back: the result is
  // the error alone.
  const std::string failing =
      doc(R"({"id":"fail","match":{"must":["event.actions[n]"]},"claim":["event.actions[n]"],"anchor":"event.actions"})",
          R"(<h2 id="f">F</h2>{{$.CanMoveDown "event"}})");
  // The event block renders without trouble, but the failure of the other one still discards the
  // whole form.
  std::string got = elements(editorOf({{"a/event.block", kEventBlock}, {"b/fail.block", failing}}), *ev, x);
  EXPECT_TRUE(got.starts_with("error: fail: ")) << got;
  EXPECT_NE(got.find("pattern index required"), std::string::npos) << got;

  // The extension value is the template's $.Ext; its failure names the block.
  Editor ext = editorOf({{"a/x.block", doc(R"({"id":"x","match":{"should":["event"]},"claim":["event"]})",
                                           R"(<h1 id="h">{{$.Ext}}</h1>)")}});
  Exclusions z = Exclusions::New();
  auto made = ext.ElementsFor(base::Background(), *ev, z, nullptr, [](const MatchedBlock& mb) -> base::Result<base::reflect::Any> {
    return base::reflect::Any(std::string("for ") + mb.UniqueID());
  });
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_EQ(made->at(0).Presentation.Label, "for x()");
  // The error names the plain ID "x", whereas the label above came from the unique identifier
  // "x()".
  EXPECT_EQ(elements(ext, *ev, z,
                     [](const MatchedBlock&) -> base::Result<base::reflect::Any> {
                       return std::unexpected(base::New("boom"));
                     }),
            "error: x: boom");

  // Reading a tree that fails appends nothing.
  common::webform::MapFS bad({{"a.block", kEventBlock}, {"b.block", "---\n{\"match\":{\"must\":[\"\"]}}\n---\n"}});
  Editor kept;
  // One block is present beforehand, so the count below shows both that it survives and that the
  // readable a.block was not added on its own.
  kept.AppendBlocks({blockOf(kFull)});
  // An Error converts to true when it holds a failure, so this expects the read to fail.
  EXPECT_TRUE(kept.AppendBlocksFromFS(base::htmltemplate::Template(""), bad));
  EXPECT_EQ(kept.Blocks().size(), 1u);
  kept.RemoveBlocks();
  EXPECT_TRUE(kept.Blocks().empty());
}

}  // namespace
}  // namespace common::specification::editor
