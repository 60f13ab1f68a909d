/*
 * Exercises the user state records in memory, without a store: the change reports of the setters,
 * ownership of the window position, editor order and lookup, undo snapshots, holdings counts and
 * the JSON text. Most tests build a plain User or Editor, act through its methods and compare the
 * outcome with a literal. Where that literal is JSON, its key order and its left-out keys are part
 * of the check. A plain User starts without a window state or undo record, unlike one from
 * newUser, and several expectations depend on that difference.
 */
#include "ui/classic/userstate/records.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/json/json.h"
#include "specification/inmemory/records.h"
#include "ui/specification/inmemory/records.h"

namespace ui::classic::userstate {
namespace records_test {

using Strings = std::vector<std::string>;

// Fills two of the eight numbers, so a test can tell a full copy from a copy of X alone. Two calls
// with the same x give equal numbers in different objects.
std::shared_ptr<uimodel::WindowState> State(int64_t x) {
  auto s = std::make_shared<uimodel::WindowState>();
  s->PrivateWindowX = x;
  s->PrivateScreenWidth = 8;
  return s;
}

// Gives a new event with nothing but its name set.
std::shared_ptr<::specification::inmemory::Event> Event(std::string name) {
  auto e = std::make_shared<::specification::inmemory::Event>();
  e->PrivateName = std::move(name);
  return e;
}

// Joins id and event name, as in "a:A", in the user's editor order, so two editors that share an
// id can still be told apart. An editor without an event gives its id alone.
Strings IDs(const User& u) {
  Strings out;
  for (const auto& e : u.Editors()) out.push_back(e->ID() + (e->Event() ? ":" + e->Event()->PrivateName.value_or("") : ""));
  return out;
}

// Each setter's "changed" rule: the record before, the call, and whether it
// reports a change, twice where the second call must not.
TEST(RecordsTest, SettersReportChanges) {
  const auto style = ::ui::specification::ToolbarStyle::kIconOnly;
  // One setter under one starting condition. A null before leaves the user as constructed.
  struct Case {
    const char* name;
    std::function<void(User&)> before;
    std::function<bool(User&)> set;
    std::vector<bool> changed;  // one entry per call
  } cases[] = {
      {"toolbar ids: empty on none", nullptr, [](User& u) { return u.SetToolbarItemIdentifiers({}); }, {false}},
      {"toolbar ids: new then equal", nullptr, [](User& u) { return u.SetToolbarItemIdentifiers({"a", "b"}); },
       {true, false}},
      {"toolbar ids: another order", [](User& u) { u.SetToolbarItemIdentifiers({"a", "b"}); },
       [](User& u) { return u.SetToolbarItemIdentifiers({"b", "a"}); }, {true}},
      {"toolbar style: none on none", nullptr, [](User& u) { return u.SetToolbarStyle(std::nullopt); }, {false}},
      {"toolbar style: a style", nullptr, [&](User& u) { return u.SetToolbarStyle(style); }, {true, false}},
      {"toolbar style: cleared", [&](User& u) { u.SetToolbarStyle(style); },
       [](User& u) { return u.SetToolbarStyle(std::nullopt); }, {true, false}},
      {"position: none on none", nullptr, [](User& u) { return u.SetWindowPosition(nullptr); }, {false}},
      {"position: none on zeros", [](User& u) { u.PrivateWindowState = std::make_shared<uimodel::WindowState>(); },
       [](User& u) { return u.SetWindowPosition(nullptr); }, {true, true}},
      {"position: equal numbers", nullptr, [](User& u) { return u.SetWindowPosition(State(3)); }, {true, false}},
      {"order above", nullptr, [](User& u) { return u.SetWindowOrderAbove("w1"); }, {true, false}},
      {"order above: cleared", [](User& u) { u.SetWindowOrderAbove("w1"); },
       [](User& u) { return u.SetWindowOrderAbove(std::nullopt); }, {true, false}},
      {"prompt: always", nullptr, [](User& u) { return u.SetPrompt(u.Prompt()); }, {true, true}},
      {"collection", nullptr, [](User& u) { return u.SetShowCollection(ItemCollection::kLog); }, {true, false}},
      {"selection: none on none", nullptr, [](User& u) { return u.SetSelectedItemIdentifiers(nullptr); }, {false}},
      {"selection: equal members", nullptr,
       [](User& u) { return u.SetSelectedItemIdentifiers(selection::New({"a", "b"})); }, {true, false}},
      {"selection: none replaces one", [](User& u) { u.SetSelectedItemIdentifiers(selection::New()); },
       [](User& u) { return u.SetSelectedItemIdentifiers(nullptr); }, {true, false}},
  };
  // Each case gets its own user, but the calls within a case share it, so the second call meets
  // what the first one stored. With {"a", "b"} the first call changes an empty list and reports
  // true, the second finds the same list and reports false. Passing no position over a present
  // state of zeros reports true both times: the numbers stay zero, but absent and present count as
  // different, as in equalWindowPositions.
  for (const auto& c : cases) {
    User u;
    if (c.before) c.before(u);
    for (size_t i = 0; i < c.changed.size(); ++i) EXPECT_EQ(c.set(u), c.changed[i]) << c.name << ", call " << i;
  }
}

TEST(RecordsTest, WindowPositionIsCopied) {
  User u;
  auto mine = State(5);
  ASSERT_TRUE(u.SetWindowPosition(mine));
  // The record must hold an object of its own, so changing the caller's X from 5 to 99 afterwards
  // must leave the stored 5 alone.
  EXPECT_NE(u.WindowState(), mine);
  mine->PrivateWindowX = 99;
  EXPECT_EQ(u.WindowState()->PrivateWindowX, 5);
  EXPECT_EQ(u.WindowState()->PrivateScreenWidth, 8);
  // No state given: eight zeros, in the record's own object.
  const auto kept = u.WindowState();
  ASSERT_TRUE(u.SetWindowPosition(nullptr));
  EXPECT_EQ(u.WindowState(), kept);
  // The full text checks all eight numbers at once, including the screen width, which was 8
  // before.
  EXPECT_EQ(base::json::Marshal(*u.WindowState()).value(),
            R"({"windowX":0,"windowY":0,"windowHeight":0,"windowWidth":0,"screenX":0,"screenY":0,)"
            R"("screenHeight":0,"screenWidth":0})");
}

TEST(RecordsTest, Editors) {
  User u;
  u.NewEditor("a", Event("A"));
  u.NewEditor("c", Event("C"));
  u.NewEditor("b", Event("B"));
  u.SortEditorsByID({"b", "a"});
  // The list puts b at 0 and a at 1, while the unlisted c counts as -1 and so comes first.
  EXPECT_EQ(IDs(u), (Strings{"c:C", "b:B", "a:A"}));
  // A listed twice counts at its last place.
  u.SortEditorsByID({"a", "c", "b", "a"});
  // Here a counts as 3, c as 1 and b as 2. If a counted at its first place, 0, it would move to
  // the front.
  EXPECT_EQ(IDs(u), (Strings{"c:C", "b:B", "a:A"}));

  // A second editor with an id in use: found second, deleted with the first.
  u.NewEditor("a", Event("A2"));
  EXPECT_EQ(u.EditorWithID("a").value()->Event()->PrivateName.value_or(""), "A");
  u.DeleteEditor("a");
  EXPECT_EQ(IDs(u), (Strings{"c:C", "b:B"}));
  EXPECT_EQ(u.EditorWithID("a").error(), ErrNotFound);
  EXPECT_EQ(u.EditorWithID("a").error().Message(), "not found");
}

TEST(RecordsTest, EditorVariablesAndUndoable) {
  User u;
  auto e = u.NewEditor("editor-1", Event("Alarm"));
  auto vars = e->Vars();
  EXPECT_TRUE(vars.empty());
  // This write goes into the returned copy, so the editor must still have no variables.
  vars["filter"] = "x";
  EXPECT_TRUE(e->Vars().empty());
  // A base::Error tests true when it holds a failure, so EXPECT_FALSE means the call succeeded.
  EXPECT_FALSE(e->SetVar("filter", "wake"));
  EXPECT_EQ(e->Vars().at("filter"), "wake");
  ASSERT_FALSE(e->Exclusions()->Exclude("event.actions[0]", "block-1"));

  const std::string saved = e->EncodeUndoable().value();
  EXPECT_EQ(saved, R"({"event":{"name":"Alarm","accessRights":null},"exclusions":{"forPath":{"event.actions[0]":["block-1"]},)"
                   R"("lastMatch":{}},"var":{"filter":"wake"}})");

  // A failing decode changes nothing; a good one replaces all three.
  e->SetEvent(Event("Changed"));
  // The inputs fail in different ways: an array for the object, a number for the name, a bad part
  // after a good one, and cut-off text. In the third, var is valid and comes before the bad
  // exclusions, so decoding straight into the editor could leave the new variable behind.
  for (std::string bad : {"[]", R"({"event":{"name":7}})", R"({"var":{"a":"b"},"exclusions":3})", "{"}) {
    EXPECT_TRUE(e->DecodeUndoable(bad)) << bad;
    EXPECT_EQ(e->Event()->PrivateName, "Changed") << bad;
    EXPECT_EQ(e->Vars().at("filter"), "wake") << bad;
  }
  ASSERT_FALSE(e->DecodeUndoable(saved));
  EXPECT_EQ(e->Event()->PrivateName, "Alarm");
  // Encoding the decoded parts again must give the same bytes, so a snapshot can be saved and
  // replayed repeatedly without drifting.
  EXPECT_EQ(e->EncodeUndoable().value(), saved);
  // The text names only var, so the event and exclusions must become absent rather than keep their
  // former values.
  ASSERT_FALSE(e->DecodeUndoable(R"({"var":{"a":"b"}})"));
  EXPECT_EQ(e->Event(), nullptr);
  EXPECT_FALSE(e->Exclusions().has_value());
  EXPECT_EQ(e->Vars(), (std::map<std::string, std::string>{{"a", "b"}}));
}

// What a state holds is counted on the text the state file writes: the
// event's records and list items (never what a text spells), the excluded
// blocks and the variables; the choices a build rewrites are not counted.
TEST(RecordsTest, StateHoldingsCountRecordsAndListItems) {
  struct Case {
    const char* state;
    int64_t records;
  };
  // Two empty triggers give 5: the event, two list items and the two records in them. The action
  // case gives 7: the event, the action's item and record, the external record and three
  // arguments. Brackets inside a string add nothing. The last sum is the event, one path with its
  // two blocks, one path with an empty list, and two variables; lastMatch and continuity add
  // nothing.
  const Case cases[] = {
      {R"({})", 0},
      {R"({"event":{"name":"A"}})", 1},
      {R"({"event":{"triggers":[{},{}]}})", 5},
      {R"({"event":{"name":"{[\"x\", {]} \\","notes":"[{}]"}})", 1},
      {R"({"event":{"actions":[{"type":"execute external","external":{"arguments":["a","[b]",""]}}]}})", 7},
      {R"({"event":{},"exclusions":{"forPath":{"event.actions[0]":["a","b"],"event.triggers[1]":[]},)"
       R"("lastMatch":{"event.actions[0]":["a","b","c"]},"continuity":{"event":"x"}},"var":{"event":"{","b":"["}})",
       1 + 3 + 1 + 2},
  };
  for (const Case& c : cases) {
    Editor e;
    ASSERT_FALSE(e.DecodeUndoable(c.state)) << c.state;
    auto held = e.StateHoldings();
    ASSERT_TRUE(held) << held.error().Message();
    EXPECT_EQ(held->records, c.records) << c.state;
    // The size is compared with the encoded text, not with the input, because encoding may write
    // keys the input lacks, such as a null accessRights.
    EXPECT_EQ(held->bytes, static_cast<int64_t>(e.EncodeUndoable().value().size())) << c.state;
  }
}

TEST(RecordsTest, JSONOfFreshAndFilledRecords) {
  auto fresh = newUser();
  fresh->PrivateUID = "501";
  const std::string zeros =
      R"({"windowX":0,"windowY":0,"windowHeight":0,"windowWidth":0,"screenX":0,"screenY":0,"screenHeight":0,"screenWidth":0})";
  // Parts that are absent, such as the prompt and the editors, leave no key, while the empty undo
  // lists and the zero window state are present and therefore written.
  EXPECT_EQ(base::json::Marshal(*fresh).value(),
            R"({"windowState":)" + zeros + R"(,"undo":{"undo":{},"redo":{}},"uid":"501","showCollection":"event store"})");
  EXPECT_TRUE(fresh->UndoIsEmpty());

  // Every key in the tables' order; items and messages are never written.
  User u;
  u.SetToolbarItemIdentifiers({"t"});
  u.SetToolbarStyle(::ui::specification::ToolbarStyle::kLabelOnly);
  u.SetWindowOrderAbove("w0");
  auto prompt = std::make_shared<uimodel::Prompt>();
  prompt->PrivateId = "p";
  u.SetPrompt(prompt);
  u.SetSelectedItemIdentifiers(selection::New({"a", "b", "c"}));
  u.SetShowCollection(ItemCollection::kScheduler);
  // The editor gets its own zero window state, undo lists and exclusions, so those keys appear
  // under it although the plain user around it has no windowState or undo key. The null event
  // leaves its key out.
  auto e = u.NewEditor("e1", nullptr);
  e->SetOriginalEventID("ev");
  e->SetItems({std::make_shared<uimodel::EditorItem>()}, {{"event.name", {"required"}}});
  const std::string text = base::json::Marshal(u).value();
  EXPECT_EQ(text, R"({"toolbarItemIdentifiers":["t"],"toolbarStyle":"label only","windowOrderAbove":"w0",)"
                  R"("prompt":{"id":"p","label":"","description":"","options":null},"uid":"",)"
                  R"("showCollection":"scheduler","selectedItemIdentifiers":{},"editors":[{"windowState":)" +
                      zeros + R"(,"undo":{"undo":{},"redo":{}},"id":"e1","originalEventId":"ev",)"
                      R"("exclusions":{"forPath":{},"lastMatch":{},"continuity":{}}}]})");

  // Read back: the selection present and empty, the parts the text lacks
  // absent.
  User back;
  ASSERT_FALSE(base::json::Unmarshal(text, back));
  ASSERT_NE(back.SelectedItemIdentifiers(), nullptr);
  EXPECT_EQ(selection::Count(back.SelectedItemIdentifiers()), 0u);
  EXPECT_TRUE(selection::Equal(back.SelectedItemIdentifiers(), selection::New()));
  EXPECT_EQ(back.WindowState(), nullptr);
  EXPECT_EQ(back.PrivateUndo, nullptr);
  EXPECT_TRUE(back.UndoIsEmpty());
  EXPECT_EQ(base::json::Marshal(*back.Undoables()).value(), R"({"undoables":[],"redoables":[]})");
  // This runs after UndoIsEmpty and Undoables, so it also shows that asking about an absent undo
  // record does not create one.
  EXPECT_EQ(base::json::Marshal(back).value(), text);
  EXPECT_TRUE(back.Editors()[0]->Items().empty());
}

TEST(RecordsTest, ResetAndUndoParts) {
  User u;
  u.SetShowCollection(ItemCollection::kLog);
  u.SetWindowOrderAbove("w");
  const auto ctx = base::Background();
  auto form = std::make_shared<uimodel::Form>();
  // The plain user has no undo record yet, so this call has to make one before it can add the
  // step.
  ASSERT_FALSE(u.AddUndoable(ctx, "Delete", "classic.mainwindowundo", "classic.mainwindowredo", std::nullopt, form));
  EXPECT_FALSE(u.UndoIsEmpty());
  EXPECT_EQ(u.Undoables()->PrivateUndoables_.items.size(), 1u);
  u.reset();
  EXPECT_TRUE(u.UndoIsEmpty());
  EXPECT_EQ(u.ShowCollection(), ItemCollection::kEventStore);
  EXPECT_EQ(u.WindowOrderAbove(), "w");
  // The user began without a window state, so a present one here was made by reset.
  ASSERT_NE(u.WindowState(), nullptr);
}

}  // namespace records_test
}  // namespace ui::classic::userstate
