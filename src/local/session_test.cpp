#include "local/session.h"

#include <gtest/gtest.h>

#include <csignal>

#include "base/x509/x509_testing.h"
#include "local/daemon_testing.h"
#include "local/local_testing.h"
#include "local/session_testing.h"

namespace local {
namespace {

using testing::Answer;
using testing::Recorded;

TEST(Session, RenewsAtFourFifthsOfTheRemainingLife) {
  base::Time now = base::Unix(1800000000, 0);
  struct Case {
    std::optional<base::Duration> left;
    base::Duration delay;
  };
  const std::vector<Case> cases = {
      {24 * base::Hour, 69120 * base::Second},
      {10 * base::Second, 8 * base::Second},
      {base::Second, base::Duration()},        // 0.8 s: at once
      {-base::Second, 15 * base::Second},      // expired
      {base::Duration(), 15 * base::Second},   // expiring now
      {std::nullopt, 15 * base::Second},       // no date
  };
  for (const Case& c : cases) {
    std::optional<base::Time> expires;
    if (c.left) expires = now.Add(*c.left);
    EXPECT_EQ(KIVOQKLSession::renewalDelay(expires, now), c.delay) << (c.left ? c.left->Nanoseconds() : -1);
  }
}

TEST(Session, ErrorClasses) {
  struct Case {
    std::string_view domain;
    int64_t code;
    bool recoverable, notarisation, network;
  };
  const std::vector<Case> cases = {
      {NSPOSIXErrorDomain, ECONNREFUSED, true, false, false},
      {NSPOSIXErrorDomain, -1002, true, false, false},
      {NSOSStatusErrorDomain, -43, true, false, false},
      {NSOSStatusErrorDomain, -25300, false, false, false},
      {NSCocoaErrorDomain, 260, true, false, false},
      {NSCocoaErrorDomain, 256, true, false, false},
      {NSCocoaErrorDomain, 4097, false, false, false},  // a broken connection to the notary
      {NSURLErrorDomain, -1002, true, false, false},
      {NSURLErrorDomain, -1200, false, true, false},
      {NSURLErrorDomain, -1202, false, true, false},
      {NSURLErrorDomain, -1206, false, true, false},
      {NSURLErrorDomain, -2000, false, true, false},
      {NSURLErrorDomain, -1207, false, false, false},
      {NSURLErrorDomain, -1005, false, false, true},
      {NSURLErrorDomain, -1001, false, false, false},
  };
  for (const Case& c : cases) {
    base::Error err = MakeError(c.domain, c.code);
    EXPECT_EQ(KIVOQKLSession::isRecoverableError(err), c.recoverable) << c.domain << " " << c.code;
    EXPECT_EQ(KIVOQKLSession::isNotarisationError(err), c.notarisation) << c.domain << " " << c.code;
    EXPECT_EQ(KIVOQKLSession::isNetworkError(err), c.network) << c.domain << " " << c.code;
  }
  EXPECT_FALSE(KIVOQKLSession::isRecoverableError({}) || KIVOQKLSession::isNotarisationError({}) ||
               KIVOQKLSession::isNetworkError({}));
  EXPECT_FALSE(KIVOQKLSession::isRecoverableError(base::New("no domain")));
}

Dictionary Variable(const std::string& name) { return {{"variable", name}}; }

// The stream's starts: one when its source is set (whether or not a
// signature is held yet) and one per notarisation, whatever source was set
// then: the first notarisation may end before the source is set.
size_t StreamStarts(const std::vector<std::string>& lines) {
  return std::ranges::count_if(lines, [](const std::string& l) { return l.starts_with("establishing event stream: "); });
}

// The daemon's own notary and API, as a desktop program reaches them.
class DaemonSession : public ::testing::Test {
 protected:
  void SetUp() override {
    BundleIdentifier.Set("kivo.tarnwick.test");
    testing::PinLocale();
  }

  std::unique_ptr<KIVOQKLSession> NewSession() {
    return KIVOQKLSession::sessionWithNotary(KIVOQKLNotary::notaryWithPath(daemon.NotaryPath()), recorded,
                                             recorded->Observers());
  }
  // A session with its stream on the observer, once established (at most
  // 10 s; null when it was not).
  std::unique_ptr<KIVOQKLSession> Observing() {
    auto session = NewSession();
    session->setEventStreamSource("api/observer/observe");
    if (!WaitForState(KIVOQKLSessionStateEstablished, 1, 10)) return nullptr;
    return session;
  }
  bool WaitForState(KIVOQKLSessionState s, size_t times, int seconds) {
    return recorded->WaitFor([&](Recorded& r) { return r.Count(s) >= times; }, seconds);
  }

  // Each test's notary client makes a key.
  base::x509::testing::ReusedRSAKeys keys_;
  testing::Daemon daemon;
  std::shared_ptr<Recorded> recorded = std::make_shared<Recorded>();
};

TEST_F(DaemonSession, ConnectsOnceTheNotaryAnswersAndOnlyThenSendsRequests) {
  auto session = NewSession();  // before the daemon runs: no notary socket yet
  session->setEventStreamSource("api/observer/observe");
  ASSERT_TRUE(recorded->WaitFor([](Recorded& r) { return r.progress_.size() >= 2; }, 10));
  {
    auto states = recorded->Copy(recorded->states_);
    EXPECT_EQ(states, (std::vector<KIVOQKLSessionState>{KIVOQKLSessionStateConnecting,
                                                         KIVOQKLSessionStateDisconnected,
                                                         KIVOQKLSessionStateReconnecting}));
    auto progress = recorded->Copy(recorded->progress_);
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0], (Progress{1, 0, "Connecting…", "Connecting to \"" + daemon.NotaryPath() + "\""}));
    EXPECT_EQ(progress[1], (Progress{1, 0, "Reconnecting…",
                                     "(null) – " + daemon.NotaryPath() + "\nRetrying every 5 seconds"}));
  }

  // Not established: the handler hears so at once, on this thread.
  bool called = false;
  URLRequest observe;
  observe.url = "api/observer/observe";
  auto task = session->request(observe,
                               [&](auto data, auto response, base::Error err) {
                                 called = true;
                                 EXPECT_FALSE(data);
                                 EXPECT_FALSE(response);
                                 ASSERT_TRUE(IsError(err, NSURLErrorDomain, -1)) << err.Message();
                                 EXPECT_EQ(AsError(err)->localizedDescription(), "Notarised session is not established.");
                               });
  EXPECT_TRUE(called);
  EXPECT_EQ(task, nullptr);
  EXPECT_EQ(session->request(observe, nullptr), nullptr);

  daemon.Start();
  ASSERT_TRUE(WaitForState(KIVOQKLSessionStateEstablished, 1, 10)) << daemon.Log();
  auto signature = session->signature();
  ASSERT_NE(signature, nullptr);
  std::string base = signature->baseURL().String();
  EXPECT_TRUE(base.starts_with("https://[::1]:")) << base;
  EXPECT_EQ(recorded->Copy(recorded->progress_).back(),
            (Progress{1, 1, "Established", "Notarised for \"" + base + "\""}));

  // Relative to the base URL; roots both ways.
  Answer observed = testing::Submit(*session, Dictionary{}, "api/observer/observe");
  ASSERT_FALSE(observed.error) << observed.error.Message();
  EXPECT_EQ(observed.status(), 200);
  EXPECT_EQ(observed.response->URL.String(), base + "/api/observer/observe");
  EXPECT_EQ(Describe(observed.root), R"({"observe":[]})");
  Answer added = testing::Submit(*session, Variable("no.such.variable"), "api/observer/add");
  EXPECT_EQ(added.status(), 400);
  EXPECT_TRUE(added.error) << "the answer is decoded whatever its status: this one is no JSON";

  // The client certificate is the daemon's proof of who this is.
  EXPECT_EQ(testing::Submit(*session, Dictionary{}, "api/authenticator/reset").status(), 200);
}

TEST_F(DaemonSession, WithoutAClientCertificateTheDaemonRefuses) {
  daemon.Start();
  ::setenv("kivo_tarnwick_notary_minimum", "1", 1);
  testing::LogLines log;
  auto session = NewSession();
  bool established = WaitForState(KIVOQKLSessionStateEstablished, 1, 10);
  ::unsetenv("kivo_tarnwick_notary_minimum");
  ASSERT_TRUE(established);
  EXPECT_EQ(testing::Submit(*session, Dictionary{}, "api/authenticator/reset").status(), 403);
  auto lines = log.Take();
  EXPECT_EQ(std::ranges::count(lines, "…no client certificate available for authentication"), 1) << ::testing::PrintToString(lines);
}

// The daemon serves the stream of observed variables until it stops; the
// session then notarises again until the daemon is back.
TEST_F(DaemonSession, KeepsTheStreamOpenAndReconnectsWhenTheDaemonRestarts) {
  daemon.Start();
  testing::LogLines log;
  auto session = Observing();
  ASSERT_NE(session, nullptr) << "a session established, its stream on the observer";
  ASSERT_EQ(testing::Submit(*session, Variable("notifications.postponeperiod"), "api/observer/add").status(), 200);
  // A stream the daemon refused or ended would have disconnected by now.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(session->state(), KIVOQKLSessionStateEstablished);

  // The daemon stops: the stream ends, the notary is gone.
  daemon.Stop(SIGTERM);
  ASSERT_TRUE(recorded->WaitFor(
      [](Recorded& r) { return r.progress_.back().localizedDescription == "Reconnecting…"; }, 10));
  auto states = recorded->Copy(recorded->states_);
  EXPECT_EQ(std::vector(states.end() - 3, states.end()),
            (std::vector<KIVOQKLSessionState>{KIVOQKLSessionStateDisconnected, KIVOQKLSessionStateDisconnected,
                                              KIVOQKLSessionStateReconnecting}));
  Progress reconnecting = recorded->Copy(recorded->progress_).back();
  EXPECT_EQ(reconnecting.localizedAdditionalDescription,
            "(null) – " + daemon.NotaryPath() + "\nRetrying every 5 seconds");

  // Back again: established, and the stream asked for again.
  daemon.Start();
  ASSERT_TRUE(WaitForState(KIVOQKLSessionStateEstablished, 2, 15));
  EXPECT_EQ(testing::Submit(*session, Dictionary{}, "api/observer/observe").status(), 200);

  // Killed: its socket file stays behind and refuses; the session retries.
  daemon.Stop(SIGKILL);
  size_t reconnects = recorded->Copy(recorded->states_).size();
  ASSERT_TRUE(recorded->WaitFor(
      [&](Recorded& r) { return r.states_.size() > reconnects && r.states_.back() == KIVOQKLSessionStateReconnecting; }, 10));
  daemon.Start();
  EXPECT_TRUE(WaitForState(KIVOQKLSessionStateEstablished, 3, 15));
  // The stream starts right after the announcement.
  std::vector<std::string> lines;
  EXPECT_TRUE(testing::Eventually(
      [&] {
        std::ranges::copy(log.Take(), std::back_inserter(lines));
        return StreamStarts(lines) == 4;
      },
      5))
      << "set, then once per notarisation" << ::testing::PrintToString(lines);
  // Refused every 5 s until the daemon answers again (a loaded machine may
  // take longer than that to start it).
  EXPECT_GE(std::ranges::count_if(lines, [](const std::string& l) {
              return l.starts_with("notarisation error: Error Domain=NSPOSIXErrorDomain Code=111");
            }),
            1)
      << ::testing::PrintToString(lines);
}

// The daemon renews its certificate at every start, and the session
// notarises again after a restart: the pictures asked for then, forty at
// once as a menu asks for them, come over the new signature, and none
// fails its trust check or sends the session through another
// reconnection.
TEST_F(DaemonSession, PicturesAfterARestartTrustTheNewCertificate) {
  daemon.Start();
  testing::LogLines log;
  auto session = Observing();
  ASSERT_NE(session, nullptr) << "a session established, its stream on the observer";
  ASSERT_EQ(testing::Get(*session, "uii/builtin/sleep").status(), 200);
  const std::shared_ptr<const KIVOQKLNotarySignature> before = session->signature();
  daemon.Stop(SIGTERM);
  daemon.Start();
  ASSERT_TRUE(WaitForState(KIVOQKLSessionStateEstablished, 2, 20)) << daemon.Log();
  ASSERT_NE(session->signature()->anchor()->Raw(), before->anchor()->Raw()) << "a new certificate";
  const size_t states = recorded->Copy(recorded->states_).size();
  std::vector<std::shared_ptr<std::promise<testing::Answer>>> asked;
  for (int i = 0; i < 40; ++i) {
    auto done = std::make_shared<std::promise<testing::Answer>>();
    URLRequest picture;
    picture.url = i % 2 ? "uii/builtin/sleep" : "uii/builtin/restart";
    session->request(picture, [done](std::optional<std::string> data, std::shared_ptr<const URLResponse> response,
                                     base::Error error) { done->set_value({std::move(data), {}, response, error}); });
    asked.push_back(done);
  }
  for (size_t i = 0; i < asked.size(); ++i) {
    testing::Answer a = testing::Awaited(asked[i], "picture " + std::to_string(i));
    EXPECT_EQ(a.status(), 200) << i << ": " << a.error.Message();
  }
  EXPECT_EQ(recorded->Copy(recorded->states_).size(), states) << "no reconnection after the pictures";
  for (const std::string& line : log.Take()) EXPECT_FALSE(line.starts_with("untrusted certificate")) << line;
}

// Under stress, client certificates last 10 s: renewed about every 8 s,
// each renewal announced and the stream asked for again. The renewals are
// measured between the ends the daemon gave the certificates, not between
// the moments this thread saw them come.
TEST_F(DaemonSession, UnderStressRenewsAboutEveryEightSeconds) {
  daemon.Start({"kivo_stress=1"});
  testing::LogLines log;
  auto session = NewSession();
  session->setEventStreamSource("api/observer/observe");
  std::vector<base::Time> ends;
  for (size_t established = 1; established <= 3; ++established) {
    ASSERT_TRUE(WaitForState(KIVOQKLSessionStateEstablished, established, established == 1 ? 10 : 30))
        << ::testing::PrintToString(log.Take()) << ::testing::PrintToString(recorded->Copy(recorded->states_));
    auto signature = session->signature();
    ASSERT_NE(signature, nullptr);
    ASSERT_TRUE(signature->expires());
    ends.push_back(*signature->expires());
  }
  // A certificate is renewed at 4/5 of the life it had left when it came,
  // 8 s after it was made: the next one ends 8 s after it, later by the
  // time the one took to come and the next to be made (seconds on a loaded
  // machine), and a second either way as the dates are whole seconds; not
  // at once, and not as late as a retry's 15 s.
  for (size_t i = 1; i < ends.size(); ++i) {
    double gap = ends[i].Sub(ends[i - 1]).Seconds();
    EXPECT_GE(gap, 6) << "renewal " << i;
    EXPECT_LT(gap, 14) << "renewal " << i;
  }
  auto states = recorded->Copy(recorded->states_);
  EXPECT_EQ(states, (std::vector<KIVOQKLSessionState>{KIVOQKLSessionStateConnecting, KIVOQKLSessionStateEstablished,
                                                       KIVOQKLSessionStateEstablished, KIVOQKLSessionStateEstablished}));
  EXPECT_EQ(testing::Submit(*session, Dictionary{}, "api/observer/observe").status(), 200);
  auto lines = log.Take();
  EXPECT_EQ(StreamStarts(lines), 4u) << ::testing::PrintToString(lines);
  EXPECT_GE(std::ranges::count(lines, "establishing event stream: api/observer/observe"), 3);
}

}  // namespace
}  // namespace local
