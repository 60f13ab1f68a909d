#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/http/io.h"
#include "network/http/client.h"
#include "network/http/server.h"
#include "network/http/server_internal.h"

namespace network::http {
namespace {

// A server on a fresh socket in its own temporary folder, served on a
// thread until the fixture ends.
class Served {
 public:
  explicit Served(ServerOptions opts) {
    static int serial = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("qk-http-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "s.sock").string();
    auto ln = ListenUnix(path_);
    EXPECT_TRUE(ln) << ln.error().Message();
    server_ = std::make_unique<Server>(std::move(opts));
    if (!ln) return;  // nothing serves: the case fails at its first request
    listener_ = *ln;
    serving_ = std::async(std::launch::async, [this] { return server_->Serve(listener_); });
  }
  ~Served() {
    (void)server_->Close();
    if (serving_.valid()) (void)serving_.wait_for(std::chrono::seconds(10));
    server_.reset();
    std::filesystem::remove_all(dir_);
  }
  Server& server() { return *server_; }
  const std::string& path() const { return path_; }
  std::future<base::Error>& serving() { return serving_; }

 private:
  std::filesystem::path dir_;
  std::string path_;
  std::shared_ptr<Listener> listener_;
  std::unique_ptr<Server> server_;
  std::future<base::Error> serving_;
};

base::http::Request MakeRequest(std::string_view method, std::string_view url, std::string body = "",
                                base::Context ctx = base::Background()) {
  auto r = base::http::NewRequestWithContext(
      ctx, method, url, body.empty() ? nullptr : std::make_shared<base::io::StringReader>(std::move(body)));
  EXPECT_TRUE(r) << r.error().Message();
  if (!r) return base::http::Request();
  return std::move(*r);
}

std::string ReadBody(Response& r) {
  auto all = base::io::ReadAll(*r.body);
  EXPECT_TRUE(all) << all.error().Message();
  (void)r.body->Close();
  return all.value_or("");
}

// A raw connection to path (for what a well-behaved client never sends).
int Dial(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), path.size());
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// Whether the server closes fd within a few seconds (reads hit the end).
std::string ReadUntilClosed(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return out + "<still open>";
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

TEST(Server, RequestsAndResponsesTravelExactly) {
  Served s({.handler = [](base::http::ResponseWriter& w, base::http::Request& r) {
    auto body = base::io::ReadAll(*r.body);
    w.Header().Set("X-Method", r.method);
    w.Header().Set("X-Host", r.host);
    w.Header().Set("X-Type", r.header.Get("Content-Type"));
    w.Header().Set("X-Auth", r.header.Get("Authorization"));
    if (r.url.path == "/redirect") return base::http::Redirect(w, r, "/elsewhere", 302);
    if (r.url.path == "/missing") return base::http::NotFound(w, r);
    (void)w.Write(r.url.path + "|" + body.value_or("<error>"));
  }});
  Client client(s.path());

  struct Case {
    std::string method, url, body, type;
    int code;
    std::string want_body, want_type;
  } cases[] = {
      {"GET", "http://./assist", "", "", 200, "/assist|", ""},
      {"POST", "http://./launch", "{\"a\":1}", "", 200, "/launch|{\"a\":1}", ""},
      {"POST", "http://./assist", "graphical=true", "application/x-www-form-urlencoded", 200,
       "/assist|graphical=true", "application/x-www-form-urlencoded"},
      {"DELETE", "http://./assist", "", "", 200, "/assist|", ""},
      {"GET", "http://./redirect", "", "", 302, "", ""},
      {"GET", "http://./missing", "", "", 404, "404 page not found\n", ""},
      // Large enough that a client would ask to continue first.
      {"POST", "http://./big", std::string(200000, 'x'), "", 200, "/big|" + std::string(200000, 'x'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.url);
    auto req = MakeRequest(c.method, c.url, c.body);
    req.header.Set("Authorization", "abc");
    if (!c.type.empty()) req.header.Set("Content-Type", c.type);
    auto resp = client.Do(req);
    ASSERT_TRUE(resp) << resp.error().Message();
    EXPECT_EQ(resp->status_code, c.code);
    EXPECT_EQ(resp->header.Get("X-Method"), c.method);
    EXPECT_EQ(resp->header.Get("X-Host"), ".");
    EXPECT_EQ(resp->header.Get("X-Type"), c.want_type);
    EXPECT_EQ(resp->header.Get("X-Auth"), "abc");
    std::string body = ReadBody(*resp);
    if (c.code == 302) {
      EXPECT_EQ(resp->status, "302 Found");
      EXPECT_EQ(resp->header.Get("Location"), "/elsewhere");
    } else {
      EXPECT_EQ(body.size(), c.want_body.size());
      EXPECT_TRUE(body == c.want_body) << body.substr(0, 100);
    }
  }
}

TEST(Server, FlushedBytesReachTheClientWhileTheHandlerRuns) {
  std::promise<void> release;
  auto released = release.get_future().share();
  Served s({.handler = [released](base::http::ResponseWriter& w, base::http::Request&) {
    (void)w.Write("first\n");
    (void)w.Flush();
    released.wait();
    (void)w.Write("second\n");
  }});
  Client client(s.path());
  auto req = MakeRequest("GET", "http://./stream");
  auto resp = client.Do(req);
  ASSERT_TRUE(resp) << resp.error().Message();
  char buf[64];
  auto r = resp->body->Read(buf);
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(std::string(buf, r.n), "first\n");
  release.set_value();
  EXPECT_EQ(ReadBody(*resp), "second\n");
}

TEST(Client, PeerCheckRunsBeforeAnyByteIsSent) {
  std::atomic<int> served = 0;
  Served s({.handler = [&](base::http::ResponseWriter&, base::http::Request&) { ++served; }});
  const base::Error refused = base::New("trust: not the expected peer");
  int seen_fd = -1;
  Client client(s.path(), [&](int fd) {
    seen_fd = fd;
    return refused;
  });
  auto req = MakeRequest("POST", "http://./execute", "secret");
  auto resp = client.Do(req);
  ASSERT_FALSE(resp);
  EXPECT_TRUE(base::Is(resp.error(), refused)) << resp.error().Message();
  EXPECT_GE(seen_fd, 0);

  Client trusting(s.path(), [](int) { return base::Error(); });
  auto ok = trusting.Do(req = MakeRequest("GET", "http://./x"));
  ASSERT_TRUE(ok) << ok.error().Message();
  (void)ok->body->Close();
  EXPECT_EQ(served.load(), 1);
}

TEST(Client, DialFailureNamesThePath) {
  std::string path = (std::filesystem::temp_directory_path() / "qk-http-nothing-here.sock").string();
  auto resp = Client(path).Do(MakeRequest("GET", "http://./x"));
  ASSERT_FALSE(resp);
  EXPECT_NE(resp.error().Message().find("dial unix " + path + ": connect: no such file or directory"),
            std::string::npos)
      << resp.error().Message();
}

TEST(Server, ClientHangupEndsTheRequestContextAndCancelEndsTheRead) {
  std::promise<base::Error> handler_saw;
  Served s({.handler = [&](base::http::ResponseWriter& w, base::http::Request& r) {
    (void)w.Write("open\n");
    (void)w.Flush();
    r.Context().Done().Wait();
    handler_saw.set_value(r.Context().Err());
  }});
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto resp = Client(s.path()).Do(MakeRequest("GET", "http://./stream", "", ctx));
  ASSERT_TRUE(resp) << resp.error().Message();
  char buf[16];
  ASSERT_FALSE(resp->body->Read(buf).err);
  std::thread canceller([cancel = cancel] { cancel(); });
  auto r = resp->body->Read(buf);  // blocks until the cancel
  canceller.join();
  EXPECT_TRUE(base::Is(r.err, base::Canceled)) << r.err.Message();
  (void)resp->body->Close();
  auto saw = handler_saw.get_future();
  ASSERT_EQ(saw.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(base::Is(saw.get(), base::Canceled));
}

struct ConnKey {
  using Type = int;
};

TEST(Server, ConnectionHookSeesTheDescriptorOncePerConnection) {
  std::atomic<int> hooks = 0;
  Served s({.handler =
                [](base::http::ResponseWriter& w, base::http::Request& r) {
                  const int* fd = r.Context().Value<ConnKey>();
                  (void)w.Write(fd ? std::to_string(*fd) : "none");
                },
            .conn_context =
                [&](const base::Context& ctx, int fd) {
                  ++hooks;
                  // The descriptor is the accepted socket.
                  sockaddr_un a{};
                  socklen_t len = sizeof a;
                  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
                  return base::WithValue<ConnKey>(ctx, fd);
                }});
  auto resp = Client(s.path()).Do(MakeRequest("GET", "http://./x"));
  ASSERT_TRUE(resp);
  EXPECT_NE(ReadBody(*resp), "none");
  EXPECT_EQ(hooks.load(), 1);
}

TEST(Server, BodiesPastTheCapAreRefused) {
  std::atomic<int> served = 0;
  Served s({.handler = [&](base::http::ResponseWriter&, base::http::Request&) { ++served; },
            .max_body_bytes = 64 << 10});
  auto resp = Client(s.path()).Do(MakeRequest("POST", "http://./assist", std::string((64 << 10) + 1, 'a')));
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status_code, 413) << ReadBody(*resp);
  EXPECT_EQ(served.load(), 0);
}

TEST(Server, AFieldLongerThanTheParserHoldsIsRefusedWithinTheHeadLimit) {
  // The head's limit (1 MiB) allows it; one field value of 70,000 bytes is
  // still more than the parser's fields hold.
  std::atomic<int> served = 0;
  Served s({.handler = [&](base::http::ResponseWriter&, base::http::Request&) { ++served; }});
  int fd = Dial(s.path());
  const std::string head = "GET / HTTP/1.1\r\nHost: .\r\nAccept: " + std::string(70000, 'a') + "\r\n\r\n";
  ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  EXPECT_TRUE(ReadUntilClosed(fd).starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n"));
  ::close(fd);
  auto resp = Client(s.path()).Do(MakeRequest("GET", "http://./after"));
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status_code, 200);
  EXPECT_EQ(served.load(), 1);
}

TEST(Server, ReadHeaderTimeoutAndMalformedRequestsCloseTheConnection) {
  Served s({.handler = [](base::http::ResponseWriter&, base::http::Request&) {},
            .read_header_timeout = 200 * base::Millisecond});
  int silent = Dial(s.path());
  ASSERT_EQ(::write(silent, "GET / HTTP/1.1\r\n", 16), 16);  // never finished
  EXPECT_EQ(ReadUntilClosed(silent), "");
  ::close(silent);

  int bad = Dial(s.path());
  ASSERT_GT(::write(bad, "GET / HTTP/1.1\r\nHost: .\r\nBad Header\r\n\r\n", 39), 0);
  EXPECT_TRUE(ReadUntilClosed(bad).starts_with("HTTP/1.1 400 Bad Request\r\n"));
  ::close(bad);
}

TEST(Server, ShutdownClosesIdleConnectionsAndWaitsForActiveOnes) {
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  Served s({.handler = [&, released](base::http::ResponseWriter& w, base::http::Request& r) {
    if (r.url.path == "/slow") {
      entered.set_value();
      released.wait();
    }
    (void)w.Write("done");
  }});
  std::atomic<int> hooks = 0;
  std::promise<void> hooked;
  s.server().RegisterOnShutdown([&] {
    ++hooks;
    hooked.set_value();
  });

  int idle = Dial(s.path());
  ASSERT_GT(::write(idle, "GET /quick HTTP/1.1\r\nHost: .\r\n\r\n", 32), 0);
  char buf[512];
  ASSERT_GT(::read(idle, buf, sizeof buf), 0);  // answered, now idle

  auto slow = std::async(std::launch::async, [&] {
    auto resp = Client(s.path()).Do(MakeRequest("GET", "http://./slow"));
    return resp ? ReadBody(*resp) : resp.error().Message();
  });
  entered.get_future().wait();

  auto shutdown = std::async(std::launch::async, [&] { return s.server().Shutdown(base::Background()); });
  EXPECT_EQ(ReadUntilClosed(idle), "");
  ::close(idle);
  EXPECT_EQ(shutdown.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(slow.get(), "done");
  EXPECT_FALSE(shutdown.get());
  EXPECT_TRUE(base::Is(s.serving().get(), ErrServerClosed));
  // The hook runs on a thread of its own, started as Shutdown begins.
  ASSERT_EQ(hooked.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(hooks.load(), 1);
  EXPECT_TRUE(base::Is(s.server().Serve(nullptr), ErrServerClosed));
}

TEST(Server, AtTheConnectionCapFurtherConnectionsWait) {
  Served s({.handler = [](base::http::ResponseWriter& w, base::http::Request&) { (void)w.Write("ok"); },
            .max_conns = 1});
  const std::string get = "GET / HTTP/1.1\r\nHost: .\r\n\r\n";
  int first = Dial(s.path());
  ASSERT_EQ(::write(first, get.data(), get.size()), static_cast<ssize_t>(get.size()));
  char buf[512];
  ASSERT_GT(::read(first, buf, sizeof buf), 0);  // answered and kept alive

  int second = Dial(s.path());  // taken by the backlog, not yet served
  ASSERT_EQ(::write(second, get.data(), get.size()), static_cast<ssize_t>(get.size()));
  pollfd p{second, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 300), 0);
  ::close(first);
  p = {second, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  ssize_t n = ::read(second, buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_TRUE(std::string(buf, static_cast<size_t>(n)).starts_with("HTTP/1.1 200 OK\r\n"));
  ::close(second);
}

TEST(Server, ShutdownGivesUpWhenItsContextEnds) {
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  Served s({.handler = [&, released](base::http::ResponseWriter&, base::http::Request&) {
    entered.set_value();
    released.wait();
  }});
  auto slow = std::async(std::launch::async, [&] { return Client(s.path()).Do(MakeRequest("GET", "http://./x")); });
  entered.get_future().wait();
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 100 * base::Millisecond);
  EXPECT_TRUE(base::Is(s.server().Shutdown(ctx), base::DeadlineExceeded));
  release.set_value();
  auto resp = slow.get();
  ASSERT_TRUE(resp) << resp.error().Message();
  (void)resp->body->Close();
}

// Requests of every connection share the bounded pool of workers; a
// connection waiting for its request (idle, or its head half sent) holds
// none of them.
TEST(Server, RequestsRunOnTheBoundedWorkersAndWaitingConnectionsHoldNone) {
  std::mutex mu;
  std::set<std::thread::id> workers;
  Served s({.handler =
                [&](base::http::ResponseWriter& w, base::http::Request&) {
                  {
                    std::lock_guard lock(mu);
                    workers.insert(std::this_thread::get_id());
                  }
                  (void)w.Write("ok");
                },
            .max_workers = 1});
  int idle = Dial(s.path());
  int half = Dial(s.path());
  ASSERT_EQ(::write(half, "GET / HTTP/1.1\r\n", 16), 16);  // never finished

  std::vector<std::future<int>> clients;
  for (int i = 0; i < 8; ++i) {
    clients.push_back(std::async(std::launch::async, [&] {
      int answered = 0;
      Client c(s.path());
      for (int k = 0; k < 5; ++k) {
        auto resp = c.Do(MakeRequest("GET", "http://./x"));
        if (resp && ReadBody(*resp) == "ok") ++answered;
      }
      return answered;
    }));
  }
  for (auto& c : clients) EXPECT_EQ(c.get(), 5);
  std::lock_guard lock(mu);
  EXPECT_EQ(workers.size(), 1u);
  ::close(idle);
  ::close(half);
}

// A request that stays (an event stream) releases its worker: others are
// served while such requests hold every worker there is.
TEST(Server, ARequestThatReleasesItsWorkerKeepsNoOtherWaiting) {
  auto end = std::make_shared<std::promise<void>>();
  std::shared_future<void> ended = end->get_future().share();
  // The streams end when the test does, whatever failed.
  std::shared_ptr<void> ending(nullptr, [end](void*) { end->set_value(); });
  std::atomic<int> released{0}, refused{0};
  Served s({.handler =
                [&](base::http::ResponseWriter& w, base::http::Request& r) {
                  if (r.url.path != "/stream") {
                    (void)w.Write("ok");
                    return;
                  }
                  (void)w.Write("open");
                  (void)w.Flush();
                  if (!w.ReleaseWorker()) ++released;
                  if (w.ReleaseWorker()) ++refused;  // once only
                  ended.wait();
                },
            .max_workers = 1});
  std::vector<std::shared_ptr<Response>> streams;
  for (int i = 0; i < 3; ++i) {
    auto stream = std::async(std::launch::async, [&] { return Client(s.path()).Do(MakeRequest("GET", "http://./stream")); });
    ASSERT_EQ(stream.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "kept waiting behind a stream";
    auto resp = stream.get();
    ASSERT_TRUE(resp) << resp.error().Message();
    streams.push_back(std::make_shared<Response>(std::move(*resp)));
  }
  auto answered = std::async(std::launch::async, [&] {
    auto resp = Client(s.path()).Do(MakeRequest("GET", "http://./x"));
    return resp ? ReadBody(*resp) : resp.error().Message();
  });
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "kept waiting behind streams";
  EXPECT_EQ(answered.get(), "ok");
  EXPECT_EQ(released.load(), 3);
  EXPECT_EQ(refused.load(), 3);
  ending.reset();
  for (auto& r : streams) (void)r->body->Close();
}

// Request bodies share one budget over every connection: a request whose
// declared length would pass what the others hold is answered 503 before
// any of its body is sent, one of no declared length fails to read past it,
// and what a finished request held is free again.
TEST(Server, RequestBodiesShareOneBudget) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> holding;
  std::mutex mu;
  std::vector<std::string> reads;
  Served s({.handler =
                [&](base::http::ResponseWriter& w, base::http::Request& r) {
                  auto body = base::io::ReadAll(*r.body);
                  {
                    std::lock_guard lock(mu);
                    reads.push_back(r.url.path + " " +
                                    (body ? std::to_string(body->size()) : body.error().Message()));
                  }
                  if (r.url.path == "/hold") {
                    holding.set_value();
                    released.wait();
                  }
                  (void)w.Write("ok");
                },
            .max_buffered_bodies = 1 << 20});
  auto held = std::async(std::launch::async, [&] {
    auto resp = Client(s.path()).Do(MakeRequest("POST", "http://./hold", std::string(800 << 10, 'a')));
    return resp ? ReadBody(*resp) : resp.error().Message();
  });
  ASSERT_EQ(holding.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);

  // The head alone: the answer comes without the body ever sent.
  int fd = Dial(s.path());
  const std::string head = "POST /over HTTP/1.1\r\nHost: x\r\nContent-Length: 409600\r\n\r\n";
  ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  std::string answer = ReadUntilClosed(fd);
  ::close(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << answer;

  // No declared length: the read fails once it would pass the budget.
  fd = Dial(s.path());
  std::string chunked = "POST /chunked HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 8; ++i) chunked += "10000\r\n" + std::string(0x10000, 'c') + "\r\n";
  chunked += "0\r\n\r\n";
  // The server may close before it took all of it.
  (void)::send(fd, chunked.data(), chunked.size(), MSG_NOSIGNAL);
  answer = ReadUntilClosed(fd);
  ::close(fd);

  release.set_value();
  EXPECT_EQ(held.get(), "ok");
  // What /hold held is free again once its request is done (its answer may
  // come a moment before): the same length then fits.
  std::string fits;
  for (int i = 0; i < 200 && fits != "ok"; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto resp = Client(s.path()).Do(MakeRequest("POST", "http://./fits", std::string(409600, 'b')));
    ASSERT_TRUE(resp) << resp.error().Message();
    fits = ReadBody(*resp);
  }
  EXPECT_EQ(fits, "ok");
  std::lock_guard lock(mu);
  EXPECT_EQ(reads, (std::vector<std::string>{"/hold 819200", "/chunked " + ErrBodyBudget.Message(), "/fits 409600"}));
}

// Waits (up to 20 s) until the pool runs n threads or fewer.
bool ThreadsFallTo(WorkerPool& pool, int n) {
  for (int i = 0; i < 2000 && pool.Threads() > n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return pool.Threads() <= n;
}

// A thread whose released task ended goes again: the pool never runs more
// than its limit of ordinary tasks at once, and its threads come back down.
TEST(WorkerPool, ThreadsOfEndedReleasedTasksLeaveAndTheLimitHolds) {
  WorkerPool pool(2);
  std::promise<void> endStreams;
  std::shared_future<void> streamsEnd = endStreams.get_future().share();
  std::atomic<int> streaming{0};
  for (int i = 0; i < 3; ++i) {
    pool.Submit([&] {
      EXPECT_TRUE(WorkerPool::ReleaseCurrent());
      ++streaming;
      streamsEnd.wait();
    });
  }
  for (int i = 0; i < 2000 && streaming.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(streaming.load(), 3);
  EXPECT_LE(pool.Threads(), 5);
  endStreams.set_value();
  EXPECT_TRUE(ThreadsFallTo(pool, 2)) << pool.Threads() << " threads";

  // Four ordinary tasks that each wait a moment for company: never more
  // than two run at once.
  std::mutex mu;
  int running = 0, most = 0;
  std::condition_variable cv;
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i) {
    pool.Submit([&] {
      std::unique_lock lock(mu);
      most = std::max(most, ++running);
      cv.notify_all();
      cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return running > 2; });
      --running;
      ++done;
    });
  }
  for (int i = 0; i < 2000 && done.load() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(done.load(), 4);
  EXPECT_EQ(most, 2);
}

// A free worker takes the next key's task in turn: a key's many tasks hold
// another key's behind no more than one of their own.
TEST(WorkerPool, KeysTakeTurns) {
  WorkerPool pool(1);
  std::promise<void> go;
  std::shared_future<void> going = go.get_future().share();
  std::mutex mu;
  std::vector<std::string> order;
  std::promise<void> done, started;
  auto task = [&](std::string name) {
    return [&, name] {
      if (name == "a0") {
        started.set_value();
        going.wait();
      }
      std::lock_guard lock(mu);
      order.push_back(name);
      if (order.size() == 6) done.set_value();
    };
  };
  pool.Submit(task("a0"), "a");
  started.get_future().wait();
  for (int i = 1; i < 4; ++i) pool.Submit(task("a" + std::to_string(i)), "a");
  pool.Submit(task("b0"), "b");
  pool.Submit(task("b1"), "b");
  go.set_value();
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  std::lock_guard lock(mu);
  // a1 came first of those waiting; then the keys alternate.
  EXPECT_EQ(order, (std::vector<std::string>{"a0", "a1", "b0", "a2", "b1", "a3"}));
}

// One key never holds more than three quarters of the workers: another's
// task finds one free however many the first has waiting.
TEST(WorkerPool, NoKeyTakesEveryWorker) {
  WorkerPool pool(4);
  std::promise<void> go;
  std::shared_future<void> going = go.get_future().share();
  std::atomic<int> running{0};
  for (int i = 0; i < 8; ++i) {
    pool.Submit(
        [&] {
          ++running;
          going.wait();
        },
        "a");
  }
  std::promise<void> other;
  pool.Submit([&] { other.set_value(); }, "b");
  EXPECT_EQ(other.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  for (int i = 0; i < 2000 && running.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Time for a fourth to start, were the share not kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(running.load(), 3);
  go.set_value();
}

TEST(WorkerPool, IdleThreadsLeaveAndWorkBringsThemBack) {
  WorkerPool pool(4, std::chrono::milliseconds(20));
  std::atomic<int> ran{0};
  for (int i = 0; i < 8; ++i) pool.Submit([&] { ++ran; });
  EXPECT_TRUE(ThreadsFallTo(pool, 0)) << pool.Threads() << " threads";
  EXPECT_EQ(ran.load(), 8);
  std::promise<void> again;
  pool.Submit([&] { again.set_value(); });
  EXPECT_EQ(again.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

TEST(Listener, CloseTwiceReportsTheListenerClosed) {
  std::string path = (std::filesystem::temp_directory_path() / ("qk-ln-" + std::to_string(::getpid()))).string();
  std::filesystem::remove(path);
  auto ln = ListenUnix(path);
  ASSERT_TRUE(ln) << ln.error().Message();
  auto accepting = std::async(std::launch::async, [&] { return (*ln)->Accept(); });
  EXPECT_FALSE((*ln)->Close());
  auto got = accepting.get();
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), ErrListenerClosed));
  EXPECT_TRUE(base::Is((*ln)->Close(), ErrListenerClosed));
  EXPECT_EQ((*ln)->Network(), "unix");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace network::http
