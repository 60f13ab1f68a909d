// The editor windows as clients meet them (curl against the front): new
// and opened editors, edits by form keys, undo and redo, uploads, save,
// close and its prompt, and the editors kept across a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/client_lines.h"
#include "base/json/json.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "specification/inmemory/records.h"
#include "ui/classic/classic.h"
#include "ui/specification/inmemory/records.h"
#include "ui/ui_testing.h"

namespace ui::editortest {

namespace uimodel = ::ui::specification::inmemory;
namespace uispec = ::ui::specification;
namespace rt = ::common::specification::runtime;
namespace frame = ::common::specification::runtime::frame;
using testing::Call;
using testing::Heard;
using testing::InputOf;
using testing::Reply;
using ::ui::classic::EncodeEventID;
using MenuItems = std::vector<std::shared_ptr<uimodel::MenuItem>>;
using Editors = std::vector<std::shared_ptr<uimodel::Editor>>;

std::vector<std::string> ids(const MenuItems& items) {
  std::vector<std::string> out;
  for (const auto& m : items) out.push_back(m->PrivateId);
  return out;
}

std::vector<std::string> names(const std::vector<std::shared_ptr<uimodel::Undoable>>& list) {
  std::vector<std::string> out;
  for (const auto& u : list) out.push_back(u->PrivateName);
  return out;
}

class EditorWindows : public testing::Browser {
 protected:
  Editors View() {
    Call call;
    call.certificate = true;
    Reply r = Curl("/editor", call);
    EXPECT_EQ(r.status, 200) << r.body;
    Editors out;
    base::Error err = base::json::Unmarshal(r.body, out);
    EXPECT_FALSE(err) << err.Message() << "\n" << r.body;
    return out;
  }
  // The editor of the view with the id.
  std::shared_ptr<uimodel::Editor> Window(const std::string& id) {
    for (auto& e : View()) {
      if (e->PrivateId == id) return e;
    }
    ADD_FAILURE() << "no editor " << id;
    return std::make_shared<uimodel::Editor>();
  }
  std::string New() {
    const size_t before = View().size();
    Reply r = Post("/editor-new", {});
    EXPECT_LT(r.status, 400) << r.body;
    Editors after = View();
    EXPECT_EQ(after.size(), before + 1);
    return after.empty() ? "" : after.back()->PrivateId;
  }
  Reply Submit(const std::string& id, const std::string& name, const std::string& value) {
    return Post("/editor-submit/" + id, {"name=" + name, "value=" + value});
  }
  // The working event of the administrator's editor, as JSON.
  std::string EventOf(const std::string& id) {
    std::string out;
    h.OnLoop([&] {
      auto editor = classic->editorWithID(Admin(), id);
      ASSERT_TRUE(editor) << editor.error().Message();
      out = base::json::Marshal((*editor)->Event()).value_or("?");
    });
    return out;
  }
  // An operation of the view logic called directly, for the administrator.
  base::Error Direct(const std::function<base::Error(::ui::classic::Classic&, const base::Context&)>& fn) {
    base::Error err;
    h.OnLoop([&] { err = fn(*classic, Admin()); });
    return err;
  }
  std::vector<std::string> UndoNames(const std::string& id, bool redo = false) {
    auto w = Window(id)->PrivateWindow;
    if (!w || !w->PrivateUndoables) return {"?"};
    return names(redo ? w->PrivateUndoables->PrivateRedoables.items : w->PrivateUndoables->PrivateUndoables_.items);
  }
};

TEST_F(EditorWindows, ANewEditor) {
  EXPECT_TRUE(View().empty());
  const std::string id = New();
  EXPECT_TRUE(id.starts_with("editor-")) << id;
  ASSERT_EQ(id.size(), std::string("editor-").size() + 36);
  EXPECT_EQ(id[std::string("editor-").size() + 14], '7');

  auto e = Window(id);
  EXPECT_FALSE(e->PrivateItems.items.empty());
  ASSERT_TRUE(e->PrivateWindow);
  const uimodel::Window& w = *e->PrivateWindow;
  EXPECT_EQ(w.PrivateId, id);
  EXPECT_EQ(w.PrivateTitle, "Untitled");
  EXPECT_EQ(w.PrivateSubtitle, "not scheduled");
  EXPECT_TRUE(w.PrivateUnsavedChanges);
  EXPECT_FALSE(w.PrivatePrompt);
  EXPECT_FALSE(w.PrivateToolbar);
  ASSERT_TRUE(w.PrivateMenus);
  const MenuItems& menu = w.PrivateMenus->PrivateMenu.items;
  ASSERT_EQ(ids(menu), (std::vector<std::string>{"set window state", "set window order", "new editor", "close", "save"}));
  EXPECT_EQ(InputOf(menu[0]->PrivateForm, "+request"), "classic.editorsetwindowstate");
  EXPECT_EQ(InputOf(menu[0]->PrivateForm, "_id"), id);
  EXPECT_EQ(menu[1]->PrivateForm->PrivateAction, std::optional<std::string>("/set-window-order"));
  EXPECT_EQ(menu[2]->PrivateText, "New Event");
  EXPECT_EQ(InputOf(menu[3]->PrivateForm, "+request"), "classic.editorclose");
  EXPECT_EQ(menu[4]->PrivateText, "Save");
  EXPECT_EQ(menu[4]->PrivateShortcut, std::optional<std::string>("s"));
  EXPECT_EQ(InputOf(menu[4]->PrivateForm, "+request"), "classic.editorsave");
  EXPECT_TRUE(w.PrivateMenus->PrivateDefaultToolbarItems.items.empty());

  // The same window position twice is announced once.
  Heard heard;
  const broadcast::Broadcaster from = dynamic_cast<const void*>(classic.get());
  h.OnLoop([&] { h.Broadcast().AddObserver(&heard, from); });
  const std::vector<std::string> frame = {"window x=1", "window y=2", "window height=3", "window width=4",
                                          "screen x=5", "screen y=6", "screen height=7", "screen width=8"};
  EXPECT_LT(Post("/editor-set-window-state/" + id, frame).status, 400);
  EXPECT_LT(Post("/editor-set-window-state/" + id, frame).status, 400);
  h.OnLoop([&] { h.Broadcast().RemoveObservation(&heard, from); });
  EXPECT_EQ(heard.count["classic.editor"], 1);
  auto state = Window(id)->PrivateWindow->PrivateState;
  ASSERT_TRUE(state);
  EXPECT_EQ(state->PrivateWindowHeight, 3);
  EXPECT_EQ(state->PrivateScreenWidth, 8);

  // An unknown editor is not found.
  EXPECT_EQ(Submit("editor-none", "event.name", "x").status, 404);

  // Nothing edited: it closes without asking.
  EXPECT_LT(Post("/editor-close/" + id, {}).status, 400);
  EXPECT_TRUE(View().empty());
}

// A user's editors are bounded in number and in what they keep together,
// undo steps included: a refused editor or edit answers a status of its
// own (the front answers statuses with the view), and leaves the editor as
// it was; the oldest undo steps go to make room.
TEST_F(EditorWindows, EditorsAndWhatTheyKeepAreBounded) {
  for (size_t i = 0; i + 1 < ::ui::classic::kMaxEditors; ++i) {
    ASSERT_FALSE(Direct([](auto& c, auto& ctx) { return c.EditorNew(ctx); }));
  }
  const std::string id = New();
  // Each refusal is in the log with its reason, as the view it answers
  // does not say it (the limiter is this test's, so that no other test's
  // lines take its place).
  base::ClientLines lines(base::ClientLines::Options{.perSecond = 1000, .clock = nullptr});
  base::ClientLines* was = base::SetClientLineLimitForTesting(&lines);
  Reply refused = Post("/editor-new", {});
  EXPECT_EQ(refused.status, 409) << refused.body;
  auto logged = [&](int status, std::string_view reason) {
    for (const auto& line : log->With("refused")) {
      bool named = false, why = false;
      for (const auto& [key, value] : line.attrs) {
        named |= key.ends_with("status") && value == std::to_string(status);
        why |= key.ends_with("error") && value.find(reason) != std::string::npos;
      }
      if (named && why) return true;
    }
    return false;
  };
  EXPECT_TRUE(logged(409, "too many editors"));
  base::Error direct = Direct([](auto& c, auto& ctx) { return c.EditorNew(ctx); });
  EXPECT_NE(direct.Message().find("too many editors"), std::string::npos) << direct.Message();
  EXPECT_EQ(View().size(), ::ui::classic::kMaxEditors);

  const std::string before = EventOf(id);
  Reply large = Submit(id, "event.name", "<" + File("large", std::string(9 << 20, 'a')));
  EXPECT_EQ(large.status, 413) << large.body.substr(0, 200);
  EXPECT_EQ(EventOf(id), before);
  EXPECT_TRUE(logged(413, "editor contents too large"));
  base::SetClientLineLimitForTesting(was);

  for (char c : {'b', 'c', 'd'}) {
    Reply r = Submit(id, "event.name", "<" + File(std::string(1, c), std::string(3 << 20, c)));
    EXPECT_LT(r.status, 400) << r.body.substr(0, 200);
  }
  EXPECT_NE(EventOf(id).find(std::string(3 << 20, 'd')), std::string::npos);
  EXPECT_LT(UndoNames(id).size(), 3u);
  h.OnLoop([&] {
    auto editor = classic->editorWithID(Admin(), id);
    ASSERT_TRUE(editor) << editor.error().Message();
    EXPECT_LE(static_cast<int64_t>((*editor)->EncodeUndoable()->size()) + (*editor)->UndoBytes(),
              ::ui::classic::kMaxEditorBytes);
  });
}

// An opened event whose copy does not fit beside the user's other editors
// is refused as an edit would be, and leaves no editor behind.
TEST_F(EditorWindows, AnEventOpenedOverTheBoundKeepsNoEditor) {
  Put(".host", {Event("big", std::string(3 << 20, 'b'))});
  const std::string id = New();
  ASSERT_LT(Submit(id, "event.name", "<" + File("large", std::string(6 << 20, 'a'))).status, 400);
  Reply opened = Post("/editor-open", {"event id=" + EncodeEventID("big")});
  EXPECT_EQ(opened.status, 413) << opened.body.substr(0, 200);
  Editors editors = View();
  ASSERT_EQ(editors.size(), 1u) << "the refused editor was kept";
  EXPECT_EQ(editors[0]->PrivateId, id);
}

// A list of n empty triggers: a few bytes that make two records each (the
// list's item and the trigger), and one item of the window or more.
std::string EmptyTriggers(int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += i ? ",{}" : "{}";
  return out + "]";
}

// An editor's room counts what its state holds, not the bytes that spell
// it: past it an upload of either route is refused before any item is
// built, and leaves the editor as it was, undo steps and items included.
TEST_F(EditorWindows, AnUploadPastTheEditorsRoomChangesNothing) {
  using ::ui::classic::kMaxEditorRecords;
  struct Case {
    std::string route, field;
    std::function<std::string(int)> body;
    int fits;  // the most triggers that fit: the event's record and two a trigger, and a variable
  };
  const Case cases[] = {
      {"/editor-set-event/", "event",
       [](int n) { return R"({"name":"Uploaded","triggers":)" + EmptyTriggers(n) + "}"; },
       static_cast<int>((kMaxEditorRecords - 1) / 2)},
      {"/editor-set-state/", "state",
       [](int n) { return R"({"event":{"name":"Uploaded","triggers":)" + EmptyTriggers(n) + R"(},"var":{"filter":""}})"; },
       static_cast<int>((kMaxEditorRecords - 2) / 2)},
  };
  // Every task the editor offers makes an event well inside the room.
  auto documents = ::ui::classic::Classic::EventEditor();
  ASSERT_TRUE(documents) << documents.error().Message();
  int64_t largest = 0;
  for (const auto& b : (*documents)->Blocks()) {
    if (!b->header.Catalogue.Template) continue;
    ::ui::classic::userstate::Editor task;
    task.SetEvent(std::make_shared<::specification::inmemory::Event>());
    ASSERT_FALSE(b->UnmarshalCatalogueTemplate(base::reflect::Ref::Of(*task.Event()))) << b->header.ID;
    largest = std::max(largest, task.StateHoldings().value().records);
  }
  EXPECT_LE(largest, kMaxEditorRecords);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    const std::string id = New();
    ASSERT_LT(Submit(id, "event.name", "Kept").status, 400);
    const std::string event = EventOf(id);
    const std::string items = base::json::Marshal(Window(id)->PrivateItems).value_or("?");
    const std::vector<std::string> undo = UndoNames(id);
    for (int n : {5454, c.fits + 1}) {
      const std::string file = File(c.field + ".json", c.body(n));
      Reply r = Post(c.route + id, {c.field + "=@" + file});
      EXPECT_EQ(r.status, 413) << n << " triggers: " << r.body.substr(0, 200);
      EXPECT_EQ(EventOf(id), event) << n;
      EXPECT_EQ(base::json::Marshal(Window(id)->PrivateItems).value_or("!"), items) << n;
      EXPECT_EQ(UndoNames(id), undo) << n;
    }
    // At the room it fits, and what its items' build writes into the
    // state does not take it past: the next edit fits too.
    Reply r = Post(c.route + id, {c.field + "=@" + File(c.field + ".json", c.body(c.fits))});
    EXPECT_LT(r.status, 400) << r.body.substr(0, 200);
    EXPECT_EQ(Window(id)->PrivateWindow->PrivateTitle, "Uploaded");
    EXPECT_LT(Submit(id, "event.notes", "more").status, 400);
    EXPECT_EQ(UndoNames(id).size(), undo.size() + 2);
    ASSERT_LT(Post("/editor-close/" + id, {"save=false"}).status, 400);
  }
}

// The user's editors share one room: past it an upload is refused that
// would fit alone. A state file already past it (written before these
// bounds) is restored without the editors past it, each named in the log,
// the others kept in their order.
TEST_F(EditorWindows, TheUsersEditorsShareOneRoomAlsoWhenRestored) {
  using ::ui::classic::kMaxEditorRecords;
  using ::ui::classic::kMaxUserEditorRecords;
  // The editors in the view's order, as the view logic lists them (the
  // front of a restarted one is not on the listener set).
  auto listed = [&] {
    std::vector<std::string> out;
    h.OnLoop([&] {
      frame::Collected got = classic->Editor(Admin());
      ASSERT_FALSE(got.err) << got.err.Message();
      auto [list, err] = rt::Slice<std::shared_ptr<uispec::Editor>>(Admin(), got.collection.get());
      ASSERT_FALSE(err) << err.Message();
      for (auto& e : list) out.push_back(std::dynamic_pointer_cast<uimodel::Editor>(e)->PrivateId);
    });
    return out;
  };
  auto made = [&] {
    EXPECT_FALSE(Direct([](auto& c, auto& ctx) { return c.EditorNew(ctx); }));
    std::vector<std::string> ids = listed();
    return ids.empty() ? std::string() : ids.back();
  };
  auto upload = [&](const std::string& id, const std::string& name, int triggers) {
    const std::string file =
        File("upload.json", R"({"name":")" + name + R"(","triggers":)" + EmptyTriggers(triggers) + "}");
    return Post("/editor-set-event/" + id, {"event=@" + file}).status;
  };

  const int full = static_cast<int>((kMaxEditorRecords - 1) / 2);  // triggers
  const int64_t fullRecords = 1 + 2 * full;
  const int fullEditors = static_cast<int>(kMaxUserEditorRecords / fullRecords);
  std::vector<std::string> kept;
  for (int i = 0; i < fullEditors; ++i) {
    kept.push_back(made());
    ASSERT_LT(upload(kept.back(), "Full", full), 400) << i;
  }
  // What is left of the room, less the last editor's own event record.
  const int64_t left = kMaxUserEditorRecords - fullEditors * fullRecords - 1;
  kept.push_back(made());
  const int fits = static_cast<int>((left - 1) / 2);
  ASSERT_GE(fits, 0);
  EXPECT_EQ(upload(kept.back(), "Over", fits + 1), 413);
  EXPECT_EQ(EventOf(kept.back()).find("Over"), std::string::npos);
  EXPECT_LT(upload(kept.back(), "Fits", fits), 400);
  EXPECT_NE(EventOf(kept.back()).find("Fits"), std::string::npos);

  // Three more editors, two past the room, put there behind the routes'
  // backs as an older daemon's file holds them: one past its own room,
  // then one that fits (and fills the user's room), then one past what
  // the user has left.
  const std::string alone = made();
  const std::string small = made();
  const std::string beyond = made();
  ASSERT_EQ(left - 2 * fits, 1) << "the fixture's editors do not fill the room";
  h.OnLoop([&] {
    for (const auto& [id, n] : std::vector<std::pair<std::string, int>>{{alone, full + 1}, {beyond, 1}}) {
      auto editor = classic->editorWithID(Admin(), id);
      ASSERT_TRUE(editor) << editor.error().Message();
      auto event = std::make_shared<::specification::inmemory::Event>();
      ASSERT_FALSE(base::json::Unmarshal(R"({"triggers":)" + EmptyTriggers(n) + "}", *event));
      (*editor)->SetEvent(std::move(event));
    }
  });
  kept.push_back(small);

  Restart();
  ASSERT_TRUE(classic && front);
  EXPECT_EQ(listed(), kept);
  std::vector<std::string> named;
  for (const auto& line : log->With("editor past its room left out")) {
    for (const auto& [key, value] : line.attrs) {
      if (key == "id" || key.ends_with(".id")) named.push_back(value);
    }
  }
  EXPECT_EQ(named, (std::vector<std::string>{alone, beyond}));
  EXPECT_TRUE(log->With("editor items restore error").empty());
}

TEST_F(EditorWindows, TheAssistantOfANewEvent) {
  const std::string id = New();
  // A variable is no step, yet the items are made again: the assistant
  // lists only the tasks that match.
  const size_t items = Window(id)->PrivateItems.items.size();
  Heard heard;
  const broadcast::Broadcaster from = dynamic_cast<const void*>(classic.get());
  h.OnLoop([&] { h.Broadcast().AddObserver(&heard, from); });
  EXPECT_LT(Submit(id, "filter:var", "sleep").status, 400);
  h.OnLoop([&] { h.Broadcast().RemoveObservation(&heard, from); });
  EXPECT_EQ(heard.count["classic.editor"], 1);
  EXPECT_TRUE(UndoNames(id).empty());
  EXPECT_LT(Window(id)->PrivateItems.items.size(), items);

  // A task's template replaces the event, and is a step.
  std::string task;
  auto documents = ui::classic::Classic::EventEditor();
  ASSERT_TRUE(documents) << documents.error().Message();
  for (const auto& b : (*documents)->Blocks()) {
    if (b->header.Catalogue.Template) {
      task = b->header.ID;
      break;
    }
  }
  ASSERT_FALSE(task.empty());
  const std::string empty = EventOf(id);
  EXPECT_LT(Submit(id, "event:template", task).status, 400);
  EXPECT_NE(EventOf(id), empty);
  EXPECT_EQ(UndoNames(id), (std::vector<std::string>{"Edit"}));
  base::Error err = Direct([&](auto& c, auto& ctx) { return c.EditorSubmit(ctx, id, "event:template", "no-such"); });
  EXPECT_EQ(rt::HTTPStatusCode(err), 400);
  EXPECT_EQ(err.Message(), "unsupported operation");
  EXPECT_EQ(log->With("unknown template").size(), 1u);
}

TEST_F(EditorWindows, FormKeysUndoAndRedo) {
  const std::string id = New();
  EXPECT_LT(Submit(id, "event.name", "Nightly").status, 400);
  EXPECT_EQ(Window(id)->PrivateWindow->PrivateTitle, "Nightly");
  EXPECT_EQ(UndoNames(id), (std::vector<std::string>{"Edit"}));

  struct Case {
    std::string name, value;
    int status;
    std::string text;  // the error's text
  };
  const std::vector<Case> refused = {
      {"event.name:null", "x", 400, "unsupported operation"},
      {"a:b:c", "", 400, "unsupported operation"},
      {"event.name:remove", "", 400, "pattern index required"},
      // Half a trigger was made before its type was refused: gone again.
      {"event.triggers[@].type", "bogus", 400, "unknown enumeration: *specification.TriggerType / \"bogus\""},
      {"event.triggers[0].capacity:int", "x", 400, "strconv.ParseInt: parsing \"x\": invalid syntax"},
      {"", "", 400, "empty name"},
  };
  const std::string before = EventOf(id);
  for (const Case& c : refused) {
    base::Error err = Direct([&](auto& v, auto& ctx) { return v.EditorSubmit(ctx, id, c.name, c.value); });
    EXPECT_EQ(rt::HTTPStatusCode(err), c.status) << c.name;
    EXPECT_NE(err.Message().find(c.text), std::string::npos) << c.name << ": " << err.Message();
    EXPECT_EQ(EventOf(id), before) << c.name;
  }
  // Through the front as well.
  EXPECT_EQ(Submit(id, "event.name:null", "x").status, 400);
  EXPECT_EQ(UndoNames(id), (std::vector<std::string>{"Edit"}));
  EXPECT_EQ(log->With("null expression value must be empty").size(), 2u);
  auto unknown = log->With("unknown expressions value");
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(unknown[0].attrs["classicui.id"], id);
  EXPECT_EQ(unknown[0].attrs["classicui.name"], "a:b:c");
  EXPECT_EQ(unknown[0].attrs["classicui.expression"], "b:c");

  // An integer key with no value sets 0.
  EXPECT_LT(Submit(id, "event.triggers[@].type", "once").status, 400);
  EXPECT_LT(Submit(id, "event.triggers[0].capacity:int", "").status, 400);
  EXPECT_NE(EventOf(id).find(R"("capacity":0)"), std::string::npos) << EventOf(id);
  EXPECT_EQ(UndoNames(id).size(), 3u);

  // A date that the state file could not write back (its offset carries it
  // out of the years 0 to 9999 in UTC) is refused and changes nothing.
  const std::string dated = EventOf(id);
  base::Error far = Direct(
      [&](auto& v, auto& ctx) { return v.EditorSubmit(ctx, id, "event.triggers[0].date", "0000-01-01T00:00:00+00:01"); });
  EXPECT_EQ(rt::HTTPStatusCode(far), 400) << far.Message();
  EXPECT_NE(far.Message().find("the year -1 in UTC"), std::string::npos) << far.Message();
  EXPECT_EQ(EventOf(id), dated);
  EXPECT_EQ(UndoNames(id).size(), 3u);

  // Undo through the recorded form: the state before the last edit, and
  // that edit on the redo list.
  ASSERT_LT(Submit(id, "event.name", "Weekly").status, 400);
  EXPECT_LT(Post("/editor-undo/" + id, {}).status, 400);
  ASSERT_TRUE(log->Await("performed undo")) << (log->With("undo error").empty() ? "" : "undo error");
  EXPECT_EQ(Window(id)->PrivateWindow->PrivateTitle, "Nightly");
  EXPECT_EQ(UndoNames(id, true), (std::vector<std::string>{"Edit"}));
  EXPECT_EQ(UndoNames(id).size(), 3u);
  EXPECT_LT(Post("/editor-redo/" + id, {}).status, 400);
  ASSERT_TRUE(log->Await("performed undo", 2));
  EXPECT_EQ(Window(id)->PrivateWindow->PrivateTitle, "Weekly");
  EXPECT_TRUE(UndoNames(id, true).empty());
  EXPECT_EQ(UndoNames(id).size(), 4u);

  // Setting a day past the end of a daily trigger's list pads it with days
  // that have no name, which do not read back: the edit fails and leaves
  // the event as it was.
  ASSERT_LT(Submit(id, "event.triggers[@].type", "daily").status, 400);
  const std::string daily = EventOf(id);
  base::Error padded =
      Direct([&](auto& v, auto& ctx) { return v.EditorSubmit(ctx, id, "event.triggers[1].days[9]", "Monday"); });
  EXPECT_EQ(rt::HTTPStatusCode(padded), 400);
  EXPECT_NE(padded.Message().find("does not read back: unknown enumeration: *specification.Day / \"\""),
            std::string::npos)
      << padded.Message();
  EXPECT_EQ(EventOf(id), daily);
  EXPECT_EQ(UndoNames(id).size(), 5u);
  EXPECT_LT(Submit(id, "event.triggers[1].days[0]", "Sunday").status, 400);
  EXPECT_NE(EventOf(id).find(R"("days":["Sunday",)"), std::string::npos) << EventOf(id);
}

TEST_F(EditorWindows, OpenSaveAndReload) {
  Put(".host", {Event("a", "Alpha")});
  Reply opened = Post("/editor-open", {"event id=" + EncodeEventID("a")});
  EXPECT_EQ(opened.status, 302) << opened.body;
  Editors editors = View();
  ASSERT_EQ(editors.size(), 1u);
  const std::string id = editors[0]->PrivateId;
  EXPECT_EQ(opened.Header("Location"), "/editor/-/" + id);
  const uimodel::Window& w = *editors[0]->PrivateWindow;
  EXPECT_EQ(w.PrivateTitle, "Alpha");
  EXPECT_EQ(w.PrivateSubtitle, "from the schedule");
  EXPECT_FALSE(w.PrivateUnsavedChanges);
  EXPECT_EQ(ids(w.PrivateMenus->PrivateMenu.items),
            (std::vector<std::string>{"set window state", "set window order", "new editor", "close"}));

  // Again, from another connection of the same user: the same editor.
  Reply again = Post("/editor-open", {"event id=" + EncodeEventID("a")});
  EXPECT_EQ(again.status, 302);
  EXPECT_EQ(again.Header("Location"), "/editor/-/" + id);
  EXPECT_EQ(View().size(), 1u);
  EXPECT_EQ(Post("/editor-open", {"event id=" + EncodeEventID("none")}).status, 404);

  // A new event is stored under a fresh unique ID; a second save replaces it.
  const std::string fresh = New();
  ASSERT_LT(Submit(fresh, "event.name", "Nightly").status, 400);
  Reply saved = Post("/editor-save/" + fresh, {});
  EXPECT_LT(saved.status, 400) << saved.body;
  std::vector<std::string> listed = Listed();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_TRUE(listed[1].starts_with(".host/")) << listed[1];
  EXPECT_TRUE(listed[1].ends_with("/Nightly")) << listed[1];
  auto after = Window(fresh)->PrivateWindow;
  EXPECT_EQ(after->PrivateSubtitle, "from the schedule");
  EXPECT_FALSE(after->PrivateUnsavedChanges);
  EXPECT_EQ(ids(after->PrivateMenus->PrivateMenu.items).back(), "close");

  ASSERT_LT(Submit(fresh, "event.name", "Weekly").status, 400);
  EXPECT_TRUE(Window(fresh)->PrivateWindow->PrivateUnsavedChanges);
  EXPECT_LT(Post("/editor-save/" + fresh, {}).status, 400);
  const std::string uid = listed[1].substr(6, listed[1].size() - 6 - 8);
  EXPECT_EQ(Listed(), (std::vector<std::string>{".host/a/Alpha", ".host/" + uid + "/Weekly"}));

  // An empty name is refused by the store; the schedule stays.
  ASSERT_LT(Submit(fresh, "event.name", "").status, 400);
  auto invalid = Window(fresh)->PrivateWindow;
  EXPECT_EQ(invalid->PrivateSubtitle, "unable to save invalid event; from the schedule");
  auto save = invalid->PrivateMenus->PrivateMenu.items.back();
  EXPECT_EQ(save->PrivateId, "save");
  EXPECT_EQ(save->PrivateSubtext, "Invalid event");
  EXPECT_FALSE(save->PrivateForm);
  EXPECT_GE(Post("/editor-save/" + fresh, {}).status, 400);
  EXPECT_EQ(Listed(), (std::vector<std::string>{".host/a/Alpha", ".host/" + uid + "/Weekly"}));
}

// The redirection of an opened editor reaches that editor's own record; a
// link deeper in it reaches the element or field it names, and the view
// without a selection stays the list of every editor.
TEST_F(EditorWindows, TheRedirectionSelectsTheEditor) {
  Put(".host", {Event("a", "Alpha")});
  const std::string other = New();
  Reply opened = Post("/editor-open", {"event id=" + EncodeEventID("a")});
  ASSERT_EQ(opened.status, 302) << opened.body;
  const std::string location = opened.Header("Location");
  const std::string id = location.substr(location.rfind('/') + 1);
  ASSERT_NE(id, other);
  ASSERT_EQ(location, "/editor/-/" + id);

  Call call;
  call.certificate = true;
  Reply got = Curl(location, call);
  ASSERT_EQ(got.status, 200) << got.body;
  EXPECT_EQ(got.Header("Content-Type"), "application/json");
  EXPECT_EQ(got.Header("Content-Length"), std::to_string(got.body.size()));
  EXPECT_TRUE(got.body.starts_with("{\n  \"")) << got.body;
  uimodel::Editor editor;
  base::Error err = base::json::Unmarshal(got.body, editor);
  ASSERT_FALSE(err) << err.Message() << "\n" << got.body;
  // The record as the list gives it, byte for byte.
  std::shared_ptr<uimodel::Editor> listed = Window(id);
  EXPECT_EQ(base::json::Marshal(editor).value_or("?"), base::json::Marshal(*listed).value_or("!"));
  EXPECT_EQ(editor.PrivateId, id);
  ASSERT_TRUE(editor.PrivateWindow);
  EXPECT_EQ(editor.PrivateWindow->PrivateTitle, "Alpha");

  // The editor that comes first in the list is selected all the same.
  Reply first = Curl("/editor/-/" + other, call);
  ASSERT_EQ(first.status, 200) << first.body;
  uimodel::Editor untitled;
  ASSERT_FALSE(base::json::Unmarshal(first.body, untitled));
  EXPECT_EQ(untitled.PrivateId, other);

  // One item of the selected editor, by its own identifier.
  ASSERT_FALSE(editor.PrivateItems.items.empty());
  std::shared_ptr<uimodel::EditorItem> item;
  for (const auto& i : editor.PrivateItems.items) {
    if (i && !i->PrivateId.empty() && i->PrivateId.find_first_of("/%?# ") == std::string::npos) {
      item = i;
      break;
    }
  }
  ASSERT_TRUE(item);
  Reply one = Curl(location + "/items/-/" + item->PrivateId, call);
  ASSERT_EQ(one.status, 200) << one.body;
  uimodel::EditorItem gotItem;
  ASSERT_FALSE(base::json::Unmarshal(one.body, gotItem)) << one.body;
  EXPECT_EQ(base::json::Marshal(gotItem).value_or("?"), base::json::Marshal(*item).value_or("!"));

  // A field of the selected editor.
  Reply window = Curl(location + "/window", call);
  ASSERT_EQ(window.status, 200) << window.body;
  uimodel::Window gotWindow;
  ASSERT_FALSE(base::json::Unmarshal(window.body, gotWindow)) << window.body;
  EXPECT_EQ(base::json::Marshal(gotWindow).value_or("?"), base::json::Marshal(*listed->PrivateWindow).value_or("!"));

  // An identifier that names no editor.
  Reply unknown = Curl("/editor/-/editor-none", call);
  EXPECT_EQ(unknown.status, 404) << unknown.body;

  // Without a selection the answer stays the list, on any page.
  for (const std::string path : {"/editor", "/editor/-", "/editor/1"}) {
    Reply list = Curl(path, call);
    ASSERT_EQ(list.status, 200) << path << list.body;
    Editors all;
    ASSERT_FALSE(base::json::Unmarshal(list.body, all)) << path << list.body;
    EXPECT_EQ(all.size(), 2u) << path;
  }
}

TEST_F(EditorWindows, ClosingAsksAboutEdits) {
  const std::string id = New();
  ASSERT_LT(Submit(id, "event.name", "Nightly").status, 400);
  EXPECT_LT(Post("/editor-close/" + id, {}).status, 400);
  auto prompt = Window(id)->PrivateWindow->PrivatePrompt;
  ASSERT_TRUE(prompt);
  EXPECT_TRUE(prompt->PrivateId.starts_with("unsaved-close-")) << prompt->PrivateId;
  EXPECT_EQ(prompt->PrivateId[std::string("unsaved-close-").size() + 14], '4');
  EXPECT_EQ(prompt->PrivateLabel, "Do you want to keep the changes to this event?");
  const MenuItems& options = prompt->PrivateOptions.items;
  ASSERT_EQ(ids(options), (std::vector<std::string>{"save", "close", "cancel"}));
  EXPECT_EQ(options[1]->PrivateText, "Don\u2019t Save");
  EXPECT_EQ(options[1]->PrivateTooltip, "Discard unsaved changes and close");
  EXPECT_EQ(options[1]->PrivateForm->PrivateDestructive, std::optional<bool>(true));
  EXPECT_FALSE(options[0]->PrivateForm->PrivateDestructive);
  EXPECT_EQ(InputOf(options[0]->PrivateForm, "save"), "true");
  EXPECT_EQ(InputOf(options[1]->PrivateForm, "save"), "false");
  EXPECT_EQ(InputOf(options[2]->PrivateForm, "+request"), "classic.editorcancelprompt");
  EXPECT_EQ(InputOf(options[2]->PrivateForm, "prompt id"), prompt->PrivateId);
  EXPECT_EQ(options[2]->PrivateForm->PrivateMethod, std::optional<std::string>("POST"));

  // One prompt at a time; cancelling another one leaves it.
  EXPECT_GE(Post("/editor-close/" + id, {}).status, 400);
  base::Error second = Direct([&](auto& c, auto& ctx) { return c.EditorClose(ctx, id, std::nullopt); });
  EXPECT_EQ(second.Message(), "prompt already pending \"" + prompt->PrivateId + "\"");
  EXPECT_LT(Post("/editor-cancel-prompt/" + id, {"prompt id=another"}).status, 400);
  EXPECT_TRUE(Window(id)->PrivateWindow->PrivatePrompt);
  EXPECT_LT(Post("/editor-cancel-prompt/" + id, {"prompt id=" + prompt->PrivateId}).status, 400);
  EXPECT_FALSE(Window(id)->PrivateWindow->PrivatePrompt);
  EXPECT_GE(Post("/editor-cancel-prompt/" + id, {"prompt id=x"}).status, 400);
  base::Error none = Direct([&](auto& c, auto& ctx) { return c.EditorCancelPrompt(ctx, id, "y"); });
  EXPECT_EQ(none.Message(), "unknown prompt id: \"y\"");
  auto unexpected = log->With("unexpected cancel prompt");
  ASSERT_EQ(unexpected.size(), 2u);
  EXPECT_EQ(unexpected[1].attrs["classicui.prompt-id"], "y");

  // An invalid event can only be discarded.
  ASSERT_LT(Submit(id, "event.name", "").status, 400);
  EXPECT_LT(Post("/editor-close/" + id, {}).status, 400);
  prompt = Window(id)->PrivateWindow->PrivatePrompt;
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->PrivateLabel, "Do you want to discard the changes to this event?");
  EXPECT_EQ(ids(prompt->PrivateOptions.items), (std::vector<std::string>{"close", "cancel"}));
  // Saving first fails and the editor stays; discarding closes it.
  EXPECT_GE(Post("/editor-close/" + id, {"save=true"}).status, 400);
  EXPECT_EQ(View().size(), 1u);
  EXPECT_LT(Post("/editor-close/" + id, {"save=false"}).status, 400);
  EXPECT_TRUE(View().empty());
  EXPECT_TRUE(Listed().empty());

  // Saving first stores the event, then closes.
  const std::string other = New();
  ASSERT_LT(Submit(other, "event.name", "Kept").status, 400);
  EXPECT_LT(Post("/editor-close/" + other, {"save=true"}).status, 400);
  EXPECT_TRUE(View().empty());
  ASSERT_EQ(Listed().size(), 1u);
  EXPECT_TRUE(Listed()[0].ends_with("/Kept"));
}

TEST_F(EditorWindows, Uploads) {
  const std::string id = New();
  const std::string event = File("event.json", R"({"name":"Uploaded","triggers":[{"type":"daily"}]})");
  EXPECT_LT(Post("/editor-set-event/" + id, {"event=@" + event}).status, 400);
  EXPECT_EQ(Window(id)->PrivateWindow->PrivateTitle, "Uploaded");
  EXPECT_EQ(UndoNames(id), (std::vector<std::string>{"Edit"}));

  // A whole state: event, exclusions and variables.
  const std::string state =
      File("state.json", R"({"event":{"name":"Restored"},"exclusions":{"forPath":{},"lastMatch":{},"continuity":{}},)"
                         R"("var":{"filter":"wake"}})");
  EXPECT_LT(Post("/editor-set-state/" + id, {"state=@" + state}).status, 400);
  EXPECT_EQ(Window(id)->PrivateWindow->PrivateTitle, "Restored");
  EXPECT_EQ(UndoNames(id), (std::vector<std::string>{"Edit", "Edit"}));

  // The first file by name; no file, or an empty first one, is refused.
  const std::string empty = File("empty", "");
  const std::string a = File("a", R"({"name":"A"})");
  const std::string b = File("b", R"({"name":"B"})");
  EXPECT_EQ(Post("/editor-set-event/" + id, {}).status, 400);
  EXPECT_EQ(Post("/editor-set-event/" + id, {"event=@" + empty + ";filename=a", "event=@" + b + ";filename=b"}).status,
            400);
  EXPECT_EQ(Window(id)->PrivateWindow->PrivateTitle, "Restored");
  EXPECT_EQ(UndoNames(id).size(), 2u);
  EXPECT_LT(Post("/editor-set-event/" + id, {"event=@" + b + ";filename=b", "event=@" + a + ";filename=a"}).status,
            400);
  EXPECT_EQ(Window(id)->PrivateWindow->PrivateTitle, "A");
  base::Error missing = Direct([&](auto& c, auto& ctx) { return c.EditorSetState(ctx, id, nullptr); });
  EXPECT_EQ(rt::HTTPStatusCode(missing), 400);
  EXPECT_EQ(missing.Message(), "file required");
  // Not an event: nothing changes, nothing is recorded.
  const std::string list = File("list.json", "[1]");
  EXPECT_GE(Post("/editor-set-event/" + id, {"event=@" + list}).status, 400);
  EXPECT_EQ(UndoNames(id).size(), 3u);
}

TEST_F(EditorWindows, EditorsOutliveTheViewLogic) {
  Put(".host", {Event("a", "Alpha")});
  ASSERT_EQ(Post("/editor-open", {"event id=" + EncodeEventID("a")}).status, 302);
  const std::string opened = View().at(0)->PrivateId;
  const std::string edited = New();
  ASSERT_LT(Submit(edited, "event.name", "Nightly").status, 400);
  ASSERT_LT(Post("/editor-close/" + edited, {}).status, 400);
  Editors before = View();
  ASSERT_EQ(before.size(), 2u);
  ASSERT_TRUE(before[1]->PrivateWindow->PrivatePrompt);

  // The daemon stops and starts again over the same folder.
  Restart();
  ASSERT_TRUE(classic && front);

  Editors after;
  h.OnLoop([&] {
    frame::Collected got = classic->Editor(Admin());
    ASSERT_FALSE(got.err) << got.err.Message();
    auto [list, err] = rt::Slice<std::shared_ptr<uispec::Editor>>(Admin(), got.collection.get());
    ASSERT_FALSE(err) << err.Message();
    for (auto& e : list) after.push_back(std::dynamic_pointer_cast<uimodel::Editor>(e));
  });
  ASSERT_EQ(after.size(), 2u);
  EXPECT_TRUE(log->With("editor items restore error").empty());
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(after[i]);
    EXPECT_EQ(base::json::Marshal(*after[i]).value_or("?"), base::json::Marshal(*before[i]).value_or("!")) << i;
  }
  EXPECT_EQ(after[0]->PrivateId, opened);
  EXPECT_FALSE(after[0]->PrivateItems.items.empty());
  EXPECT_EQ(after[1]->PrivateWindow->PrivateTitle, "Nightly");
  EXPECT_EQ(names(after[1]->PrivateWindow->PrivateUndoables->PrivateUndoables_.items),
            (std::vector<std::string>{"Edit"}));
}

}  // namespace ui::editortest
