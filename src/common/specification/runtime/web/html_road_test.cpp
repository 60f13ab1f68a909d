// The road of an HTML request through a route table: a handler as the
// generator writes it, a presenter as the browser interface writes it, and
// route coalescing around them.
#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/http/recorder.h"
#include "base/log.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/web/attachment.h"
#include "common/specification/runtime/web/coalesce.h"
#include "common/specification/runtime/web/web_interface.h"
#include "common/webform/extras.h"
#include "common/webform/form.h"

namespace common::specification::runtime::web {

struct roadParams {
  int64_t Port = 0;
};
QK_RECORD(roadParams, QK_FIELD(Port, "webform:\"port\""))
QK_DEFINE_RECORD(roadParams)

namespace {

using Operation = std::function<base::Result<Element>(const base::Context&, const roadParams&)>;

// The framework steps around a handler body.
void serve(const WebInterface& table, http::ResponseWriter& w, http::Request& r, std::string_view route,
           const PresentFunc& present, const ParameterFunc& parameter, const annotation::AnnotatorPtr& annotator,
           const LineLoggerPtr& logger, const std::function<base::Error(const base::Context&, WebResponse&)>& body) {
  // The context is made before the body runs, so a redirection the operation sets in it is there
  // when RefineResponse reads the same context.
  base::Context ctx = WithRefinements(r.Context());
  WebResponse resp;
  // Kept outside the lambda, so that the failure branch can report a function that will not run.
  AfterFunc after;
  // The lambda gives the early-return macros something to return from; every outcome then reaches
  // the choice below.
  base::Error err = [&]() -> base::Error {
    // The body's error goes into the response and does not stop the steps, so a presenter can
    // still show a page for it.
    resp.SetError(body(ctx, resp));
    QK_RETURN_IF_ERROR(resp.SetAnnotations(annotator));
    EXPECT_FALSE(resp.SetLinkRoot(table.RootLink()));
    // The function set here refers to r, which outlives the response because both are used only
    // within this call.
    resp.SetFormFor(table.FormForHandler(r, parameter, annotator, logger));
    // Refining comes after the body, when error, form and called route are known, and before
    // presenting, which acts on the result.
    QK_RETURN_IF_ERROR(table.RefineResponse(ctx, &r, route, parameter, resp));
    AfterResult res = present(w, r, route, resp);
    // Taken before the error is returned, since a presenter may give both.
    after = res.after;
    return res.err;
  }();
  // Exactly one of the two runs: a failed request does not perform its after function.
  if (err) {
    table.ReportApplyError(w, r, logger, route, err, after);
  } else {
    table.PerformAfterScope(w, r, logger, route, after);
  }
}

// An action route's HTML handler.
WebHandlerFunc actionHandler(const WebInterface* table, Operation op, bool perItem = false) {
  // Copies the table pointer and the operation into the handler, so the table must live as long as
  // the route.
  return [=](http::ResponseWriter& w, http::Request& r, std::string_view route, const PresentFunc& present,
             const ParameterFunc& parameter, const annotation::AnnotatorPtr& annotator, const LineLoggerPtr& logger) {
    serve(*table, w, r, route, present, parameter, annotator, logger,
          [&](const base::Context& ctx, WebResponse& resp) -> base::Error {
            if (perItem) {
              // An empty id ends the body here, before the form is decoded or the operation runs.
              std::string id = QK_TRY(table->ParameterString(parameter, r, "id"));
              EXPECT_FALSE(resp.SetLinkUniqueParameter("id", id));
            }
            roadParams in;
            WebInterface::DecodedForm d = table->DecodeForm(r, base::reflect::Ref::Of(in));
            if (d.err) return d.err;
            // Both cases show the form and return without calling the operation.
            if (d.extras->ContainedOptionals() || r.method != "POST") {
              FormResult f = table->EncodeForm(ctx, base::reflect::Ref::Of(in), *d.extras, annotator, "", "", nullptr);
              return resp.SetForm(f.form, f.err);
            }
            // The submitted parameters are recorded before the call, so they are there whether it
            // succeeds or fails.
            resp.SetParameters(Element(in));
            auto out = op(ctx, in);
            QK_RETURN_IF_ERROR(out ? resp.SetResponse(*out, {}) : resp.SetResponse({}, out.error()));
            // Set only once the operation has been called. A page that merely shows the form
            // therefore has no called route, and the presenter prints a dash.
            resp.SetCalled(std::string(route));
            // On an input error the form is encoded again from what was submitted, which gives
            // RefineResponse fields to mark. Other errors go on without a form.
            if (base::Is(resp.Error(), ErrInput)) {
              FormResult f = table->EncodeForm(ctx, base::reflect::Ref::Of(in), *d.extras, annotator, "", "", nullptr);
              return resp.SetForm(f.form, f.err);
            }
            return resp.DistilResponse(r, parameter);
          });
  };
}

// A view route's HTML handler; notes the method it saw.
WebHandlerFunc viewHandler(const WebInterface* table, std::vector<std::string>* methods) {
  return [=](http::ResponseWriter& w, http::Request& r, std::string_view route, const PresentFunc& present,
             const ParameterFunc& parameter, const annotation::AnnotatorPtr& annotator, const LineLoggerPtr& logger) {
    // Noted before anything can fail, so the list shows each run of the view and the method it was
    // given.
    methods->push_back(r.method);
    serve(*table, w, r, route, present, parameter, annotator, logger,
          [&](const base::Context&, WebResponse& resp) -> base::Error {
            QK_RETURN_IF_ERROR(resp.SetResponse(Element(std::string("the view")), {}));
            resp.SetCalled(std::string(route));
            return resp.DistilResponse(r, parameter);
          });
  };
}

// What the browser interface's presenter does: serve the attachment or the
// redirection, else write the page after the scope, with the error's status.
struct DemoPresenter {
  // Serves as the route table for link building; the presenter does not own it.
  const WebInterface* table;
  FormPtr shownForm;
  std::string shownError;

  // The returned function holds this, so the presenter has to outlive the handler call.
  PresentFunc Func() {
    return [this](http::ResponseWriter& w, http::Request& r, std::string_view, Presentable& p) -> AfterResult {
      Served s = ServePresentable(w, r, nullptr, &p, table->HRefFunc());
      if (s.err) return {nullptr, s.err};
      // The answer is already written; going on would add a page to a redirection or an
      // attachment.
      if (s.served) return {};
      // Form, error and route are copied out, so that the after function does not read the
      // response itself. The writer is still held by reference.
      FormPtr form = p.Form();
      base::Error err = p.Error();
      std::string called = p.Called().value_or("-");
      return {[this, &w, form, err, called]() -> base::Error {
                // The status has to be set before the first write, which sends the header. An
                // error without a status of its own counts as 500.
                if (err) SetStatusCode(w, err, http::kStatusInternalServerError);
                shownForm = form;
                shownError = err ? err.Message() : "";
                return w.Write("page of " + called);
              },
              {}};
    };
  }
};

// Reads the query alone. A test whose handler needs an id must therefore put it in the query, even
// when the path contains it.
std::string queryParameter(const http::Request& r, std::string_view name) { return r.url.Query().Get(name); }

// A null handler makes a route that can be linked to but not run; an empty affects ties it to no
// other route.
Route roadRoute(std::string name, std::vector<std::string> methods, std::vector<std::string> patterns,
            WebHandlerFunc h, std::string affects = "") {
  Route r;
  r.Name = std::move(name);
  r.Methods = std::move(methods);
  r.Patterns = std::move(patterns);
  r.WebHandler = std::move(h);
  r.Affects = std::move(affects);
  return r;
}

// Accepts ports up to and including 65535. So 80 gives "set", and 70000 gives an input error whose
// reason is attached to the field name port.
base::Result<Element> portOperation(const base::Context&, const roadParams& in) {
  if (in.Port > 65535) {
    auto e = NewInputError(base::New("port out of range"));
    e->Append("port", InputReason::kOutOfRange);
    return std::unexpected(base::Error(e));
  }
  return Element(std::string("set"));
}

// A table of four routes: a view, two actions that affect it and a plain link target. Each test
// serves requests through the routes' handlers and then reads what the fixture recorded.
class HTMLRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table.AppendRoute({roadRoute("demo.view", {"GET"}, {"/view", "/view/{id}"}, viewHandler(&table, &viewMethods)),
                       roadRoute("demo.set", {"GET", "POST"}, {"/set"},
                             actionHandler(&table,
                                           [this](const base::Context& ctx, const roadParams& in) {
                                             // Goes through the member at each call, so a test can
                                             // replace op after the routes have been set up.
                                             return op(ctx, in);
                                           }),
                             "demo.view"),
                       roadRoute("demo.item", {"GET", "POST"}, {"/item/{id}"},
                             actionHandler(
                                 &table,
                                 [this](const base::Context& ctx, const roadParams& in) -> base::Result<Element> {
                                   // Noted before the operation, so a run that fails is seen as
                                   // well.
                                   itemSeen.push_back(in.Port);
                                   return op(ctx, in);
                                 },
                                 true),
                             "demo.view"),
                       roadRoute("demo.done", {"GET"}, {"/done"}, nullptr)});
  }

  // Serves method target with a URL-encoded body through route's handler.
  base::http::Recorded Serve(std::string_view name, std::string_view method, std::string_view target,
                             std::string body = "", ParameterFunc parameter = queryParameter) {
    auto r = base::http::NewTestRequest(method, target, std::move(body));
    // EXPECT and a plain return, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(r.has_value());
    if (!r) return {};
    if (method == "POST") r->header.Set("Content-Type", "application/x-www-form-urlencoded");
    // Looked up for each request, so a handler that CoalesceRoutes has replaced meanwhile is the
    // one that runs.
    WebHandlerFunc h = table.Route(name)->WebHandler;
    return base::http::Record(
        [&](http::ResponseWriter& w, http::Request& req) {
          h(w, req, name, presenter.Func(), parameter, annotation::MissingAnnotator(), logger);
        },
        *r);
  }

  WebInterface table;
  std::vector<std::string> viewMethods;
  std::vector<int64_t> itemSeen;
  Operation op = portOperation;
  DemoPresenter presenter{&table, nullptr, ""};
  std::vector<std::string> lines;
  // The logger writes into lines, which is declared before it and so is destroyed after it.
  LineLoggerPtr logger = NewLineLogger([this](std::string_view l) { lines.emplace_back(l); });
};

TEST_F(HTMLRoadTest, InputErrorMarksTheFieldAndAnswers422) {
  base::http::Recorded rec = Serve("demo.set", "POST", "/set", "port=70000");
  EXPECT_EQ(rec.code, 422);
  EXPECT_EQ(rec.body, "page of demo.set");
  ASSERT_TRUE(presenter.shownForm);
  std::string marked;
  presenter.shownForm->EveryElement([&](common::webform::FormElement& e) {
    if (e.Control && e.Control->Name == "port") marked = e.Error;
    return false;
  });
  // The reason kOutOfRange is shown as this text on the port element.
  EXPECT_EQ(marked, "outofrange");
  // The form posts back to the page it came from.
  ASSERT_TRUE(presenter.shownForm->Action);
  EXPECT_EQ(presenter.shownForm->Action->path, "/set");
}

TEST_F(HTMLRoadTest, SuccessRedirectsToTheNextLink) {
  // This registration gives the successful post a place to go; the redirection is not part of the
  // operation.
  ASSERT_FALSE(table.RedirectNext("demo.set", Redirection{"demo.done"}));
  base::http::Recorded rec = Serve("demo.set", "POST", "/set", "port=80");
  EXPECT_EQ(rec.code, 302);
  EXPECT_EQ(rec.header.Get("Location"), "/done");

  // A GET shows the form and does not act.
  rec = Serve("demo.set", "GET", "/set");
  EXPECT_EQ(rec.code, 200);
  // The dash shows that the operation was not called, although the route has a redirection
  // registered.
  EXPECT_EQ(rec.body, "page of -");
  EXPECT_TRUE(presenter.shownForm);
}

TEST_F(HTMLRoadTest, TheOperationsOwnRedirectionWins) {
  ASSERT_FALSE(table.RedirectNext("demo.set", Redirection{"demo.done"}));
  // The operation puts its own target into the refinements context, and that one must beat the
  // registered demo.done.
  op = [](const base::Context& ctx, const roadParams&) -> base::Result<Element> {
    QK_RETURN_IF_ERROR(SetRefineLinkNext(ctx, std::make_shared<Redirection>(Redirection{"demo.view"})));
    return Element(std::string("set"));
  };
  base::http::Recorded rec = Serve("demo.set", "POST", "/set", "port=80");
  EXPECT_EQ(rec.code, 302);
  EXPECT_EQ(rec.header.Get("Location"), "/view");
}

TEST_F(HTMLRoadTest, ResetLinkParametersDropsTheItemSelection) {
  ASSERT_FALSE(table.RedirectNext("demo.item", Redirection{"demo.view"}));
  // The id stands in the query as well as in the path, because queryParameter reads only the
  // query.
  base::http::Recorded rec = Serve("demo.item", "POST", "/item/7?id=7", "port=80");
  // The item's id carries over to the next link and selects the pattern with {id}.
  EXPECT_EQ(rec.header.Get("Location"), "/view/7");

  WebInterface other;
  other.AppendRoute({roadRoute("demo.view", {"GET"}, {"/view", "/view/{id}"}, nullptr),
                     roadRoute("demo.item", {"POST"}, {"/item/{id}"}, nullptr)});
  // The second member asks for the reset. With it, the id set below must not reach the next link.
  ASSERT_FALSE(other.RedirectNext("demo.item", Redirection{"demo.view", true}));
  WebResponse resp;
  EXPECT_FALSE(resp.SetLinkUniqueParameter("id", "7"));
  // Neither a request nor a parameter function is needed here: the registered redirection is
  // enough.
  ASSERT_FALSE(other.RefineResponse(WithRefinements(base::Background()), nullptr, "demo.item", nullptr, resp));
  EXPECT_TRUE(resp.LinkParameterValues().empty());
  EXPECT_EQ(resp.LinkNextRoute(), "demo.view");
}

// A return-onto value from the request is a path on this site or nothing:
// anything else is a bad request and never becomes a Location.
TEST_F(HTMLRoadTest, OntoFromTheRequest) {
  ASSERT_FALSE(table.RedirectNext("demo.set", Redirection{"demo.done"}));
  // The raw URL alphabet has no plus, slash or padding, so the packed value can stand in a query
  // without escaping.
  auto packed = [](std::string_view ref) { return base::Base64Encode(ref, base::Base64Encoding::kRawURL); };

  // The path is used as given, its escape included.
  base::http::Recorded rec = Serve("demo.set", "POST", "/set?_onto=" + packed("/view/a%20b"), "port=80");
  EXPECT_EQ(rec.code, 302);
  EXPECT_EQ(rec.header.Get("Location"), "/view/a%20b");

  // A route name with parameters is accepted too. The id x%2Fy means x/y, and its slash is escaped
  // again, so it stays one path segment.
  rec = Serve("demo.set", "POST", "/set?_onto=" + packed("demo.view?id=x%2Fy"), "port=80");
  EXPECT_EQ(rec.header.Get("Location"), "/view/x%2Fy");

  // Covers backslashes and line breaks, both plain and escaped, addresses with another host, and a
  // word that is no route.
  for (std::string_view bad : {"/\\evil.com", "/a\r\nSet-Cookie: x=1", "/a%0D%0ASet-Cookie:%20x=1", "//evil.com/x",
                               "https://evil.com/", "nosuchroute", "/a%5Cb"}) {
    // Cleared for each case, so that the count below means one report per refused value.
    lines.clear();
    rec = Serve("demo.set", "POST", "/set?_onto=" + packed(bad), "port=80");
    EXPECT_EQ(rec.code, 400) << bad;
    EXPECT_FALSE(rec.header.Has("Location")) << bad;
    ASSERT_EQ(lines.size(), 1u) << bad;
    EXPECT_TRUE(lines[0].starts_with("[ERROR] demo.set: ")) << lines[0];
  }
  // An equals sign in the middle is not valid in this encoding, so the value fails before it is
  // read as a path.
  rec = Serve("demo.set", "POST", "/set?_onto=a=b", "port=80");
  EXPECT_EQ(rec.code, 400);
}

TEST_F(HTMLRoadTest, FailureReportsAndAfterFunctions) {
  base::http::ResponseRecorder w;
  auto r = base::http::NewTestRequest("GET", "/set");
  ASSERT_TRUE(r.has_value());
  // An after function is passed along with the error, which adds the second log line. The status
  // comes from the error itself.
  table.ReportApplyError(w, *r, logger, "demo.set", NewHTTPError(404, base::New("gone")),
                         [] { return base::Error(); });
  EXPECT_EQ(lines, (std::vector<std::string>{"[ERROR] demo.set: gone",
                                             "[ERROR] demo.set: [DEV] After scope function discarded after error."}));
  EXPECT_EQ(w.code, 404);

  lines.clear();
  base::http::ResponseRecorder w2;
  // This error has no status, so the answer is 500.
  table.PerformAfterScope(w2, *r, logger, "demo.set", [] { return base::New("render failed"); });
  EXPECT_EQ(lines, std::vector<std::string>{"[ERROR] demo.set: render failed"});
  EXPECT_EQ(w2.code, 500);

  std::string logged;
  // Catches the process-wide log in a local string. The output must be put back before the string
  // goes out of scope.
  base::SetLogOutput([&](std::string_view s) {
    logged += s;
    return base::Error();
  });
  base::Time t0 = base::Unix(1000, 0);
  // The first two times are 1,500,000 nanoseconds apart, printed as 1.5ms; the last two are equal,
  // which gives 0s.
  table.RouteProfile(*r, "demo.set", t0, t0.Add(base::Duration(1500000)), t0, t0);
  base::SetLogOutput(base::StderrWriter());
  EXPECT_NE(logged.find("profile[demo.set] response: 1.5ms, presentation: 0s"), std::string::npos) << logged;
}

TEST_F(HTMLRoadTest, CoalescedPostRunsTheActionThenTheView) {
  // The view was registered for GET only. Two actions affect it, so coalescing must let it answer
  // POST.
  ASSERT_FALSE(CoalesceRoutes(table));
  EXPECT_TRUE(table.Route("demo.view")->HasMethod("POST"));

  // The action fails with an input error: the view shows its form and error.
  base::http::Recorded rec = Serve("demo.view", "POST", "/view", "%2Brequest=demo.item&_id=7&port=70000");
  // Shows that the action ran although it then failed.
  EXPECT_EQ(itemSeen, std::vector<int64_t>{70000});
  // The page ran once and saw a GET, though the browser sent a POST.
  EXPECT_EQ(viewMethods, std::vector<std::string>{"GET"});
  // The action's status and called route end up on the page that the view wrote.
  EXPECT_EQ(rec.code, 422);
  EXPECT_EQ(rec.body, "page of demo.item");
  EXPECT_EQ(presenter.shownError, "port out of range");
  ASSERT_TRUE(presenter.shownForm);
  EXPECT_TRUE(presenter.shownForm->ContainsErrors());

  // A next link back to the view itself renders the page.
  ASSERT_FALSE(table.RedirectNext("demo.item", Redirection{"demo.view"}));
  rec = Serve("demo.view", "POST", "/view", "%2Brequest=demo.item&_id=7&port=80");
  // Redirecting to the page being served would be a needless round trip, so the answer is 200 and
  // not 302.
  EXPECT_EQ(rec.code, 200);
  EXPECT_EQ(rec.body, "page of demo.item");

  // An unknown request is logged and the page handled as a plain POST.
  viewMethods.clear();
  // demo.done exists but does not affect this view, so it counts as unknown here.
  rec = Serve("demo.view", "POST", "/view", "%2Brequest=demo.done");
  EXPECT_EQ(viewMethods, std::vector<std::string>{"POST"});
  EXPECT_EQ(lines.back(), "/view: ignoring unknown coalesce request: demo.done");
  EXPECT_EQ(rec.body, "page of demo.view");
}

TEST_F(HTMLRoadTest, CoalescingWritesOneAnswer) {
  WebInterface t;
  bool viewRan = false;
  // Both handlers write directly, without a presenter, so the one body that comes out shows who
  // answered.
  t.AppendRoute({roadRoute("v", {"GET"}, {"/v"},
                       [&](http::ResponseWriter& w, http::Request&, std::string_view, const PresentFunc&,
                           const ParameterFunc&, const annotation::AnnotatorPtr&, const LineLoggerPtr&) {
                         viewRan = true;
                         (void)w.Write("page");
                       }),
                 roadRoute("a", {"POST"}, {"/a"},
                       [](http::ResponseWriter& w, http::Request&, std::string_view, const PresentFunc&,
                          const ParameterFunc&, const annotation::AnnotatorPtr&, const LineLoggerPtr&) {
                         // A bare status with no body already counts as the answer, so the view
                         // must not run after it.
                         w.WriteHeader(503);
                       },
                       "v")});
  ASSERT_FALSE(CoalesceRoutes(t));
  auto r = base::http::NewTestRequest("POST", "/v", "%2Brequest=a");
  ASSERT_TRUE(r.has_value());
  r->header.Set("Content-Type", "application/x-www-form-urlencoded");
  WebHandlerFunc h = t.Route("v")->WebHandler;
  base::http::Recorded rec = base::http::Record(
      [&](http::ResponseWriter& w, http::Request& req) { h(w, req, "v", nullptr, nullptr, nullptr, nullptr); }, *r);
  EXPECT_EQ(rec.code, 503);
  EXPECT_EQ(rec.body, "");
  EXPECT_FALSE(viewRan);
}

// A coalesced form that does not parse is answered with its error, and
// neither the action nor the page runs: read as a form without "+request"
// it showed the page, as if nothing had been asked.
TEST_F(HTMLRoadTest, ACoalescedFormPastItsBoundsIsRefused) {
  WebInterface t;
  int actions = 0;
  int pages = 0;
  t.AppendRoute({roadRoute("v", {"GET"}, {"/v"},
                           [&](http::ResponseWriter& w, http::Request&, std::string_view, const PresentFunc&,
                               const ParameterFunc&, const annotation::AnnotatorPtr&, const LineLoggerPtr&) {
                             ++pages;
                             (void)w.Write("page");
                           }),
                 roadRoute("a", {"POST"}, {"/a"},
                           [&](http::ResponseWriter& w, http::Request& r, std::string_view, const PresentFunc&,
                               const ParameterFunc&, const annotation::AnnotatorPtr&, const LineLoggerPtr&) {
                             ++actions;
                             // Answers 204 only if an id arrived, so a passing case shows that the
                             // form's values reached the action and not just that it ran.
                             w.WriteHeader(r.form && r.form->Has("id") ? 204 : 500);
                           },
                           "v")});
  ASSERT_FALSE(CoalesceRoutes(t));
  // "+request" first, then the identifiers, one a part or a pair.
  auto multipart = [](int parts) {
    std::string body = "--B\r\nContent-Disposition: form-data; name=\"+request\"\r\n\r\na\r\n";
    for (int i = 1; i < parts; ++i) {
      body += "--B\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\n" + std::to_string(i) + "\r\n";
    }
    return body + "--B--\r\n";
  };
  // Counts in the same way, so urlencoded(10001) is one pair past the limit.
  auto urlencoded = [](int pairs) {
    std::string body = "%2Brequest=a";
    for (int i = 1; i < pairs; ++i) body += "&id=" + std::to_string(i);
    return body;
  };
  const std::string kMultipart = "multipart/form-data; boundary=B";
  const std::string kURLEncoded = "application/x-www-form-urlencoded";
  struct Case {
    std::string name, type, body;
    int code;
    std::string answer;
  };
  for (const Case& c : std::vector<Case>{
           {"1,000 parts", kMultipart, multipart(1000), 204, ""},
           {"1,001 parts", kMultipart, multipart(1001), 413, "multipart: message too large: more than 1000 parts\n"},
           {"10,000 pairs", kURLEncoded, urlencoded(10000), 204, ""},
           {"10,001 pairs", kURLEncoded, urlencoded(10001), 413, "too many query parameters (more than 10000)\n"},
           {"a cut multipart body", kMultipart, multipart(3).substr(0, 60), 400,
            "multipart: unexpected end of body\n"},
       }) {
    SCOPED_TRACE(c.name);
    // The counters are shared by all cases through the captured references.
    actions = pages = 0;
    auto r = base::http::NewTestRequest("POST", "/v", c.body);
    ASSERT_TRUE(r.has_value());
    r->header.Set("Content-Type", c.type);
    WebHandlerFunc h = t.Route("v")->WebHandler;
    base::http::Recorded rec = base::http::Record(
        [&](http::ResponseWriter& w, http::Request& req) { h(w, req, "v", nullptr, nullptr, nullptr, nullptr); }, *r);
    EXPECT_EQ(rec.code, c.code);
    EXPECT_EQ(rec.body, c.answer);
    // The action runs exactly when the form was accepted.
    EXPECT_EQ(actions, c.code == 204 ? 1 : 0);
    // The page runs in no case: an accepted action has answered by itself, and a refused form must
    // not show the page.
    EXPECT_EQ(pages, 0);
  }
}

// An affecting action's attachment is served in place of the page.
TEST_F(HTMLRoadTest, CoalescedAttachmentIsServed) {
  // Added to the fixture's table before coalescing, which takes in only the routes present at that
  // time.
  table.AppendRoute(roadRoute("demo.export", {"POST"}, {"/export"},
                          [](http::ResponseWriter& w, http::Request& r, std::string_view name, const PresentFunc& present,
                             const ParameterFunc&, const annotation::AnnotatorPtr&, const LineLoggerPtr&) {
                            WebResponse resp;
                            EXPECT_FALSE(resp.SetAttachmentResponse(NewBytesAttachment("a b.txt", "file", {}), {}, "export", true,
                                                       "text/plain"));
                            // The action names itself, as a real handler does, before presenting.
                            resp.SetCalled(std::string(name));
                            present(w, r, name, resp);
                          },
                          "demo.view"));
  ASSERT_FALSE(CoalesceRoutes(table));
  base::http::Recorded rec = Serve("demo.view", "POST", "/view", "%2Brequest=demo.export");
  EXPECT_EQ(rec.code, 200);
  EXPECT_EQ(rec.body, "file");
  // The name is sent twice, quoted as it is and in the UTF-8 form, where the space becomes %20.
  EXPECT_EQ(rec.header.Get("Content-Disposition"), "attachment; filename=\"a b.txt\"; filename*=UTF-8''a%20b.txt");
  // The view has still run, as a GET; the attachment then takes the place of its page.
  EXPECT_EQ(viewMethods, std::vector<std::string>{"GET"});
}

TEST(CoalesceRoutesTest, AffectedRoutesMustAnswerGET) {
  WebInterface t;
  // One affected route answers only POST and the other does not exist. Both must be named in a
  // single error.
  t.AppendRoute({roadRoute("p", {"POST"}, {"/p"}, nullptr), roadRoute("a", {"POST"}, {"/a"}, nullptr, "p"),
                 roadRoute("b", {"POST"}, {"/b"}, nullptr, "missing")});
  base::Error err = CoalesceRoutes(t);
  ASSERT_TRUE(err);
  // The order of the two names is not part of the contract, so either is accepted.
  EXPECT_TRUE(err.Message() == "can not coalesce non-impotent routes: missing, p" ||
              err.Message() == "can not coalesce non-impotent routes: p, missing")
      << err.Message();
  // A refused coalescing does not give the route a GET.
  EXPECT_FALSE(t.Route("p")->HasMethod("GET"));

  // Already answering POST: no second one; no Affects: nothing changes.
  WebInterface u;
  // The affected route already has POST, and w is affected by nothing.
  u.AppendRoute({roadRoute("v", {"GET", "POST"}, {"/v"}, nullptr), roadRoute("a", {"POST"}, {"/a"}, nullptr, "v"),
                 roadRoute("w", {"GET"}, {"/w"}, nullptr)});
  ASSERT_FALSE(CoalesceRoutes(u));
  EXPECT_EQ(*u.Route("v")->Methods, (std::vector<std::string>{"GET", "POST"}));
  EXPECT_EQ(*u.Route("w")->Methods, std::vector<std::string>{"GET"});
}

}  // namespace
}  // namespace common::specification::runtime::web

namespace common::specification::runtime::web {
namespace {

TEST(RefineTest, RefinementsAndRegisteredRedirections) {
  // A context that was not prepared gives an error, whereas a prepared one without a redirection
  // gives a null pointer and no error.
  EXPECT_EQ(RefineLinkNext(base::Background()).error().Message(), "require refinements context");
  base::Context ctx = WithRefinements(base::Background());
  EXPECT_EQ(*RefineLinkNext(ctx), nullptr);
  ASSERT_FALSE(SetRefineLinkNext(ctx, std::make_shared<Redirection>(Redirection{"a"})));
  // The later setting replaces the earlier one.
  ASSERT_FALSE(SetRefineLinkNext(ctx, std::make_shared<Redirection>(Redirection{"b"})));
  EXPECT_EQ((*RefineLinkNext(ctx))->Route, "b");

  WebInterface t;
  t.AppendRoute({roadRoute("a", {"GET"}, {"/a"}, nullptr), roadRoute("b", {"GET"}, {"/b"}, nullptr)});
  EXPECT_FALSE(t.RedirectNext("a", Redirection{"b"}));
  // Registered redirections differ from those in the context: the first stays and a second for the
  // same route is refused, with the message showing the earlier one.
  EXPECT_EQ(t.RedirectNext("a", Redirection{"b"}).Message(), "duplicate redirection of \"a\", previously: {b false}");
  EXPECT_EQ(t.RedirectNext("z", Redirection{"b"}).Message(), "unknown route \"z\"");
  EXPECT_EQ(t.RedirectNext("b", Redirection{""}).Message(), "unknown redirection route \"\"");
  // A target beginning with a slash is taken as a path and needs no route of that name.
  EXPECT_FALSE(t.RedirectNext("b", Redirection{"/anywhere"}));
}

// Two elements share the control name port and the first already has an error. The checks fix
// which elements may be marked and what must be left alone.
TEST(RefineTest, FormMarks) {
  WebInterface t;
  t.AppendRoute(roadRoute("a", {"GET"}, {"/a"}, nullptr));
  auto form = std::make_shared<common::webform::Form>();
  auto first = common::webform::NewFormElement("First");
  first->SetControl(common::webform::NewFormControl(common::webform::FormControlType::kString, "p", "port"));
  first->Error = "already";
  auto second = common::webform::NewFormElement("Second");
  second->SetControl(common::webform::NewFormControl(common::webform::FormControlType::kString, "p2", "port"));
  auto other = common::webform::NewFormElement("Other");
  other->SetControl(common::webform::NewFormControl(common::webform::FormControlType::kString, "n", "name"));
  form->AddElement(first);
  form->AddElement(second);
  form->AddElement(other);
  // Set beforehand, to show that refining fills in a missing action but does not replace one.
  form->Action = *base::url::Parse("/kept");

  auto in = NewInputError();
  // The reasons are appended in another order than the form's elements, so they have to be matched
  // by name. There are two for port.
  in->Append("name", InputReason::kRequired);
  in->Append("port", InputReason::kRequired);
  in->Append("port", InputReason::kOutOfRange);
  WebResponse resp;
  // The input error is wrapped, so refining has to search the error chain to find it.
  ASSERT_FALSE(resp.SetResponse({}, base::Errorf("call: %w", base::Error(in))));
  ASSERT_FALSE(resp.SetForm(form, {}));
  auto r = base::http::NewTestRequest("POST", "/a");
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(t.RefineResponse(WithRefinements(base::Background()), &*r, "a", queryParameter, resp));
  EXPECT_EQ(first->Error, "already");  // kept; the reason is used up
  // The second port element gets nothing, although a second reason for port was appended.
  EXPECT_EQ(second->Error, "");
  EXPECT_EQ(other->Error, "required");
  EXPECT_EQ(form->Action->String(), "/kept");
}

TEST(RefineTest, RequiredParameters) {
  WebInterface t;
  auto r = base::http::NewTestRequest("GET", "/?a=12&b=-3&c=1.5&d=x");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*t.ParameterInt(queryParameter, *r, "a"), 12);
  EXPECT_EQ(*t.ParameterInt(queryParameter, *r, "b"), -3);
  // Only the start of the message is compared; what follows comes from the number parser.
  EXPECT_TRUE(t.ParameterInt(queryParameter, *r, "c").error().Message().starts_with("parameter \"c\" must be an integer: "));
  EXPECT_TRUE(t.ParameterInt(queryParameter, *r, "d").error().Message().starts_with("parameter \"d\" must be an integer: "));
  // A parameter that is absent reads as empty, and a required one may not be empty.
  EXPECT_EQ(t.ParameterString(queryParameter, *r, "e").error().Message(), "parameter \"e\" is empty");
  EXPECT_EQ(*t.ResponseBool(true), "true");
  // An empty response string is valid, unlike an empty parameter.
  EXPECT_EQ(*t.ResponseString(""), "");
}

// A result that selects a level below it: the distillation, its order, the
// focus and the page's link hierarchy.
class level final : public link::Linker {
 public:
  // The prefix is the name this level has in the distilled list, and next is the level it can
  // select; null makes it the last.
  level(std::string prefix, link::LinkablePtr next) : next_(std::move(next)) { SetLink("demo.view", std::move(prefix), nullptr); }
  AnnotationsResult Annotations() const override { return {nullptr, {}}; }
  base::Result<link::LinkablePtr> DistilLink(const base::Context&, const link::ParameterFunc& reader) override {
    std::string want = QK_TRY(reader("_unique"));
    // A null level without an error ends the descent.
    if (want.empty()) return nullptr;
    return next_;
  }

 private:
  link::LinkablePtr next_;
};

TEST(WebResponseDistilTest, DistilledLevels) {
  // Built from the inside out, since each level takes the one below it.
  auto inner = std::make_shared<level>("_unique_items", nullptr);
  auto middle = std::make_shared<level>("_range", inner);
  auto top = std::make_shared<level>("", middle);
  WebResponse resp;
  ASSERT_FALSE(resp.SetResponse(Element(link::LinkablePtr(top)), {}));
  auto r = base::http::NewTestRequest("GET", "/view?_unique=7");
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(resp.DistilResponse(*r, queryParameter));
  // The list runs from the result itself to the innermost level. Each level found a value for
  // _unique and passed on its next one.
  EXPECT_EQ(resp.Distilled(), (std::vector<std::string>{"", "_range", "_unique_items"}));
  // The focus belongs to the innermost level alone; asking for one passed on the way gives null.
  EXPECT_EQ(resp.DistilFocus("_range"), nullptr);
  EXPECT_EQ(resp.DistilFocus("_unique_items"), inner);
  EXPECT_FALSE(resp.SetLinkRoot("demo.view"));
  auto h = resp.LinkHierachy();
  ASSERT_TRUE(h.has_value());
  // The root link and the three distilled levels make four, and only the last has the focus.
  ASSERT_EQ(h->size(), 4u);
  EXPECT_FALSE((*h)[0]->LinkFocus);
  EXPECT_FALSE((*h)[2]->LinkFocus);
  EXPECT_TRUE((*h)[3]->LinkFocus);

  // Without the parameter only the result itself is distilled.
  auto plain = base::http::NewTestRequest("GET", "/view");
  // The same response is distilled again: the new list has to replace the three levels of the
  // first run, not add to them.
  ASSERT_FALSE(resp.DistilResponse(*plain, queryParameter));
  EXPECT_EQ(resp.Distilled(), std::vector<std::string>{""});
}

}  // namespace
}  // namespace common::specification::runtime::web
