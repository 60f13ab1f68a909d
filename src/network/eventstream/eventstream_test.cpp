// Event streams: the bytes of events and batches, the request side, the
// hand-over to streams that write slowly or not at all, and a real server
// with a client that stops reading.
#include "network/eventstream/eventstream.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/format.h"
#include "base/http/recorder.h"
#include "base/wait_testing.h"
#include "common/specification/runtime/core/errors.h"
#include "internal/log_testing.h"
#include "network/http/server.h"

namespace network::eventstream {
namespace {

namespace http = base::http;
using namespace std::chrono_literals;

// A writer that a stream and the test use from two threads: it keeps each
// flushed part of the body apart, and can fail or hold a write.
class StreamWriter final : public http::ResponseWriter {
 public:
  http::Header& Header() override { return header_; }
  void WriteHeader(int code) override {
    std::lock_guard lock(mu_);
    if (code_ == 0) {
      code_ = code;
      sent_ = header_;
    }
  }
  base::Error Write(std::string_view data) override {
    std::unique_lock lock(mu_);
    if (code_ == 0) {
      code_ = 200;
      sent_ = header_;
    }
    ++writes_;
    cv_.notify_all();
    EXPECT_TRUE(base::testing::WaitFor(cv_, lock, [&] { return !hold; }, "the test to release a held write"));
    if (writeErr) return writeErr;
    unflushed_ += data;
    return {};
  }
  base::Error Flush() override {
    std::lock_guard lock(mu_);
    if (flushErr) return flushErr;
    if (code_ == 0) {
      code_ = 200;
      sent_ = header_;
    }
    flushed_.push_back(std::exchange(unflushed_, ""));
    cv_.notify_all();
    return {};
  }
  bool Flushable() const override { return flushable; }
  base::Error SetReadDeadline(const http::Deadline&) override { return deadlineErr; }
  base::Error SetWriteDeadline(const http::Deadline& d) override {
    std::lock_guard lock(mu_);
    deadlines_.push_back(d);
    return {};
  }

  // Waits until n flushes happened; their parts.
  std::vector<std::string> WaitFlushes(size_t n) {
    std::unique_lock lock(mu_);
    EXPECT_TRUE(cv_.wait_for(lock, 10s, [&] { return flushed_.size() >= n; })) << flushed_.size() << " flushes";
    return flushed_;
  }
  void WaitWrites(int n) {
    std::unique_lock lock(mu_);
    EXPECT_TRUE(cv_.wait_for(lock, 10s, [&] { return writes_ >= n; }));
  }
  void Release() {
    std::lock_guard lock(mu_);
    hold = false;
    cv_.notify_all();
  }
  std::vector<std::string> Flushed() {
    std::lock_guard lock(mu_);
    return flushed_;
  }
  int Code() {
    std::lock_guard lock(mu_);
    return code_;
  }
  http::Header Sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }
  std::vector<http::Deadline> Deadlines() {
    std::lock_guard lock(mu_);
    return deadlines_;
  }

  bool flushable = true;
  bool hold = false;  // Write waits for Release
  base::Error writeErr, flushErr, deadlineErr;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  http::Header header_, sent_;
  int code_ = 0;
  int writes_ = 0;
  std::string unflushed_;
  std::vector<std::string> flushed_;
  std::vector<http::Deadline> deadlines_;
};

// A context whose clock stands at ms milliseconds past the epoch.
base::Context At(int64_t ms) {
  return base::WithClock(base::Background(), std::make_shared<base::FakeClock>(base::UnixMilli(ms)));
}

// A stream request served on a thread of its own until Stop.
class Open {
 public:
  Open(EventStream& es, std::string accept = "text/event-stream", std::string lastEventID = "")
      : es_(es) {
    auto [ctx, cancel] = base::WithCancel(At(0));
    cancel_ = cancel;
    req_ = http::NewTestRequest("GET", "/observe").value().WithContext(ctx);
    req_.header.Set("Accept", accept);
    if (!lastEventID.empty()) req_.header.Set("Last-Event-ID", lastEventID);
  }
  ~Open() { Stop(); }
  void Start() {
    done_ = std::async(std::launch::async, [this] { es_.Handler(w, req_, [this](http::ResponseWriter&, http::Request&) { nextCalled = true; }); });
  }
  // Serves on this thread (for requests that never become a stream).
  void Run() {
    es_.Handler(w, req_, [this](http::ResponseWriter& rw, http::Request&) {
      nextCalled = true;
      rw.WriteHeader(204);
    });
  }
  void Stop() {
    cancel_();
    if (done_.valid()) base::testing::ReadyOrEnd(done_, "the stream's handler to return once its request ended");
  }
  bool Ended() { return done_.valid() && done_.wait_for(10s) == std::future_status::ready; }

  StreamWriter w;
  http::Request req_;
  bool nextCalled = false;

 private:
  EventStream& es_;
  base::CancelFunc cancel_;
  std::future<void> done_;
};

TEST(EventStreamTest, EventsAreWrittenByteForByte) {
  struct Case {
    Event e;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{300, "scheduler.enabled"}, "event: scheduler.enabled\ndata:\nid: 8c\n\n"},
      {{0, "scheduler.enabled"}, "event: scheduler.enabled\ndata:\n\n"},
      {{-1, ""}, "id: -1\n\n"},
      {{0, ""}, ""},
      {{0, "a b:c"}, "event: a b:c\ndata:\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.e.String(), c.want) << c.e.Variable << " " << c.e.ID;
}

TEST(EventStreamTest, TheAcceptHeaderDecidesAndMalformedPartsAreRefused) {
  struct Case {
    std::string accept;
    int want;  // 1 stream, 0 next handler, -1 malformed
  };
  const std::vector<Case> cases = {
      {"text/event-stream", 1},
      {"text/html, text/event-stream;q=0.9", 1},
      {" TEXT/Event-Stream ", 1},
      {"text/event-stream,", 1},
      {"text/html", 0},
      {"*/*", 0},
      {"text/event-stream-x", 0},
      {"", 0},
      {"text/html,,text/event-stream", -1},
      {"text/html, text/, text/event-stream", -1},
      {"text/html;q, text/event-stream", -1},
  };
  for (const Case& c : cases) {
    http::Request r = http::NewTestRequest("POST", "/observe", "{}").value();
    if (!c.accept.empty()) r.header.Set("Accept", c.accept);
    base::Result<bool> got = acceptsEventStream(r);
    if (c.want < 0) {
      EXPECT_FALSE(got.has_value()) << c.accept;
    } else {
      ASSERT_TRUE(got.has_value()) << c.accept << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want == 1) << c.accept;
    }
  }
  // Only the first field counts.
  http::Request r = http::NewTestRequest("GET", "/observe").value();
  r.header.Add("Accept", "text/html");
  r.header.Add("Accept", "text/event-stream");
  EXPECT_EQ(acceptsEventStream(r), false);
}

TEST(EventStreamTest, RequestsThatAreNoStreamsNeverOpenOne) {
  internal::testing::Lines lines;
  EventStream es;
  es.logger = lines.Logger();

  Open plain(es, "application/json");
  plain.Run();
  EXPECT_TRUE(plain.nextCalled);
  EXPECT_EQ(plain.w.Code(), 204);

  Open malformed(es, "text/html,,text/event-stream");
  malformed.Run();
  EXPECT_FALSE(malformed.nextCalled);
  EXPECT_EQ(malformed.w.Code(), 400);
  EXPECT_EQ(lines.With("malformed Accepts header").size(), 1u);
  EXPECT_TRUE(es.Pending().empty());
}

TEST(EventStreamTest, ALiveBatchIsOneFlushWithOneIdentifierLast) {
  internal::testing::Lines lines;
  EventStream es;
  es.logger = lines.Logger();
  Open s(es);
  s.Start();
  EXPECT_EQ(s.w.WaitFlushes(1), std::vector<std::string>{""});
  EXPECT_EQ(s.w.Code(), 200);
  http::Header sent = s.w.Sent();
  EXPECT_EQ(sent.Get("Content-Type"), "text/event-stream");
  EXPECT_EQ(sent.Get("X-Accel-Buffering"), "no");
  EXPECT_EQ(sent.Get("Cache-Control"), "no-cache");

  es.Distribute(At(300), {"A", "B"});
  EXPECT_EQ(s.w.WaitFlushes(2)[1], "event: A\ndata:\n\nevent: B\ndata:\nid: 8c\n\n");
  // Repeats are the caller's to coalesce.
  es.Distribute(At(301), {"A", "A"});
  EXPECT_EQ(s.w.WaitFlushes(3)[2], "event: A\ndata:\n\nevent: A\ndata:\nid: 8d\n\n");

  s.Stop();
  EXPECT_TRUE(es.Pending().empty());
  std::vector<std::string> done = lines.With("event stream done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_NE(done[0].find("reason=\"context canceled\""), std::string::npos) << done[0];
  EXPECT_NE(done[0].find("addr=192.0.2.1:1234"), std::string::npos) << done[0];
  EXPECT_TRUE(lines.With("failed to remove unknown stream").empty());
}

TEST(EventStreamTest, EachStreamFiltersItsOwnCopy) {
  EventStream es;
  int failures = 0;
  es.filter = [&](const base::Context&, const std::vector<Event>& events,
                  const base::Logger&) -> base::Result<std::vector<Event>> {
    if (events.size() == 1 && events[0].Variable == "fail") {
      ++failures;
      return std::unexpected(base::New("no metadata"));
    }
    std::vector<Event> out;
    for (const Event& e : events) {
      if (e.Variable == "A") out.push_back(e);
    }
    return out;
  };
  internal::testing::Lines lines;
  es.logger = lines.Logger();
  Open s(es);
  s.Start();
  s.w.WaitFlushes(1);

  es.Distribute(At(300), {"A", "B"});
  EXPECT_EQ(s.w.WaitFlushes(2)[1], "event: A\ndata:\nid: 8c\n\n");
  // Emptied and failed batches write nothing and keep the stream.
  es.Distribute(At(400), {"B"});
  es.Distribute(At(450), {"fail"});
  es.Distribute(At(500), {"A"});
  std::vector<std::string> parts = s.w.WaitFlushes(3);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[2], "event: A\ndata:\nid: dw\n\n");
  EXPECT_LE(failures, 1);
  EXPECT_EQ(lines.With("filter failed").size(), static_cast<size_t>(failures));
}

TEST(EventStreamTest, AResumingClientGetsWhatChangedSinceItsLastEvent) {
  struct Case {
    std::string lastEventID;
    std::string resumed;  // the batch before the live one, "" for none
  };
  const std::string active = "event: scheduler.active\ndata:\n\n";
  const std::string pending = "event: scheduler.pending\ndata:\nid: 8c\n\n";
  const std::vector<Case> cases = {
      {"2s", active + pending},
      {"2S", active + pending},
      {"+2s", active + pending},
      {"0", ""},
      {"", ""},
      {"-1", "event: scheduler.enabled\ndata:\n\n" + active + pending},
      {"8c", ""},
      {"zz!", ""},
      {"1y2p0ij32e8e8", ""},  // past the largest identifier
      {std::string(10000, '!'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("Last-Event-ID " + c.lastEventID);
    internal::testing::Lines lines;
    EventStream es;
    es.logger = lines.Logger();
    es.Distribute(At(100), {"scheduler.enabled"});
    es.Distribute(At(300), {"scheduler.pending", "scheduler.active"});

    Open s(es, "text/event-stream", c.lastEventID);
    s.Start();
    size_t n = 1;
    if (!c.resumed.empty()) {
      EXPECT_EQ(s.w.WaitFlushes(++n)[1], c.resumed);
    } else {
      s.w.WaitFlushes(n);
    }
    es.Distribute(At(1000), {"live"});
    std::vector<std::string> parts = s.w.WaitFlushes(++n);
    EXPECT_EQ(parts.back(), "event: live\ndata:\nid: rs\n\n");
    EXPECT_EQ(parts.size(), n);

    const bool malformed = c.lastEventID == "zz!" || c.lastEventID == "1y2p0ij32e8e8" || c.lastEventID.size() > 100;
    std::vector<std::string> warned = lines.With("ignoring malformed header");
    EXPECT_EQ(warned.size(), malformed ? 1u : 0u);
    // A value from the request is cut on its way to the log.
    for (const std::string& line : warned) {
      EXPECT_LT(line.size(), 512u) << line;
      if (c.lastEventID.size() > 100) {
        EXPECT_NE(line.find("(cut from"), std::string::npos) << line;
      }
    }
    EXPECT_EQ(lines.With("resuming event stream").size(), !malformed && !c.lastEventID.empty() ? 1u : 0u);
  }
}

TEST(EventStreamTest, AStreamThatCannotBeServedAnswersBeforeItsHeader) {
  struct Case {
    std::string name;
    std::function<void(StreamWriter&)> setup;
    int code;
    std::string body, log;
  };
  const std::vector<Case> cases = {
      {"no flushing", [](StreamWriter& w) { w.flushable = false; }, 500, "webserver doesn't support flushing\n",
       "flushing is unavailable"},
      {"deadlines", [](StreamWriter& w) { w.deadlineErr = base::New("no deadlines here"); }, 500,
       "Internal Server Error\n", "read deadline error"},
      {"first flush", [](StreamWriter& w) { w.flushErr = base::New("broken pipe"); }, 200, "",
       "flushing is unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    internal::testing::Lines lines;
    EventStream es;
    es.logger = lines.Logger();
    Open s(es);
    c.setup(s.w);
    s.Run();
    EXPECT_EQ(s.w.Code(), c.code);
    EXPECT_EQ(lines.With(c.log).size(), 1u);
    if (c.code != 200) {
      EXPECT_EQ(s.w.Sent().Get("Content-Type"), "text/plain; charset=utf-8");
    }
    EXPECT_TRUE(es.Pending().empty());
    EXPECT_TRUE(lines.With("failed to remove unknown stream").empty());
  }
}

TEST(EventStreamTest, AFailedWriteOrFlushEndsTheStream) {
  struct Case {
    std::string name;
    std::function<void(StreamWriter&)> fail;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"write", [](StreamWriter& w) { w.writeErr = base::New("connection reset by peer"); }, "stream write error"},
      // A flush that ran past the write deadline is the client's fault as
      // much as a write that did.
      {"flush past the deadline",
       [](StreamWriter& w) { w.flushErr = base::Errorf("write: %w", http::ErrDeadlineExceeded); },
       "stream write error"},
      {"flush", [](StreamWriter& w) { w.flushErr = base::New("http2: stream closed"); }, "flush failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    internal::testing::Lines lines;
    EventStream es;
    es.logger = lines.Logger();
    Open s(es);
    s.Start();
    s.w.WaitFlushes(1);
    c.fail(s.w);
    es.Distribute(At(300), {"A"});
    EXPECT_TRUE(s.Ended());
    EXPECT_EQ(lines.With(c.log).size(), 1u);
    EXPECT_TRUE(es.Pending().empty());
    // The batch ran under the write deadline.
    EXPECT_FALSE(s.w.Deadlines().empty());
  }
}

TEST(EventStreamTest, RefusedAndSurplusRequestsOpenNoStream) {
  internal::testing::Lines lines;
  EventStream es;
  es.logger = lines.Logger();
  es.MaxStreams.Set(2);
  base::Error refusal;
  es.admit = [&](http::ResponseWriter&, http::Request&) { return refusal; };

  refusal = common::specification::runtime::NewHTTPError(403, base::New("authorisation required"));
  Open refused(es);
  refused.Run();
  EXPECT_EQ(refused.w.Code(), 403);
  EXPECT_TRUE(es.Pending().empty());
  // An error without a status is a refusal too.
  refusal = base::New("no");
  Open plain(es);
  plain.Run();
  EXPECT_EQ(plain.w.Code(), 403);

  refusal = {};
  Open a(es), b(es), c(es);
  a.Start();
  b.Start();
  a.w.WaitFlushes(1);
  b.w.WaitFlushes(1);
  c.Run();
  EXPECT_EQ(c.w.Code(), 503);
  EXPECT_EQ(lines.With("too many event streams").size(), 1u);
  a.Stop();
  Open d(es);
  d.Start();
  d.w.WaitFlushes(1);
  EXPECT_EQ(es.Pending().size(), 2u);
}

// Each principal has its share of the streams, the anonymous clients
// together a smaller one, within the total: a stream over its share is
// refused while the others open theirs. At the total, a principal within
// its even share ends the newest stream of the one holding most (whose
// client resumes), and one at its even share is refused.
TEST(EventStreamTest, EachPrincipalHasItsShare) {
  internal::testing::Lines lines;
  EventStream es;
  es.logger = lines.Logger();
  es.MaxStreams.Set(4);
  es.MaxStreamsPerPrincipal.Set(2);
  es.MaxAnonymousStreams.Set(1);
  // No principal function: the connection's principal, as the server gives it.
  struct Case {
    std::string who;
    int code;  // 0: opens
  };
  const std::vector<Case> cases = {
      {"", 0}, {"", 503},                                // the anonymous share
      {"uid 501", 0}, {"uid 501", 0}, {"uid 501", 503},  // a user's share
      {"uid 502", 0},                                    // another user, unaffected
      {"uid 503", 0},                                    // the total: uid 501's newest ends
      {"uid 502", 503},                                  // the total, at its even share
  };
  std::vector<std::unique_ptr<Open>> open;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who + " " + std::to_string(c.code));
    auto s = std::make_unique<Open>(es);
    s->req_ = s->req_.WithContext(http::WithPrincipal(s->req_.Context(), c.who));
    s->Start();
    if (c.code == 0) {
      s->w.WaitFlushes(1);
      EXPECT_EQ(s->w.Code(), 200);
    } else {
      // On a thread of its own: a stream opened past its share would hold
      // the test's for ever.
      ASSERT_TRUE(s->Ended()) << "gave up after 10 s waiting for the refusal of a stream past the share";
      EXPECT_EQ(s->w.Code(), c.code);
    }
    open.push_back(std::move(s));
  }
  EXPECT_TRUE(open[3]->Ended()) << "uid 501's newest stream to end for uid 503's";
  EXPECT_EQ(es.Pending().size(), 4u);
  EXPECT_EQ(lines.With("too many event streams").size(), 3u);
  EXPECT_EQ(lines.With("event stream ended for another principal's").size(), 1u);
  EXPECT_EQ(lines.With("principal=\"uid 501\"").size(), 2u);
  // A stream that ends gives its share back.
  open[2]->Stop();
  Open again(es);
  again.req_ = again.req_.WithContext(http::WithPrincipal(again.req_.Context(), "uid 501"));
  again.Start();
  again.w.WaitFlushes(1);
  EXPECT_EQ(again.w.Code(), 200);
}

// A stream ended for another principal's stays listed until its handler
// returns (here it is held in a write): it counts no more, and the next
// newcomer at the total ends a stream that is still open, not that one
// again.
TEST(EventStreamTest, AStreamEndedForAnotherPrincipalsIsNeverChosenAgain) {
  EventStream es;
  es.MaxStreams.Set(4);
  es.MaxStreamsPerPrincipal.Set(4);
  std::vector<std::unique_ptr<Open>> user;
  auto open = [&](const std::string& who, bool hold = false) {
    auto s = std::make_unique<Open>(es);
    s->req_ = s->req_.WithContext(http::WithPrincipal(s->req_.Context(), who));
    s->w.hold = hold;
    s->Start();
    s->w.WaitFlushes(1);
    EXPECT_EQ(s->w.Code(), 200) << who;
    return s;
  };
  user.push_back(open("uid 501"));
  user.push_back(open("uid 501"));
  user.push_back(open("uid 501", /*hold=*/true));
  es.Distribute(At(1), {"X"});
  user[2]->w.WaitWrites(1);  // its handler stays in the write
  auto other = open("uid 502");
  auto third = open("uid 503");  // at the total: uid 501's newest ends
  ASSERT_EQ(es.Pending().size(), 5u) << "the ended stream still listed";
  auto fourth = open("uid 504");
  EXPECT_TRUE(user[1]->Ended()) << "uid 501's newest stream still open to end for uid 504's";
  user[2]->w.Release();
  EXPECT_TRUE(user[2]->Ended());
  EXPECT_EQ(es.Pending().size(), 4u);
}

TEST(EventStreamTest, ABusyStreamMergesNewerBatchesIntoTheOneItHolds) {
  EventStream es;
  Open s(es);
  s.w.hold = true;
  s.Start();
  s.w.WaitFlushes(1);
  es.Distribute(At(1), {"X"});
  s.w.WaitWrites(1);  // the writer holds X
  es.Distribute(At(2), {"A", "B"});
  es.Distribute(At(3), {"A"});
  es.Distribute(At(4), {"C", "C"});
  // A moved to the end with its newer stamp; the stream holds one of each.
  EXPECT_EQ(es.Pending(), std::vector<size_t>{4});
  s.w.Release();
  std::vector<std::string> parts = s.w.WaitFlushes(3);
  EXPECT_EQ(parts[1], "event: X\ndata:\nid: 1\n\n");
  EXPECT_EQ(parts[2], "event: B\ndata:\n\nevent: A\ndata:\n\nevent: C\ndata:\n\nevent: C\ndata:\nid: 4\n\n");
}

// ---- A real server and a client that stops reading ----------------------------

int Threads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// A TCP client with a small receive buffer that sends one request.
int Dial(int port, std::string_view request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  return fd;
}

// Reads until text has arrived, the connection ends or nothing came for
// the wait's bound (a failure of the case); what was read.
std::string ReadUntil(int fd, std::string_view text) {
  std::string got;
  char buf[4096];
  while (got.find(text) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(base::testing::kWaitBound.count())) <= 0) {
      ADD_FAILURE() << base::testing::GaveUp(base::Sprintf("%q from the server", text), base::testing::kWaitBound).message();
      break;
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST(EventStreamTest, AClientThatStopsReadingHoldsUpNothingAndIsDroppedAtTheDeadline) {
  // Errors only: ten thousand batches of debug lines would be the test's
  // whole cost.
  std::mutex mu;
  std::vector<std::string> errors;
  EventStream es;
  es.logger = base::Logger(base::NewTextHandler(
      [&](std::string_view line) -> base::Error {
        std::lock_guard lock(mu);
        errors.emplace_back(line);
        return {};
      },
      base::TextHandlerOptions{base::Level::kError}));
  es.WriteTimeout.Set(5 * base::Second);

  auto ln = network::http::Listen("tcp4", "127.0.0.1:0");
  ASSERT_TRUE(ln) << ln.error().Message();
  const int port = std::stoi((*ln)->Addr().substr((*ln)->Addr().rfind(':') + 1));
  network::http::Server server({.handler =
                                     [&](http::ResponseWriter& w, http::Request& r) {
                                       es.Handler(w, r, [](http::ResponseWriter& w, http::Request&) {
                                         (void)w.Write("plain\n");
                                       });
                                     },
                                 // Small kernel buffers on both ends: a few batches fill them.
                                 .conn_context = [](const base::Context& ctx, int fd) {
                                   int small = 4096;
                                   ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
                                   return ctx;
                                 },
                                 // The stream leaves its worker: the one there is serves the rest.
                                 .max_workers = 1});
  auto serving = std::async(std::launch::async, [&] { return server.Serve(*ln); });
  int slow = Dial(port, "GET /observe HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n\r\n");
  // However the test ends, the client goes and the server stops.
  struct cleanup {
    network::http::Server& server;
    int fd;
    ~cleanup() {
      ::close(fd);
      (void)server.Close();
    }
  } closeOnExit{server, slow};

  EXPECT_NE(ReadUntil(slow, "\r\n\r\n").find("200 OK"), std::string::npos);
  for (int i = 0; i < 1000 && es.Pending().empty(); ++i) std::this_thread::sleep_for(10ms);

  std::vector<std::string> names;
  for (int i = 0; i < 50; ++i) names.push_back(std::string(200, static_cast<char>('a' + i % 26)) + std::to_string(i));
  // Batches until one is not taken: the writer is stuck in a write.
  bool blocked = false;
  for (int batch = 0; batch < 1000 && !blocked; ++batch) {
    es.Distribute(base::Background(), names);
    auto until = std::chrono::steady_clock::now() + 1s;
    while (es.Pending() == std::vector<size_t>{names.size()} && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    blocked = es.Pending() == std::vector<size_t>{names.size()};
  }
  ASSERT_TRUE(blocked);

  const int threads = Threads();
  for (int i = 0; i < 10000; ++i) es.Distribute(base::Background(), names);
  EXPECT_EQ(Threads(), threads);
  // One batch in hand at the most, however many came.
  EXPECT_EQ(es.Pending(), std::vector<size_t>{names.size()});

  // Other requests are answered meanwhile, while the stream still holds
  // its batch (and the server's only worker, had it kept it).
  int other = Dial(port, "GET /observe HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(ReadUntil(other, "plain\n").find("plain\n"), std::string::npos);
  ::close(other);
  EXPECT_EQ(es.Pending(), std::vector<size_t>{names.size()});

  // Past the deadline the stream is gone.
  for (int i = 0; i < 3000 && !es.Pending().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(es.Pending().empty());
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("stream write error"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("i/o timeout"), std::string::npos) << errors[0];
  }
}

}  // namespace
}  // namespace network::eventstream
