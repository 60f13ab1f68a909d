// The browser interface as clients meet it: curl against the front on the
// loopback listener set, over the engine and the service hub.
#include "ui/ui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "authorisation/authorisation.h"
#include "base/http/recorder.h"
#include "base/io/io.h"
#include "base/json/json.h"
#include "base/wait_testing.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "common/specification/runtime/web/attachment.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"
#include "common/webform/mapfs.h"
#include "network/http/tls_testing.h"
#include "ui/classic/classic.h"
#include "ui/specification/inmemory/records.h"
#include "ui/specification/web.h"
#include "ui/ui_testing.h"

namespace ui {
namespace {

namespace uimodel = ::ui::specification::inmemory;
namespace frame = ::common::specification::runtime::frame;
namespace rt = ::common::specification::runtime;
namespace web = ::common::specification::runtime::web;
using testing::Call;
using testing::EventPtr;
using testing::Reply;

using ::ui::classic::EncodeEventID;

uimodel::Items items(const Reply& r) {
  uimodel::Items out;
  base::Error err = base::json::Unmarshal(r.body, out);
  EXPECT_FALSE(err) << err.Message() << "\n" << r.body;
  return out;
}

std::vector<std::string> ids(const uimodel::Items& list) {
  std::vector<std::string> out;
  for (const auto& row : list.PrivateItems_.items) out.push_back(row->PrivateId);
  return out;
}

std::string plist(const std::vector<EventPtr>& events, common::plist::Format format) {
  return common::plist::Marshal(events, format).value();
}

class Front : public testing::Browser {
 protected:
  // A unique ID whose row identifier uses both URL-safe digits and padding.
  const std::string kOdd = "?\?>?";
};

TEST_F(Front, TheEventStoreListsTheDevicesEventsAsIndentedJSON) {
  Put(".host", {Event(kOdd, "Alpha"), Event("b", "Beta")});
  Put(".engine", {Event("c", "Continuation")});
  Put("", {Event("d", "Nowhere")});
  ASSERT_EQ(EncodeEventID(kOdd), "Pz8-Pw==");

  // Without a certificate: the rows alone.
  Reply r = Curl("/event-store");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
  EXPECT_TRUE(r.body.starts_with("{\n  \"items\": [\n    {\n")) << r.body;
  EXPECT_TRUE(r.body.ends_with("}\n")) << r.body;
  uimodel::Items list = items(r);
  EXPECT_EQ(ids(list), (std::vector<std::string>{"Pz8-Pw==", EncodeEventID("b")}));
  for (const auto& row : list.PrivateItems_.items) {
    SCOPED_TRACE(row->PrivateId);
    EXPECT_TRUE(row->PrivateSelectable);
    EXPECT_FALSE(row->PrivateSelected);
    EXPECT_EQ(row->PrivateEnabled, std::optional<bool>(true));
    EXPECT_FALSE(row->PrivateToggleEnabled || row->PrivateSetName || row->PrivateForm || row->PrivateMenu);
    EXPECT_EQ(row->PrivateTooltip, row->PrivateDescription);
    EXPECT_TRUE(row->PrivateIcon.starts_with("/uii/")) << row->PrivateIcon;
  }
  EXPECT_TRUE(list.PrivateMenu.items.empty());
  // Every route of the model was mounted.
  EXPECT_TRUE(log->With("refused pattern").empty());

  // Any other Accept header: the view ran, nothing of it is sent.
  for (const char* accept : {"text/html", "application/json; charset=utf-8", "application/json, text/html"}) {
    Call html;
    html.headers = {std::string("Accept: ") + accept};
    EXPECT_EQ(Curl("/event-store", html).body, "Not Acceptable\n") << accept;
    EXPECT_EQ(Curl("/event-store", html).status, 406) << accept;
  }

  // An administrator gets the forms and the six-entry menus.
  Call admin;
  admin.certificate = true;
  list = items(Curl("/event-store", admin));
  ASSERT_EQ(list.PrivateItems_.items.size(), 2u);
  const auto& row = list.PrivateItems_.items[0];
  ASSERT_TRUE(row->PrivateToggleEnabled && row->PrivateSetName && row->PrivateForm && row->PrivateMenu);
  EXPECT_EQ(base::json::Marshal(*row->PrivateToggleEnabled).value(),
            R"({"id":"item toggle enabled","method":"post","inputs":[{"name":"+request","value":"classic.eventstoretoggleenabled"},{"name":"id","value":"Pz8-Pw=="}]})");
  EXPECT_EQ(row->PrivateForm->PrivateAction, std::optional<std::string>("/editor-open"));
  const auto& menu = *row->PrivateMenu;
  ASSERT_EQ(menu.size(), 6u);
  std::vector<std::string> texts;
  for (const auto& entry : menu) texts.push_back(entry->PrivateText);
  EXPECT_EQ(texts, (std::vector<std::string>{"Alpha", "Disable Event", "Cut Event", "Copy Event", "Duplicate Event",
                                             "Delete Event"}));
  EXPECT_EQ(menu[2]->PrivateForm->PrivateAction, std::optional<std::string>("/items-cut"));
  EXPECT_EQ(menu[3]->PrivateForm->PrivateAction, std::optional<std::string>("/items-copy"));
  EXPECT_EQ(menu[5]->PrivateShortcut, std::optional<std::string>("\b"));
  EXPECT_EQ(menu[5]->PrivateToolbarText, std::optional<std::string>("Remove"));
  EXPECT_EQ(menu[5]->PrivateForm->PrivateDestructive, std::optional<bool>(true));
  EXPECT_TRUE(list.PrivateMenu.items.empty());

  // Forty events are listed whole, beyond a default page.
  std::vector<EventPtr> many;
  for (int i = 0; i < 38; ++i) many.push_back(Event(base::Sprintf("e%02d", i), "Event"));
  Put(".host", many);
  EXPECT_EQ(items(Curl("/event-store", admin)).PrivateItems_.items.size(), 40u);
}

TEST_F(Front, TheFrontsOwnRoutesAreAnsweredOffTheLoop) {
  // The loop is held by a function that waits for the test.
  std::promise<void> release;
  std::promise<void> holding;
  std::thread hold([&] {
    h.OnLoop([&] {
      holding.set_value();
      base::testing::ReadyOrEnd(release.get_future(), "the test to release the loop");
    });
  });
  base::testing::ReadyOrEnd(holding.get_future(), "the loop to be held");
  for (const char* path : {"/remove", "/software-update", "/no/such/page"}) {
    EXPECT_EQ(Curl(path).status, 200) << path;
  }
  release.set_value();
  hold.join();
  // The model's own routes wait for the loop.
  EXPECT_EQ(Curl("/event-store").status, 200);
}

// With earlier changes waiting on a full disk (every wait fails), a page
// and an action's form, which a GET shows, answer as ever and ask nothing
// of the disk; an action posted, to its own route or to the view it
// changes, is a change, and one refused (here: no rights) keeps its
// refusal. An action that needs a right refuses its form too, as it
// refuses its post, to a caller without the right; the form shown is one
// of an action that needs none.
TEST_F(Front, OnlyPostedActionsWaitForTheDisk) {
  struct diskFull final : internal::Commits {
    uint64_t Begin() override { return ++begun; }
    std::function<base::Error()> End(uint64_t, bool) override {
      return [] { return base::New("disk full"); };
    }
    std::atomic<uint64_t> begun = 0;
  };
  auto full = std::make_shared<diskFull>();
  commits = full;
  Restart();
  auto serve = [&](const char* method, const std::string& path) {
    base::http::ResponseRecorder w;
    base::http::Request r = *base::http::NewTestRequest(method, path);
    r.header.Set("Accept", "application/json");
    muxer->ServeHTTP(w, r);
    return w.code;
  };
  EXPECT_EQ(serve("GET", "/about"), 200);
  EXPECT_EQ(serve("GET", "/main-window-set-state"), 200);
  EXPECT_EQ(serve("GET", "/toggle-scheduler"), 403);
  EXPECT_EQ(full->begun, 0u);
  EXPECT_EQ(serve("POST", "/toggle-scheduler"), 403);
  EXPECT_EQ(serve("POST", "/event-store"), 403);
  EXPECT_EQ(full->begun, 2u);
}

TEST_F(Front, TogglingAndRenamingAreUndoneAndRedone) {
  Put(".host", {Event("a", "Alpha")});
  const std::string id = EncodeEventID("a");
  auto enabled = [&] { return Events().at(0)->PrivateEnabled.value_or(true); };
  auto name = [&] { return Events().at(0)->PrivateName.value_or(""); };

  Reply toggled = Post("/event-store", {"+request=classic.eventstoretoggleenabled", "id=" + id});
  EXPECT_LT(toggled.status, 400) << toggled.body;
  EXPECT_FALSE(enabled());

  // The undo replays the toggle on a task of its own: back once it ran.
  EXPECT_LT(Post("/main-window-undo", {}).status, 400);
  ASSERT_TRUE(log->Await("performed undo"));
  EXPECT_TRUE(enabled());
  auto performed = log->With("performed undo").at(0);
  EXPECT_EQ(performed.attrs["classicui.path"], "/classic.eventstoretoggleenabled");
  EXPECT_EQ(performed.attrs["classicui.status"], "200");
  // What the replay recorded went onto the redo list, under the undone label.
  EXPECT_LT(Post("/main-window-redo", {}).status, 400);
  ASSERT_TRUE(log->Await("performed undo", 2));
  EXPECT_FALSE(enabled());
  auto redone = log->With("undoing");
  ASSERT_EQ(redone.size(), 2u);
  EXPECT_EQ(redone[1].attrs["classicui.redo.label"], "Toggle Event Enabled");

  // Renaming to the name it has records nothing: one undo brings the
  // first name back, a second finds only the toggle's entry.
  EXPECT_LT(Post("/event-store", {"+request=classic.eventstoresetname", "id=" + id, "name=Beta"}).status, 400);
  EXPECT_LT(Post("/event-store", {"+request=classic.eventstoresetname", "id=" + id, "name=Beta"}).status, 400);
  EXPECT_EQ(name(), "Beta");
  EXPECT_LT(Post("/main-window-undo", {}).status, 400);
  ASSERT_TRUE(log->Await("performed undo", 3));
  EXPECT_EQ(name(), "Alpha");
  EXPECT_EQ(log->With("undoing").back().attrs["classicui.undo.label"], "Change Event Name");

  // A malformed identifier: the decoder's error (a failure without a
  // status of its own), nothing changed.
  Reply bad = Post("/event-store", {"+request=classic.eventstoretoggleenabled", "id=YWJj!!"});
  EXPECT_EQ(bad.status, 500) << bad.body;
  auto malformed = log->With("malformed event id encoding");
  ASSERT_EQ(malformed.size(), 1u);
  EXPECT_EQ(malformed[0].attrs["classicui.id"], "abc");
  // An identifier of no stored event.
  EXPECT_EQ(Post("/event-store", {"+request=classic.eventstoretoggleenabled", "id=" + EncodeEventID("z")}).status,
            404);
  EXPECT_FALSE(enabled());
}

TEST_F(Front, DuplicateAndDeleteChangeOnlyTheDevicesEvents) {
  Put(".host", {Event("a", "Alpha"), Event("b", "Beta")});
  Put(".engine", {Event("c", "Continuation")});
  Put("example.com", {Event("s", "Served")});
  const std::vector<std::string> before = Listed();

  Reply dup = Post("/event-store", {"+request=classic.eventstoreduplicate", "id=" + EncodeEventID("a"),
                                    "id=" + EncodeEventID("b")});
  EXPECT_LT(dup.status, 400) << dup.body;
  std::vector<EventPtr> events = Events();
  std::vector<std::string> names;
  for (const EventPtr& e : events) {
    if (e->PrivateDomain->value != ".host") continue;
    names.push_back(e->PrivateName.value_or(""));
    const std::string uid = e->PrivateUniqueID->value;
    if (uid != "a" && uid != "b") {
      EXPECT_EQ(uid.size(), 36u) << uid;
    }
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Alpha", "Beta", "Beta"}));
  EXPECT_LT(Post("/main-window-undo", {}).status, 400);
  ASSERT_TRUE(log->Await("performed undo"));
  EXPECT_EQ(log->With("undoing").at(0).attrs["classicui.undo.label"], "Duplicate Events");
  EXPECT_EQ(Listed(), before);

  // One identifier of no stored event, or one of a server's: nothing goes.
  for (const std::string& other : {std::string("z"), std::string("s"), std::string("c")}) {
    Reply missing = Post("/event-store", {"+request=classic.eventstoredelete", "id=" + EncodeEventID("a"),
                                          "id=" + EncodeEventID(other)});
    EXPECT_EQ(missing.status, 404) << other << " " << missing.body;
    EXPECT_EQ(Listed(), before) << other;
  }

  // Beside the engine's and the server's events, which stay where they are.
  EXPECT_LT(Post("/event-store", {"+request=classic.eventstoredelete", "id=" + EncodeEventID("a")}).status, 400);
  std::vector<std::string> after = Listed();
  EXPECT_EQ(std::count(after.begin(), after.end(), ".host/a/Alpha"), 0);
  EXPECT_EQ(std::count(after.begin(), after.end(), ".host/b/Beta"), 1);
  EXPECT_EQ(std::count(after.begin(), after.end(), ".engine/c/Continuation"), 1);
  EXPECT_EQ(std::count(after.begin(), after.end(), "example.com/s/Served"), 1);
  EXPECT_EQ(after.size(), before.size() - 1);
  EXPECT_LT(Post("/main-window-undo", {}).status, 400);
  ASSERT_TRUE(log->Await("performed undo", 2));
  EXPECT_EQ(Listed(), before);
}

TEST_F(Front, ImportReadsEveryFileBeforeStoringAnything) {
  Put(".host", {Event("old", "Old")});
  const std::string a = File("a", plist({Event("a1", "From A")}, common::plist::Format::kBinary));
  const std::string b = File("b", plist({Event("b1", "From B")}, common::plist::Format::kXML));
  // Posted b first: stored in the order of the names, beside what was there.
  Reply imported = Post("/import-schedule", {"schedule=@" + b + ";filename=b", "schedule=@" + a + ";filename=a",
                                             "replace existing=false"});
  EXPECT_LT(imported.status, 400) << imported.body;
  EXPECT_EQ(Listed(), (std::vector<std::string>{".host/a1/From A", ".host/b1/From B", ".host/old/Old"}));

  // Replacing: only the imported events stay; undo brings the rest back.
  const std::string c = File("c", plist({Event("c1", "From C")}, common::plist::Format::kXML));
  EXPECT_LT(Post("/import-schedule", {"schedule=@" + c + ";filename=c", "replace existing=true"}).status, 400);
  EXPECT_EQ(Listed(), (std::vector<std::string>{".host/c1/From C"}));
  EXPECT_LT(Post("/main-window-undo", {}).status, 400);
  ASSERT_TRUE(log->Await("performed undo"));
  EXPECT_EQ(log->With("undoing").at(0).attrs["classicui.undo.label"], "Import Schedule");
  EXPECT_EQ(Listed(), (std::vector<std::string>{".host/a1/From A", ".host/b1/From B", ".host/old/Old"}));

  // An empty file, random bytes, a list nested too deep: an error, nothing
  // stored, even beside a good file.
  std::mt19937 random(7);
  std::string noise(5 << 20, '\0');
  for (char& ch : noise) ch = static_cast<char>(random());
  std::string deep = "<plist><array>";
  for (int i = 0; i < 10000; ++i) deep += "<array>";
  const std::vector<std::string> before = Listed();
  struct Case {
    std::string name, bytes;
    int status;  // "data required" is the client's fault; the codec's errors carry no status
  };
  for (const Case& bad : std::vector<Case>{{"empty", "", 400}, {"noise", noise, 500}, {"deep", deep, 500}}) {
    SCOPED_TRACE(bad.name);
    const std::string path = File(bad.name, bad.bytes);
    Reply r = Post("/import-schedule", {"schedule=@" + c + ";filename=c", "schedule=@" + path + ";filename=" +
                                                                              bad.name});
    EXPECT_EQ(r.status, bad.status) << r.body;
    EXPECT_EQ(Listed(), before);
  }
}

TEST_F(Front, AnonymousUploadsAreRefusedBeforeTheyAreDecoded) {
  Put(".host", {Event("old", "Old")});
  const std::vector<std::string> before = Listed();
  // An anonymous client's editor, which it may open and look at.
  Call open;
  open.method = "POST";
  Reply opened = Curl("/editor-new", open);
  ASSERT_LT(opened.status, 400) << opened.body;
  Reply listed = Curl("/editor");
  ASSERT_EQ(listed.status, 200) << listed.body;
  std::vector<std::shared_ptr<uimodel::Editor>> editors;
  ASSERT_FALSE(base::json::Unmarshal(listed.body, editors)) << listed.body;
  ASSERT_EQ(editors.size(), 1u);
  const std::string editor = editors[0]->PrivateId;

  // Bytes no decoder takes: had they been decoded, the decoder's error
  // would be the answer.
  const std::string noise = File("noise", std::string(4096, '\x01') + "{");
  struct Case {
    std::string path, field;
  };
  for (const Case& c : std::vector<Case>{{"/import-schedule", "schedule"},
                                         {"/items-paste", "schedule"},
                                         {"/editor-set-event/" + editor, "event"},
                                         {"/editor-set-state/" + editor, "state"}}) {
    SCOPED_TRACE(c.path);
    Call anonymous;
    anonymous.method = "POST";
    anonymous.form = {c.field + "=@" + noise + ";filename=a"};
    Reply r = Curl(c.path, anonymous);
    EXPECT_EQ(r.status, 403) << r.body;
    EXPECT_EQ(r.body, "authorisation required\n");
    // The administrator's same upload is decoded, and refused for what it
    // holds.
    Reply admin = Post(c.path, anonymous.form);
    EXPECT_NE(admin.status, 403) << admin.body;
    EXPECT_GE(admin.status, 400) << admin.body;
  }
  EXPECT_EQ(Listed(), before);
}

// Every action of the route table that calls the schedule API with a
// right the caller lacks is refused before its form is decoded, whether
// posted to its own address or to the view it changes; the actions that
// need no right (or only one an anonymous local client holds) decode the
// same body and refuse it for what it is.
TEST_F(Front, EveryActionAsksItsRightsBeforeItsFormIsDecoded) {
  Put(".host", {Event("old", "Old")});
  const std::vector<std::string> before = Listed();
  auto api = ::ui::specification::NewAPI(classic);
  ASSERT_TRUE(api) << api.error().Message();
  auto table = ::ui::specification::NewWebInterface(rt::annotation::MissingAnnotator(), *api);
  // Whether an anonymous local client lacks the rights a route's option
  // names: some name whose every alternative is the administrator's.
  auto refusesAnonymous = [&](std::string_view names) {
    for (std::string_view each : base::Fields(names)) {
      bool all = true;
      for (std::string_view alternative : base::Split(each, "|")) {
        auto rule = hub->Authorisation->Rule(h.Context(), std::string(alternative));
        EXPECT_TRUE(rule && *rule) << "unknown route " << alternative;
        if (!rule || !*rule || **rule != ::specification::AuthorisationRule::kAdministrator) all = false;
      }
      if (all) return true;
    }
    return false;
  };
  // A route's first pattern, its wildcards filled.
  auto path = [](const std::string& pattern) {
    std::string out;
    for (size_t at = 0; at < pattern.size();) {
      if (pattern[at] != '{') {
        out += pattern[at++];
        continue;
      }
      const size_t close = pattern.find('}', at);
      if (pattern.compare(at, close + 1 - at, "{$}") != 0) out += "x";
      at = close + 1;
    }
    return out;
  };
  auto viewPath = [&](const std::string& name) {
    std::optional<web::Route> view = table->Route(name);
    EXPECT_TRUE(view) << name;
    if (!view) return std::string();
    for (const std::string& p : view->Patterns) {
      if (p.find('{') == std::string::npos || p == "/{$}") return path(p);
    }
    return path(view->Patterns.front());
  };
  struct Action {
    web::Route route;
    bool refused = false;
  };
  std::vector<Action> actions;
  ASSERT_FALSE(table->Routes([&](web::Route route) -> base::Error {
    if (route.Variable || !route.HasMethod("POST")) return {};
    const bool refused = refusesAnonymous(route.Option("enforce").value_or(""));
    actions.push_back({std::move(route), refused});
    return {};
  }));
  size_t refused = 0;
  const std::string kRefusal = "authorisation required\n";
  for (const Action& a : actions) {
    SCOPED_TRACE(a.route.Name);
    const std::string own = path(a.route.Patterns.front());
    // A body no form decoder reads.
    Call undecodable;
    undecodable.method = "POST";
    undecodable.headers.push_back("Content-Type: application/x-undecodable");
    undecodable.body = std::string(4096, '\x01');
    Reply anonymous = Curl(own, undecodable);
    if (!a.refused) {
      EXPECT_NE(anonymous.body, kRefusal) << anonymous.status;
      continue;
    }
    ++refused;
    EXPECT_EQ(anonymous.status, 403) << anonymous.body;
    EXPECT_EQ(anonymous.body, kRefusal);
    // The same action's form posted to the view it changes.
    if (!a.route.Affects.empty()) {
      Call coalesced;
      coalesced.method = "POST";
      coalesced.form = {"+request=" + a.route.Name, "_id=" + EncodeEventID("old"), "id=" + EncodeEventID("old")};
      Reply r = Curl(viewPath(a.route.Affects), coalesced);
      EXPECT_EQ(r.status, 403) << r.body.substr(0, 200);
      EXPECT_EQ(r.body.substr(0, 200), kRefusal);
    }
    // The administrator's undecodable body is decoded, and refused for it,
    // by the actions that have a form (an action without one answers a
    // GET 405 and would run).
    Call get;
    get.certificate = true;
    if (Curl(own, get).status == 405) continue;
    undecodable.certificate = true;
    Reply admin = Curl(own, undecodable);
    EXPECT_GE(admin.status, 400) << admin.body;
    EXPECT_NE(admin.status, 403) << admin.body;
  }
  // The schedule's changes, the queued triggers', the scheduler's switch,
  // the notify period, the updates and the remote management.
  EXPECT_GE(refused, 30u);
  EXPECT_EQ(Listed(), before);
  // The administrator's forms still act.
  Reply toggled = Post("/event-store", {"+request=classic.eventstoretoggleenabled", "id=" + EncodeEventID("old")});
  EXPECT_LT(toggled.status, 400) << toggled.body.substr(0, 200);
  Reply deleted = Post("/items-delete", {"id=" + EncodeEventID("old")});
  EXPECT_LT(deleted.status, 400) << deleted.body.substr(0, 200);
  EXPECT_TRUE(Listed().empty());
}

// An action whose right names alternatives ("a|b") serves a caller that
// holds either one alone, and refuses one that holds neither: asked at its
// request's head, before any byte of its body (a head alone that asks to
// send its body is told to send it, or refused).
TEST_F(Front, AnActionWhoseRightsAreAlternativesServesACallerHoldingEither) {
  auto api = ::ui::specification::NewAPI(classic);
  ASSERT_TRUE(api) << api.error().Message();
  auto table = ::ui::specification::NewWebInterface(rt::annotation::MissingAnnotator(), *api);
  std::vector<std::pair<std::string, std::vector<std::string>>> actions;  // own path, alternatives
  ASSERT_FALSE(table->Routes([&](web::Route route) -> base::Error {
    const std::string enforce = route.Option("enforce").value_or("");
    for (std::string_view each : base::Fields(enforce)) {
      if (each.find('|') == std::string_view::npos) continue;
      std::vector<std::string> alternatives;
      for (std::string_view a : base::Split(each, "|")) alternatives.emplace_back(a);
      actions.emplace_back(route.Patterns.front(), std::move(alternatives));
    }
    return {};
  }));
  ASSERT_FALSE(actions.empty()) << "no action names alternative rights";
  std::ifstream caFile(h.Folder() + "/ca.pem");
  const std::string ca((std::istreambuf_iterator<char>(caFile)), std::istreambuf_iterator<char>());
  // An anonymous local client holds the universal rights alone.
  auto holding = [&](const std::vector<std::string>& all, const std::string& held) {
    h.OnLoop([&] {
      for (const std::string& name : all) {
        base::Error err = hub->Authorisation->ApplyRight(
            h.Context(), ::specification::UniqueID(name),
            name == held ? ::specification::AuthorisationRule::kUniversal
                         : ::specification::AuthorisationRule::kAdministrator);
        ASSERT_FALSE(err) << name << ": " << err.Message();
      }
    });
  };
  for (const auto& [path, alternatives] : actions) {
    SCOPED_TRACE(path);
    ASSERT_EQ(path.find('{'), std::string::npos);
    const std::string head = "POST " + path +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-undecodable\r\n"
                             "Expect: 100-continue\r\nContent-Length: 4096\r\n\r\n";
    for (const std::string& held : alternatives) {
      SCOPED_TRACE("holding " + held);
      holding(alternatives, held);
      const std::string answer = network::http::testing::AnswerToAHead(url, ca, head);
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 100 Continue\r\n")) << answer;
    }
    holding(alternatives, "");
    const std::string refused = network::http::testing::AnswerToAHead(url, ca, head);
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 403 ")) << refused;
    EXPECT_TRUE(refused.ends_with("\r\n\r\nauthorisation required\n")) << refused;
  }
}

TEST_F(Front, AnImportPastItsBoundIsRefusedUnread) {
  Put(".host", {Event("old", "Old")});
  const std::vector<std::string> before = Listed();
  auto dictionaries = [](uint64_t n) {
    std::string out = "<plist><array>";
    for (uint64_t i = 0; i < n; ++i) out += "<dict/>";
    return out + "</array></plist>";
  };
  const uint64_t half = ui::classic::kMaxImportRecords / 2 + 1;
  const std::string over = File("over", dictionaries(ui::classic::kMaxImportRecords + 1));
  const std::string part = File("half", dictionaries(half));
  // One file past the bound, and two that pass it only together.
  for (const auto& form : std::vector<std::vector<std::string>>{
           {"schedule=@" + over + ";filename=over"},
           {"schedule=@" + part + ";filename=a", "schedule=@" + part + ";filename=b"}}) {
    SCOPED_TRACE(form.size());
    for (std::string path : {"/import-schedule", "/items-paste"}) {
      Reply r = Post(path, form);
      EXPECT_EQ(r.status, 413) << path << " " << r.body.substr(0, 200);
    }
  }
  auto tree = std::make_shared<common::webform::MapFS>(
      std::map<std::string, std::string, std::less<>>{{"a", dictionaries(half)}, {"b", dictionaries(half)}});
  base::Error err;
  h.OnLoop([&] { err = classic->importEvents(Admin(), tree, {.newIdentities = false, .replaceExisting = false}); });
  EXPECT_EQ(err.Message(), base::Sprintf("schedule files hold more than %d records", ui::classic::kMaxImportRecords));
  EXPECT_EQ(Listed(), before);
}

// Events with a trigger and an action each, as a schedule of the largest
// size carries them.
std::vector<EventPtr> TriggeredEvents(int n, const std::string& notes = "") {
  std::vector<EventPtr> out;
  for (int i = 0; i < n; ++i) {
    auto e = std::make_shared<::specification::inmemory::Event>();
    e->PrivateUniqueID = ::specification::UniqueID(base::Sprintf("e%06d", i));
    e->PrivateName = base::Sprintf("Event %d", i);
    if (!notes.empty()) e->PrivateNotes = notes;
    auto once = std::make_shared<::specification::inmemory::Trigger>();
    once->PrivateType = ::specification::TriggerType::kOnce;
    once->PrivateDate = base::Date(2031, base::Month::kJune, 1, 9, 0, 0, 0, base::UTC());
    e->PrivateTriggers = std::vector{once};
    auto sleep = std::make_shared<::specification::inmemory::Action>();
    sleep->PrivateType = ::specification::ActionType::kSleep;
    e->PrivateActions = std::vector{sleep};
    out.push_back(std::move(e));
  }
  return out;
}

TEST_F(Front, TheLargestScheduleComesBackByUndoAndByItsOwnExport) {
  // As many events as the bound is sized for, each with a trigger and an
  // action.
  std::vector<EventPtr> large = TriggeredEvents(10000);
  Put(".host", large);
  const std::vector<std::string> before = Listed();
  ASSERT_EQ(before.size(), 10000u);

  // The daemon's own export, imported again in place of the schedule.
  Call call;
  call.certificate = true;
  Reply exported = Curl("/export-schedule", call);
  ASSERT_EQ(exported.status, 200) << exported.body.substr(0, 200);
  const std::string file = File("export", exported.body);
  Reply again = Post("/import-schedule", {"schedule=@" + file + ";filename=export", "replace existing=true"});
  EXPECT_LT(again.status, 400) << again.body.substr(0, 200);
  EXPECT_EQ(Listed(), before);

  // Each undo imports the schedule of its snapshot: the whole one, or the
  // events deleted (as many as a form's parts carry).
  const std::string one = File("one", plist({Event("n", "New")}, common::plist::Format::kXML));
  std::vector<std::string> deleteMany = {"+request=classic.eventstoredelete"};
  for (int i = 0; i < 900; ++i) deleteMany.push_back("id=" + EncodeEventID(large[i]->PrivateUniqueID->value));
  struct Case {
    std::string name;
    std::vector<std::string> form;
    std::string path;
  };
  int undone = 0;
  for (const Case& c : std::vector<Case>{
           {"import", {"schedule=@" + one + ";filename=one", "replace existing=true"}, "/import-schedule"},
           {"delete", deleteMany, "/event-store"},
           {"duplicate", {"+request=classic.eventstoreduplicate", "id=" + EncodeEventID("e000002")}, "/event-store"}}) {
    SCOPED_TRACE(c.name);
    Reply done = Post(c.path, c.form);
    ASSERT_LT(done.status, 400) << done.body.substr(0, 200);
    EXPECT_NE(Listed(), before);
    EXPECT_LT(Post("/main-window-undo", {}).status, 400);
    // The undo imports its snapshot after the request has answered: the
    // whole schedule's import took 17 s on two loaded cores, so this wait
    // has a bound of its own rather than the log's usual 20 s.
    ++undone;
    ASSERT_TRUE(base::testing::Eventually(
        [&] { return log->With("performed undo").size() + log->With("undo error").size() >= size_t(undone); },
        "the undo's import of its snapshot", std::chrono::seconds(120)));
    EXPECT_TRUE(log->With("undo error").empty());
    EXPECT_EQ(Listed(), before);
  }
}

// What Python's plistlib writes in binary for the property list at path.
std::string ByPlistlib(const std::string& path) {
  const std::string out = path + ".plistlib";
  auto ran = base::exec::Command("/usr/bin/python3",
                                 {"-c",
                                  "import plistlib, sys\n"
                                  "with open(sys.argv[1], 'rb') as f: value = plistlib.load(f)\n"
                                  "with open(sys.argv[2], 'wb') as f: plistlib.dump(value, f, fmt=plistlib.FMT_BINARY)\n",
                                  path, out})
                 .CombinedOutput();
  EXPECT_TRUE(ran.has_value()) << (ran ? "" : ran.error().Message());
  return out;
}

// Every legal schedule up to the import's record bound decodes within the
// administrator's room, whatever wrote it and however much of it is shared:
// the daemon's own export of events that share one long note (each event's
// record holds the note again), and binary files of Python's plistlib.
TEST_F(Front, LegalSchedulesImportWithinTheAdministratorsRoom) {
  struct Case {
    std::string name;
    int events;
    std::string notes;
    bool exported;  // the daemon's own export, else plistlib's file of the events
  };
  for (const Case& c : std::vector<Case>{{"1,000 events sharing a note, exported", 1000, std::string(3992, 'n'), true},
                                         {"10,000 events by plistlib", 10000, "", false},
                                         {"33,333 events (99,999 records) by plistlib", 33333, "", false}}) {
    SCOPED_TRACE(c.name);
    std::vector<EventPtr> events = TriggeredEvents(c.events, c.notes);
    std::string file;
    if (c.exported) {
      Put(".host", events);
      Call call;
      call.certificate = true;
      Reply exported = Curl("/export-schedule", call);
      ASSERT_EQ(exported.status, 200) << exported.body.substr(0, 200);
      ASSERT_TRUE(exported.body.starts_with("bplist00"));
      file = File("export", exported.body);
      Put(".host", {Event("old", "Old")});
    } else {
      Put(".host", {Event("old", "Old")});
      file = ByPlistlib(File("xml", plist(events, common::plist::Format::kXML)));
    }
    Reply imported = Post("/import-schedule", {"schedule=@" + file + ";filename=schedule", "replace existing=true"});
    ASSERT_LT(imported.status, 400) << imported.body.substr(0, 200);
    std::vector<EventPtr> stored = Events();
    ASSERT_EQ(stored.size(), static_cast<size_t>(c.events));
    const std::string last = base::Sprintf("e%06d", c.events - 1);
    auto found = std::find_if(stored.begin(), stored.end(), [&](const EventPtr& e) {
      return e->PrivateUniqueID && e->PrivateUniqueID->value == last;
    });
    ASSERT_NE(found, stored.end()) << last;
    EXPECT_EQ((*found)->PrivateNotes.value_or(""), c.notes);
    ASSERT_TRUE((*found)->PrivateTriggers && (*found)->PrivateActions);
    EXPECT_EQ((*found)->PrivateTriggers->size() + (*found)->PrivateActions->size(), 2u);
  }
}

// The daemon's own copies and records spend no request's budget: a schedule
// whose notes together pass an anonymous client's room (5,000 events
// sharing a 4,000-byte note: 20 MB) is listed to one, and exported whole.
TEST_F(Front, TheDaemonsOwnCopiesSpendNoRequestsRoom) {
  Put(".host", TriggeredEvents(5000, std::string(4000, 'c')));
  Reply listed = Curl("/event-store");
  ASSERT_EQ(listed.status, 200) << listed.body.substr(0, 200);
  EXPECT_EQ(items(listed).PrivateItems_.items.size(), 5000u);
  Reply exported = Curl("/export-schedule");
  ASSERT_EQ(exported.status, 200) << exported.body.substr(0, 200);
  std::vector<EventPtr> back;
  ASSERT_FALSE(common::plist::Unmarshal(exported.body, back, {.maxBytes = common::plist::kNoBudget}).err);
  EXPECT_EQ(back.size(), 5000u);
}

// What a request builds is bounded by its principal's room, whatever the
// measure of each document: many small files whose events share long
// notes, each within what its size allowed alone, and a body of the
// schedule API whose events share long notes, are refused 413 for an
// administrator too, and nothing is stored.
TEST_F(Front, DocumentsPastTheAdministratorsRoomAreRefused413) {
  Put(".host", {Event("old", "Old")});
  const std::vector<std::string> before = Listed();

  // 100 files of 20 events sharing a 150 kB note: 15 MB of files, 300 MB
  // of notes built.
  std::vector<std::string> form = {"replace existing=true"};
  const std::string small = File(
      "small", common::plist::Marshal(TriggeredEvents(20, std::string(150000, 's')), common::plist::Format::kBinary)
                   .value());
  for (int i = 0; i < 100; ++i) form.push_back(base::Sprintf("schedule=@%s;filename=s%03d", small, i));
  Reply r = Post("/import-schedule", form);
  EXPECT_EQ(r.status, 413) << r.body.substr(0, 200);
  EXPECT_EQ(Listed(), before);

  // 16 MiB of binary body: 2,000 events sharing an 8 MiB note, 16 GB of
  // notes built.
  // (Written by plistlib, which holds the note once in memory too.)
  const std::string body = h.Folder() + "/upload-body";
  auto ran = base::exec::Command("/usr/bin/python3",
                                 {"-c",
                                  "import plistlib, sys\n"
                                  "note = 'b' * (8 << 20)\n"
                                  "events = [{'unique ID': 'e%06d' % i, 'name': 'Event', 'notes': note} "
                                  "for i in range(2000)]\n"
                                  "with open(sys.argv[1], 'wb') as f: "
                                  "plistlib.dump({'events': events}, f, fmt=plistlib.FMT_BINARY)\n",
                                  body})
                 .CombinedOutput();
  ASSERT_TRUE(ran.has_value()) << ran.error().Message();
  ASSERT_LT(std::filesystem::file_size(body), size_t{17} << 20);
  Call api;
  api.method = "POST";
  api.certificate = true;
  api.headers = {"Content-Type: application/x-plist"};
  api.body = "@" + body;
  r = Curl("/api/eventstore/store", api);
  EXPECT_EQ(r.status, 413) << r.body.substr(0, 200);
  EXPECT_EQ(r.body, "document too large\n");
  EXPECT_EQ(Listed(), before);
}

TEST_F(Front, ImportWalksFoldersInNameOrder) {
  Put(".host", {Event("old", "Old")});
  auto tree = std::make_shared<common::webform::MapFS>(std::map<std::string, std::string, std::less<>>{
      {"z", plist({Event("z1", "Z")}, common::plist::Format::kXML)},
      {"m/inner", plist({Event("m1", "M"), Event("m2", "M2")}, common::plist::Format::kBinary)},
      {"a.qk-event", plist({Event("a1", "A")}, common::plist::Format::kBinary)}});
  base::Error err;
  h.OnLoop([&] { err = classic->importEvents(Admin(), tree, {.newIdentities = false, .replaceExisting = true}); });
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Listed(), (std::vector<std::string>{".host/a1/A", ".host/m1/M", ".host/m2/M2", ".host/z1/Z"}));

  // As new: each import adds copies under new unique IDs.
  h.OnLoop([&] { err = classic->importEvents(Admin(), tree, {.newIdentities = true, .replaceExisting = false}); });
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Listed().size(), 8u);
}

TEST_F(Front, ExportIsNamedByTheLocalDateAndReadsBack) {
  Put(".host", {Event("a", "Alpha")});
  Put(".engine", {Event("c", "Continuation")});
  const base::Time march5 = base::Date(2026, base::Month::kMarch, 5, 12, 0, 0, 0, base::Local());
  h.OnLoop([&] { h.Clock().Set(march5); });
  std::string name, bytes;
  h.OnLoop([&] {
    frame::Streamed got = classic->ExportSchedule(Admin());
    ASSERT_FALSE(got.err) << got.err.Message();
    auto attachment = std::dynamic_pointer_cast<common::specification::runtime::web::Attachment>(got.stream);
    ASSERT_TRUE(attachment);
    name = attachment->name;
    EXPECT_EQ(attachment->mtime, march5);
    bytes = base::io::ReadAll(*attachment).value();
    EXPECT_EQ(attachment->size, static_cast<int64_t>(bytes.size()));
  });
  EXPECT_EQ(name, "2026-03-05-schedule.qk-schedule");
  EXPECT_TRUE(bytes.starts_with("bplist00"));
  // Every listed event, the engine's too, in the store's order.
  std::vector<EventPtr> read;
  auto decoded = common::plist::Unmarshal(bytes, read);
  ASSERT_FALSE(decoded.err) << decoded.err.Message();
  std::vector<std::string> uids;
  for (const EventPtr& e : read) uids.push_back(e->PrivateUniqueID->value);
  std::vector<std::string> stored;
  for (const EventPtr& e : Events()) stored.push_back(e->PrivateUniqueID->value);
  EXPECT_EQ(uids, stored);
  EXPECT_EQ(uids.size(), 2u);

  // The same by curl: the document comes as an attachment under that name.
  Call call;
  call.certificate = true;
  Reply r = Curl("/export-schedule", call);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.Header("Content-Disposition").find("filename=\"2026-03-05-schedule.qk-schedule\""), std::string::npos)
      << r.head;
  EXPECT_EQ(r.Header("Content-Type"), "application/x-plist") << r.head;
  EXPECT_EQ(r.body, bytes);
}

TEST_F(Front, AnUndoOutlivesTheViewLogic) {
  Put(".host", {Event("a", "Alpha"), Event("b", "Beta")});
  EXPECT_LT(Post("/event-store", {"+request=classic.eventstoredelete", "id=" + EncodeEventID("a")}).status, 400);
  EXPECT_EQ(Listed(), (std::vector<std::string>{".host/b/Beta"}));

  // The daemon stops and starts again over the same folder.
  Restart();
  ASSERT_TRUE(classic && front);

  // The same administrator asks for the undo.
  base::Error err;
  h.OnLoop([&] { err = classic->MainWindowUndo(Admin(), std::nullopt); });
  ASSERT_FALSE(err) << err.Message();
  ASSERT_TRUE(log->Await("performed undo")) << (log->With("undo error").empty() ? "" : "undo error");
  EXPECT_EQ(Listed(), (std::vector<std::string>{".host/a/Alpha", ".host/b/Beta"}));
}

TEST_F(Front, TheStreamNamesEachStaleViewOncePerCycle) {
  auto s = OpenStream();
  Opened(1);
  // Two changes of the event store in one cycle.
  h.OnLoop([&] { front->Distribute(h.Context(), {"eventstore.events", "eventstore.events", "no.such"}); });
  std::string got = s->Until("id: ");
  EXPECT_NE(s->Head().find(" 200"), std::string::npos) << s->Head();
  EXPECT_TRUE(got.starts_with("event: classic.items\ndata:\n\nevent: classic.eventstore\ndata:\n\nevent: "
                              "classic.editor\ndata:\nid: "))
      << got;

  // While the stream stays unread, requests are answered.
  Put(".host", {Event("a", "Alpha")});
  EXPECT_EQ(Curl("/event-store").status, 200);
  Call api;
  api.method = "POST";
  api.headers = {};
  EXPECT_EQ(Curl("/api/eventstore/events", api).status, 200);

  // A recorded undo names the main window at the end of its cycle.
  EXPECT_LT(Post("/event-store", {"+request=classic.eventstoretoggleenabled", "id=" + EncodeEventID("a")}).status,
            400);
  got = s->Until("classic.mainwindow");
  EXPECT_NE(got.find("event: classic.mainwindow\ndata:\n"), std::string::npos) << got;
  s.reset();
  Opened(0);
}

}  // namespace
}  // namespace ui
