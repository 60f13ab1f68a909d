// The keep-alive area as generated: its one route, the frame of a call, and
// the ping through both handlers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/http/recorder.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/core/interfaces.h"
#include "common/specification/runtime/web/response.h"
#include "keepalive/specification/api.h"
#include "keepalive/specification/web.h"

namespace keepalive::specification {
namespace {

namespace rt = ::common::specification::runtime;
namespace http = ::base::http;

// Records the names of each question and answers with refusal, whose empty default lets the call
// through.
class FakeSentry final : public rt::Sentry {
 public:
  base::Error Enforce(const base::Context&, const std::vector<std::string>& names) const override {
    asked.push_back(names);
    return refusal;
  }
  base::Error refusal;
  // Mutable because Enforce is const and still has to record.
  mutable std::vector<std::vector<std::string>> asked;
};

// Counts its calls and keeps the context of the last one, so a test can look at it after the call
// has ended.
class FakeKeepAlive final : public KeepAliveAPI {
 public:
  base::Error Ping(const base::Context& ctx) override {
    ++pings;
    seen = ctx;
    return err;
  }
  std::string String() const override { return "KeepAlive"; }
  int pings = 0;
  base::Error err;
  base::Context seen;
};

// A complete area on fakes. The members are initialised from top to bottom, and each needs those
// above it: api takes sentry and impl, table takes api. The fakes stay reachable, so a test can
// set an error beforehand and read the counts afterwards.
struct Area {
  std::shared_ptr<FakeSentry> sentry = std::make_shared<FakeSentry>();
  std::shared_ptr<FakeKeepAlive> impl = std::make_shared<FakeKeepAlive>();
  std::shared_ptr<API> api = NewAPIWithSentry(sentry, impl).value();
  std::shared_ptr<WebInterface> table = NewWebInterface(rt::annotation::MissingAnnotator(), api);
};

// Looks the route up by name and calls its API handler directly, so the request's path is not
// matched against the patterns.
http::ResponseRecorder serveAPI(Area& area, std::string_view method, std::string body = "",
                                std::string_view accept = "", std::string_view type = "") {
  http::Request r = http::NewTestRequest(method, "/api/keepalive/ping", std::move(body)).value();
  // An empty argument leaves the header out altogether, which is not the same as sending it empty.
  if (!accept.empty()) r.header.Set("Accept", std::string(accept));
  if (!type.empty()) r.header.Set("Content-Type", std::string(type));
  http::ResponseRecorder w;
  area.table->Route("keepalive.ping")->APIHandler(w, r, nullptr);
  return w;
}

TEST(KeepAliveTest, TheRouteAsTheTableRulesDeriveIt) {
  Area area;
  std::vector<rt::web::Route> routes;
  ASSERT_FALSE(area.table->Routes([&](rt::web::Route r) -> base::Error {
    routes.push_back(std::move(r));
    return {};
  }));
  // Stops here on a wrong count, because routes[0] is read next.
  ASSERT_EQ(routes.size(), 1u);
  const rt::web::Route& r = routes[0];
  EXPECT_EQ(r.Name, "keepalive.ping");
  EXPECT_EQ(r.Patterns, (std::vector<std::string>{"/keep-alive/ping", "/keep-alive/ping:/{_onto}"}));
  EXPECT_EQ(*r.Methods, (std::vector<std::string>{"GET", "POST"}));
  EXPECT_FALSE(r.Variable);
  EXPECT_EQ(r.Intent, 0);
  // The joined text is empty only if all three fields are.
  EXPECT_EQ(r.Done + r.Cancel + r.Affects, "");
  EXPECT_EQ(*r.Options, (std::map<std::string, std::string>{{"private", ""}, {"right", "universal"}}));
  EXPECT_TRUE(r.WebHandler && r.APIHandler);
  // The runtime's cap: no body is read by this area anyway.
  EXPECT_EQ(area.table->MaxBodyBytes(), rt::web::kDefaultMaxBodyBytes);
}

TEST(KeepAliveTest, AnAddedRouteGetsTheDefaultsItLacks) {
  Area area;
  rt::web::Route extra;
  extra.Name = "keepalive.extra";
  extra.Patterns = {"/keep-alive/extra"};
  // Only a name and a pattern are given; the methods and the page handler checked below are filled
  // in by the table.
  ASSERT_FALSE(area.table->AddRoute(extra));
  std::optional<rt::web::Route> added = area.table->Route("keepalive.extra");
  ASSERT_TRUE(added);
  // The default is GET alone, while the ping route also takes POST.
  EXPECT_EQ(*added->Methods, std::vector<std::string>{"GET"});
  ASSERT_TRUE(added->WebHandler);
  // Its page is an empty read-only call: presented, nothing run.
  bool presented = false;
  // Stands in for the code that renders a page: the handler passes it the finished call as a
  // Presentable.
  rt::web::PresentFunc present = [&](http::ResponseWriter&, http::Request&, std::string_view,
                                     rt::web::Presentable& p) -> rt::web::AfterResult {
    presented = true;
    EXPECT_FALSE(p.Error());
    EXPECT_FALSE(p.Called());
    return {};
  };
  http::Request r = http::NewTestRequest("GET", "/keep-alive/extra").value();
  http::ResponseRecorder w;
  added->WebHandler(w, r, "keepalive.extra", present, nullptr, nullptr, nullptr);
  // Without this flag, a handler that did not present would skip the checks inside the callback
  // unnoticed.
  EXPECT_TRUE(presented);
  EXPECT_EQ(area.impl->pings, 0);
}

TEST(KeepAliveTest, PingAnswersAnEmptyRecordWithoutReadingTheBody) {
  // The first four fields make up the request, where an empty text means absent; the two want
  // fields describe the answer.
  struct Case {
    std::string method, body, accept, type;
    std::string want_type, want_body;
  };
  // An empty dictionary as a property list, with no line break at the end, unlike the JSON answer.
  const std::string emptyPlist =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\"><dict></dict></plist>";
  const std::vector<Case> cases = {
      {"GET", "", "", "", "application/json", "{}\n"},
      {"POST", "", "", "", "application/json", "{}\n"},
      // A body that could not be decoded is never looked at.
      {"POST", "{} {", "", "application/json", "application/json", "{}\n"},
      {"POST", "", "application/x-plist", "", "application/x-plist", emptyPlist},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.body + " " + c.accept);
    // A new area for each case, so the one ping and the one question below belong to this request
    // alone.
    Area area;
    http::ResponseRecorder w = serveAPI(area, c.method, c.body, c.accept, c.type);
    EXPECT_EQ(w.code, 200);
    EXPECT_EQ(w.sent_header.Get("Content-Type"), c.want_type);
    EXPECT_EQ(w.body, c.want_body);
    EXPECT_EQ(area.impl->pings, 1);
    // The sentry is asked once, with the route's name as the only entry.
    EXPECT_EQ(area.sentry->asked, (std::vector<std::vector<std::string>>{{"keepalive.ping"}}));
  }
}

TEST(KeepAliveTest, ARefusedPingIsAnsweredByTheSentryAndNeverRuns) {
  Area area;
  // The error carries its own status: the handler answers with 403 and the error's text plus a
  // line break.
  area.sentry->refusal = rt::NewHTTPError(403, base::New("authorisation required"));
  http::ResponseRecorder w = serveAPI(area, "GET");
  EXPECT_EQ(w.code, 403);
  EXPECT_EQ(w.body, "authorisation required\n");
  EXPECT_EQ(area.impl->pings, 0);

  // Through the views as well: the refusal comes back unchanged.
  base::Error viewErr;
  // The function keeps the refusal in viewErr and returns no error, so Apply itself succeeds.
  // Returning the refusal would make Apply fail instead.
  ASSERT_FALSE(area.api->Apply(base::Background(), nullptr, nullptr, [&](const base::Context&, ScopedAPI& s) {
    viewErr = s.KeepAlive.Ping();
    return base::Error();
  }));
  // Equal to the very error the sentry gave, so nothing was wrapped round it on the way.
  EXPECT_EQ(viewErr, area.sentry->refusal);
  EXPECT_EQ(area.impl->pings, 0);
}

TEST(KeepAliveTest, PingIsReachableFromTheReadOnlyViewToo) {
  Area area;
  // Ping's error is returned through the scope, so one check covers both the call and the scope.
  base::Error err = area.api->ApplyImpotently(base::Background(), nullptr, nullptr,
                                              [&](const base::Context&, ScopedImpotentAPI& s) { return s.KeepAlive.Ping(); });
  EXPECT_FALSE(err);
  EXPECT_EQ(area.impl->pings, 1);
  // The implementation ran with the call's own context, cancelled once the call ended.
  EXPECT_TRUE(area.impl->seen.Err());
}

TEST(KeepAliveTest, AScopeEndsByItsReleasesInOrderThenItsContextWhateverTheFunctionGave) {
  Area area;
  std::vector<std::string> trace;
  const base::Error boom = base::New("boom");
  base::Context inner;
  base::Error err = area.api->Apply(base::Background(), nullptr, nullptr, [&](const base::Context& ctx, ScopedAPI& s) {
    // A copy that outlives the function, to see the context's state after the scope has ended.
    inner = ctx;
    // Each release notes whether the context had already ended. If the scope cancelled it first,
    // the trace would read "first after cancel".
    s.KeepAlive.scope->scope->DeferUnlock([&] { trace.push_back(ctx.Err() ? "first after cancel" : "first"); });
    s.KeepAlive.scope->scope->DeferClose([&]() -> base::Error {
      trace.push_back(ctx.Err() ? "second after cancel" : "second");
      return {};
    });
    // A nested read-only scope is independent and ends first.
    base::Error nested = s.ApplyImpotently(ctx, nullptr, nullptr, [&](const base::Context&, ScopedImpotentAPI& v) {
      v.KeepAlive.scope->scope->DeferUnlock([&] { trace.push_back("nested"); });
      return base::Error();
    });
    EXPECT_FALSE(nested);
    EXPECT_FALSE(ctx.Err());
    return boom;
  });
  // The function's error survives the releases, which succeed here.
  EXPECT_EQ(err, boom);
  // Releases run in the order they were added, not in reverse, and both kinds share that one
  // order. "nested" comes first because its scope ended while the outer function was still
  // running.
  EXPECT_EQ(trace, (std::vector<std::string>{"nested", "first", "second"}));
  EXPECT_TRUE(inner.Err());
}

TEST(KeepAliveTest, NewScopesEndWithTheirReleaseAndRequestsCarryTheAPI) {
  Area area;
  // Unlike Apply, New has no function to mark the end: the scope lasts until the caller calls
  // release.
  auto [view, release] = area.api->New(base::Background(), nullptr, nullptr);
  // Taken before the release, so the same context can be checked on both sides of it.
  base::Context ctx = view.KeepAlive.scope->scope->Context();
  EXPECT_FALSE(view.KeepAlive.Ping());
  EXPECT_FALSE(ctx.Err());
  release();
  EXPECT_TRUE(ctx.Err());

  std::shared_ptr<API> carried;
  // ScopedRequests wraps a handler so that the request's context carries the API; the inner
  // handler fetches it by type.
  http::Handler h = area.api->ScopedRequests()([&](http::ResponseWriter&, http::Request& r) {
    carried = rt::APIFromContext<API>(r.Context());
  });
  http::Request r = http::NewTestRequest("GET", "/").value();
  http::ResponseRecorder w;
  h(w, r);
  // The same object, not a copy.
  EXPECT_EQ(carried, area.api);
}

TEST(KeepAliveTest, AnAreaNeedsItsSentryAndImplementation) {
  // Each of the two is left out in turn, and either gap gives an error instead of an area.
  EXPECT_FALSE(NewAPIWithSentry(nullptr, std::make_shared<FakeKeepAlive>()).has_value());
  EXPECT_FALSE(NewAPIWithSentry(std::make_shared<FakeSentry>(), nullptr).has_value());
  EXPECT_FALSE(ValidDefaults());
}

TEST(KeepAliveTest, TheHTMLHandlerPingsOnlyForPost) {
  for (std::string method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    Area area;
    // Copied out of the callback, where the Presentable is only lent by reference.
    base::Error shown;
    bool presented = false;
    rt::web::PresentFunc present = [&](http::ResponseWriter&, http::Request&, std::string_view route,
                                       rt::web::Presentable& p) -> rt::web::AfterResult {
      presented = true;
      EXPECT_EQ(route, "keepalive.ping");
      shown = p.Error();
      // The presenter reads the call through its read-only view.
      auto* response = dynamic_cast<WebResponseWithAPI*>(&p);
      // The callback receives the runtime's general type; the cast reaches this area's response. A
      // failed cast gives null, and the && then fails the check without reading through it.
      EXPECT_TRUE(response && response->API());
      return {};
    };
    http::Request r = http::NewTestRequest(method, "/keep-alive/ping").value();
    http::ResponseRecorder w;
    area.table->Route("keepalive.ping")->WebHandler(w, r, "keepalive.ping", present, nullptr, nullptr, nullptr);
    EXPECT_TRUE(presented);
    if (method == "GET") {
      // The page is presented for GET as well, but the call carries a 405 and the implementation
      // is not run.
      EXPECT_EQ(rt::HTTPStatusCode(shown), 405);
      EXPECT_EQ(area.impl->pings, 0);
    } else {
      EXPECT_FALSE(shown);
      EXPECT_EQ(area.impl->pings, 1);
    }
  }
}

}  // namespace
}  // namespace keepalive::specification
