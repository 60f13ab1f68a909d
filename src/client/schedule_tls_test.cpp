// The schedule's route table over loopback TLS as the service hub serves
// it: mounted at "/api/" on a loopback listener set whose default right is
// "universal", its handlers on a run loop, each route's rule registered
// from the table, behind the daemon's own sentry, with recording fakes
// behind the sentry and curl as the client.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>

#include "api/defaults/defaults.h"
#include "authentication/authentication_testing.h"
#include "authentication/sentry.h"
#include "authorisation/authorisation.h"
#include "base/wait_testing.h"
#include "client/defaults.h"
#include "client/schedule_testing.h"
#include "specification/api/fakes_testing.h"
#include "specification/inmemory/records.h"

namespace client {
namespace {

namespace rt = ::common::specification::runtime;
using ::specification::fakes::Journal;

// The daemon's sentry, with every list of names it is asked noted.
struct notedSentry final : rt::Sentry {
  // The wrapped sentry decides every call, so the tests meet its real rules and refusals rather
  // than a fake's.
  explicit notedSentry(std::shared_ptr<authentication::Sentry> real) : real(std::move(real)) {}
  base::Error Enforce(const base::Context& ctx, const std::vector<std::string>& names) const override {
    // Noted before the real sentry decides, so a refused request leaves its entry too.
    asked.push_back(names);
    return real->Enforce(ctx, names);
  }
  std::shared_ptr<authentication::Sentry> real;
  // Mutable because Enforce is const. The tests clear it before a request and read it once curl
  // has returned.
  mutable std::vector<std::vector<std::string>> asked;
};

// Applies a right as the hub's facade would, and notes it.
struct rightsApplied final : ::specification::fakes::FakeAuthorisation {
  // The reference is to the fixture's rights_, the object the sentry consults; that is how a rule
  // applied over HTTP reaches later requests.
  rightsApplied(Journal& j, authorisation::Authorisation& rights) : FakeAuthorisation(j), rights(rights) {}
  base::Error ApplyRight(const base::Context& ctx, const ::specification::UniqueID& signature,
                         const std::optional<::specification::AuthorisationRule>& rule) override {
    (void)FakeAuthorisation::ApplyRight(ctx, signature, rule);
    // The fake's own result is dropped, as it is called for its journal entry; the caller gets the
    // outcome of the real change.
    return rights.ApplyRight(ctx, signature, rule);
  }
  authorisation::Authorisation& rights;
};

using testing::Answer;
using testing::Request;
using testing::ScheduleMount;

// Each test gets a fresh mount, sentry and loop. The fixture is itself the Services object that
// mount_ holds by reference, so the listener and the sentry work with the same logger and
// broadcast controller.
class ScheduleOverTLS : public ::testing::Test, public authentication::testing::Services {
 protected:
  // The order matters: the authorisation fake is replaced before the API is built from fakes_, and
  // the handlers are mounted before the loop starts. A failed assertion returns early, with
  // stopLoop_ and loopThread_ still empty.
  void SetUp() override {
    network::servers::SetStopTimeout(500 * base::Millisecond);
    ASSERT_FALSE(api::defaults::SetDynamicDefaults());
    fakes_.authorisation = std::make_shared<rightsApplied>(fakes_.journal, rights_);
    auto made = fakes_.NewWithSentry(sentry_);
    ASSERT_TRUE(made) << made.error().Message();
    base::Error served = mount_.Serve(ctx, *made, loop_);
    ASSERT_FALSE(served) << served.Message();
    table_ = mount_.table;
    auto [running, stop] = base::WithCancel(base::Background());
    stopLoop_ = stop;
    // The init-capture copies the context into the task, because the local one ends with SetUp
    // while the loop runs on.
    loopThread_ = std::async(std::launch::async, [this, running = running] { (void)loop_.Run(running); });
  }
  // Listening stops first, while the loop can still answer requests under way; then the loop is
  // cancelled and awaited. Both checks cover a SetUp that ended early.
  void TearDown() override {
    mount_.Stop();
    if (stopLoop_) stopLoop_();
    if (loopThread_.valid()) base::testing::ReadyOrEnd(loopThread_, "the loop to stop");
  }

  Answer curl(const std::string& path, Request req) { return mount_.curl(path, std::move(req)); }
  static std::string path(std::string route) { return ScheduleMount::path(std::move(route)); }

  // Declared before sentry_ and mount_, which keep references to it; members are destroyed in
  // reverse order, so it outlives both. The same holds for loop_ and mount_.
  authorisation::Authorisation rights_{*bc, logger};
  ::specification::fakes::Fakes fakes_;
  // Shares rights_ with mount_, so the rules that Serve registers from the table are the ones
  // enforced here.
  std::shared_ptr<notedSentry> sentry_ = std::make_shared<notedSentry>(
      std::make_shared<authentication::Sentry>(logger.WithGroup("sentry"), auth, rights_, std::set<std::string>{}));
  std::shared_ptr<::specification::WebInterface> table_;
  runloop::RunLoop loop_;
  ScheduleMount mount_{*this, rights_};
  base::CancelFunc stopLoop_;
  std::future<void> loopThread_;
};

// Compared with status and text together, since the cross-origin refusal is a 403 as well.
const Answer kRequired{403, "authorisation required\n"};

// Calls each route twice, by POST without a certificate and by GET with one, and compares what the
// sentry was asked, the answer and the fake's journal.
TEST_F(ScheduleOverTLS, EveryRouteAsksTheSentryForItsRule) {
  // A body each route accepts.
  const std::string date = R"("date":"2026-12-18T10:00:00Z")";
  // A route without an entry is sent no body. Input is validated before the sentry is asked, so a
  // route lacking a required field would answer 400 and leave the list of asked names empty.
  const std::map<std::string, std::string> bodies = {
      {"authorisation.applyright", R"({"signature":"log.recent"})"},
      {"eventstore.remove", R"({"uniqueID":"e"})"},
      {"eventstore.history", R"({"uniqueID":"e"})"},
      {"scheduler.cancel", R"({"triggerID":"t"})"},
      {"scheduler.adjust", R"({"triggerID":"t",)" + date + "}"},
      {"ondemand.perform", R"({"uniqueID":"e"})"},
      {"notifications.postpone", R"({"triggerID":"t",)" + date + "}"},
      {"notifications.cancel", R"({"triggerID":"t"})"},
      {"listen.removesocket", R"({"uniqueID":"s"})"},
      {"listen.applysource", R"({"url":"https://x.example"})"},
      {"listen.setsourceoptions", R"({"options":{}})"},
      {"listen.removesource", R"({"uniqueID":"s"})"},
      {"listen.fetchsource", R"({"uniqueID":"s"})"},
  };
  std::vector<rt::web::Route> routes;
  // The comma expression discards the void push_back and returns an empty error, which counts as
  // success.
  ASSERT_FALSE(table_->Routes([&](rt::web::Route r) { return routes.push_back(std::move(r)), base::Error(); }));
  ASSERT_EQ(routes.size(), ::specification::Operations().size());
  // The rules the defaults give, told apart from the sentry's own view.
  authorisation::Authorisation defaults(*bc, logger);
  size_t universalByDefault = 0;
  for (const rt::web::Route& r : routes) {
    ASSERT_FALSE(addDefaultRights(defaults, r));
    universalByDefault +=
        defaults.Rule(ctx, r.Name).value() == ::specification::AuthorisationRule::kUniversal ? 1 : 0;
  }
  // Both kinds of rule must occur, or one branch of the loop below would go untested.
  ASSERT_GT(universalByDefault, 0u);
  ASSERT_LT(universalByDefault, routes.size());
  size_t universal = 0;
  for (const rt::web::Route& r : routes) {
    SCOPED_TRACE(r.Name);
    auto body = bodies.find(r.Name);
    Request req("POST", {}, body == bodies.end() ? "" : body->second);
    sentry_->asked.clear();
    fakes_.journal.clear();
    Answer without = curl(path(r.Name), req);
    // Exactly one question with exactly one name: a second call, or a list of two names, fails
    // here.
    EXPECT_EQ(sentry_->asked, (std::vector<std::vector<std::string>>{{r.Name}}));
    bool forEveryone = rights_.Rule(ctx, r.Name).value() == ::specification::AuthorisationRule::kUniversal;
    if (forEveryone) {
      ++universal;
      // The status may be anything but 403; the single journal entry is what proves that the
      // request reached the fake.
      EXPECT_NE(without.status, 403) << without.body;
      EXPECT_EQ(fakes_.journal.size(), 1u);
    } else {
      EXPECT_EQ(without, kRequired);
      EXPECT_TRUE(fakes_.journal.empty());
    }
    // With an administrator's certificate, by GET: the same fake.
    fakes_.journal.clear();
    // The body stays as it was, so a route with input receives it with a GET.
    req.method = "GET";
    req.certificate = true;
    Answer with = curl(path(r.Name), req);
    EXPECT_NE(with.status, 403) << with.body;
    // An ASSERT, because the next line indexes the first entry.
    ASSERT_EQ(fakes_.journal.size(), 1u);
    // A prefix is enough, as an entry can carry arguments after the name, such as "audio.setvolume
    // 30".
    EXPECT_TRUE(fakes_.journal[0].starts_with(r.Name)) << fakes_.journal[0];
  }
  EXPECT_EQ(universal, universalByDefault);

  // A rule applied counts from the next call on.
  EXPECT_EQ(curl("/api/build/version", {}).status, 200);
  EXPECT_EQ(curl("/api/authorisation/applyright",
                 Request("POST", {}, R"({"signature":"build.version","rule":"administrator"})", true)),
            (Answer{200, "{}\n"}));
  EXPECT_EQ(curl("/api/build/version", {}), kRequired);
  // The route still answers an administrator, so the 403 before it comes from the new rule and not
  // from a broken route.
  EXPECT_EQ(curl("/api/build/version", Request("POST", {}, "", true)).status, 200);
}

TEST_F(ScheduleOverTLS, PathsThatNameNoRouteAndBadInput) {
  // Near misses of event store and scheduler routes: hyphens are not dropped to find a match, and
  // an extra segment is not ignored.
  for (const char* p : {"/api/event-store/events", "/api/scheduler/set-enabled", "/api/scheduler/setenabled/x"}) {
    EXPECT_EQ(curl(p, Request("GET")).status, 404) << p;
  }
  // The header announces JSON but no body follows.
  EXPECT_EQ(curl("/api/scheduler/setenabled", Request("POST", {"Content-Type: application/json"})),
            (Answer{400, "Bad Request\n"}));
  // Validation comes before the sentry.
  EXPECT_EQ(curl("/api/eventstore/remove", Request("GET")), (Answer{400, "remove: minimum constraint (0>1)\n"}));
  // The message gives the index and field at fault: the name of element 0 has length 0 where at
  // least 1 is required.
  EXPECT_EQ(curl("/api/eventstore/store",
                 Request("POST", {},
                         R"({"events":[{"uniqueID":"e3","name":"","triggers":[],"criteria":{"conditions":[]},"actions":[]}]})")),
            (Answer{400, "store[0].name: minimum constraint (0>1)\n"}));
  // What a browser sends for another site, and too many records.
  const Answer refused{403, "cross-origin request refused\n"};
  EXPECT_EQ(curl("/api/audio/setvolume", Request("POST", {"Origin: https://evil.example"})), refused);
  EXPECT_EQ(curl("/api/scheduler/enabled", Request("POST", {"Sec-Fetch-Site: cross-site"})), refused);
  // The mount's own URL as origin is not cross-origin, so this call passes and makes the one
  // journal entry expected at the end.
  EXPECT_EQ(curl("/api/audio/setvolume", Request("POST", {"Origin: " + mount_.url}, R"({"level":30})")),
            (Answer{200, "{}\n"}));
  std::string events;
  // Gives "{},{},{}" and so on, well-formed JSON of 299,999 characters, so the refusal is not for
  // syntax; the certificate rules out a refusal for rights.
  for (int i = 0; i < 100000; ++i) events += i ? ",{}" : "{}";
  EXPECT_EQ(curl("/api/eventstore/store", Request("POST", {}, "{\"events\":[" + events + "]}", true)),
            (Answer{400, "Bad Request\n"}));
  // One entry for the whole test: none of the refused requests reached a fake.
  EXPECT_EQ(fakes_.journal, Journal{"audio.setvolume 30"});
}

}  // namespace
}  // namespace client
