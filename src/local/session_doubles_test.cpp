// The session against stand-ins of the daemon: the landed notary on a test
// socket, signing with a test authority, and a TLS server whose certificate
// and answers each test chooses.
#include <dirent.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <thread>

#include "authentication/notary/notary.h"
#include "base/clock.h"
#include "base/io/io.h"
#include "base/wait_testing.h"
#include "base/x509/x509_testing.h"
#include "local/certificate_testing.h"
#include "local/local_testing.h"
#include "local/session.h"
#include "local/session_testing.h"
#include "network/http/tls_testing.h"

namespace local {
namespace {

namespace nt = network::http::testing;
using testing::Recorded;

using testing::ServerCertificate;

// What the stand-in server does with a stream request. kCounting sends
// the events 1 to kLastTick, one every 20 ms, resuming
// after the request's "Last-Event-ID", then stays silent.
enum class Stream { kSilent, kOneEventThenClose, kNotFoundPage, kCounting };
constexpr int64_t kLastTick = 300;

class Stand : public ::testing::Test {
 protected:
  void SetUp() override {
    BundleIdentifier.Set("kivo.tarnwick.test");
    char tmpl[] = "/tmp/qk-stand.XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override {
    session.reset();
    notary_.reset();
    served_.reset();
    EventStreamTimeoutInterval.Set(KIVOQKLEventStreamStateTimeoutInterval);
    EventStreamMaximumLine.Set(size_t{1} << 20);
    authentication::notary::SetClientCertificateLifetime(authentication::notary::kDefaultClientCertificateLifetime);
    std::filesystem::remove_all(dir_);
  }

  // Serves with cert (the authority's own when none), the notary signing
  // with the authority (or, without anchor, naming no certificate at all)
  // and naming the server, then a session.
  // notary, when given, stands for the one at the test's notary path.
  void Serve(std::shared_ptr<const network::http::TLSCertificate> cert, Stream stream, bool anchor = true,
             std::shared_ptr<KIVOQKLNotary> notary = nullptr) {
    stream_ = stream;
    served_ = std::make_unique<nt::TLSServed>(
        [this](base::http::ResponseWriter& w, base::http::Request& r) { handle(w, r); }, cert ? cert : ca_.cert);
    notary_ = authentication::notary::New(base::Background(), dir_ + "/notary", base::Logger()).value();
    auto signing = std::make_shared<certificate::TLSCertificate>();
    signing->Leaf = *base::x509::ParseCertificate(ca_.der);
    signing->Certificate = {ca_.der};
    signing->PrivateKey = ca_.key;
    ASSERT_FALSE(notary_->SetCertificate(anchor ? signing : nullptr));
    notary_->SetURL({served_->URL("")});
    session = KIVOQKLSession::sessionWithNotary(notary ? notary : KIVOQKLNotary::notaryWithPath(NotaryPath()), recorded,
                                                recorded->Observers());
    session->setEventStreamSource("stream");
  }

  // A stream that ended with an error: the session disconnected and was
  // established again.
  void ExpectEndedAndBack() {
    ASSERT_TRUE(WaitForState(KIVOQKLSessionStateEstablished, 2, 10));
    auto states = recorded->Copy(recorded->states_);
    ASSERT_GE(states.size(), 4u);
    EXPECT_EQ(std::vector(states.begin(), states.begin() + 4),
              (std::vector<KIVOQKLSessionState>{KIVOQKLSessionStateConnecting, KIVOQKLSessionStateEstablished,
                                                KIVOQKLSessionStateDisconnected, KIVOQKLSessionStateEstablished}));
  }
  bool WaitForState(KIVOQKLSessionState s, size_t times, int seconds) {
    return recorded->WaitFor([&](Recorded& r) { return r.Count(s) >= times; }, seconds);
  }
  std::string NotaryPath() const { return dir_ + "/notary"; }
  struct Received {
    std::string method, path, contentType, accept, body;
  };
  std::vector<Received> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::vector<std::string> StreamRequests() {
    std::lock_guard lock(mu_);
    return lastEventIDs_;
  }
  // The paths of the stream requests ("/stream..."), in order.
  std::vector<std::string> StreamPaths() {
    std::lock_guard lock(mu_);
    return streamPaths_;
  }

  // Each served case's notary client makes a key.
  base::x509::testing::ReusedRSAKeys keys_;
  nt::Authority ca_ = nt::Authority::Make("ca");
  std::shared_ptr<Recorded> recorded = std::make_shared<Recorded>();
  std::unique_ptr<KIVOQKLSession> session;

 private:
  void handle(base::http::ResponseWriter& w, base::http::Request& r) {
    if (!r.url.path.starts_with("/stream")) {
      std::string body = r.body ? base::io::ReadAll(*r.body).value_or("") : "";
      {
        std::lock_guard lock(mu_);
        requests_.push_back({r.method, r.url.path, r.header.Get("Content-Type"), r.header.Get("Accept"), body});
      }
      w.Header().Set("Content-Type", "application/json");
      (void)w.Write(R"({"done":true})");
      return;
    }
    {
      std::lock_guard lock(mu_);
      lastEventIDs_.push_back(r.header.Has("Last-Event-ID") ? r.header.Get("Last-Event-ID") : "(none)");
      streamPaths_.push_back(r.url.path);
    }
    switch (stream_) {
      case Stream::kSilent:
        (void)w.Flush();
        (void)base::Sleep(r.Context(), 5 * base::Second);
        break;
      case Stream::kOneEventThenClose:
        w.Header().Set("Content-Type", "text/event-stream");
        (void)w.Write("event: classic.mainwindow\ndata:\nid: abc\n\n");
        break;
      case Stream::kCounting: {
        int64_t next = r.header.Has("Last-Event-ID") ? std::stoll(r.header.Get("Last-Event-ID")) + 1 : 1;
        w.Header().Set("Content-Type", "text/event-stream");
        w.WriteHeader(200);
        (void)w.Flush();
        for (; next <= kLastTick && !r.Context().Err(); ++next) {
          if (w.Write("event: tick\ndata:\nid: " + std::to_string(next) + "\n\n") || w.Flush()) return;
          (void)base::Sleep(r.Context(), 20 * base::Millisecond);
        }
        (void)base::Sleep(r.Context(), 4 * base::Second);
        break;
      }
      case Stream::kNotFoundPage:
        w.Header().Set("Content-Type", "text/html");
        w.WriteHeader(404);
        (void)w.Write("<html>\n<body>Not found</body>\n</html>\n");
        break;
    }
  }

  std::string dir_;
  Stream stream_ = Stream::kSilent;
  std::mutex mu_;
  std::vector<std::string> lastEventIDs_;
  std::vector<std::string> streamPaths_;
  std::vector<Received> requests_;
  std::unique_ptr<authentication::notary::Notary> notary_;
  std::unique_ptr<nt::TLSServed> served_;
};

TEST_F(Stand, AServerCertificateNotOfTheAnchorIsANotarisationError) {
  const nt::Authority other = nt::Authority::Make("other");
  struct Case {
    std::string name;
    std::shared_ptr<const network::http::TLSCertificate> cert;
    int64_t code;
    bool anchor = true;
  };
  const std::vector<Case> cases = {
      {"for another host", ServerCertificate(ca_, {"10.0.0.1"}, -base::Hour, base::Hour), -1202},
      {"of another authority", other.cert, -1203},
      {"expired", ServerCertificate(ca_, {"127.0.0.1"}, -2 * base::Hour, -base::Hour), -1201},
      {"no anchor: nothing is trusted", nullptr, -1203, false},
  };
  for (const Case& c : cases) {
    recorded = std::make_shared<Recorded>();
    testing::LogLines log;
    Serve(c.cert, Stream::kSilent, c.anchor);
    ASSERT_TRUE(WaitForState(KIVOQKLSessionStateEstablished, 1, 10)) << c.name;
    // What the notary signs with: asked of it directly, as the session's
    // own signature may already be gone (its stream fails as soon as it
    // starts, and drops it).
    auto signed_ = std::make_shared<std::promise<std::shared_ptr<const KIVOQKLNotarySignature>>>();
    session->notary()->notariseWithCompletionHandler(
        [signed_](std::shared_ptr<const KIVOQKLNotarySignature> signature, base::Error) { signed_->set_value(signature); });
    auto signing = signed_->get_future();
    ASSERT_TRUE(base::testing::Ready(signing, "the notary's signature")) << c.name;
    auto signature = signing.get();
    ASSERT_TRUE(signature) << c.name;
    EXPECT_EQ(signature->anchor().has_value(), c.anchor) << c.name;
    // The stream fails the same way and disconnects too: a request made
    // in between finds no session and is tried again.
    testing::Answer got;
    for (int i = 0; i < 100; ++i) {
      got = testing::Get(*session, "item");
      if (!IsError(got.error, NSURLErrorDomain, -1)) break;
      recorded->WaitFor([](Recorded& r) { return r.states_.back() == KIVOQKLSessionStateEstablished; }, 5);
    }
    EXPECT_TRUE(IsError(got.error, NSURLErrorDomain, c.code)) << c.name << ": " << got.error.Message();
    // Disconnected, then notarised again a second later.
    EXPECT_TRUE(WaitForState(KIVOQKLSessionStateDisconnected, 1, 5)) << c.name;
    EXPECT_TRUE(WaitForState(KIVOQKLSessionStateEstablished, 2, 5)) << c.name;
    session.reset();
    auto lines = log.Take();
    EXPECT_TRUE(std::ranges::count_if(lines, [](const std::string& l) { return l.starts_with("untrusted certificate: "); }) >= 1)
        << c.name << ::testing::PrintToString(lines);
    EXPECT_TRUE(std::ranges::count(lines, "notarisation error from request; enqueuing reconnection") >= 1) << c.name;
    // A failed request's line says why.
    EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string& l) {
      return l.starts_with("error from request: ") && l.ends_with(" (" + got.error.Message() + ")");
    })) << c.name << ::testing::PrintToString(lines);
    TearDown();
    SetUp();
  }
}

// A request of an established session that a server answers with a
// certificate the anchor does not sign (another server, of another
// authority) drops the session at once: by the time the request's handler
// runs the state is Disconnected, the stream is cancelled and a request
// fails as not established, until the notarisation a second later.
TEST_F(Stand, ATrustErrorOfAnEstablishedSessionDisconnectsItAtOnce) {
  Serve(nullptr, Stream::kSilent);
  ASSERT_TRUE(WaitForState(KIVOQKLSessionStateEstablished, 1, 10));
  ASSERT_TRUE(testing::Eventually([&] { return !StreamRequests().empty(); }, 10));
  ASSERT_NE(session->eventStream().task(), nullptr);
  const nt::Authority other = nt::Authority::Make("other");
  nt::TLSServed untrusted([](base::http::ResponseWriter& w, base::http::Request&) { (void)w.Write("{}"); },
                          other.cert);
  struct Seen {
    base::Error error;
    std::vector<KIVOQKLSessionState> states;
    bool streaming = true;
    bool answeredAtOnce = false;
    base::Error next;
  };
  std::promise<Seen> seen;
  URLRequest request;
  request.url = untrusted.URL("/item");
  session->request(request, [&](std::optional<std::string>, std::shared_ptr<const URLResponse>, base::Error error) {
    Seen s;
    s.error = error;
    s.states = recorded->Copy(recorded->states_);
    s.streaming = session->eventStream().task() != nullptr;
    // A request now is refused before it is sent (no answer to wait for
    // on this, the URL session's, thread).
    auto next = std::make_shared<std::optional<base::Error>>();
    URLRequest again;
    again.url = "item";
    session->request(again, [next](std::optional<std::string>, std::shared_ptr<const URLResponse>, base::Error e) {
      *next = e;
    });
    s.answeredAtOnce = next->has_value();
    if (*next) s.next = **next;
    seen.set_value(s);
  });
  auto answer = seen.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Seen s = answer.get();
  EXPECT_TRUE(IsError(s.error, NSURLErrorDomain, -1203)) << s.error.Message();
  ASSERT_FALSE(s.states.empty());
  EXPECT_EQ(s.states.back(), KIVOQKLSessionStateDisconnected);
  EXPECT_FALSE(s.streaming) << "the stream is cancelled with the session";
  EXPECT_TRUE(s.answeredAtOnce);
  EXPECT_TRUE(IsError(s.next, NSURLErrorDomain, -1)) << s.next.Message();
  EXPECT_TRUE(WaitForState(KIVOQKLSessionStateEstablished, 2, 10));
}

// A request of a URL session that the session has replaced since (a
// renewal, a notarisation after the daemon came back) fails in its TLS
// handshake: its handler hears so, and the session that replaced it stays
// established. The failure dropped the new session and notarised again: a
// picture asked for before a daemon restart, failing after the agent had
// notarised anew, left its menus without events for a second.
TEST_F(Stand, AFailedHandshakeOfAReplacedURLSessionLeavesTheSessionEstablished) {
  Serve(nullptr, Stream::kSilent);
  ASSERT_TRUE(WaitForState(KIVOQKLSessionStateEstablished, 1, 10));
  // A listener that takes the request's connection and holds its handshake
  // until the test closes it.
  testing::SilentListener listener;
  struct Seen {
    base::Error error;
    KIVOQKLSessionState state = KIVOQKLSessionStateConnecting;
  };
  std::promise<Seen> seen;
  URLRequest request;
  request.url = listener.URL("/uii/builtin/sleep");
  ASSERT_NE(session->request(request,
                             [&](std::optional<std::string>, std::shared_ptr<const URLResponse>, base::Error error) {
                               seen.set_value({error, session->state()});
                             }),
            nullptr);
  const int held = listener.Accept();
  ASSERT_GE(held, 0);

  // Notarised again: the session's requests go to a new URL session.
  const std::shared_ptr<const KIVOQKLNotarySignature> first = session->signature();
  session->enqueueNotarisation();
  ASSERT_TRUE(WaitForState(KIVOQKLSessionStateEstablished, 2, 10)) << "the second notarisation";
  ASSERT_NE(session->signature(), first);
  ::close(held);
  auto answer = seen.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "gave up after 10 s waiting for the held request's answer";
  Seen s = answer.get();
  EXPECT_TRUE(KIVOQKLSession::isNotarisationError(s.error)) << s.error.Message();
  EXPECT_EQ(s.state, KIVOQKLSessionStateEstablished) << "the session that replaced the request's";
  EXPECT_EQ(std::ranges::count(recorded->Copy(recorded->states_), KIVOQKLSessionStateDisconnected), 0);
  // And it serves what is asked of it now.
  testing::Answer now = testing::Get(*session, "item");
  EXPECT_EQ(now.status(), 200) << now.error.Message();
}

TEST_F(Stand, ASilentStreamRestartsWithoutAChangeOfState) {
  EventStreamTimeoutInterval.Set(0.3);
  Serve(nullptr, Stream::kSilent);
  ASSERT_TRUE(testing::Eventually([&] { return StreamRequests().size() >= 3; }, 10));
  EXPECT_EQ(recorded->Copy(recorded->states_),
            (std::vector<KIVOQKLSessionState>{KIVOQKLSessionStateConnecting, KIVOQKLSessionStateEstablished}));
  EXPECT_EQ(StreamRequests()[0], "(none)");
}

// A stream that times out starts again at once, but never after it was
// stopped, and never on a source that was replaced: stops and new sources
// land at varied points of the time-outs' cycle (every 100 ms).
TEST_F(Stand, AStreamThatTimesOutComesBackOnlyWhileWantedAndFromItsSource) {
  EventStreamTimeoutInterval.Set(0.1);
  Serve(nullptr, Stream::kSilent);
  auto restarted = [&](size_t after) {
    return testing::Eventually([&] { return StreamPaths().size() >= after + 2; }, 10);
  };
  ASSERT_TRUE(restarted(0));
  for (int round = 0; round < 6; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(17 * round));
    std::promise<void> stopped;
    session->stopEventStream([&] { stopped.set_value(); });
    ASSERT_EQ(stopped.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready) << round;
    EXPECT_EQ(session->eventStream().task(), nullptr) << round;
    // A request the stop cancelled on its way may reach the server late.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const size_t seen = StreamPaths().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(StreamPaths().size(), seen) << "round " << round << ": a stopped stream came back";
    EXPECT_EQ(session->eventStream().task(), nullptr) << "round " << round << ": a stopped stream came back";
    session->restartEventStream();
    ASSERT_TRUE(restarted(StreamPaths().size())) << round;
  }
  for (int round = 0; round < 6; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(17 * round));
    const std::string source = round % 2 == 0 ? "stream-b" : "stream";
    session->setEventStreamSource(source);
    ASSERT_TRUE(testing::Eventually([&] { return StreamPaths().back() == "/" + source; }, 10)) << round;
    // Past a request of the old source that was on its way.
    ASSERT_TRUE(restarted(StreamPaths().size())) << round;
    const size_t from = StreamPaths().size();
    ASSERT_TRUE(restarted(from)) << round;
    auto paths = StreamPaths();
    for (size_t i = from; i < paths.size(); ++i)
      EXPECT_EQ(paths[i], "/" + source) << "round " << round << ": the replaced source came back";
  }
  EXPECT_EQ(recorded->Copy(recorded->states_),
            (std::vector<KIVOQKLSessionState>{KIVOQKLSessionStateConnecting, KIVOQKLSessionStateEstablished}));
}

// A notary that holds the second notarisation (the first renewal) until
// the test answers it, and answers the others as the notary at its path
// does.
class HeldNotary final : public KIVOQKLNotary {
 public:
  using KIVOQKLNotary::KIVOQKLNotary;
  void notariseWithCompletionHandler(CompletionHandler handler) const override {
    {
      std::lock_guard lock(mu_);
      if (++calls_ == 2) {
        held_ = std::move(handler);
        cv_.notify_all();
        return;
      }
    }
    KIVOQKLNotary::notariseWithCompletionHandler(std::move(handler));
  }
  ::testing::AssertionResult Holding() {
    std::unique_lock lock(mu_);
    return base::testing::WaitFor(cv_, lock, [&] { return held_ != nullptr; }, "a renewal at the notary");
  }
  // Answers the held notarisation with an error.
  void Fail() {
    CompletionHandler handler;
    {
      std::lock_guard lock(mu_);
      handler = std::exchange(held_, nullptr);
    }
    if (handler) handler(nullptr, MakeError(NSPOSIXErrorDomain, ECONNREFUSED));
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable int calls_ = 0;
  mutable CompletionHandler held_;
};

// A session that closes while its renewal is under way (the close waits
// for the notary's answer) starts no stream meanwhile, however often its
// stream times out.
TEST_F(Stand, AClosingSessionStartsNoStream) {
  EventStreamTimeoutInterval.Set(0.1);
  authentication::notary::SetClientCertificateLifetime(3 * base::Second);
  auto notary = std::make_shared<HeldNotary>(NotaryPath());
  Serve(nullptr, Stream::kSilent, true, notary);
  std::future<void> closed;
  // However the case ends, the close it started goes on.
  struct Answer {
    HeldNotary& notary;
    ~Answer() { notary.Fail(); }
  } answer{*notary};
  ASSERT_TRUE(WaitForState(KIVOQKLSessionStateEstablished, 1, 10));
  ASSERT_TRUE(notary->Holding());
  ASSERT_TRUE(testing::Eventually([&] { return StreamPaths().size() >= 2; }, 10)) << "a stream timing out";

  closed = std::async(std::launch::async, [&] { session.reset(); });
  ASSERT_EQ(closed.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the close did not wait for the notary";
  const size_t seen = StreamPaths().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(StreamPaths().size(), seen) << "a stream started while the session closed";
  notary->Fail();
  EXPECT_TRUE(base::testing::Ready(closed, "the session's close once the notary answered"));
}

TEST_F(Stand, AStreamTheServerEndsDisconnectsAndResumesAfterItsLastEvent) {
  Serve(nullptr, Stream::kOneEventThenClose);
  ExpectEndedAndBack();
  auto events = recorded->Copy(recorded->events_);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], (KIVOQKLEvent{"classic.mainwindow", "", "abc"}));
  ASSERT_TRUE(testing::Eventually([&] { return StreamRequests().size() >= 2; }, 10));
  auto requests = StreamRequests();
  EXPECT_EQ(requests[0], "(none)");
  EXPECT_EQ(requests[1], "abc");
}

size_t Entries(const char* folder) {
  size_t n = 0;
  DIR* d = ::opendir(folder);
  while (::readdir(d) != nullptr) ++n;
  ::closedir(d);
  return n;
}

// Client certificates of 3 s: renewed every second or two, each time on a
// new URL session whose stream resumes after the last event. (Their expiry
// is a whole second: with 2 s, the remaining life is often below 1.25 s,
// four fifths of which rounds down to a renewal at once, and the session
// then renews in a burst until that second passes, each renewal a new URL
// session and connection.) The replaced URL sessions' threads end; their
// idle connections stay in the session's shared pool until the server
// closes them (this one after 5 s), and both ends of each are this
// process's, so descriptors level off only some seconds after the first
// renewals, at a level that rises with the pace of renewals (under load,
// notarisations are slow and renewals bunch up). So the level is taken
// once the ninth renewal is in, past the server's idle time, and ten
// renewals later the counts must be back near it: a leak, growing with
// every renewal, is not.
TEST_F(Stand, RenewalsRestartTheStreamWithoutLosingOrRepeatingEvents) {
  authentication::notary::SetClientCertificateLifetime(3 * base::Second);
  Serve(nullptr, Stream::kCounting);
  ASSERT_TRUE(recorded->WaitFor(
      [&](Recorded& r) {
        return !r.events_.empty() && r.events_.back().identifier == std::to_string(kLastTick) &&
               r.Count(KIVOQKLSessionStateEstablished) >= 9;
      },
      30));
  const size_t threads = Entries("/proc/self/task"), descriptors = Entries("/proc/self/fd");
  const size_t renewals = recorded->Copy(recorded->states_).size();
  auto events = recorded->Copy(recorded->events_);
  ASSERT_EQ(events.size(), static_cast<size_t>(kLastTick));
  for (int64_t i = 0; i < kLastTick; ++i) EXPECT_EQ(events[i], (KIVOQKLEvent{"tick", "", std::to_string(i + 1)}));
  auto states = recorded->Copy(recorded->states_);
  for (size_t i = 1; i < states.size(); ++i) EXPECT_EQ(states[i], KIVOQKLSessionStateEstablished) << i;
  auto requests = StreamRequests();
  ASSERT_GE(requests.size(), 4u);
  EXPECT_EQ(requests[0], "(none)");
  EXPECT_NE(requests.back(), "(none)") << "a restart resumes after the last event";
  ASSERT_TRUE(recorded->WaitFor([&](Recorded& r) { return r.states_.size() >= renewals + 10; }, 30));
  EXPECT_TRUE(testing::Eventually([&] { return Entries("/proc/self/task") <= threads + 4; }, 10))
      << Entries("/proc/self/task") << " threads, " << threads << " at the ninth renewal";
  EXPECT_TRUE(testing::Eventually([&] { return Entries("/proc/self/fd") <= descriptors + 8; }, 10))
      << Entries("/proc/self/fd") << " descriptors, " << descriptors << " at the ninth renewal";
}

// A line beyond the bound ends the stream as any error of it does: the
// session disconnects and comes back.
TEST_F(Stand, AStreamBeyondItsBoundsDisconnectsAndComesBack) {
  testing::LogLines log;
  EventStreamMaximumLine.Set(10);
  Serve(nullptr, Stream::kOneEventThenClose);
  ExpectEndedAndBack();
  EXPECT_TRUE(recorded->Copy(recorded->events_).empty());
  session.reset();
  EXPECT_GE(std::ranges::count(log.Take(),
                               "event stream closed with unexpected error: event stream: a line longer than 10 bytes"),
            1);
}

TEST_F(Stand, AnErrorPageIsReadAsMalformedLinesThenDisconnects) {
  testing::LogLines log;
  Serve(nullptr, Stream::kNotFoundPage);
  ASSERT_TRUE(WaitForState(KIVOQKLSessionStateDisconnected, 1, 10));
  session.reset();
  auto lines = log.Take();
  for (std::string line : {"<html>", "<body>Not found</body>", "</html>"})
    EXPECT_GE(std::ranges::count(lines, "ignoring malformed event-source line: " + line), 1) << line;
  EXPECT_TRUE(recorded->Copy(recorded->events_).empty());
}

// A form's action, method and inputs make the request; the caller's path
// serves a form without an action.
TEST_F(Stand, FormsAreSentAsTheirActionMethodAndInputsSay) {
  Serve(nullptr, Stream::kSilent);
  ASSERT_TRUE(WaitForState(KIVOQKLSessionStateEstablished, 1, 10));
  const Array inputs = {Dictionary{{"name", std::string("replace existing")}, {"value", std::string("true")}}};
  struct Case {
    std::string name;
    Dictionary form;
    std::optional<std::string> path;
    std::string method, target, contentType;
    bool body;
  };
  const std::vector<Case> cases = {
      {"action, no inputs, no method", {{"action", std::string("item/run")}}, "ignored", "GET", "/item/run", "", false},
      {"no action: the caller's path", {{"method", std::string("post")}}, "main-window", "POST", "/main-window", "", false},
      {"empty action: the base URL", {{"action", std::string("")}}, std::nullopt, "GET", "/", "", false},
      {"inputs", {{"action", std::string("a")}, {"inputs", inputs}}, std::nullopt, "POST", "/a", "multipart/form-data; boundary=", true},
      {"inputs by get", {{"action", std::string("a")}, {"method", std::string("get")}, {"inputs", inputs}}, std::nullopt,
       "GET", "/a", "multipart/form-data; boundary=", true},
  };
  for (const Case& c : cases) {
    std::promise<testing::Answer> done;
    KIVOQKLEncoding::submitForm(&c.form, nullptr, c.path, *session,
                                [&](std::optional<std::string> data, std::shared_ptr<const URLResponse> response,
                                    base::Error err) { done.set_value({data, {}, response, err}); });
    testing::Answer got = base::testing::Await(done.get_future(), "the form's answer");
    ASSERT_FALSE(got.error) << c.name << ": " << got.error.Message();
    EXPECT_EQ(got.data, R"({"done":true})") << c.name;
    Received r = Requests().back();
    EXPECT_EQ(r.method, c.method) << c.name;
    EXPECT_EQ(r.path, c.target) << c.name;
    EXPECT_TRUE(r.contentType.starts_with(c.contentType) && (c.contentType.empty() == r.contentType.empty()))
        << c.name << ": " << r.contentType;
    EXPECT_EQ(r.accept, "application/json") << c.name;
    if (c.body) {
      std::string boundary = r.contentType.substr(r.contentType.find('=') + 1);
      EXPECT_EQ(r.body, "--" + boundary + "\nContent-Disposition: form-data; name=\"replace existing\"\n"
                        "Content-Type: text/plain;charset=UTF-8\n\ntrue\n--" + boundary + "--\n") << c.name;
    } else {
      EXPECT_EQ(r.body, "") << c.name;
    }
  }

  // An input that cannot be encoded sends nothing.
  size_t sent = Requests().size();
  Dictionary bad = {{"action", std::string("a")},
                    {"inputs", Array{Dictionary{{"name", std::string("x\"y")}, {"value", std::string("v")}}}}};
  base::Error refused;
  bool called = false;
  KIVOQKLEncoding::submitForm(&bad, nullptr, std::nullopt, *session, [&](auto data, auto response, base::Error err) {
    called = true;
    EXPECT_FALSE(data || response);
    refused = err;
  });
  EXPECT_TRUE(called) << "at once, on this thread";
  EXPECT_TRUE(IsError(refused, KIVOQKLExtensionsErrorDomain, 400)) << refused.Message();
  EXPECT_EQ(Requests().size(), sent);
}

// Roots go as JSON where JSON can hold them, else as a binary property
// list; the answer is decoded whatever its status.
TEST_F(Stand, RootsGoAsJSONElseAsPropertyLists) {
  Serve(nullptr, Stream::kSilent);
  ASSERT_TRUE(WaitForState(KIVOQKLSessionStateEstablished, 1, 10));
  base::Time date = base::Unix(1714564800, 0);
  testing::Answer json = testing::Submit(*session, Dictionary{{"a", std::string("b")}, {"n", 5.0}}, "api/x");
  ASSERT_FALSE(json.error) << json.error.Message();
  EXPECT_EQ(Describe(json.root), R"({"done":true})");
  Received r = Requests().back();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.contentType, "application/json");
  EXPECT_EQ(r.body, R"({"a":"b","n":5})");

  testing::Answer plist = testing::Submit(*session, Dictionary{{"a", std::string("b")}, {"when", date}}, "api/x");
  ASSERT_FALSE(plist.error) << plist.error.Message();
  r = Requests().back();
  EXPECT_EQ(r.contentType, "application/x-plist");
  EXPECT_TRUE(r.body.starts_with("bplist00")) << r.body;

  size_t sent = Requests().size();
  testing::Answer neither = testing::Submit(*session, Dictionary{{"a", base::reflect::Any()}, {"when", date}}, "api/x");
  EXPECT_TRUE(IsError(neither.error, "kivo.tarnwick.encoding.root", 1)) << neither.error.Message();
  EXPECT_EQ(Describe(AsError(neither.error)->userInfo()), R"({"data":"invalid for request encoding"})");
  EXPECT_EQ(Requests().size(), sent);
}

}  // namespace
}  // namespace local
