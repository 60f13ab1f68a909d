// The main window's list ("/"): the collection the user chose under its
// overlay rows, and the actions of its rows, as a client meets them.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/json/json.h"
#include "broadcast/recorder_testing.h"
#include "common/plist/unmarshal.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "specification/inmemory/records.h"
#include "ui/classic/classic.h"
#include "ui/specification/inmemory/records.h"
#include "ui/ui_testing.h"

namespace ui::itemstests {
namespace {

namespace uimodel = ::ui::specification::inmemory;
namespace uispec = ::ui::specification;
namespace spec = ::specification;
using testing::Call;
using testing::EventPtr;
using testing::Reply;
using ::ui::classic::EncodeEventID;

using Rows = std::vector<std::shared_ptr<uimodel::Item>>;

std::vector<std::string> names(const Rows& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r->PrivateName);
  return out;
}

class Items : public testing::Browser {
 protected:
  Rows List(bool certificate = true) {
    Call call;
    call.certificate = certificate;
    Reply r = Curl("/", call);
    EXPECT_EQ(r.status, 200) << r.body;
    uimodel::Items out;
    base::Error err = base::json::Unmarshal(r.body, out);
    EXPECT_FALSE(err) << err.Message() << "\n" << r.body;
    return out.PrivateItems_.items;
  }
  void SetEnabled(bool enabled) {
    base::Error err;
    h.OnLoop([&] {
      err = hub->API->Apply(Admin(), common::specification::runtime::annotation::MissingAnnotator(), nullptr,
                            [&](const base::Context&, spec::ScopedAPI& s) { return s.Scheduler.SetEnabled(enabled); });
    });
    ASSERT_FALSE(err) << err.Message();
  }
  void Show(std::string_view collection) {
    Reply r = Post("/items-show-collection", {"collection=" + std::string(collection)});
    EXPECT_LT(r.status, 400) << r.body;
  }
  // The names of the items view's broadcasts while fn runs.
  std::vector<std::string> Announced(const std::function<void()>& fn) {
    broadcast::testing::Recorder heard(h.Broadcast());
    h.OnLoop([&] { heard.Observe(dynamic_cast<const void*>(classic.get())); });
    fn();
    std::vector<std::string> out;
    h.OnLoop([&] {
      out = heard.Names();
      h.Broadcast().RemoveObservationsBy(&heard);
    });
    return out;
  }
  std::vector<std::string> Selected() {
    std::vector<std::string> out;
    for (const auto& row : List()) {
      if (row->PrivateSelected) out.push_back(row->PrivateName);
    }
    return out;
  }
};

TEST_F(Items, OverlaysComeFirstInTheirOrderAndVariant) {
  // A user who never chose sees the event store, with no overlay while
  // there is nothing to say.
  Put(".host", {Event("a", "Alpha")});
  EXPECT_EQ(names(List()), (std::vector<std::string>{"Alpha"}));

  h.OnLoop([&] { ASSERT_FALSE(h.Engine().Events->Remove(spec::UniqueID(".host"), spec::UniqueID("a"))); });
  SetEnabled(false);
  RestoreUpdate(spec::UpdateBehaviour::kOff, "2.0");
  Rows rows = List();
  ASSERT_EQ(names(rows), (std::vector<std::string>{"Scheduler is Stopped", "Nothing to Schedule", "Update Available"}));
  struct Want {
    std::string id;
    uispec::ItemType type;
    std::string icon, description, prompt, rowForm, promptForm;
  };
  const std::vector<Want> admin = {
      {"start scheduler", uispec::ItemType::kPrompt, "/uii/builtin/start%20scheduler",
       "No events will be evaluated or performed until the Scheduler is started. Events can be added, modified, and "
       "removed while the Scheduler is stopped.",
       "Start Scheduler", "no form", "start scheduler POST /toggle-scheduler"},
      {"new editor", uispec::ItemType::kPrompt, "/uii/builtin/add",
       "The schedule is empty. Add a new event to get started.", "New Event…", "no form",
       "new editor POST /editor-new"},
      {"software update", uispec::ItemType::kItem, "/uii/builtin/action%20cog",
       "2.0 is available to download and install.", "Check for Updates…", "software update GET /software-update",
       "software update GET /software-update"},
  };
  for (size_t i = 0; i < admin.size(); ++i) {
    SCOPED_TRACE(admin[i].id);
    const uimodel::Item& row = *rows[i];
    EXPECT_EQ(row.PrivateId, admin[i].id);
    EXPECT_EQ(row.PrivateType, admin[i].type);
    EXPECT_EQ(row.PrivateIcon, admin[i].icon);
    EXPECT_EQ(row.PrivateDescription, admin[i].description);
    EXPECT_FALSE(row.PrivateSelectable);
    EXPECT_EQ(testing::FormText(row.PrivateForm), admin[i].rowForm);
    ASSERT_TRUE(row.PrivatePrompt);
    EXPECT_EQ(row.PrivatePrompt->PrivateType, uispec::MenuItemType::kItem);
    EXPECT_EQ(row.PrivatePrompt->PrivateText, admin[i].prompt);
    EXPECT_EQ(testing::FormText(row.PrivatePrompt->PrivateForm), admin[i].promptForm);
  }

  // A connection that may read but not change: the variants that speak of
  // an administrator, prompts without forms, and no update row.
  rows = List(false);
  ASSERT_EQ(names(rows), (std::vector<std::string>{"Scheduler is Stopped", "Nothing to Schedule"}));
  EXPECT_EQ(rows[0]->PrivateDescription,
            "No events will be evaluated or performed until an administrator starts the Scheduler.");
  EXPECT_EQ(rows[1]->PrivateDescription, "The schedule is empty. Administrators can add new events.");
  for (const auto& row : rows) EXPECT_EQ(testing::FormText(row->PrivatePrompt->PrivateForm), "no form") << row->PrivateName;

  // The log: only the update row above its heading; managed updates: none.
  Show("log");
  EXPECT_EQ(names(List()), (std::vector<std::string>{"Update Available", "Recent"}));
  RestoreUpdate(spec::UpdateBehaviour::kManaged, "2.0");
  EXPECT_EQ(names(List()), (std::vector<std::string>{"Recent"}));

  // The scheduler's rows, whose forms name the list's own actions.
  Show("scheduler");
  rows = List();
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(names(rows)[0], "Scheduler is Stopped");
  EXPECT_EQ(names(rows)[2], "Performing");

  // The engine's own events are no rows, but the schedule is not empty.
  Show("event store");
  Put(".engine", {Event("c", "Continuation")});
  EXPECT_EQ(names(List()), (std::vector<std::string>{"Scheduler is Stopped"}));
}

TEST_F(Items, SelectionAndCollectionAnnounceOnlyChanges) {
  Put(".host", {Event("a", "Alpha"), Event("b", "Beta")});
  const std::string a = "ids=" + EncodeEventID("a"), b = "ids=" + EncodeEventID("b");
  const std::vector<std::string> once = {"classic.items", "classic.mainwindow"};
  EXPECT_EQ(Announced([&] { EXPECT_LT(Post("/items-select", {b, a}).status, 400); }), once);
  EXPECT_EQ(Announced([&] { EXPECT_LT(Post("/items-select", {a, b}).status, 400); }), std::vector<std::string>{});
  EXPECT_EQ(Selected(), (std::vector<std::string>{"Alpha", "Beta"}));
  // A selection may name rows that are gone.
  EXPECT_LT(Post("/items-select", {"ids=" + EncodeEventID("gone")}).status, 400);
  EXPECT_EQ(Selected(), std::vector<std::string>{});

  // Select all takes the selectable rows, never the overlays.
  SetEnabled(false);
  EXPECT_LT(Post("/items-select-all", {}).status, 400);
  EXPECT_EQ(Selected(), (std::vector<std::string>{"Alpha", "Beta"}));

  EXPECT_EQ(Announced([&] { Show("log"); }), once);
  EXPECT_EQ(Announced([&] { Show("log"); }), std::vector<std::string>{});
  // Nothing in the log is selectable: everything selected is nothing.
  EXPECT_LT(Post("/items-select-all", {}).status, 400);
  Show("event store");
  EXPECT_EQ(Selected(), std::vector<std::string>{});
}

TEST_F(Items, ExportsAreNamedByTimeAndContent) {
  Put(".host", {Event("a", "Alpha"), Event("b", "Beta"), Event("c", "")});
  const base::Time at = base::Date(2026, base::Month::kMarch, 5, 9, 15, 3, 0, base::UTC());
  h.OnLoop([&] { h.Clock().Set(at); });
  const std::string a = "id=" + EncodeEventID("a"), b = "id=" + EncodeEventID("b"), c = "id=" + EncodeEventID("c");
  struct Case {
    std::vector<std::string> ids;
    std::string name;
    std::vector<std::string> held;
  };
  const std::vector<Case> cases = {
      {{a, b, c}, "20260305-091503-3-events.qk-schedule", {"a", "b", "c"}},
      {{b, a}, "20260305-091503-2-events.qk-schedule", {"a", "b"}},
      {{a}, "20260305-091503-Alpha.qk-schedule", {"a"}},
      {{c}, "20260305-091503-Untitled.qk-schedule", {"c"}},
      {{"id=" + EncodeEventID("gone")}, "20260305-091503-untitled.qk-schedule", {}},
      {{}, "20260305-091503-empty.qk-schedule", {"a", "b", "c"}},
  };
  for (const std::string route : {"/items-export", "/items-copy"}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(route + " " + k.name);
      Call call;
      call.method = "POST";
      call.form = k.ids;
      Reply r = Curl(route, call);
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_NE(r.Header("Content-Disposition").find("filename=\"" + k.name + "\""), std::string::npos) << r.head;
      std::vector<EventPtr> read;
      auto decoded = common::plist::Unmarshal(r.body, read);
      ASSERT_FALSE(decoded.err) << decoded.err.Message();
      std::vector<std::string> held;
      for (const EventPtr& e : read) held.push_back(e->PrivateUniqueID->value);
      // In the store's order, which is not the identifiers'.
      std::sort(held.begin(), held.end());
      EXPECT_EQ(held, k.held);
    }
  }
  // A malformed identifier ends it.
  EXPECT_GE(Post("/items-export", {"id=!!"}).status, 400);
}

TEST_F(Items, CutDeletesWhatItExportsAndPasteAddsCopies) {
  Put(".host", {Event("a", "Alpha"), Event("b", "Beta"), Event("k", "Kept")});
  const std::string a = "id=" + EncodeEventID("a"), b = "id=" + EncodeEventID("b");

  // An unknown identifier: nothing deleted and no file.
  Reply r = Post("/items-cut", {a, "id=" + EncodeEventID("gone")});
  EXPECT_EQ(r.status, 404) << r.body;
  EXPECT_EQ(r.Header("Content-Disposition"), "");
  EXPECT_EQ(Listed(), (std::vector<std::string>{".host/a/Alpha", ".host/b/Beta", ".host/k/Kept"}));

  r = Post("/items-cut", {a, b});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.Header("Content-Disposition").find("-2-events.qk-schedule\""), std::string::npos) << r.head;
  EXPECT_EQ(Listed(), (std::vector<std::string>{".host/k/Kept"}));
  std::vector<EventPtr> cut;
  ASSERT_FALSE(common::plist::Unmarshal(r.body, cut).err);
  ASSERT_EQ(cut.size(), 2u);

  Call call;
  call.certificate = true;
  uimodel::Window window;
  ASSERT_FALSE(base::json::Unmarshal(Curl("/main-window", call).body, window));
  ASSERT_TRUE(window.PrivateUndoables);
  const auto& undos = window.PrivateUndoables->PrivateUndoables_.items;
  ASSERT_EQ(undos.size(), 1u);
  EXPECT_EQ(undos[0]->PrivateName, "Delete Events");

  // Pasting the file twice: two copies of each, under new unique IDs.
  const std::string file = File("cut", r.body);
  for (int i = 0; i < 2; ++i) EXPECT_LT(Post("/items-paste", {"schedule=@" + file + ";filename=cut"}).status, 400);
  std::vector<std::string> stored;
  for (const EventPtr& e : Events()) {
    EXPECT_NE(e->PrivateUniqueID->value, "a");
    EXPECT_NE(e->PrivateUniqueID->value, "b");
    stored.push_back(e->PrivateName.value_or(""));
  }
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (std::vector<std::string>{"Alpha", "Alpha", "Beta", "Beta", "Kept"}));
}

TEST_F(Items, RevealSelectsTheRowAloneAndOpensItsEditor) {
  Put(".host", {Event("a", "Alpha"), Event("b", "Beta")});
  ASSERT_LT(Post("/items-select", {"ids=" + EncodeEventID("a"), "ids=" + EncodeEventID("b")}).status, 400);
  Reply r = Post("/items-reveal", {"id=" + EncodeEventID("b")});
  EXPECT_EQ(r.status, 302) << r.body;
  EXPECT_TRUE(r.Header("Location").starts_with("/editor/-/")) << r.head;
  EXPECT_EQ(Selected(), (std::vector<std::string>{"Beta"}));
  // The editor's failure is reveal's, after the selection.
  EXPECT_EQ(Post("/items-reveal", {"id=" + EncodeEventID("gone")}).status, 404);
  EXPECT_EQ(Selected(), std::vector<std::string>{});
}

TEST_F(Items, RowActionsForwardToTheEventStoreAndScheduler) {
  Put(".host", {Event("a", "Alpha")});
  const std::string a = EncodeEventID("a");
  EXPECT_LT(Post("/items-set-name", {"id=" + a, "name=Renamed"}).status, 400);
  EXPECT_LT(Post("/items-toggle-enabled", {"id=" + a}).status, 400);
  EXPECT_LT(Post("/items-duplicate", {"id=" + a}).status, 400);
  std::vector<EventPtr> stored = Events();
  ASSERT_EQ(stored.size(), 2u);
  for (const EventPtr& e : stored) {
    EXPECT_EQ(e->PrivateName, std::optional<std::string>("Renamed"));
    EXPECT_EQ(e->PrivateEnabled, std::optional<bool>(false));
  }
  EXPECT_LT(Post("/items-delete", {"id=" + a}).status, 400);
  EXPECT_EQ(Events().size(), 1u);
  // The scheduler's forwards fail as their targets do: no such trigger.
  EXPECT_EQ(Post("/items-delay-scheduled", {"id=" + a, "seconds=600"}).status, 404);
  EXPECT_GE(Post("/items-trigger-ondemand", {"id=!!"}).status, 400);
}

}  // namespace
}  // namespace ui::itemstests
