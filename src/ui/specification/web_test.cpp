// The interface model's route table over a recording classic interface: the
// table as built, served on a request multiplexer as the browser interface
// mounts it, the API handlers, the two responders and the view pages.
#include "ui/specification/web.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/http/recorder.h"
#include "base/json/json.h"
#include "base/log.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "common/specification/runtime/validation/report.h"
#include "common/specification/runtime/web/coalesce.h"
#include "ui/specification/classic_testing.h"
#include "ui/specification/inmemory/hooks_testing.h"
#include "ui/specification/inmemory/records.h"
#include "ui/specification/views.h"

namespace ui::specification {
namespace web_test {

namespace rt = ::common::specification::runtime;
namespace frame = ::common::specification::runtime::frame;
namespace http = ::base::http;
using fakes::RecordingClassic;

// A text that does not decode is reported and still yields a record, so the checks that follow in
// the test run as well.
template <class R>
std::shared_ptr<R> decoded(const std::string& json) {
  auto r = std::make_shared<R>();
  EXPECT_FALSE(base::json::Unmarshal(json, *r)) << json;
  return r;
}

// A collection of the records decoded from each text.
template <class I, class R>
std::shared_ptr<rt::Iterator> listOf(const std::vector<std::string>& texts) {
  std::vector<std::shared_ptr<I>> items;
  for (const auto& t : texts) items.push_back(decoded<R>(t));
  return rt::NewSliceIterator(std::move(items)).value();
}

// The browser interface's presenter as the desktop programs meet it: the
// result as JSON indented by two spaces, written after the scope with the
// error's status. Keeps what it was handed.
struct jsonPresenter {
  // Stays empty when the presentable names no call, which differs from a call with an empty name.
  // The test of added routes relies on this for the default page.
  std::optional<std::string> called;
  rt::Element response;
  std::string error;

  // The function handed out writes its findings through this, so the presenter must stay in place
  // while a request runs. Resetting it by assignment, as the tests do between requests, keeps its
  // address.
  rt::web::PresentFunc Func() {
    return [this](http::ResponseWriter& w, http::Request& r, std::string_view,
                  rt::web::Presentable& p) -> rt::web::AfterResult {
      called = p.Called();
      response = p.Response();
      base::Error err = p.Error();
      error = err ? err.Message() : "";
      // The header has to match exactly. The refusal is written here, and the empty result then
      // tells the caller that there is neither an error to report nor anything left to run. Page
      // sets the header for this reason.
      if (r.header.Get("Accept") != "application/json") {
        http::Error(w, "Not Acceptable", http::kStatusNotAcceptable);
        return {};
      }
      // A list is written as its elements, as an API answer writes it.
      frame::ScopedListField list{response.Cast<rt::ScopedIterator>()};
      auto body = list.list ? base::json::MarshalIndent(list, "", "  ")
                            : base::json::MarshalIndent(response.Ref(), "", "  ");
      // A failed encoding goes back as an error without an after function. Nothing has been
      // written by then, so the responder can still choose the status.
      if (!body) return {nullptr, body.error()};
      // This runs after the scope's lists are closed, so the views must have been read before: the
      // JSON is made beforehand and copied in with the error. The writer is held by reference and
      // has to live until the function has run.
      return {[&w, err, text = *body]() -> base::Error {
                w.Header().Set("Content-Type", "application/json");
                // The content type and the status have to be set before the body, since neither
                // can change once writing has begun. An error that carries a status keeps it, as
                // the 503 of "no window" does.
                if (err) rt::web::SetStatusCode(w, err, http::kStatusInternalServerError);
                return w.Write(text);
              },
              {}};
    };
  }
};

// Reads a wildcard of the pattern the multiplexer matched: for "/editor-close/e1" the name "id"
// gives "e1".
std::string pathParameter(const http::Request& r, std::string_view name) { return r.PathValue(name); }

class WebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table = NewWebInterface(nullptr, NewAPI(classic).value());
    // The log output is shared by the whole process. Capturing it lets the responder test read the
    // profile lines, which go to the standard log and not to the request's logger.
    base::SetLogOutput([this](std::string_view s) {
      standard += s;
      return base::Error();
    });
  }
  // The writer installed by SetUp holds this. Without putting the usual one back, the next message
  // logged after the test would be appended to a destroyed string.
  void TearDown() override { base::SetLogOutput(base::StderrWriter()); }

  std::vector<rt::web::Route> routes() const {
    std::vector<rt::web::Route> out;
    // The callback appends the route and then answers with an empty error, which lets the
    // enumeration go on. The result is a copy, so a later CoalesceRoutes or AddRoute does not show
    // in it and the routes have to be fetched again.
    EXPECT_FALSE(table->Routes([&](rt::web::Route r) { return out.push_back(std::move(r)), base::Error(); }));
    return out;
  }

  // Mounts the table as the browser interface does: coalesced, then every
  // method and pattern of every route on one multiplexer.
  void Mount() {
    // Has to come before the routes are read, since coalescing is what lets the affected views
    // take POST. A failing ASSERT in here leaves Mount, not the test that called it.
    ASSERT_FALSE(rt::web::CoalesceRoutes(*table));
    for (const rt::web::Route& route : routes()) {
      for (const std::string& method : *route.Methods) {
        for (const std::string& pattern : route.Patterns) {
          // Handler and name are copied because the list of routes is gone once Mount returns. The
          // presenter, annotator and logger are reached through this at the time of the request,
          // so a test may reset the presenter after mounting.
          rt::web::WebHandlerFunc handler = route.WebHandler;
          std::string name = route.Name;
          ASSERT_FALSE(mux.Handle(method + " " + pattern, [this, handler, name](http::ResponseWriter& w, http::Request& r) {
            handler(w, r, name, presenter.Func(), pathParameter, annotator, logger);
          })) << method << " " << pattern;
        }
      }
    }
  }
  http::ResponseRecorder Page(std::string_view method, std::string_view target, std::string body = "") {
    http::Request r = http::NewTestRequest(method, target, std::move(body)).value();
    r.header.Set("Accept", "application/json");
    // Marks the body as a form, so that its pairs, such as "save=true", can be read as parameters.
    if (method == "POST") r.header.Set("Content-Type", "application/x-www-form-urlencoded");
    http::ResponseRecorder w;
    mux.ServeHTTP(w, r);
    return w;
  }

  // An API handler as a listener that mounted the table's API side calls it.
  http::ResponseRecorder CallAPI(std::string_view route, std::string_view method, std::string body,
                                 std::string_view type, std::string_view accept = "",
                                 std::map<std::string, std::string> headers = {}) {
    // The path is a dummy: the request goes straight to the handler and not through the
    // multiplexer, so an item has to be named in the body, as in {"id":"A"}.
    http::Request r = http::NewTestRequest(method, "/x", std::move(body)).value();
    if (!type.empty()) r.header.Set("Content-Type", std::string(type));
    if (!accept.empty()) r.header.Set("Accept", std::string(accept));
    // Set last, so that a case can add a header or replace one of those above.
    for (const auto& [k, v] : headers) r.header.Set(k, v);
    http::ResponseRecorder w;
    auto found = table->Route(route);
    EXPECT_TRUE(found && found->APIHandler) << route;
    // The EXPECT above does not return, so the condition is repeated: an unknown route fails the
    // test and hands back an untouched recorder instead of calling an empty handler.
    if (found && found->APIHandler) found->APIHandler(w, r, logger);
    return w;
  }

  inmemory::testhooks::Hooks hooks;
  // The table calls this same object, so tests set its answers and read its journal through the
  // pointer. Pointing it at another object does not change what the table calls; the table has to
  // be built anew along with it.
  std::shared_ptr<RecordingClassic> classic = std::make_shared<RecordingClassic>();
  std::shared_ptr<WebInterface> table;
  http::ServeMux mux;
  jsonPresenter presenter;
  // In place of the browser interface's codex: every key leads to it.
  rt::annotation::AnnotatorPtr annotator = rt::annotation::MissingAnnotator();
  std::vector<std::string> lines;  // the request's logger
  rt::LineLoggerPtr logger = rt::NewLineLogger([this](std::string_view l) { lines.emplace_back(l); });
  std::string standard;  // the standard log
};

TEST_F(WebTest, TheTableHoldsEveryRouteInOrderWithItsFields) {
  std::vector<rt::web::Route> all = routes();
  // Asserted and not just expected, because the accesses to the front, to index 15 and to the back
  // below need the elements to exist.
  ASSERT_EQ(all.size(), 82u);
  EXPECT_EQ(all.front().Name, "classic.importscheduleextensions");
  EXPECT_EQ(all[15].Name, "classic.exportschedule");
  EXPECT_EQ(all.back().Name, "classic.editorcancelprompt");
  size_t patterns = 0, variable = 0, privateOption = 0, universal = 0;
  std::map<int, int> intents;
  std::map<std::string, int> affected;
  for (const rt::web::Route& r : all) {
    SCOPED_TRACE(r.Name);
    patterns += r.Patterns.size();
    EXPECT_TRUE(std::is_sorted(r.Patterns.begin(), r.Patterns.end()));
    // A bool counts as 0 or 1, so this and the two sums below count the routes for which the
    // condition holds.
    variable += r.Variable;
    intents[r.Intent]++;
    if (!r.Affects.empty()) affected[r.Affects]++;
    privateOption += r.Option("private") == "";
    universal += r.Option("right") == "universal";
    // Before coalescing, a variable route takes GET alone, and the other 67 of the 82 take both
    // methods. The last loop checks what coalescing changes about the first group.
    const std::vector<std::string> methods =
        r.Variable ? std::vector<std::string>{"GET"} : std::vector<std::string>{"GET", "POST"};
    EXPECT_EQ(*r.Methods, methods);
    EXPECT_TRUE(r.WebHandler && r.APIHandler);
    EXPECT_TRUE(r.Done.empty() && r.Cancel.empty());
  }
  EXPECT_EQ(patterns, 193u);
  EXPECT_EQ(variable, 15u);
  // The four counts add up to the 82 routes, so adding a route, or giving one another intent,
  // means changing a number here too.
  EXPECT_EQ(intents, (std::map<int, int>{{0, 27}, {1, 2}, {2, 50}, {3, 3}}));
  EXPECT_EQ(privateOption, 82u);
  EXPECT_EQ(universal, 4u);
  // The counts add up to 61, so 21 of the 82 routes name no view they affect. An action that names
  // a view missing from this map needs an entry here, and its view then takes POST as well after
  // coalescing.
  const std::map<std::string, int> views = {
      {"classic.items", 14},      {"classic.mainwindow", 7},     {"classic.eventstore", 5},
      {"classic.scheduler", 6},   {"classic.notifyperiod", 1},   {"classic.authentication", 3},
      {"classic.checkforupdates", 2}, {"classic.statusitems", 8}, {"classic.notifying", 4},
      {"classic.editor", 11}};
  EXPECT_EQ(affected, views);
  // Coalescing lets exactly the affected views take POST.
  ASSERT_FALSE(rt::web::CoalesceRoutes(*table));
  // Fetched again because the list in all holds copies made before coalescing, whose variable
  // routes still have GET alone.
  for (const rt::web::Route& r : routes()) {
    if (!r.Variable) continue;
    bool post = std::find(r.Methods->begin(), r.Methods->end(), "POST") != r.Methods->end();
    EXPECT_EQ(post, views.contains(r.Name)) << r.Name;
  }
}

TEST_F(WebTest, ServedAsTheBrowserInterfaceMountsIt) {
  Mount();
  std::vector<std::string> periods;
  // With 30 periods to a page, 31 of them leave just "p31" for page 2, so a wrong page boundary
  // shows up at once.
  for (int i = 1; i <= 31; ++i) periods.push_back(base::Sprintf(R"({"text":"p%d"})", i));
  struct Case {
    std::string method, target;
    // Run when its case comes up and not while the table of cases is built: several cases set the
    // same answer of the one recording interface, and the last would otherwise win for all of
    // them. It is null where no answer is needed.
    std::function<void()> give;
    int code;
    std::string called, error, bodyHas;
  };
  // "/nothing" has no pattern of its own, so the items view takes it as a field word and refuses
  // it with 404. "/about" has its own pattern for GET, which wins over the wildcard, but none for
  // POST, so a POST there reaches the items view.
  const std::vector<Case> cases = {
      {"GET", "/", [&] { classic->items.record = decoded<inmemory::Items>(R"({"items":[{"id":"i1"}]})"); }, 200,
       "classic.items", "", R"("id": "i1")"},
      {"GET", "/about", [&] { classic->about.record = decoded<inmemory::About>(R"({"version":"9"})"); }, 200,
       "classic.about", "", R"("version": "9")"},
      {"GET", "/nothing", [&] { classic->items.record = decoded<inmemory::Items>("{}"); }, 404, "classic.items",
       R"(unknown field: "nothing")", ""},
      {"GET", "/editor-close", [&] { classic->items.record = decoded<inmemory::Items>("{}"); }, 404,
       "classic.items", R"(unknown field: "editor-close")", ""},
      {"GET", "/items/-", [&] { classic->items.record = decoded<inmemory::Items>(R"({"items":[{"id":"i1"}]})"); },
       200, "classic.items", "", R"("id": "i1")"},
      {"GET", "/items/0", [&] { classic->items.record = decoded<inmemory::Items>(R"({"items":[{"id":"i1"}]})"); },
       400, "classic.items", "paginate passed invalid page 0", ""},
      {"GET", "/notify-period/2",
       [&] { classic->notifyPeriod.collection = listOf<NotifyPeriod, inmemory::NotifyPeriod>(periods); }, 200,
       "classic.notifyperiod", "", R"("text": "p31")"},
      {"GET", "/status-items/-/x",
       [&] {
         classic->statusItems.collection = listOf<MenuItem, inmemory::MenuItem>({R"({"id":"a"})"});
       },
       404, "classic.statusitems", "unknown identifier: x", ""},
      // The log view is affected by no action: nothing takes POST there.
      {"POST", "/log/items/1", nullptr, 405, "", "", ""},
      // The items view takes POST at "/{_field}" once coalesced.
      {"POST", "/about", [&] { classic->items.record = decoded<inmemory::Items>("{}"); }, 404, "classic.items",
       R"(unknown field: "about")", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    // Clears what the request before left behind. The 405 case never reaches the presenter, and
    // its empty call name would otherwise be compared with that of the previous case.
    presenter = {};
    if (c.give) c.give();
    http::ResponseRecorder w = Page(c.method, c.target);
    EXPECT_EQ(w.code, c.code) << w.body << (lines.empty() ? "" : lines.back());
    EXPECT_EQ(presenter.called.value_or(""), c.called);
    EXPECT_EQ(presenter.error, c.error);
    // An empty bodyHas is found at position 0 of any body, so a case without one is decided by its
    // status, call and error.
    EXPECT_NE(w.body.find(c.bodyHas), std::string::npos) << w.body;
  }
  // Only the last page's one period came out.
  EXPECT_EQ(Page("GET", "/notify-period/2").body.find(R"("text": "p1")"), std::string::npos);
}

// An action on one item takes the item from its path, or from "_id" when it
// is posted to the view it affects.
TEST_F(WebTest, PerItemPagesTakeTheirItemFromThePath) {
  Mount();
  // The second POST below is answered with the editor view, which needs a collection to list; an
  // empty one is enough.
  classic->editor.collection = listOf<Editor, inmemory::Editor>({});
  http::ResponseRecorder w = Page("POST", "/editor-close/e1", "save=true");
  EXPECT_EQ(w.code, 200);
  EXPECT_EQ(presenter.called, "classic.editorclose");
  EXPECT_EQ(presenter.error, "");
  // "%2B" is an encoded "+", since a bare one in a form body decodes to a space. The "+request"
  // parameter names the action to run before the view is shown, and "_id" stands in for the item
  // that the path gave above.
  w = Page("POST", "/editor", "%2Brequest=classic.editorclose&_id=e2");
  EXPECT_EQ(w.code, 200);
  // The "-" stands for a save that was not given. The first POST ends with its action, while the
  // one to the view runs the action first and then reads the view, hence the closing "Editor".
  EXPECT_EQ(classic->journal, (std::vector<std::string>{"EditorClose e1 true", "EditorClose e2 -", "Editor"}));
}

TEST_F(WebTest, LinksTakeTheFirstPatternTheirParametersFill) {
  struct Case {
    std::string route;
    std::map<std::string, std::string> values;
    std::string want, error;
  };
  // A pattern is usable when the values fill all of its placeholders. With both values the
  // editor's longest form is taken, with none the bare "/editor" still serves, but editorclose has
  // no pattern without an id and gives an error.
  const std::vector<Case> cases = {
      {"classic.items", {}, "/", ""},
      {"classic.editor", {{"_range", "-"}, {"_unique", "e1"}}, "/editor/-/e1", ""},
      {"classic.editor", {}, "/editor", ""},
      {"classic.editorclose", {{"id", "e1"}}, "/editor-close/e1", ""},
      {"classic.editorclose", {}, "", R"(no pattern in route "classic.editorclose" fulfilled by parameters: )"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    auto got = table->Route(c.route)->PatternWithParameters(c.values);
    EXPECT_EQ(got.pattern, c.want);
    // Compared up to the length of the expected text, because the message may go on after
    // "parameters: ".
    EXPECT_EQ(got.err ? got.err.Message().substr(0, c.error.size()) : "", c.error);
  }
}

TEST_F(WebTest, AddedRoutesComeLastWithTheirDefaults) {
  // Only the name and the pattern are given. AddRoute has to fill in the methods, which Mount
  // dereferences without asking, and the page handler, which it calls.
  rt::web::Route page;
  page.Name = "classic.remove";
  page.Patterns = {"/remove"};
  ASSERT_FALSE(table->AddRoute(page));
  rt::web::Route own;
  own.Name = "root";
  own.Patterns = {"/root"};
  own.Methods = std::vector<std::string>{"POST"};
  int ownRan = 0;
  // A route that brings its own handler and methods keeps them; the counter shows that it is this
  // handler the multiplexer reaches.
  own.WebHandler = [&](http::ResponseWriter&, http::Request&, std::string_view, const rt::web::PresentFunc&,
                       const rt::web::ParameterFunc&, const rt::annotation::AnnotatorPtr&,
                       const rt::LineLoggerPtr&) { ++ownRan; };
  ASSERT_FALSE(table->AddRoute(own));
  std::vector<rt::web::Route> all = routes();
  // The 82 routes of the table and the two added ones, which therefore stand at 82 and 83.
  ASSERT_EQ(all.size(), 84u);
  EXPECT_EQ(all[82].Name, "classic.remove");
  EXPECT_EQ(*all[82].Methods, std::vector<std::string>{"GET"});
  EXPECT_FALSE(all[82].APIHandler);
  EXPECT_EQ(*all[83].Methods, std::vector<std::string>{"POST"});

  // The default page is an empty read-only call; the given handler is kept.
  Mount();
  http::ResponseRecorder w = Page("GET", "/remove");
  EXPECT_EQ(w.code, 200);
  // The page stores no response, and the presenter encodes the empty element as "null". The empty
  // journal below shows that no operation was called on the way.
  EXPECT_EQ(w.body, "null");
  EXPECT_FALSE(presenter.called);
  EXPECT_TRUE(classic->journal.empty());
  Page("POST", "/root");
  EXPECT_EQ(ownRan, 1);
}

TEST_F(WebTest, APIHandlersDecodeCallAndAnswer) {
  // Holds markup and a byte that is not valid UTF-8, so it could not stand in a JSON text as it
  // is. The answer has to carry it as Base64.
  const std::string bytes = "<plist>\x01\xff";
  // An error of another type than the plain one, used to check that it is answered the same way:
  // 400 with its message, where an input error gives 422.
  const base::Error report = base::Error(
      std::make_shared<rt::validation::ReportError>(rt::validation::NewReport("id", base::New("unknown"))));
  // Puts the declaration and the outer elements around the keys and values, so that a case spells
  // out just its members.
  auto plistOf = [](std::string dict) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)" + dict + "</dict></plist>";
  };
  struct Case {
    std::string name, route, method, body, type, accept;
    std::function<void()> give;
    int code;
    // The journal holds the one call expected, or is empty when the operation must not be reached.
    // In it "-" stands for a value that was not given and "[]" for an empty list: {} gives
    // "ItemsSelect -", while {"ids":[]} gives "ItemsSelect []".
    std::string journal, want;
    std::map<std::string, std::string> headers = {};
  };
  const std::string json = "application/json", plist = "application/x-plist";
  // A 400 comes about in two ways. A body that does not decode gives "Bad Request" and no journal
  // entry, as the operation is never called; an operation that fails gives its own message, and
  // its call is in the journal.
  const std::vector<Case> cases = {
      {"a view ignores its body", "classic.about", "POST", "{", json, "", nullptr, 200, "About", "{\"about\":null}\n"},
      {"no body", "classic.notifyperiodset", "POST", "", "", "", nullptr, 200, "NotifyPeriodSet 0", "{}\n"},
      {"no body", "classic.itemstoggleenabled", "POST", "", "", "", nullptr, 200, "ItemsToggleEnabled ", "{}\n"},
      {"no body", "classic.mainwindowsetstate", "POST", "", "", "", nullptr, 200,
       "MainWindowSetState 0 0 0 0 0 0 0 0", "{}\n"},
      {"a charset", "classic.notifyperiodset", "POST", R"({"seconds":5})", "application/json; charset=utf-8", "",
       nullptr, 200, "NotifyPeriodSet 5", "{}\n"},
      {"GET like POST", "classic.notifyperiodset", "GET", R"({"seconds":6})", json, "", nullptr, 200,
       "NotifyPeriodSet 6", "{}\n"},
      {"two objects", "classic.notifyperiodset", "POST", "{} {}", json, "", nullptr, 400, "", "Bad Request\n"},
      {"a text for a number", "classic.notifyingpostpone", "POST", R"({"id":"A","seconds":"300"})", json, "",
       nullptr, 400, "", "Bad Request\n"},
      {"a body of another type", "classic.notifyperiodset", "POST", "seconds=5", "text/plain", "", nullptr, 400, "",
       "Bad Request\n"},
      {"no Accept: JSON", "classic.importscheduleextensions", "GET", "", "", "",
       [&] { classic->importScheduleExtensions.collection = rt::NewSliceIterator(std::vector<std::string>{"plist"}).value(); },
       200, "ImportScheduleExtensions", "{\"importScheduleExtensions\":[\"plist\"]}\n"},
      {"a property list asked for", "classic.importscheduleextensions", "GET", "", "", plist,
       [&] { classic->importScheduleExtensions.collection = rt::NewSliceIterator(std::vector<std::string>{"plist"}).value(); },
       200, "ImportScheduleExtensions",
       "<dict><key>import schedule extensions</key><array><string>plist</string></array></dict>"},
      {"two types accepted: JSON", "classic.importscheduleextensions", "GET", "", "", plist + ", " + json,
       [&] { classic->importScheduleExtensions.collection = rt::NewSliceIterator(std::vector<std::string>{}).value(); },
       200, "ImportScheduleExtensions", "{\"importScheduleExtensions\":[]}\n"},
      {"ids absent", "classic.itemsselect", "POST", "{}", json, "", nullptr, 200, "ItemsSelect -", "{}\n"},
      {"ids empty", "classic.itemsselect", "POST", R"({"ids":[]})", json, "", nullptr, 200, "ItemsSelect []", "{}\n"},
      {"a required list absent", "classic.eventstoredelete", "POST", "{}", json, "", nullptr, 200,
       "EventStoreDelete []", "{}\n"},
      {"style absent", "classic.mainwindowsettoolbarstate", "POST", R"({"items":["a","b"]})", json, "", nullptr, 200,
       "MainWindowSetToolbarState [a b] 1", "{}\n"},
      {"style of another case", "classic.mainwindowsettoolbarstate", "POST", R"({"style":"Icon only"})", json, "",
       nullptr, 400, "", "Bad Request\n"},
      {"a plain error", "classic.itemsreveal", "POST", R"({"id":"r"})", json, "",
       [&] { classic->err = base::New("no such item"); }, 400, "ItemsReveal r", "no such item\n"},
      {"a report", "classic.itemsreveal", "POST", R"({"id":"r"})", json, "", [&] { classic->err = report; }, 400,
       "ItemsReveal r", report.Message() + "\n"},
      {"an input error", "classic.itemsreveal", "POST", R"({"id":"r"})", json, "",
       [&] { classic->err = base::Error(rt::NewInputError(base::New("refused"))); }, 422, "ItemsReveal r",
       "refused\n"},
      {"an item named in the body", "classic.notifyingpostpone", "POST", R"({"id":"A","seconds":300})", json, "",
       nullptr, 200, "NotifyingPostpone A 300", "{}\n"},
      {"an item in a property list", "classic.notifyingpostpone", "POST",
       plistOf("<key>id</key><string>A</string><key>seconds</key><integer>300</integer>"), plist,
       plist, nullptr, 200, "NotifyingPostpone A 300", "<dict></dict>"},
      {"no item named", "classic.editorsave", "POST", "", "", "", nullptr, 200, "EditorSave ", "{}\n"},
      {"save false", "classic.editorclose", "POST", R"({"id":"e","save":false})", json, "", nullptr, 200,
       "EditorClose e false", "{}\n"},
      {"save absent", "classic.editorclose", "POST", R"({"id":"e"})", json, "", nullptr, 200, "EditorClose e -",
       "{}\n"},
      {"save null", "classic.editorclose", "POST", R"({"id":"e","save":null})", json, "", nullptr, 200,
       "EditorClose e -", "{}\n"},
      {"an empty undoable", "classic.editorundo", "POST", R"({"id":"e","undoableId":""})", json, "", nullptr, 200,
       "EditorUndo e ", "{}\n"},
      {"window numbers in order", "classic.editorsetwindowstate", "POST",
       R"({"screenWidth":8,"id":"e","windowX":1,"windowY":2,"windowHeight":3,"windowWidth":4,"screenX":5,)"
       R"("screenY":6,"screenHeight":7})",
       json, "", nullptr, 200, "EditorSetWindowState e 1 2 3 4 5 6 7 8", "{}\n"},
      {"replies absent", "classic.authenticate", "POST", "{}", json, "", nullptr, 200, "Authenticate -", "{}\n"},
      {"replies empty", "classic.authenticate", "POST", R"({"replies":[]})", json, "", nullptr, 200,
       "Authenticate []", "{}\n"},
      {"replies repeated", "classic.authenticate", "POST", R"({"replies":["a","a"]})", json, "", nullptr, 200,
       "Authenticate [a a]", "{}\n"},
      {"no input: any body", "classic.editornew", "POST", "{", json, "", nullptr, 200, "EditorNew", "{}\n"},
      {"no trigger", "classic.adjustabletrigger", "POST", R"({"id":"t"})", json, "", nullptr, 200,
       "AdjustableTrigger t", "{\"trigger\":null}\n"},
      {"a trigger's error", "classic.adjustabletrigger", "POST", R"({"id":"t"})", json, "",
       [&] {
         // Both a record and an error are returned here, and the error wins: the answer is its
         // status 409 and the text "busy", with nothing of the record.
         classic->adjustableTrigger = {decoded<inmemory::AdjustableTrigger>("{}"),
                                       rt::NewHTTPError(409, base::New("busy"))};
       },
       409, "AdjustableTrigger t", "busy\n"},
      {"files null", "classic.editorsetevent", "POST", R"({"id":"e","event":null})", json, "", nullptr, 200,
       "EditorSetEvent e -", "{}\n"},
      {"files as an object", "classic.editorsetevent", "POST", R"({"id":"e","event":{}})", json, "", nullptr, 400,
       "", "Bad Request\n"},
      {"files in a property list", "classic.importschedule", "POST",
       plistOf("<key>schedule</key><string>x</string>"), plist, "", nullptr, 400, "",
       "Bad Request\n"},
      {"a document", "classic.exportschedule", "GET", "", "", "",
       [&] { classic->exportSchedule = {std::make_shared<fakes::Document>(bytes), {}}; }, 200, "ExportSchedule",
       "{\"schedule\":\"" + base::Base64Encode(bytes) + "\"}\n"},
      {"a document as data", "classic.itemscopy", "POST", R"({"id":["a"]})", json, plist,
       [&] { classic->itemsCopy = {std::make_shared<fakes::Document>("doc"), {}}; }, 200, "ItemsCopy [a]",
       "<key>schedule</key><data>ZG9j</data>"},
      {"another site", "classic.itemsdelete", "POST", R"({"id":["a"]})", json, "", nullptr, 403, "",
       "cross-origin request refused\n", {{"Sec-Fetch-Site", "cross-site"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.route);
    // A new recorder, and a table built over it, keep one case's journal, answers and error out of
    // the next. This has to come before give, which sets its answers through the classic pointer
    // and would otherwise fill the recorder being replaced.
    classic = std::make_shared<RecordingClassic>();
    table = NewWebInterface(nullptr, NewAPI(classic).value());
    lines.clear();
    if (c.give) c.give();
    const std::string& want = c.want;
    http::ResponseRecorder w = CallAPI(c.route, c.method, c.body, c.type, c.accept, c.headers);
    EXPECT_EQ(w.code, c.code);
    // A property list comes wrapped in its document, so a fragment is looked for in it. Other
    // answers, including errors where a property list was asked for, are compared whole.
    if (c.accept == plist && c.code == 200) {
      EXPECT_EQ(w.sent_header.Get("Content-Type"), plist);
      EXPECT_NE(w.body.find(want), std::string::npos) << w.body;
    } else {
      EXPECT_EQ(w.body, want);
    }
    // Compared as a whole list, so a second call of the operation would fail the case just as a
    // missing one would.
    EXPECT_EQ(classic->journal, c.journal.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.journal});
    // Only a body that does not decode is logged.
    EXPECT_EQ(lines.size(), c.want == "Bad Request\n" ? 1u : 0u) << (lines.empty() ? "" : lines[0]);
  }
}

TEST_F(WebTest, ABodyFollowedByMoreDataIsLoggedAsSuch) {
  // The first object is complete and would decode to 1 by itself. What refuses the body is the
  // check for data after it, and the empty journal shows that the check comes before the call.
  http::ResponseRecorder w = CallAPI("classic.notifyperiodset", "POST", R"({"seconds":1}{"seconds":2})",
                                     "application/json");
  EXPECT_EQ(w.code, 400);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("unexpected data after request"), std::string::npos) << lines[0];
  EXPECT_TRUE(classic->journal.empty());
}

// The operations an API handler calls run in a context that may name the
// next page, as a page's does; the answer ignores it.
TEST_F(WebTest, APICallsMayNameTheNextPage) {
  struct naming final : RecordingClassic {
    ::base::Error Authenticate(const ::base::Context& ctx, std::shared_ptr<rt::Iterator>) override {
      // The result of naming the page is also the operation's result. Were the context not
      // prepared for it, the error would come out as the answer's status, so the 200 below shows
      // that it was accepted.
      return rt::web::SetRefineLinkNext(ctx, std::make_shared<rt::web::Redirection>(
                                                 rt::web::Redirection{"classic.mainwindow"}));
    }
  };
  // The table is built over the derived object, so the fixture's own recorder takes no part in
  // this test.
  table = NewWebInterface(nullptr, NewAPI(std::make_shared<naming>()).value());
  http::ResponseRecorder w = CallAPI("classic.authenticate", "POST", "{}", "application/json");
  EXPECT_EQ(w.code, 200);
  EXPECT_EQ(w.body, "{}\n");
}

TEST_F(WebTest, RespondersPresentInsideTheScope) {
  http::Request r = http::NewTestRequest("GET", "/x", "").value();
  auto respond = [&](const WebInterface::ImpotentBodyFunc& body, const rt::web::PresentFunc& present) {
    // Both logs are emptied before a call, so the checks that follow see just what that call
    // logged. The request and the name "classic.about", which prefixes the log lines, stay the
    // same throughout.
    lines.clear();
    standard.clear();
    http::ResponseRecorder w;
    table->RespondImpotently(w, r, present, pathParameter, nullptr, logger, "classic.about", body);
    return w;
  };

  // A presentation that fails after handing back an after function.
  for (int status : {0, 404}) {
    SCOPED_TRACE(status);
    int afterRan = 0;
    // Status 0 stands for an error that carries none, for which the responder has to fall back to
    // 500.
    base::Error broken = status ? rt::NewHTTPError(status, base::New("broken")) : base::New("broken");
    http::ResponseRecorder w = respond(nullptr, [&](http::ResponseWriter&, http::Request&, std::string_view,
                                                    rt::web::Presentable&) {
      // Returns an after function and an error together. The error must win: the function is
      // dropped, which the second log line reports and afterRan confirms.
      return rt::web::AfterResult{[&] { return ++afterRan, base::Error(); }, broken};
    });
    EXPECT_EQ(w.code, status ? status : 500);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[ERROR] classic.about: broken",
                         "[ERROR] classic.about: [DEV] After scope function discarded after error."}));
    EXPECT_EQ(afterRan, 0);
    // A presentation that fails leaves no profile line, while the successful ones below do.
    EXPECT_EQ(standard.find("profile["), std::string::npos) << standard;
  }

  // A body error beside a stored one: the first's text, the first status.
  struct Cascade {
    // The first is stored with the response while the body runs, the second is what the body
    // returns.
    base::Error stored, returned;
    int status;
  };
  // In the first pair the stored error has no status, so the 404 of the returned one is used
  // beside the text "first". In the second pair the stored error has its own 409, which is kept.
  for (const Cascade& c : std::vector<Cascade>{
           {base::New("first"), rt::NewHTTPError(404, base::New("second")), 404},
           {rt::NewHTTPError(409, base::New("first")), rt::NewHTTPError(404, base::New("second")), 409},
       }) {
    std::string text;
    int status = 0;
    respond(
        [&](WebResponseWithAPI& response, ScopedImpotentAPI&) {
          // SetResponse takes the error as part of the response and does not hand it back, so the
          // body goes on to return its own.
          EXPECT_FALSE(response.SetResponse({}, c.stored));
          return c.returned;
        },
        [&](http::ResponseWriter&, http::Request&, std::string_view, rt::web::Presentable& p) {
          text = p.Error().Message();
          status = rt::HTTPStatusCode(p.Error());
          return rt::web::AfterResult{};
        });
    EXPECT_EQ(text, "first");
    EXPECT_EQ(status, c.status);
    EXPECT_NE(standard.find("profile[classic.about] response: "), std::string::npos);
  }

  // The read-only view is handed to the presentation, not to the body.
  bool inBody = true, inPresentation = false;
  respond(
      [&](WebResponseWithAPI& response, ScopedImpotentAPI&) {
        inBody = response.API() != nullptr;
        return base::Error();
      },
      [&](http::ResponseWriter&, http::Request&, std::string_view, rt::web::Presentable& p) {
        inPresentation = dynamic_cast<WebResponseWithAPI&>(p).API() != nullptr;
        return rt::web::AfterResult{};
      });
  EXPECT_FALSE(inBody);
  EXPECT_TRUE(inPresentation);

  // Without a body no time is spent in it.
  respond(nullptr, [](http::ResponseWriter&, http::Request&, std::string_view, rt::web::Presentable&) {
    return rt::web::AfterResult{};
  });
  // With no body the response time is exactly "0s", not just a small duration, so the text can be
  // compared.
  EXPECT_NE(standard.find("profile[classic.about] response: 0s, presentation: "), std::string::npos) << standard;
}

TEST_F(WebTest, AnActionIsPresentedAfterItsChangeAndItsScopeClosesLast) {
  std::vector<std::string> events;
  auto noted = [&](std::string name) {
    // Makes an empty list that records its own closing. The name is copied into the callback,
    // since the parameter is gone by the time the list is closed.
    return rt::NewSliceIterator(std::vector<std::string>{}, [&events, name] {
             events.push_back("close " + name);
             return base::Error();
           })
        .value();
  };
  classic->statusItems.collection = noted("status items");
  classic->notifyPeriod.collection = noted("notify period");
  http::Request r = http::NewTestRequest("POST", "/x", "").value();
  http::ResponseRecorder w;
  table->Respond(
      w, r,
      [&](http::ResponseWriter&, http::Request&, std::string_view, rt::web::Presentable& p) {
        // Read before the next line asks for the notify periods, which adds an entry of its own to
        // the journal. At this point the last entry is still the change made by the body.
        events.push_back("present after " + classic->journal.back());
        EXPECT_TRUE(dynamic_cast<WebResponseWithAPI&>(p).API()->Classic.NotifyPeriod().list);
        return rt::web::AfterResult{[&] { return events.push_back("after"), base::Error(); }, {}};
      },
      pathParameter, nullptr, logger, "classic.notifyperiodset",
      [&](WebResponseWithAPI&, ScopedAPI& view) {
        // Opens a list in the body, before the change is made, so that the order in which it is
        // closed can be compared with that of the list the presentation opens.
        EXPECT_TRUE(view.Classic.StatusItems().list);
        return view.Classic.NotifyPeriodSet(5);
      });
  // The list opened during the presentation closes first and the body's after it. The after
  // function follows both, so it must not read from either of them.
  EXPECT_EQ(events, (std::vector<std::string>{"present after NotifyPeriodSet 5", "close notify period",
                                              "close status items", "after"}));
  EXPECT_EQ(w.code, 200);
}

TEST_F(WebTest, AViewPageStoresItsRecordOrItsError) {
  Mount();
  classic->mainWindow.record = decoded<inmemory::Window>(R"({"id":"w"})");
  http::ResponseRecorder w = Page("GET", "/main-window");
  EXPECT_EQ(w.code, 200);
  EXPECT_EQ(presenter.called, "classic.mainwindow");
  // The stored response is the scoped view of the window and not the bare record, so its links and
  // annotations are there for the presentation.
  EXPECT_TRUE(presenter.response.Cast<ScopedWindow>());
  EXPECT_EQ(classic->journal, std::vector<std::string>{"MainWindow"});

  // The answer now has neither a record nor a collection, just the error. Its 503 becomes the
  // page's status, and the response that is presented must be empty.
  classic->mainWindow = {nullptr, nullptr, rt::NewHTTPError(503, base::New("no window"))};
  w = Page("GET", "/main-window");
  EXPECT_EQ(w.code, 503);
  EXPECT_EQ(presenter.error, "no window");
  EXPECT_FALSE(presenter.response);
}

}  // namespace web_test
}  // namespace ui::specification
