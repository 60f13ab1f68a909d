#include "api/protocol/protocol.h"

#include <gtest/gtest.h>

#include "api/http.h"
#include "authentication/specification/fakes_testing.h"
#include "base/http/http.h"
#include "base/http/recorder.h"
#include "common/specification/runtime/core/errors.h"

namespace api::protocol {
namespace {

namespace rt = ::common::specification::runtime;
namespace http = ::base::http;
using authentication::specification::testing::FakeAuthenticator;
using authentication::specification::testing::FakeSentry;

struct Protocol {
  std::shared_ptr<FakeSentry> sentry = std::make_shared<FakeSentry>();
  std::shared_ptr<FakeAuthenticator> auth = std::make_shared<FakeAuthenticator>();
  std::shared_ptr<rt::web::Router> router;
  http::ServeMux mux;

  Protocol() {
    auto api = authentication::specification::NewAPIWithSentry(sentry, auth);
    EXPECT_TRUE(api);
    auto made = NewWebInterface(sentry, rt::annotation::MissingAnnotator(), *api);
    EXPECT_TRUE(made) << made.error().Message();
    router = *made;
    EXPECT_FALSE(Mount(*router, "/api/", base::Logger(), [this](std::string_view pattern, http::Handler h) {
      EXPECT_FALSE(mux.Handle(pattern, std::move(h)));
    }));
  }
  http::Recorded serve(std::string_view method, std::string_view path) {
    http::Request r = http::NewTestRequest(method, path).value();
    return http::Record(mux.AsHandler(), r);
  }
};

TEST(ProtocolTest, AuthenticatorThenKeepAliveEachAnsweringGetAndPost) {
  Protocol p;
  std::vector<std::string> names;
  ASSERT_FALSE(p.router->Routes([&](rt::web::Route r) -> base::Error {
    names.push_back(r.Name);
    EXPECT_TRUE(r.HasMethod("GET") && r.HasMethod("POST")) << r.Name;
    return {};
  }));
  // "authenticator.methods" listed GET alone; appending POST moved it to
  // the end of its own table, which still comes before the keep-alive's.
  EXPECT_EQ(names, (std::vector<std::string>{"authenticator.authenticate", "authenticator.exchange",
                                             "authenticator.deauthenticate", "authenticator.converse",
                                             "authenticator.reset", "authenticator.methods", "keepalive.ping"}));
}

TEST(ProtocolTest, PingPassesTheSentryAndDoesNothingElse) {
  Protocol p;
  for (std::string_view method : {"GET", "POST"}) {
    http::Recorded got = p.serve(method, "/api/keepalive/ping");
    EXPECT_EQ(got.code, 200) << method;
    EXPECT_EQ(got.body, "{}\n") << method;
  }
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
  EXPECT_EQ(p.serve("POST", "/api/authenticator/methods").code, 200);
  EXPECT_EQ(p.serve("GET", "/api/authenticator/reset").code, 200);
  EXPECT_EQ(p.auth->calls, (std::vector<std::string>{"Methods", "Reset"}));
  EXPECT_EQ(p.serve("GET", "/api/observer/observe").code, 404);
}

}  // namespace
}  // namespace api::protocol
