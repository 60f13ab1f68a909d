/*
 * Drives the protocol router end to end: a case builds a Protocol, which mounts the router on a
 * multiplexer, and sends requests through serve. The sentry and the authenticator are fakes that
 * record what reached them, and the sentry can be told to refuse a route by name. The observer and
 * the keep-alive facade are the real ones, so replies show the path from the request to the
 * session's names.
 */
#include "api/protocol/protocol.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "api/http.h"
#include "authentication/specification/fakes_testing.h"
#include "base/http/http.h"
#include "base/http/recorder.h"
#include "common/specification/runtime/core/errors.h"
#include "network/connection/connection.h"
#include "observer/observer.h"

namespace api::protocol {
namespace {

namespace rt = ::common::specification::runtime;
namespace http = ::base::http;
using authentication::specification::testing::FakeAuthenticator;
using authentication::specification::testing::FakeSentry;

// Built afresh in each case, so names observed and calls recorded in one do not show in another.
// The mounted handlers lead to obs through the observer facade, so obs has to live while requests
// are served.
struct Protocol {
  std::shared_ptr<FakeSentry> sentry = std::make_shared<FakeSentry>();
  std::shared_ptr<FakeAuthenticator> auth = std::make_shared<FakeAuthenticator>();
  std::unique_ptr<observer::Observer> obs = observer::New(base::Logger());
  std::shared_ptr<rt::web::Router> router;
  http::ServeMux mux;
  // One client session for every request.
  base::Context session = network::connection::WithMetadata(
      base::Background(), std::make_shared<network::connection::metadata::Metadata>());

  Protocol() {
    // Only these two names may be observed; scheduler.pending serves below as one that is refused.
    obs->Allow({"scheduler.enabled", "scheduler.active"});
    auto api = authentication::specification::NewAPIWithSentry(sentry, auth);
    EXPECT_TRUE(api);
    if (!api) return;  // no router: a case that reads it checks it first
    auto made = NewWebInterface(sentry, rt::annotation::MissingAnnotator(), *api, *obs);
    EXPECT_TRUE(made) << made.error().Message();
    if (!made) return;
    router = *made;
    EXPECT_FALSE(Mount(*router, "/api/", base::Logger(), [this](std::string_view pattern, http::Handler h) {
      EXPECT_FALSE(mux.Handle(pattern, std::move(h)));
    }));
  }
  http::Recorded serve(std::string_view method, std::string_view path, std::string body = "") {
    // The session is read anew for each request: names added by one request are there for the
    // next, and a case can swap the session after construction.
    http::Request r = http::NewTestRequest(method, path, body).value().WithContext(session);
    if (!body.empty()) r.header.Set("Content-Type", "application/json");
    return http::Record(mux.AsHandler(), r);
  }
};

TEST(ProtocolTest, AuthenticatorThenKeepAliveThenObserverEachAnsweringGetAndPost) {
  Protocol p;
  ASSERT_TRUE(p.router);
  std::vector<std::string> names;
  ASSERT_FALSE(p.router->Routes([&](rt::web::Route r) -> base::Error {
    names.push_back(r.Name);
    EXPECT_TRUE(r.HasMethod("GET") && r.HasMethod("POST")) << r.Name;
    return {};
  }));
  // "authenticator.methods" and "observer.observe" listed GET alone;
  // appending POST moved each to the end of its own table.
  EXPECT_EQ(names, (std::vector<std::string>{"authenticator.authenticate", "authenticator.exchange",
                                             "authenticator.deauthenticate", "authenticator.converse",
                                             "authenticator.reset", "authenticator.methods", "keepalive.ping",
                                             "observer.add", "observer.remove", "observer.removeall",
                                             "observer.observe"}));
  // Every observer route is open to all by its option, and none is private.
  for (std::string name : {"observer.observe", "observer.add", "observer.remove", "observer.removeall"}) {
    std::optional<rt::web::Route> r = p.router->Route(name);
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(*r->Options, (std::map<std::string, std::string>{{"right", "universal"}})) << name;
    // observer.observe is the one route of the four marked as a variable; the others change the
    // session.
    EXPECT_EQ(r->Variable, name == "observer.observe") << name;
  }
  // Mount does not use these hyphenated patterns: it builds the path from the name, so the API
  // answers at /api/observer/removeall, and the next case expects 404 for remove-all.
  EXPECT_EQ(p.router->Route("observer.removeall")->Patterns,
            (std::vector<std::string>{"/observer/remove-all", "/observer/remove-all:/{_onto}"}));
}

TEST(ProtocolTest, ObserverRoutesKeepTheSessionsNames) {
  Protocol p;
  struct Step {
    std::string method, path, body;
    int code;
    std::string reply;
  };
  // The same 400 stands for three causes: a name that is not allowed, a missing name and a name no
  // longer observed.
  const std::string invalid = "invalid observation variable\n";
  // The steps share one session and depend on their order. scheduler.enabled is added twice and
  // scheduler.active once, yet observe lists each name once, sorted. Adds are counted, so two
  // removes take scheduler.enabled from 2 to 1 to 0 and the third gets 400. scheduler.active stays
  // observed until removeall empties the list. A body of "{" fails in decoding, which answers Bad
  // Request rather than the observer's message.
  const std::vector<Step> steps = {
      {"GET", "/api/observer/observe", "", 200, "{\"observe\":[]}\n"},
      {"POST", "/api/observer/add", R"({"variable":"scheduler.enabled"})", 200, "{}\n"},
      {"POST", "/api/observer/add", R"({"variable":"scheduler.enabled"})", 200, "{}\n"},
      {"GET", "/api/observer/add", R"({"variable":"scheduler.active"})", 200, "{}\n"},
      {"POST", "/api/observer/observe", "", 200, "{\"observe\":[\"scheduler.active\",\"scheduler.enabled\"]}\n"},
      {"POST", "/api/observer/add", R"({"variable":"scheduler.pending"})", 400, invalid},
      {"POST", "/api/observer/add", "", 400, invalid},
      {"POST", "/api/observer/add", "{", 400, "Bad Request\n"},
      {"POST", "/api/observer/remove", R"({"variable":"scheduler.enabled"})", 200, "{}\n"},
      {"POST", "/api/observer/remove", R"({"variable":"scheduler.enabled"})", 200, "{}\n"},
      {"POST", "/api/observer/remove", R"({"variable":"scheduler.enabled"})", 400, invalid},
      {"POST", "/api/observer/remove-all", "", 404, "404 page not found\n"},
      {"POST", "/api/observer/removeall", "", 200, "{}\n"},
      {"GET", "/api/observer/observe", "", 200, "{\"observe\":[]}\n"},
  };
  for (const Step& s : steps) {
    http::Recorded got = p.serve(s.method, s.path, s.body);
    EXPECT_EQ(got.code, s.code) << s.method << " " << s.path << " " << s.body;
    EXPECT_EQ(got.body, s.reply) << s.method << " " << s.path << " " << s.body;
  }
  // Three removes were sent and three asked: the one answered 400 also passed the sentry, since
  // the name is checked behind it.
  EXPECT_EQ(std::count(p.sentry->asked.begin(), p.sentry->asked.end(), "observer.remove"), 3);

  // The sentry's refusal comes first and unchanged.
  p.sentry->refuse = "observer.add";
  p.sentry->refusal = rt::NewHTTPError(403, base::New("authorisation required"));
  http::Recorded refused = p.serve("POST", "/api/observer/add", R"({"variable":"scheduler.enabled"})");
  EXPECT_EQ(refused.code, 403);
  EXPECT_EQ(refused.body, "authorisation required\n");
  // Read from the observer itself, past HTTP and the sentry: the refused add left the session
  // without names.
  EXPECT_EQ(p.obs->Observe(p.session), std::vector<std::string>{});
}

// A request on metadata that no store keeps: what changes the session's
// observations is answered 503 as a refused session is, what only reads
// or pings is answered as ever.
TEST(ProtocolTest, OnASessionNotKeptObservationsAreRefused) {
  Protocol p;
  p.session = network::connection::WithMetadata(base::Background(), network::connection::metadata::Metadata::NotKept());
  struct Step {
    std::string path, body;
    int code;
    std::string reply;
  };
  const std::string refused = "too many sessions\n";
  // Nothing was added here, yet remove answers 503 and not the 400 for a name that is not
  // observed: the session is checked first.
  for (const Step& s : std::vector<Step>{
           {"/api/observer/add", R"({"variable":"scheduler.enabled"})", 503, refused},
           {"/api/observer/remove", R"({"variable":"scheduler.enabled"})", 503, refused},
           {"/api/observer/removeall", "", 503, refused},
           {"/api/observer/observe", "", 200, "{\"observe\":[]}\n"},
           {"/api/keepalive/ping", "", 200, "{}\n"},
       }) {
    http::Recorded got = p.serve("POST", s.path, s.body);
    EXPECT_EQ(got.code, s.code) << s.path;
    EXPECT_EQ(got.body, s.reply) << s.path;
  }
}

TEST(ProtocolTest, PingPassesTheSentryAndDoesNothingElse) {
  Protocol p;
  for (std::string_view method : {"GET", "POST"}) {
    http::Recorded got = p.serve(method, "/api/keepalive/ping");
    EXPECT_EQ(got.code, 200) << method;
    EXPECT_EQ(got.body, "{}\n") << method;
  }
  // One question per request, so GET and POST leave two entries, and the authenticator is not
  // called.
  EXPECT_EQ(p.sentry->asked, (std::vector<std::string>{"keepalive.ping", "keepalive.ping"}));
  EXPECT_TRUE(p.auth->calls.empty());

  p.sentry->refuse = "keepalive.ping";
  p.sentry->refusal = rt::NewHTTPError(403, base::New("authorisation required"));
  http::Recorded refused = p.serve("POST", "/api/keepalive/ping");
  EXPECT_EQ(refused.code, 403);
  EXPECT_NE(refused.body.find("authorisation required"), std::string::npos) << refused.body;
}

TEST(ProtocolTest, AuthenticatorRoutesReachTheirOperation) {
  Protocol p;
  // Sent with POST, which the methods route has only because NewWebInterface appended it.
  EXPECT_EQ(p.serve("POST", "/api/authenticator/methods").code, 200);
  EXPECT_EQ(p.serve("GET", "/api/authenticator/reset").code, 200);
  EXPECT_EQ(p.auth->calls, (std::vector<std::string>{"Methods", "Reset"}));
}

}  // namespace
}  // namespace api::protocol
