// The interface model's action pages as the browser interface serves them:
// mounted on a multiplexer, labelled by the model's codex, presented by a
// presenter that serves attachments and redirections the way the browser
// interface does and notes what else the page handed it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/http/recorder.h"
#include "base/log.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/validation/report.h"
#include "common/specification/runtime/web/attachment.h"
#include "common/specification/runtime/web/coalesce.h"
#include "common/specification/runtime/web/refine.h"
#include "common/webform/form.h"
#include "ui/specification/annotation.h"
#include "ui/specification/classic_testing.h"
#include "ui/specification/inmemory/hooks_testing.h"
#include "ui/specification/inmemory/records.h"
#include "ui/specification/views.h"
#include "ui/specification/web.h"

namespace ui::specification {
namespace pages_test {

namespace rt = ::common::specification::runtime;
namespace http = ::base::http;
using fakes::RecordingClassic;

// Serves what the browser interface serves without a page (the first
// attachment, the redirection after a successful call or a redirection
// error) and otherwise answers the error's status; notes what the page
// handed over in one line.
struct notingPresenter {
  // Not owned. It has to be set before a page is presented, because both Func and Describe use it
  // to build links; Mount sets it again whenever it builds a new table.
  const WebInterface* table = nullptr;
  std::string seen;

  // The returned function keeps a pointer to this presenter, which therefore has to outlive every
  // handler that was given it.
  rt::web::PresentFunc Func() {
    return [this](http::ResponseWriter& w, http::Request& r, std::string_view,
                  rt::web::Presentable& p) -> rt::web::AfterResult {
      // Noted before anything is served, so the line is there even when one of the early returns
      // below is taken.
      seen = Describe(p);
      // The response can be written only once. When this call has served the page, the function
      // ends here and the error handling below is skipped.
      rt::web::Served served = rt::web::ServePresentable(w, r, nullptr, &p, table->HRefFunc());
      if (served.err) return {nullptr, served.err};
      if (served.served) return {};
      const rt::HTTPError* h = rt::AsHTTPError(p.Error());
      if (h && h->IsRedirection()) {
        // A redirection error goes to its own location, ahead of the page's next link. In the
        // editor-open case the next link is /editor, but the answer leads to /editor/-/e9.
        http::Redirect(w, r, h->Location(), h->HTTPStatusCode());
      } else if (p.Error()) {
        // The error's own status is used when it has one, such as 400 for "invalid index"; the 500
        // is the fallback for an error without a status.
        rt::web::SetStatusCode(w, p.Error(), http::kStatusInternalServerError);
      }
      // Nothing has been written for a page that merely shows a form, so the recorder reports its
      // default status 200, which the form cases expect.
      return {};
    };
  }

  // The parts come in a fixed order: called, error, trigger, form, next, attachments. The expected
  // lines of the tests are compared whole, so changing the order or the wording here means
  // changing them too.
  std::string Describe(rt::web::Presentable& p) const {
    std::vector<std::string> parts;
    if (auto called = p.Called()) parts.push_back("called " + *called);
    if (base::Error err = p.Error()) parts.push_back("error " + err.Message());
    // The adjustable trigger is the one response that leaves a mark of its own; other records that
    // a page answers do not show in the line.
    if (p.Response().Cast<ScopedAdjustableTrigger>()) parts.push_back("trigger");
    if (rt::web::FormPtr f = p.Form()) {
      std::string form = "form " + f->ID + " " + common::webform::String(f->Submit->Intent);
      if (f->Cancel) form += " cancel " + f->Cancel->HRef->String();
      // Each element: its label, and its control's value when it has one.
      f->EveryElement([&](common::webform::FormElement& e) {
        // An element without a control shows its label alone, as in [Id], while one with an empty
        // control shows [Id=]. Returning false lets the walk go on to the next element.
        form += " [" + e.Label + (e.Control ? "=" + e.Control->Value : "") + "]";
        return false;
      });
      parts.push_back(form);
    }
    auto* response = dynamic_cast<rt::web::WebResponse*>(&p);
    // The next link is noted only when the page names a route for it. Without this check a page
    // with no next view would still be given a link part.
    if (response != nullptr && !response->LinkNextRoute().empty()) {
      auto next = p.LinkNext();
      // A link may or may not name an item. With one the route gives a path such as
      // /status-items/-/AbC; without one an empty element is passed and the path is the view's
      // own, such as /status-items.
      rt::web::HRefResult href = table->HRefFunc()(next && *next ? rt::Element(*next) : rt::Element());
      // A link that cannot be built puts its error text into the line, so the comparison fails
      // with the reason in sight.
      parts.push_back("next " + (href.err ? href.err.Message() : href.url));
    }
    (void)p.Attachments([&](std::string_view name, const std::shared_ptr<base::io::Reader>& content, bool download,
                            std::string_view type) {
      // The two flags are download and whether there is content, so "false true" is an inline
      // document and "false false" an attachment that was offered without one.
      parts.push_back(base::Sprintf("attachment %s %s %t %t", name, type, download, content != nullptr));
      return rt::web::AttachmentVisit{};
    });
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : "; ") + part;
    return out;
  }
};

// Reads what the multiplexer matched in the pattern. A request that did not pass through the
// multiplexer has no such values and gives an empty text.
std::string pathParameter(const http::Request& r, std::string_view name) { return r.PathValue(name); }

class PagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    annotator = NewCodex(nullptr).value()->WithContext(base::Background());
    // The log function captures this fixture, so it must not stay installed after the test;
    // TearDown puts the standard error writer back.
    base::SetLogOutput([this](std::string_view s) {
      standard += s;
      return base::Error();
    });
    Mount();
  }
  // Mounts the table over classic as the browser interface does: coalesced,
  // then every method and pattern of every route on one multiplexer.
  void Mount() {
    table = NewWebInterface(nullptr, NewAPI(classic).value());
    // The assignment above may have released the earlier table, so the presenter's plain pointer
    // has to be renewed together with it.
    presenter.table = table.get();
    // A fresh multiplexer for each mount: the patterns are the same every time and would clash
    // with those registered before.
    mux = std::make_unique<http::ServeMux>();
    // Comes before the routes are read, so that the handlers copied below are those of the
    // coalesced table.
    ASSERT_FALSE(rt::web::CoalesceRoutes(*table));
    std::vector<rt::web::Route> all;
    // The routes are collected first and registered afterwards, because ASSERT_FALSE returns
    // without a value and so cannot stand inside a visitor that returns an error. The comma
    // expression stores the route and then returns the empty error.
    ASSERT_FALSE(table->Routes([&](rt::web::Route r) { return all.push_back(std::move(r)), base::Error(); }));
    for (const rt::web::Route& route : all) {
      for (const std::string& method : *route.Methods) {
        for (const std::string& pattern : route.Patterns) {
          // The handler and the name are copied into the closure because the list they come from
          // ends with this function, while the multiplexer goes on calling them.
          rt::web::WebHandlerFunc handler = route.WebHandler;
          std::string name = route.Name;
          ASSERT_FALSE(
              mux->Handle(method + " " + pattern, [this, handler, name](http::ResponseWriter& w, http::Request& r) {
                // The presenter, annotator and logger are reached through the fixture at each
                // request and not copied when mounting.
                handler(w, r, name, presenter.Func(), pathParameter, annotator, logger);
              }));
        }
      }
    }
  }
  void TearDown() override { base::SetLogOutput(base::StderrWriter()); }

  http::ResponseRecorder Page(std::string_view method, std::string_view target, std::string body = "",
                              const std::map<std::string, std::string>& headers = {}) {
    // Cleared so that a request which never reaches the presenter cannot pass with the line of the
    // request before it.
    presenter.seen.clear();
    http::Request r = http::NewTestRequest(method, target, std::move(body)).value();
    // The cross-site cases depend on this name, since an Origin header is accepted or refused by
    // comparison with it.
    r.host = "qk.local";
    // Only a POST carries its fields in the body. The GET cases give theirs in the query, as in
    // /items-set-name?id=i1&name=n.
    if (method == "POST") r.header.Set("Content-Type", "application/x-www-form-urlencoded");
    // Applied last, so a test can replace the content type as well as add headers.
    for (const auto& [k, v] : headers) r.header.Set(k, v);
    http::ResponseRecorder w;
    mux->ServeHTTP(w, r);
    return w;
  }

  inmemory::testhooks::Hooks hooks;
  // Its journal records the calls with their decoded arguments, which is how the tests tell a page
  // that acted from one that only showed its form.
  std::shared_ptr<RecordingClassic> classic = std::make_shared<RecordingClassic>();
  std::shared_ptr<WebInterface> table;
  std::unique_ptr<http::ServeMux> mux;
  notingPresenter presenter;
  rt::annotation::AnnotatorPtr annotator;
  std::vector<std::string> lines;  // the request's logger
  rt::LineLoggerPtr logger = rt::NewLineLogger([this](std::string_view l) { lines.emplace_back(l); });
  std::string standard;  // the standard log
};

TEST_F(PagesTest, ActionPages) {
  auto inputError = [] {
    auto in = rt::NewInputError(base::New("no such prompt"));
    // The field is named as the form names it, "prompt id". An input error of this kind is
    // answered with 422 and the form again, still holding the value that was sent.
    in->Append("prompt id", rt::InputReason::kInvalid);
    return base::Error(in);
  };
  struct Case {
    std::string method, target, body;
    // Prepares what the operation will answer, a document, a record or an error; null where the
    // recorder's state will do as it is.
    std::function<void()> give;
    int code;
    std::vector<std::string> journal;
    std::string seen;
    // Defaults to empty, which states that no redirection is expected; the cases that answer 200
    // or an error can leave it out.
    std::string location = "";
  };
  const std::vector<Case> cases = {
      // clang-format off
      // A form of a read-write action is shown, not acted on, but for a POST.
      {"GET", "/toggle-scheduler", "", nullptr, 200, {},
       "form classictogglescheduler transform cancel /main-window [Toggle Scheduler] [Without Prompt]"},
      {"POST", "/toggle-scheduler", "", nullptr, 302, {"ToggleScheduler -"},
       "called classic.togglescheduler; next /main-window", "/main-window"},
      // Without inputs: a read-write action refuses any method but POST...
      {"GET", "/toggle-remote-management", "", nullptr, 405, {}, "error Method Not Allowed"},
      {"POST", "/toggle-remote-management", "", nullptr, 302, {"ToggleRemoteManagement"},
       "called classic.toggleremotemanagement; next /main-window", "/main-window"},
      {"GET", "/status-items-start-scheduler", "", nullptr, 405, {}, "error Method Not Allowed"},
      {"POST", "/status-items-start-scheduler", "any=thing", nullptr, 302, {"StatusItemsStartScheduler"},
       "called classic.statusitemsstartscheduler; next /status-items", "/status-items"},
      // ... a read-only one runs on any method.
      {"GET", "/export-schedule", "",
       [&] { classic->exportSchedule = {std::make_shared<fakes::Document>("<plist/>"), {}}; }, 200, {"ExportSchedule"},
       "called classic.exportschedule; attachment schedule application/x-plist false true"},
      {"GET", "/items-select-all", "", nullptr, 302, {"ItemsSelectAll"}, "called classic.itemsselectall; next /",
       "/"},
      // Absent fields are zero, an absent style the default, repeats pass.
      {"POST", "/main-window-set-state", "window+x=3&screen+width=9", nullptr, 302,
       {"MainWindowSetState 3 0 0 0 0 0 0 9"}, "called classic.mainwindowsetstate; next /main-window",
       "/main-window"},
      {"POST", "/main-window-set-toolbar-state", "items=a&items=a", nullptr, 302,
       {"MainWindowSetToolbarState [a a] 1"}, "called classic.mainwindowsettoolbarstate; next /main-window",
       "/main-window"},
      {"POST", "/set-window-order", "window+id=w2&window+id=w1", nullptr, 200, {"SetWindowOrder [w2 w1]"},
       "called classic.setwindoworder"},
      // Item lists.
      {"GET", "/items-delete", "", nullptr, 200, {}, "form classicitemsdelete destroy cancel / [Items Delete] [Id]"},
      {"POST", "/items-delete", "", nullptr, 302, {"ItemsDelete -"}, "called classic.itemsdelete; next /", "/"},
      {"POST", "/items-delete", "id=a&id=a", nullptr, 302, {"ItemsDelete [a a]"},
       "called classic.itemsdelete; next /", "/"},
      {"POST", "/event-store-delete", "", nullptr, 302, {"EventStoreDelete []"},
       "called classic.eventstoredelete; next /event-store", "/event-store"},
      {"GET", "/event-store-duplicate", "", nullptr, 200, {},
       "form classiceventstoreduplicate create cancel /event-store [Event Store Duplicate] [Id]"},
      {"GET", "/items-copy?id=a", "",
       [&] { classic->itemsCopy = {std::make_shared<fakes::Document>("<plist/>"), {}}; }, 200, {"ItemsCopy [a]"},
       "called classic.itemscopy; attachment schedule application/x-plist false true"},
      {"GET", "/items-export", "", [&] { classic->itemsExport = {std::make_shared<fakes::Document>("<plist/>"), {}}; },
       200, {"ItemsExport -"}, "called classic.itemsexport; attachment schedule application/x-plist false true"},
      {"GET", "/items-cut", "", nullptr, 200, {}, "form classicitemscut transform [Items Cut] [Id]"},
      {"GET", "/items-select", "", nullptr, 200, {},
       "form classicitemsselect impotent cancel / [Items Select] [Ids]"},
      {"POST", "/items-select", "id=a", nullptr, 302, {"ItemsSelect -"}, "called classic.itemsselect; next /", "/"},
      {"GET", "/items-set-name?id=i1&name=n", "", nullptr, 200, {},
       "form classicitemssetname transform cancel / [Items Set Name] [Id=i1] [Name=n]"},
      // Per-item actions take the item from the path and name it in the
      // view they lead to, but for the one that removes it.
      {"GET", "/status-items-delay-scheduled/AbC", "", nullptr, 200, {},
       "form classicstatusitemsdelayscheduled-abc transform cancel /status-items/-/AbC "
       "[Status Items Delay Scheduled] [Seconds=0]"},
      {"POST", "/status-items-delay-scheduled/AbC", "seconds=-5", nullptr, 302, {"StatusItemsDelayScheduled AbC -5"},
       "called classic.statusitemsdelayscheduled; next /status-items/-/AbC", "/status-items/-/AbC"},
      {"GET", "/notifying-cancel/x", "", nullptr, 200, {}, "form classicnotifyingcancel-x destroy cancel /notifying"},
      {"POST", "/notifying-cancel/x", "", nullptr, 302, {"NotifyingCancel x"},
       "called classic.notifyingcancel; next /notifying", "/notifying"},
      {"GET", "/editor-submit/e1?name=x&value=y", "", nullptr, 200, {},
       "form classiceditorsubmit-e1 transform cancel /editor/-/e1 [Editor Submit] [Name=x] [Value=y]"},
      {"POST", "/editor-submit/e1", "name=x&value=y", nullptr, 302, {"EditorSubmit e1 x y"},
       "called classic.editorsubmit; next /editor/-/e1", "/editor/-/e1"},
      // A change of the form's own shape shows it again, whatever the method.
      {"POST", "/editor-close/e1", "wf%3Aadd=save", nullptr, 200, {},
       "form classiceditorclose-e1 transform cancel /editor/-/e1 [Editor Close] [Save] [Yes=true] [No=false]"},
      // A failure is presented with the view to go to; an input error shows
      // the form again instead.
      {"POST", "/status-items-quick-schedule", "index=7&seconds=60",
       [&] { classic->err = rt::NewHTTPError(400, base::New("invalid index")); }, 400,
       {"StatusItemsQuickSchedule 7 60"},
       "called classic.statusitemsquickschedule; error invalid index; next /status-items"},
      {"POST", "/cancel-authenticate", "",
       [&] { classic->err = rt::NewHTTPError(400, base::New("not authenticating")); }, 400, {"CancelAuthenticate"},
       "called classic.cancelauthenticate; error not authenticating; next /authentication"},
      {"POST", "/main-window-cancel-prompt", "prompt+id=p", [&] { classic->err = inputError(); }, 422,
       {"MainWindowCancelPrompt p"},
       "called classic.mainwindowcancelprompt; error no such prompt; form classicmainwindowcancelprompt transform "
       "cancel /main-window [Main Window Cancel Prompt] [Prompt Id=p]"},
      {"POST", "/items-show-collection", "",
       [&] { classic->err = rt::validation::NewReport("collection", base::New("refused"))->AsError(); }, 500,
       {"ItemsShowCollection 1"}, "called classic.itemsshowcollection; error collection: refused; next /"},
      // What a form value cannot hold is left as decoded.
      {"POST", "/adjust-scheduled", "id=a&date=soon", nullptr, 302, {"AdjustScheduled a 0001-01-01T00:00:00Z"},
       "called classic.adjustscheduled; next /scheduler", "/scheduler"},
      // An action that answers a record presents it.
      {"GET", "/adjustable-trigger", "", nullptr, 200, {},
       "form classicadjustabletrigger transform [Adjustable Trigger] [Id=]"},
      {"POST", "/adjustable-trigger", "id=t1",
       [&] { classic->adjustableTrigger.record = std::make_shared<inmemory::AdjustableTrigger>(); }, 200,
       {"AdjustableTrigger t1"}, "called classic.adjustabletrigger; trigger"},
      // The editor's page is where an opened editor leads.
      {"POST", "/editor-open", "event+id=ev", [&] { classic->err = rt::NewHTTPRedirection(302, "/editor/-/e9"); }, 302,
       {"EditorOpen ev"}, "called classic.editoropen; error Found; next /editor", "/editor/-/e9"},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    // Only the journal and the error are reset between cases. A document or record given by one
    // case stays for the later ones, so a case that depends on a particular answer has to set it
    // itself.
    classic->journal.clear();
    classic->err = {};
    // Runs after the reset, which would otherwise wipe out the error that a case has just set.
    if (c.give) c.give();
    http::ResponseRecorder w = Page(c.method, c.target, c.body);
    EXPECT_EQ(w.code, c.code) << w.body;
    // An empty journal proves that the operation was not called. Otherwise the entry shows the
    // decoded arguments: window+x=3&screen+width=9 arrives as 3 0 0 0 0 0 0 9, with zeros for the
    // six absent fields.
    EXPECT_EQ(classic->journal, c.journal);
    EXPECT_EQ(presenter.seen, c.seen);
    EXPECT_EQ(w.Header().Get("Location"), c.location);
  }
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(lines.empty()) << lines.front();
}

// A document is answered inline as the page's whole answer.
TEST_F(PagesTest, DocumentsAreAnsweredInline) {
  classic->itemsExport = {std::make_shared<fakes::Document>("<plist>a</plist>"), {}};
  http::ResponseRecorder w = Page("POST", "/items-export", "id=a&id=b");
  EXPECT_EQ(w.code, 200);
  EXPECT_EQ(w.body, "<plist>a</plist>");
  EXPECT_EQ(w.Header().Get("Content-Type"), "application/x-plist");
  // Only the beginning is compared, which leaves any parameters after the disposition open.
  EXPECT_TRUE(w.Header().Get("Content-Disposition").starts_with("inline")) << w.Header().Get("Content-Disposition");
  EXPECT_EQ(classic->journal, std::vector<std::string>{"ItemsExport [a b]"});
  // A failed export offers its attachment but answers the error.
  classic->itemsExport = {nullptr, rt::NewHTTPError(404, base::New("no such item"))};
  // Exporting is read-only, so a GET runs it just as the POST above did, with the id taken from
  // the query.
  w = Page("GET", "/items-export?id=z");
  EXPECT_EQ(w.code, 404);
  EXPECT_EQ(presenter.seen,
            "called classic.itemsexport; error no such item; attachment schedule application/x-plist "
            "false false");
}

// The implementation may name the page to go to after it succeeded.
TEST_F(PagesTest, AnOperationMayNameTheNextPage) {
  struct leading final : RecordingClassic {
    base::Error Authenticate(const base::Context& ctx, std::shared_ptr<rt::Iterator> replies) override {
      // The recorder runs first, so the call is in the journal, and its error is returned before a
      // next page is named. A failed call therefore keeps the page's usual next view.
      if (base::Error err = RecordingClassic::Authenticate(ctx, std::move(replies))) return err;
      // The next page travels back through the call's context. It is given as a route name, which
      // the table turns into the path /main-window.
      return rt::web::SetRefineLinkNext(
          ctx, std::make_shared<rt::web::Redirection>(rt::web::Redirection{"classic.mainwindow"}));
    }
  };
  classic = std::make_shared<leading>();
  // The table still holds the earlier implementation, so replacing classic has no effect until it
  // is mounted again.
  Mount();
  http::ResponseRecorder w = Page("POST", "/authenticate", "replies=a&replies=b");
  EXPECT_EQ(w.code, 302);
  EXPECT_EQ(w.Header().Get("Location"), "/main-window");
  EXPECT_EQ(classic->journal, std::vector<std::string>{"Authenticate [a b]"});
  // Showing the form does not call the operation, so the page's own links stand: cancel still
  // leads to /authentication.
  EXPECT_EQ(Page("GET", "/authenticate").code, 200);
  EXPECT_EQ(presenter.seen, "form classicauthenticate transform cancel /authentication [Authenticate] [Replies]");
}

// An action posted to the view it affects runs first, then the view.
TEST_F(PagesTest, CoalescedRequests) {
  classic->notifying.collection = rt::NewSliceIterator(std::vector<std::shared_ptr<Notifying>>{}).value();
  // The field is named "+request", and its plus sign has to be written as %2B because a bare one
  // decodes to a space. "_id" supplies the item that the action's own page would take from its
  // path.
  http::ResponseRecorder w = Page("POST", "/notifying", "%2Brequest=classic.notifyingcancel&_id=n1");
  EXPECT_EQ(w.code, 200) << presenter.seen;
  // One request makes both calls, and the order matters: the view is read after the action, so it
  // can show the action's effect.
  EXPECT_EQ(classic->journal, (std::vector<std::string>{"NotifyingCancel n1", "Notifying"}));

  classic->journal.clear();
  classic->items.record = std::make_shared<inmemory::Items>();
  // This action is not one that /items accepts. It is not run, the view is still answered, and the
  // request's logger gets a single line about it.
  w = Page("POST", "/items", "%2Brequest=classic.editorsave&_id=e1");
  EXPECT_EQ(classic->journal, std::vector<std::string>{"Items"});
  EXPECT_EQ(lines, std::vector<std::string>{"/items: ignoring unknown coalesce request: classic.editorsave"});
}

// A page that changes state acts only for its own site.
TEST_F(PagesTest, CrossSitePostsAreRefused) {
  // Read together, the cases show the precedence. Sec-Fetch-Site decides when present, so
  // same-origin is served even beside a foreign Origin. Origin counts when it stands alone, and
  // its scheme matters: the page's own host is refused under http and accepted under https. A
  // request with neither header is served.
  struct Case {
    std::map<std::string, std::string> headers;
    bool served;
  } cases[] = {
      {{{"Sec-Fetch-Site", "cross-site"}}, false},
      {{{"Sec-Fetch-Site", "same-site"}}, false},
      {{{"Origin", "https://evil.example"}}, false},
      {{{"Origin", "http://qk.local"}}, false},
      {{{"Sec-Fetch-Site", "same-origin"}}, true},
      {{{"Sec-Fetch-Site", "none"}}, true},
      {{{"Sec-Fetch-Site", "same-origin"}, {"Origin", "https://evil.example"}}, true},
      {{{"Origin", "https://qk.local"}}, true},
      {{}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.headers));
    // Needed because the served cases leave an entry behind, which would make a following refused
    // case appear to have acted.
    classic->journal.clear();
    http::ResponseRecorder w = Page("POST", "/items-delete", "id=a", c.headers);
    if (c.served) {
      EXPECT_EQ(w.code, 302);
      EXPECT_EQ(classic->journal, std::vector<std::string>{"ItemsDelete [a]"});
    } else {
      EXPECT_EQ(w.code, 403);
      // The line has no "called" part and the journal stays empty: the refusal comes before the
      // operation and not after it.
      EXPECT_EQ(presenter.seen, "error cross-origin request refused");
      EXPECT_TRUE(classic->journal.empty());
    }
  }
  // Showing a form or a read-only action acts for nobody: they pass.
  EXPECT_EQ(Page("GET", "/items-delete", "", {{"Sec-Fetch-Site", "cross-site"}}).code, 200);
  // Even a POST passes here, since the method alone does not make an action one that changes
  // state. The answer is the same 302 that a GET gets.
  EXPECT_EQ(Page("POST", "/items-select-all", "", {{"Sec-Fetch-Site", "cross-site"}}).code, 302);
}

// A per-item page without its item fails before anything is decoded.
TEST_F(PagesTest, AnEmptyItemFailsTheCall) {
  // "maybe" is no value for a yes-or-no field, yet the error below is about the id, which shows
  // that the item is checked before the body is decoded.
  http::Request r = http::NewTestRequest("POST", "/editor-close/", "save=maybe").value();
  r.header.Set("Content-Type", "application/x-www-form-urlencoded");
  http::ResponseRecorder w;
  // Called directly and not through the multiplexer, so no pattern has been matched and
  // pathParameter yields an empty id. The other arguments are those that Mount passes.
  table->HandleClassicEditorClose(w, r, "classic.editorclose", presenter.Func(), pathParameter, annotator, logger);
  EXPECT_EQ(w.code, 500);  // the error carries no status
  // There is no "called" part, so the page failed before it reached the operation; the empty
  // journal confirms it.
  EXPECT_EQ(presenter.seen, "error parameter \"id\" is empty");
  EXPECT_TRUE(classic->journal.empty());
}

}  // namespace pages_test
}  // namespace ui::specification
