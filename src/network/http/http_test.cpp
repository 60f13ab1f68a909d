#include <dlfcn.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/format.h"
#include "base/heap.h"
#include "base/http/io.h"
#include "base/io/io.h"
#include "network/http/client.h"
#include "base/descriptors_testing.h"
#include "base/wait_testing.h"
#include "network/http/server.h"
#include "network/http/server_internal.h"
#include "network/http/tls_testing.h"

namespace network::http {
namespace {

// A server on a fresh socket in its own temporary folder (and with tcp on a
// loopback port too, whose clients are anonymous), served on a thread until
// the fixture ends.
class Served {
 public:
  explicit Served(ServerOptions opts, bool tcp = false) {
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
    if (!tcp) return;
    auto tl = Listen("tcp4", "127.0.0.1:0");
    EXPECT_TRUE(tl) << tl.error().Message();
    if (!tl) return;
    tcp_ = *tl;
    port_ = std::stoi(tcp_->Addr().substr(tcp_->Addr().rfind(':') + 1));
    serving_tcp_ = std::async(std::launch::async, [this] { return server_->Serve(tcp_); });
  }
  ~Served() {
    (void)server_->Close();
    if (serving_.valid()) (void)serving_.wait_for(std::chrono::seconds(10));
    if (serving_tcp_.valid()) (void)serving_tcp_.wait_for(std::chrono::seconds(10));
    server_.reset();
    std::filesystem::remove_all(dir_);
  }
  Server& server() { return *server_; }
  const std::string& path() const { return path_; }
  int port() const { return port_; }
  std::future<base::Error>& serving() { return serving_; }

 private:
  std::filesystem::path dir_;
  std::string path_;
  std::shared_ptr<Listener> listener_, tcp_;
  int port_ = 0;
  std::unique_ptr<Server> server_;
  std::future<base::Error> serving_, serving_tcp_;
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

int DialTCP(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

void Send(int fd, std::string_view data) {
  EXPECT_EQ(::send(fd, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
}

// What one read of fd gives once the server answered; -1, failing the case,
// when nothing came within the wait's bound.
ssize_t ReadAnswer(int fd, char* buf, std::size_t size) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(base::testing::kWaitBound.count())) <= 0) {
    ADD_FAILURE() << base::testing::GaveUp("the server's answer", base::testing::kWaitBound).message();
    return -1;
  }
  return ::read(fd, buf, size);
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
    EXPECT_TRUE(base::testing::Ready(released, "the test to release the handler"));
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

// A peer that hangs up the moment it has accepted is checked all the same,
// and its connection is not told of as refused: curl takes such a
// connection for one never made (with no error number), so the check was
// skipped and the dial said "connection refused" (in 9 of 10 runs, from 1
// to all 200 of the tries).
TEST(Client, APeerThatHangsUpAtOnceIsCheckedAndNeverCalledRefused) {
  auto dir = std::filesystem::temp_directory_path() / ("qk-http-hangup-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "s.sock").string();
  const int ln = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), path.size());
  ASSERT_EQ(::bind(ln, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(ln, SOMAXCONN), 0);
  std::thread hanging_up([ln] {
    // Until the listener is shut down.
    for (int fd; (fd = ::accept4(ln, nullptr, nullptr, SOCK_CLOEXEC)) >= 0 || errno == EINTR;) {
      if (fd >= 0) ::close(fd);
    }
  });
  // Whatever failed, the thread ends before the case does.
  std::shared_ptr<void> ending(nullptr, [&](void*) {
    ::shutdown(ln, SHUT_RDWR);
    hanging_up.join();
    ::close(ln);
    std::filesystem::remove_all(dir);
  });
  const base::Error refused = base::New("trust: not the expected peer");
  std::atomic<int> checked = 0;
  Client client(path, [&](int) {
    ++checked;
    return refused;
  });
  std::map<std::string, int> seen;
  for (int i = 0; i < 200; ++i) {
    auto resp = client.Do(MakeRequest("GET", "http://./x"));
    ASSERT_FALSE(resp);
    if (!base::Is(resp.error(), refused)) ++seen[resp.error().Message()];
  }
  EXPECT_EQ(checked.load(), 200);
  for (const auto& [text, n] : seen) ADD_FAILURE() << n << " of 200 failed otherwise: " << text;
  // Trusted, it fails as the connection did: never as a refusal.
  Client trusting(path, [](int) { return base::Error(); });
  for (int i = 0; i < 20; ++i) {
    auto trusted = trusting.Do(MakeRequest("GET", "http://./x"));
    ASSERT_FALSE(trusted);
    EXPECT_EQ(trusted.error().Message().find("refused"), std::string::npos) << trusted.error().Message();
  }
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
      EXPECT_TRUE(base::testing::Ready(released, "the test to release the handler"));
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
  ASSERT_GT(ReadAnswer(idle, buf, sizeof buf), 0);  // answered, now idle

  auto slow = std::async(std::launch::async, [&] {
    auto resp = Client(s.path()).Do(MakeRequest("GET", "http://./slow"));
    return resp ? ReadBody(*resp) : resp.error().Message();
  });
  ASSERT_TRUE(base::testing::Ready(entered.get_future(), "the handler to be entered"));

  auto shutdown = std::async(std::launch::async, [&] { return s.server().Shutdown(base::Background()); });
  EXPECT_EQ(ReadUntilClosed(idle), "");
  ::close(idle);
  EXPECT_EQ(shutdown.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  release.set_value();
  base::testing::ReadyOrEnd(slow, "the slow request's answer");
  EXPECT_EQ(slow.get(), "done");
  base::testing::ReadyOrEnd(shutdown, "the shutdown's end");
  EXPECT_FALSE(shutdown.get());
  EXPECT_TRUE(base::Is(s.serving().get(), ErrServerClosed));
  // The hook runs on a thread of its own, started as Shutdown begins.
  ASSERT_EQ(hooked.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(hooks.load(), 1);
  EXPECT_TRUE(base::Is(s.server().Serve(nullptr), ErrServerClosed));
}

// Requests for "/hold" held until the test releases them (or ends, whatever
// failed; it outlives the server); any other path is answered "ok".
class Holding {
 public:
  ~Holding() { Release(); }
  base::http::Handler Handler() {
    return [this](base::http::ResponseWriter& w, base::http::Request& r) {
      if (r.url.path == "/hold") {
        ++held;
        EXPECT_TRUE(base::testing::Ready(released_, "the test to release the handler"));
      }
      (void)w.Write("ok");
    };
  }
  void Release() {
    if (!done_.exchange(true)) release_.set_value();
  }
  std::atomic<int> held{0};

 private:
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::atomic<bool> done_{false};
};

void Ask(int fd, std::string_view path) { Send(fd, "GET " + std::string(path) + " HTTP/1.1\r\nHost: .\r\n\r\n"); }
// Whether the next answer on fd is a 200.
bool Answered(int fd) {
  char buf[512];
  ssize_t n = ReadAnswer(fd, buf, sizeof buf);
  return n > 0 && std::string(buf, static_cast<std::size_t>(n)).starts_with("HTTP/1.1 200 OK\r\n");
}

// At the cap of connections nothing waits (accepts waited, and the backlog
// handed the next slot to whoever queued first): the slots are shared by
// the one rule, and of the principal it names a connection that has sent
// no request yet goes first, else its least recently used idle one; when
// none may go (they are busy) the new connection is closed. Unix peers are
// their user here, TCP clients anonymous.
TEST(Server, AtTheConnectionCapAnotherConnectionGivesWayAndNothingWaits) {
  Holding holding;
  Served s({.handler = holding.Handler(), .max_conns = 3}, /*tcp=*/true);
  auto open = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 300) == 0;
  };
  std::vector<int> fds;
  auto dial = [&](bool unix) {
    fds.push_back(unix ? Dial(s.path()) : DialTCP(s.port()));
    return fds.back();
  };

  int a1 = dial(false), a2 = dial(false), a3 = dial(false);
  size_t idle = 0;
  for (int fd : {a1, a2, a3}) {
    Ask(fd, "/");
    ASSERT_TRUE(Answered(fd));
    // Idle in the order of their answers, which a client reads a moment
    // before the server counts its connection idle.
    ASSERT_TRUE(base::testing::Eventually([&] { return IdleConnectionsForTesting(s.server()) == idle + 1; },
                                          "the answered connection counted idle"));
    ++idle;
  }
  // Anonymous clients hold every slot, idle: the least recently used goes
  // for a user, who holds less than an even share.
  int u1 = dial(true);
  Ask(u1, "/");
  EXPECT_TRUE(Answered(u1));
  EXPECT_EQ(ReadUntilClosed(a1), "");
  EXPECT_TRUE(open(a2));
  // Another anonymous connection can only replace one of its own: the
  // idle one first, then one that sent nothing before any idle one.
  int a4 = dial(false);
  EXPECT_EQ(ReadUntilClosed(a2), "");
  int a5 = dial(false);
  EXPECT_EQ(ReadUntilClosed(a4), "");
  EXPECT_TRUE(open(a3));
  Ask(a5, "/");
  EXPECT_TRUE(Answered(a5));
  // Every connection busy: nothing may go for a newcomer, closed at once.
  for (int fd : {u1, a3, a5}) Ask(fd, "/hold");
  ASSERT_TRUE(base::testing::Eventually([&] { return holding.held == 3; }, "the three held requests running"));
  int a6 = dial(false);
  EXPECT_EQ(ReadUntilClosed(a6), "");
  holding.Release();
  for (int fd : {u1, a3, a5}) EXPECT_TRUE(Answered(fd));
  for (int fd : fds) ::close(fd);
}

// A kept-alive connection that has sent part of its next head owes the
// rest of it: it has no standing at the cap until that request runs, and
// gives way before an idle connection does, though it was used less
// recently (while it owes, it is neither idle nor proven).
TEST(Server, AKeptAliveConnectionPartWayIntoItsNextHeadGivesWayFirstAtTheCap) {
  Served s({.handler = [](base::http::ResponseWriter& w, base::http::Request&) { (void)w.Write("ok"); },
            .read_header_timeout = 60 * base::Second,
            .read_timeout = 60 * base::Second,
            .max_conns = 2});
  int owing = Dial(s.path()), idle = Dial(s.path());
  size_t answered = 0;
  for (int fd : {owing, idle}) {
    Ask(fd, "/");
    ASSERT_TRUE(Answered(fd));
    ASSERT_TRUE(base::testing::Eventually([&] { return IdleConnectionsForTesting(s.server()) == answered + 1; },
                                          "the answered connection counted idle"));
    ++answered;
  }
  Send(owing, "GET / HTTP/1.1\r\nHo");
  ASSERT_TRUE(base::testing::Eventually([&] { return IdleConnectionsForTesting(s.server()) == 1; },
                                        "the server reading the first bytes of the next head"));
  int late = Dial(s.path());
  Ask(late, "/");
  EXPECT_TRUE(Answered(late)) << "the newcomer's answer";
  EXPECT_EQ(ReadUntilClosed(owing), "") << "the connection owing the rest of its head";
  pollfd p{idle, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 200), 0) << "the idle connection stays";
  Ask(idle, "/");
  EXPECT_TRUE(Answered(idle));
  for (int fd : {owing, idle, late}) ::close(fd);
}

}  // namespace
}  // namespace network::http

// Every accept4 call of this program, counted (the server's listeners make
// theirs through it): what accepts do while out of descriptors is measured
// by the calls, not by a wait. The call goes on to the next definition, the
// C library's (or a sanitizer's, which then still sees it).
namespace {
std::atomic<long> accept_calls{0};
}  // namespace
extern "C" int accept4(int fd, sockaddr* __restrict addr, socklen_t* __restrict len, int flags) {
  using Accept4 = int (*)(int, sockaddr*, socklen_t*, int);
  static const auto next = reinterpret_cast<Accept4>(::dlsym(RTLD_NEXT, "accept4"));
  accept_calls.fetch_add(1, std::memory_order_relaxed);
  return next(fd, addr, len, flags);
}

namespace network::http {
namespace {

// Counts what Accept gave of a listener: the accepts that found no
// descriptor for their connection.
class CountingListener final : public Listener {
 public:
  explicit CountingListener(std::shared_ptr<Listener> l) : l_(std::move(l)) {}
  base::Result<int> Accept() override {
    auto fd = l_->Accept();
    if (!fd && base::Is(fd.error(), ErrNoDescriptors)) ++spent;
    return fd;
  }
  base::Error Close() override { return l_->Close(); }
  std::string Network() const override { return l_->Network(); }
  std::string Addr() const override { return l_->Addr(); }
  std::atomic<int> spent{0};

 private:
  std::shared_ptr<Listener> l_;
};

// Out of descriptors, below any cap, an accept makes room as the cap would:
// of the principals holding connections, the one holding most gives up its
// least recently used idle connection (not the smaller holder's, though its
// connections are older), and a user's newcomer is served (accepts only
// waited, so the newcomer waited as long as the crowd stayed). Still short
// of descriptors, with nobody waiting, accepts wait on the listener. While
// nothing may go (every connection runs a request, the other descriptors
// are held elsewhere) accepts wait between tries for a connection to end, a
// moment at most: they never spin.
TEST(Server, OutOfDescriptorsTheLargestHolderGivesWayAndAcceptsDoNotSpin) {
  Holding holding;
  auto dir = std::filesystem::temp_directory_path() / ("qk-http-fds-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "s.sock").string();
  auto unix_ln = ListenUnix(path);
  auto tcp_ln = Listen("tcp4", "127.0.0.1:0");
  ASSERT_TRUE(unix_ln && tcp_ln);
  auto unix_counted = std::make_shared<CountingListener>(*unix_ln);
  const int port = std::stoi((*tcp_ln)->Addr().substr((*tcp_ln)->Addr().rfind(':') + 1));
  Server server({.handler = holding.Handler()});
  auto serving_unix = std::async(std::launch::async, [&] { return server.Serve(unix_counted); });
  auto serving_tcp = std::async(std::launch::async, [&] { return server.Serve(*tcp_ln); });
  // Whatever failed, the handlers return and the serving ends before the
  // futures wait for it.
  std::shared_ptr<void> ending(nullptr, [&](void*) {
    holding.Release();
    (void)server.Close();
  });
  auto connect_unix = [&](int fd) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.data(), path.size());
    return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  };
  std::vector<int> users, anonymous, filler;
  {
    base::testing::FewDescriptors few(48);
    // The user's two, idle first, then six anonymous ones.
    for (size_t i = 0; i < 8; ++i) {
      std::vector<int>& of = i < 2 ? users : anonymous;
      of.push_back(i < 2 ? Dial(path) : DialTCP(port));
      Ask(of.back(), "/");
      ASSERT_TRUE(Answered(of.back()));
      // Idle in the order of their answers (a client reads its answer a
      // moment before its connection counts idle).
      ASSERT_TRUE(base::testing::Eventually([&] { return IdleConnectionsForTesting(server) == i + 1; },
                                            "the answered connection counted idle"));
    }
    // Made before the table is full: a user's newcomer and a late one.
    const int user = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int late = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(late, 0);
    filler = base::testing::TakeEveryDescriptor();

    ASSERT_TRUE(connect_unix(user));
    Ask(user, "/");
    EXPECT_TRUE(Answered(user)) << "the user's newcomer, out of descriptors";
    EXPECT_GT(unix_counted->spent.load(), 0);
    EXPECT_EQ(ReadUntilClosed(anonymous[0]), "") << "the largest holder's least recently used connection";
    for (int fd : {users[0], users[1], anonymous[1]}) {
      pollfd p{fd, POLLIN, 0};
      EXPECT_EQ(::poll(&p, 1, 200), 0) << "the others stay, the smaller holder's older ones too";
    }

    // Still out of descriptors (the newcomer took the one made free), with
    // no connection waiting: the accepts wait on their listeners, making
    // no call meanwhile (a loop of accepts that fail at once makes some
    // 100,000 a second).
    const long calls = accept_calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(accept_calls.load() - calls, 2) << "accept calls in 300 ms out of descriptors, none waiting";

    // Every connection busy: nothing may go, and the accepts that find no
    // descriptor come no faster than one per pause (20 ms; some 100,000 a
    // second when they spin).
    Ask(user, "/hold");
    for (int fd : users) Ask(fd, "/hold");
    for (std::size_t i = 1; i < anonymous.size(); ++i) Ask(anonymous[i], "/hold");
    ASSERT_TRUE(base::testing::Eventually([&] { return holding.held == 8; }, "the eight held requests running"));
    ASSERT_TRUE(connect_unix(late));
    Ask(late, "/");
    const int before = unix_counted->spent.load();
    const auto since = std::chrono::steady_clock::now();
    ASSERT_TRUE(base::testing::Eventually([&] { return unix_counted->spent.load() >= before + 10; },
                                          "ten accepts out of descriptors"));
    const int tries = unix_counted->spent.load() - before;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
    EXPECT_LE(tries, ms / 10 + 3) << tries << " accepts in " << ms << " ms";
    // A descriptor free again: the late one is served.
    ::close(filler.back());
    filler.pop_back();
    EXPECT_TRUE(Answered(late)) << "the late connection, a descriptor free";
    holding.Release();
    EXPECT_TRUE(Answered(user));
    for (int fd : users) EXPECT_TRUE(Answered(fd));
    for (std::size_t i = 1; i < anonymous.size(); ++i) EXPECT_TRUE(Answered(anonymous[i]));
    base::testing::Release(filler);
    ::close(user);
    ::close(late);
  }
  for (int fd : users) ::close(fd);
  for (int fd : anonymous) ::close(fd);
  ending.reset();
  EXPECT_EQ(serving_unix.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(serving_tcp.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::filesystem::remove_all(dir);
}

TEST(Server, ShutdownGivesUpWhenItsContextEnds) {
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  Served s({.handler = [&, released](base::http::ResponseWriter&, base::http::Request&) {
    entered.set_value();
    EXPECT_TRUE(base::testing::Ready(released, "the test to release the handler"));
  }});
  auto slow = std::async(std::launch::async, [&] { return Client(s.path()).Do(MakeRequest("GET", "http://./x")); });
  ASSERT_TRUE(base::testing::Ready(entered.get_future(), "the handler to be entered"));
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 100 * base::Millisecond);
  EXPECT_TRUE(base::Is(s.server().Shutdown(ctx), base::DeadlineExceeded));
  release.set_value();
  base::testing::ReadyOrEnd(slow, "the slow request's answer");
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
  for (auto& c : clients) {
    base::testing::ReadyOrEnd(c, "the clients' answers");
    EXPECT_EQ(c.get(), 5);
  }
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
                  EXPECT_TRUE(base::testing::Ready(ended, "the test's end"));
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

using testing::Field;
using testing::Frame;

// HTTP/2 without TLS over a socket pair, its frames written by hand: a
// client that sends its request bodies as slowly as it likes, or takes
// no answer (a window of 0). The server sees a unix peer (this process's
// user).
class RawH2 {
 public:
  explicit RawH2(Server& server, std::optional<uint32_t> window = std::nullopt) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    fd_ = fds[0];
    EXPECT_FALSE(ServeH2WithoutTLSForTesting(server, fds[1]));
    std::string settings;
    if (window) {
      settings = {0, 4};  // SETTINGS_INITIAL_WINDOW_SIZE
      for (int shift : {24, 16, 8, 0}) settings += static_cast<char>((*window >> shift) & 0xff);
    }
    Send(fd_, "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + Frame(4, 0, 0, settings));
  }
  ~RawH2() { ::close(fd_); }
  RawH2(const RawH2&) = delete;
  RawH2& operator=(const RawH2&) = delete;

  // A request's head on stream id: a POST whose body of length follows, or
  // without one a GET that ends the stream.
  void Headers(int32_t id, std::string_view path, std::optional<std::size_t> length) {
    std::string block = Field(":method", length ? "POST" : "GET") + Field(":scheme", "http") +
                        Field(":authority", "x") + Field(":path", path);
    if (length) block += Field("content-length", std::to_string(*length));
    Send(fd_, Frame(1, length ? 4 : 5, id, block));  // END_HEADERS, END_STREAM without a body
  }
  // A POST whose body comes without a declared length.
  void Post(int32_t id, std::string_view path) {
    Send(fd_, Frame(1, 4, id,
                    Field(":method", "POST") + Field(":scheme", "http") + Field(":authority", "x") +
                        Field(":path", path)));
  }
  void Data(int32_t id, std::string_view data, bool end) { Send(fd_, Frame(0, end ? 1 : 0, id, data)); }
  // A request's head of the test's own encoding (a GET's pseudo-fields
  // first) on stream id, which it ends.
  void Block(int32_t id, std::string_view path, std::string_view fields) {
    Send(fd_, Frame(1, 5, id,
                    Field(":method", "GET") + Field(":scheme", "http") + Field(":authority", "x") +
                        Field(":path", path) + std::string(fields)));
  }

  // A GET's head on stream id that stops before its end: HEADERS without
  // END_HEADERS, and no CONTINUATION yet.
  void Unfinished(int32_t id, std::string_view path) {
    Send(fd_, Frame(1, 1, id, Field(":method", "GET") + Field(":scheme", "http") + Field(":path", path)));
  }
  // A GET that ends its stream, its head in a HEADERS frame and a
  // CONTINUATION frame that ends the block.
  void Continued(int32_t id, std::string_view path) {
    Send(fd_, Frame(1, 1, id, Field(":method", "GET") + Field(":scheme", "http")) +  // END_STREAM
                  Frame(9, 4, id, Field(":authority", "x") + Field(":path", path)));  // END_HEADERS
  }
  // CONTINUATION frames of stream id's block, none its last, one every
  // `every`, until the server closes the connection: the time from the
  // first frame to the close, or none when it stayed open through n of
  // them (nghttp2 itself ends a connection at its ninth).
  std::optional<std::chrono::milliseconds> ClosedWhileTrickling(int32_t id, int n, std::chrono::milliseconds every) {
    const auto since = std::chrono::steady_clock::now();
    auto taken = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
    };
    for (int i = 0; i < n; ++i) {
      const std::string more = Frame(9, 0, id, Field("x-more", "1"));
      if (::send(fd_, more.data(), more.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(more.size())) return taken();
      if (Until(-1, reset_, every).ends_with("<closed>")) return taken();
    }
    return std::nullopt;
  }
  // Whether the server has read everything sent so far.
  bool Delivered() const {
    int queued = -1;
    return ::ioctl(fd_, SIOCOUTQ, &queued) == 0 && queued == 0;
  }
  bool Closed() { return Until(-1, reset_).ends_with("<closed>"); }

  // The body of stream id's answer once the stream ended ("<reset CODE>"
  // added for a reset), or what came of it and "<timed out>" after 10 s; the
  // server's settings are acknowledged meanwhile.
  std::string Answer(int32_t id) { return Until(id, ended_); }
  // The same once the stream was reset (its answer may have ended before).
  std::string Reset(int32_t id) { return Until(id, reset_); }
  // Whether stream id is still not reset after ms of reading what comes.
  bool Quiet(int32_t id, int ms) {
    Until(-1, reset_, std::chrono::milliseconds(ms));
    return !reset_.contains(id);
  }
  // The error code of the server's GOAWAY, once one came and the connection
  // closed after it; none after 10 s or a close without one.
  std::optional<uint32_t> GoneAway() {
    std::string got = Until(-1, reset_);
    if (!got.ends_with("<closed>")) return std::nullopt;
    return goaway_;
  }
  // What came on stream id so far (after Answer), "<reset CODE>" added for
  // a reset.
  const std::string& Got(int32_t id) { return data_[id]; }
  // The window the server opened again for stream id (0: the connection's)
  // by what came so far.
  uint64_t Opened(int32_t id) { return opened_[id]; }
  // Whether the server opened stream id's window, read for 10 s at most.
  bool WaitOpened(int32_t id) {
    const auto until = std::chrono::steady_clock::now() + base::testing::kWaitBound;
    while (opened_[id] == 0 && std::chrono::steady_clock::now() < until) {
      if (Until(-1, reset_, std::chrono::milliseconds(50)).ends_with("<closed>")) break;
    }
    return opened_[id] > 0;
  }

 private:
  std::string Until(int32_t id, const std::set<int32_t>& done,
                    std::chrono::milliseconds bound = base::testing::kWaitBound) {
    auto until = std::chrono::steady_clock::now() + bound;
    while (!done.contains(id)) {
      if (Parse()) continue;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return data_[id] + "<timed out>";
      char buf[16384];
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return data_[id] + "<closed>";
      in_.append(buf, static_cast<std::size_t>(n));
    }
    return data_[id];
  }
  // One frame from what came; false when it is not whole yet.
  bool Parse() {
    if (in_.size() < 9) return false;
    auto byte = [&](std::size_t i) { return static_cast<uint8_t>(in_[i]); };
    std::size_t n = (std::size_t{byte(0)} << 16) | (std::size_t{byte(1)} << 8) | byte(2);
    if (in_.size() < 9 + n) return false;
    uint8_t type = byte(3), flags = byte(4);
    int32_t id = static_cast<int32_t>(((byte(5) & 0x7f) << 24) | (byte(6) << 16) | (byte(7) << 8) | byte(8));
    if (type == 4 && !(flags & 1)) Send(fd_, Frame(4, 1, 0, ""));
    if (type == 0) data_[id] += in_.substr(9, n);
    if ((type == 0 || type == 1) && (flags & 1)) ended_.insert(id);
    if (type == 3) {
      uint32_t code = n < 4 ? 0 : (uint32_t{byte(9)} << 24) | (byte(10) << 16) | (byte(11) << 8) | byte(12);
      data_[id] += "<reset " + std::to_string(code) + ">";
      ended_.insert(id);
      reset_.insert(id);
    }
    if (type == 7 && n >= 8) {
      goaway_ = (uint32_t{byte(13)} << 24) | (byte(14) << 16) | (byte(15) << 8) | byte(16);
    }
    if (type == 8 && n == 4) {
      opened_[id] += ((uint32_t{byte(9)} & 0x7f) << 24) | (byte(10) << 16) | (byte(11) << 8) | byte(12);
    }
    in_.erase(0, 9 + n);
    return true;
  }

  int fd_ = -1;
  std::string in_;
  std::map<int32_t, std::string> data_;
  std::map<int32_t, uint64_t> opened_;
  std::set<int32_t> ended_, reset_;
  std::optional<uint32_t> goaway_;
};

// HPACK by hand: an integer of a prefix of n bits after flags, a field
// added to the dynamic table (a new name, no Huffman coding), and the
// dynamic table's first entry named again.
std::string HpackInt(uint8_t flags, int n, std::size_t v) {
  const std::size_t top = (std::size_t{1} << n) - 1;
  if (v < top) return std::string(1, static_cast<char>(flags | v));
  std::string out(1, static_cast<char>(flags | top));
  for (v -= top; v >= 128; v >>= 7) out += static_cast<char>(0x80 | (v & 0x7f));
  return out + static_cast<char>(v);
}
std::string Indexed(std::string_view name, std::string_view value) {
  return "\x40" + HpackInt(0, 7, name.size()) + std::string(name) + HpackInt(0, 7, value.size()) +
         std::string(value);
}
const std::string kFirstEntry = HpackInt(0x80, 7, 62);

// A header list past its bound ends its stream as it passes the bound (the
// rest of its block is decoded without its fields being checked or kept,
// so the connection's decoder stays in step: its table serves the next
// request), and a connection whose list passes it again is closed with a
// GOAWAY: the table is the connection's, so only closing it ends what
// naming a large entry again and again costs. (Every field past the bound
// was decoded, checked and dropped, one by one: 3,000 bytes of a block
// named 12 MB.)
TEST(Server, AnHTTP2HeaderListPastItsBoundEndsItsStreamAndARepeatItsConnection) {
  std::atomic<int> served{0};
  Served s({.handler =
                [&](base::http::ResponseWriter& w, base::http::Request& r) {
                  ++served;
                  (void)w.Write(std::to_string(r.header.Values("X-Big").size()));
                },
            .max_header_bytes = 16 << 10});
  RawH2 conn(s.server());
  std::string names;
  for (int i = 0; i < 3000; ++i) names += kFirstEntry;
  conn.Block(1, "/a", Indexed("x-big", std::string(4000, 'b')) + names);
  constexpr std::string_view kCalm = "<reset 11>";  // ENHANCE_YOUR_CALM
  EXPECT_EQ(conn.Reset(1), kCalm);
  conn.Block(3, "/b", kFirstEntry + kFirstEntry);
  EXPECT_EQ(conn.Answer(3), "2");
  conn.Block(5, "/c", names);
  EXPECT_EQ(conn.GoneAway(), std::optional<uint32_t>(11));
  EXPECT_EQ(served.load(), 1);
}

// A header list within its bound whose decoding takes more than one round
// of its connection waits, for the rest of its input, behind the other
// connections' rounds: another connection's request that came just after
// it runs first. The list arrives whole, and the connection goes on. (The
// poller is held, by a cancel it runs, while both requests come, so that
// both are there for its next round in the order they came.)
TEST(Server, AnHTTP2HeaderListDecodedOverSeveralRoundsLetsOthersGoFirstAndArrivesWhole) {
  std::mutex mu;
  std::condition_variable cv;
  bool running = false, holding = false, released = false;
  std::vector<std::string> order;
  std::function<bool()> stop_hold;
  Served s({.handler =
                [&](base::http::ResponseWriter& w, base::http::Request& r) {
                  if (r.url.path == "/hold") {
                    // Its context ends on the poller's thread, as the
                    // client hangs up: the poller waits there.
                    std::unique_lock lock(mu);
                    stop_hold = base::AfterFunc(r.Context(), [&] {
                      std::unique_lock held(mu);
                      holding = true;
                      cv.notify_all();
                      EXPECT_TRUE(base::testing::WaitFor(cv, held, [&] { return released; },
                                                         "the test to release the poller"));
                    });
                    running = true;
                    cv.notify_all();
                    EXPECT_TRUE(base::testing::WaitFor(cv, lock, [&] { return holding; }, "the hang-up's cancel"));
                    return;
                  }
                  std::size_t bytes = 0;
                  for (const std::string& v : r.header.Values("X-Big")) bytes += v.size();
                  if (r.url.path != "/warm") {
                    std::lock_guard lock(mu);
                    order.push_back(r.url.path);
                    cv.notify_all();
                  }
                  (void)w.Write(base::Sprintf("%d %d", r.header.Values("X-Big").size(), bytes));
                },
            // One worker: the requests run in the order their rounds dispatched them.
            .max_workers = 1});
  RawH2 big(s.server()), small(s.server());
  for (RawH2* conn : {&big, &small}) {
    conn->Block(1, "/warm", "");
    EXPECT_EQ(conn->Answer(1), "0 0");
  }
  int hold = Dial(s.path());
  Send(hold, "GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(base::testing::WaitFor(cv, lock, [&] { return running; }, "the holding request"));
  }
  ::shutdown(hold, SHUT_WR);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(base::testing::WaitFor(cv, lock, [&] { return holding; }, "the poller to be held"));
  }
  std::string names;
  for (int i = 0; i < 199; ++i) names += kFirstEntry;  // 200 fields, 800 KB: four rounds' decoding
  big.Block(3, "/big", Indexed("x-big", std::string(4000, 'b')) + names);
  small.Block(3, "/small", "");
  {
    std::unique_lock lock(mu);
    released = true;
    cv.notify_all();
    EXPECT_TRUE(base::testing::WaitFor(cv, lock, [&] { return order.size() == 2; }, "both requests to run"));
    EXPECT_EQ(order, (std::vector<std::string>{"/small", "/big"}));
  }
  EXPECT_EQ(big.Answer(3), "200 800000");
  EXPECT_EQ(small.Answer(3), "0 0");
  big.Block(5, "/b", kFirstEntry);
  EXPECT_EQ(big.Answer(5), "1 4000");
  ::close(hold);
}

// A header block that never ends (HEADERS without END_HEADERS, then
// CONTINUATION frames that never end it) has the
// read-header time of an HTTP/1.1 head, counted from its first frame; and
// while a connection owes such bytes, running nothing, it has no standing
// at the cap: it gives way before any idle connection (it counted as
// proven and busy, so the cap took nothing back, and it stayed open for
// ever).
TEST(Server, AnHTTP2HeaderBlockThatNeverEndsHasTheHeadsTimeAndNoStandingAtTheCap) {
  {
    SCOPED_TRACE("the time");
    Served s({.handler = [](base::http::ResponseWriter& w, base::http::Request&) { (void)w.Write("ok"); },
              .read_header_timeout = 300 * base::Millisecond,
              .read_timeout = 60 * base::Second});
    RawH2 conn(s.server());
    conn.Headers(1, "/", std::nullopt);
    EXPECT_EQ(conn.Answer(1), "ok");
    // The time is the block's from its first byte, not a frame's: a frame
    // every 250 ms would keep a deadline that each frame sets again (the
    // 300 ms of a read-header time) from ever passing.
    const auto since = std::chrono::steady_clock::now();
    conn.Unfinished(3, "/");
    const auto closed = conn.ClosedWhileTrickling(3, 6, std::chrono::milliseconds(250));
    ASSERT_TRUE(closed) << "still open after 1.5 s of CONTINUATION frames";
    const auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
    EXPECT_GE(taken.count(), 300) << "closed before its time";
    EXPECT_LT(taken.count(), 1200) << "closed " << taken.count() << " ms after the block's first byte, "
                                   << closed->count() << " ms into the trickle";
  }
  {
    // A block that a CONTINUATION frame ends owes nothing more: its
    // request runs, and is answered, for as long as it takes.
    SCOPED_TRACE("a block that a CONTINUATION ends");
    Served s({.handler =
                  [](base::http::ResponseWriter& w, base::http::Request&) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(900));
                    (void)w.Write("late");
                  },
              .read_header_timeout = 300 * base::Millisecond,
              .read_timeout = 60 * base::Second});
    RawH2 conn(s.server());
    conn.Continued(1, "/");
    EXPECT_EQ(conn.Answer(1), "late");
    conn.Headers(3, "/", std::nullopt);
    EXPECT_EQ(conn.Answer(3), "late") << "the connection after it";
  }
  SCOPED_TRACE("the standing");
  Holding holding;
  Served s({.handler = holding.Handler(),
            .read_header_timeout = 60 * base::Second,
            .read_timeout = 60 * base::Second,
            .max_conns = 2});
  // A connection running a request, and one that was answered and now owes
  // the rest of a block: the newcomer takes the owing one's slot.
  int busy = Dial(s.path());
  Ask(busy, "/hold");
  ASSERT_TRUE(base::testing::Eventually([&] { return holding.held == 1; }, "the held request running"));
  RawH2 owing(s.server());
  owing.Headers(1, "/", std::nullopt);
  ASSERT_EQ(owing.Answer(1), "ok");
  owing.Unfinished(3, "/");
  ASSERT_TRUE(base::testing::Eventually([&] { return owing.Delivered(); }, "the server reading the unfinished block"));
  int late = Dial(s.path());
  Ask(late, "/");
  EXPECT_TRUE(Answered(late)) << "the newcomer's answer";
  EXPECT_TRUE(owing.Closed());
  holding.Release();
  EXPECT_TRUE(Answered(busy));
  ::close(busy);
  ::close(late);
}

// An HTTP/2 request whose body never ends holds nothing past the read
// time-out, answered or not. One still coming is reset then (CANCEL), and
// the buffer and the budget's share it held serve the next body (its
// connection, none of whose streams moved, goes). One answered before its body ended (declared past the cap) is
// reset (with no error) only once the read time-out passed from its
// answer, not at once: a client that has not read its answer yet drops
// it at a reset.
TEST(Server, AnHTTP2BodyThatNeverEndsHoldsNothingPastTheReadTimeout) {
  Served s({.handler =
                [](base::http::ResponseWriter& w, base::http::Request& r) {
                  auto body = base::io::ReadAll(*r.body);
                  (void)w.Write(body ? std::to_string(body->size()) : body.error().Message());
                },
            .read_timeout = 2 * base::Second,
            .max_body_bytes = 64 << 10,
            // A principal's share: 24 KiB, room for one of these bodies.
            .max_buffered_bodies = 32 << 10});
  RawH2 conn(s.server());
  conn.Headers(1, "/big", 1 << 20);
  conn.Headers(3, "/slow", 22 << 10);
  conn.Data(3, std::string(16 << 10, 's'), false);
  conn.Data(3, std::string(4 << 10, 's'), false);
  const std::string kAnswer = "Request Entity Too Large: http: request body too large\n";
  EXPECT_EQ(conn.Answer(1), kAnswer);
  EXPECT_TRUE(conn.Quiet(1, 300)) << "reset right after its answer";
  EXPECT_EQ(conn.Reset(3), "<reset 8>");  // CANCEL
  EXPECT_EQ(conn.Reset(1), kAnswer + "<reset 0>");
  // None of its streams moved: the connection goes too.
  EXPECT_EQ(conn.GoneAway(), std::optional<uint32_t>(0));
  RawH2 next(s.server());
  next.Headers(1, "/next", 20 << 10);
  next.Data(1, std::string(16 << 10, 'n'), false);
  next.Data(1, std::string(4 << 10, 'n'), true);
  EXPECT_EQ(next.Answer(1), std::to_string(20 << 10));
}

// A unix peer is its user in its requests' context, over either protocol,
// so that its sessions, event streams and editors count for it (as its
// turns and its bodies do); a TCP client without TLS is anonymous.
TEST(Server, AUnixPeerIsItsUserInItsRequestsContext) {
  Served s({.handler =
                [](base::http::ResponseWriter& w, base::http::Request& r) {
                  (void)w.Write("[" + base::http::Principal(r.Context()) + "]");
                }},
           /*tcp=*/true);
  const std::string user = "[uid " + std::to_string(::getuid()) + "]";
  auto resp = Client(s.path()).Do(MakeRequest("GET", "http://./"));
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(ReadBody(*resp), user);
  RawH2 conn(s.server());
  conn.Headers(1, "/", std::nullopt);
  EXPECT_EQ(conn.Answer(1), user);
  int tcp = DialTCP(s.port());
  Send(tcp, "GET / HTTP/1.1\r\nHost: .\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(ReadUntilClosed(tcp).ends_with("\r\n\r\n[]"));
  ::close(tcp);
}

// A request's handler runs once its body is whole: bodies that come slowly
// hold no worker (there is one here) and keep no other request waiting,
// over either protocol, and each handler reads its body whole. (Read by
// the handler, such a body held its worker up to the read deadline, and a
// handler on the run loop held the loop so.)
TEST(Server, ABodyIsReadWholeBeforeItsHandlerRunsAndHoldsNoWorker) {
  for (bool h2 : {false, true}) {
    SCOPED_TRACE(h2 ? "HTTP/2" : "HTTP/1.1");
    std::mutex mu;
    std::vector<std::string> bodies;
    Served s({.handler =
                  [&](base::http::ResponseWriter& w, base::http::Request& r) {
                    auto body = base::io::ReadAll(*r.body);
                    std::lock_guard lock(mu);
                    bodies.push_back(r.url.path + " " + (body ? *body : body.error().Message()));
                    (void)w.Write("ok");
                  },
              .read_timeout = 60 * base::Second,
              .max_workers = 1});
    std::vector<int> slow;
    std::unique_ptr<RawH2> conn;
    if (h2) {
      conn = std::make_unique<RawH2>(s.server());
      for (int32_t id : {1, 3, 5}) {
        conn->Headers(id, "/slow", 10);
        conn->Data(id, "01234", false);
      }
    } else {
      for (int i = 0; i < 3; ++i) {
        slow.push_back(Dial(s.path()));
        Send(slow.back(), "POST /slow HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 10\r\n\r\n01234");
      }
    }
    auto quick = std::async(std::launch::async, [&] {
      auto resp = Client(s.path()).Do(MakeRequest("GET", "http://./quick"));
      return resp ? ReadBody(*resp) : resp.error().Message();
    });
    ASSERT_EQ(quick.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the request behind three slow bodies";
    EXPECT_EQ(quick.get(), "ok");
    {
      std::lock_guard lock(mu);
      EXPECT_EQ(bodies, std::vector<std::string>{"/quick "});
    }
    std::string answer;
    if (h2) {
      conn->Data(1, "56789", true);
      answer = conn->Answer(1);
    } else {
      Send(slow[0], "56789");
      answer = ReadUntilClosed(slow[0]);
    }
    EXPECT_TRUE(answer.ends_with("ok")) << answer;
    std::lock_guard lock(mu);
    EXPECT_EQ(bodies, (std::vector<std::string>{"/quick ", "/slow 0123456789"}));
    for (int fd : slow) ::close(fd);
  }
}

// Bytes a TCP connection's two ends hold that its server has not read: what
// the client's socket has not had acknowledged, and what waits in the
// server's.
int Unread(int client, int server) {
  int unsent = 0, queued = 0;
  if (::ioctl(client, SIOCOUTQ, &unsent) != 0 || ::ioctl(server, FIONREAD, &queued) != 0) return -1;
  return unsent + queued;
}

// A body whose client sends it as fast as it is read never leaves its
// socket empty (on loopback the client's queue refills the server's as it
// reads): the poller takes it in rounds of a bounded size and serves the
// other connections between them. Another connection's head that comes
// while the body's client still holds more than a few rounds' bytes is read
// before those bytes are (before, it waited until the body's socket ran
// empty: every byte the client held was read first). The head's area cap
// is asked as the head is read, on the poller: the test counts there.
TEST(Server, AFastBodyIsReadInRoundsWithOtherConnectionsServedBetween) {
  std::mutex mu;
  int accepted = -1;  // the server's descriptor of the latest TCP connection
  int client = -1, server = -1;
  std::optional<int> unread_at_head;
  Served s({.handler =
                [](base::http::ResponseWriter& w, base::http::Request& r) {
                  (void)base::io::ReadAll(*r.body);
                  (void)w.Write("ok");
                },
            .body_cap =
                [&](std::string_view path) -> int64_t {
                  std::lock_guard lock(mu);
                  if (path == "/other") unread_at_head = Unread(client, server);
                  return 0;
                },
            .conn_context =
                [&](const base::Context& ctx, int fd) {
                  sockaddr_storage ss{};
                  socklen_t len = sizeof ss;
                  std::lock_guard lock(mu);
                  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0 && ss.ss_family == AF_INET) {
                    accepted = fd;
                  }
                  return ctx;
                }},
           /*tcp=*/true);
  // What the body's client holds as the other head is sent, for the case
  // to show anything: four rounds' bytes (a round takes no more than an
  // HTTP/2 round's sixteen frames).
  constexpr int kWellPastARound = 1 << 20;
  bool shown = false;
  std::string held_per_attempt;
  for (int attempt = 0; attempt < 10 && !shown; ++attempt) {
    // The other over the unix socket, whose bytes are there as they are
    // sent (loopback TCP may hand them over later, under load).
    int upload = DialTCP(s.port()), other = Dial(s.path());
    // Each served once, so that its next head is read on the poller.
    for (int fd : {upload, other}) {
      Send(fd, "GET /warm HTTP/1.1\r\nHost: x\r\n\r\n");
      char buf[4096];
      ASSERT_GT(ReadAnswer(fd, buf, sizeof buf), 0) << "the first answer";
    }
    {
      std::lock_guard lock(mu);
      client = upload;
      server = accepted;
      unread_at_head.reset();
    }
    Send(upload, "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 33554432\r\n\r\n");
    ::fcntl(upload, F_SETFL, ::fcntl(upload, F_GETFL) | O_NONBLOCK);
    const std::string chunk(64 << 10, 'u');
    // Sends what the socket takes of the body, within its length.
    std::size_t sent = 0;
    auto fill = [&] {
      while (sent + chunk.size() < (32u << 20)) {
        ssize_t n = ::send(upload, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n <= 0) return;  // its socket is full: the server reads behind it
        sent += static_cast<std::size_t>(n);
      }
    };
    fill();
    // The other head goes once the server is well into the body, so that a
    // round of it is under way.
    const int held = Unread(upload, server);
    for (auto until = std::chrono::steady_clock::now() + base::testing::kWaitBound;
         Unread(upload, server) > held - (512 << 10);) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the server to read the body";
    }
    // The client fills its socket again just before the head goes: what the
    // server read while this thread waited to see it reading (all of it, on
    // a loaded machine) is not what the case measures.
    fill();
    Send(other, "POST /other HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\n");
    int unread_after;
    {
      std::lock_guard lock(mu);
      unread_after = Unread(client, server);
    }
    ASSERT_TRUE(base::testing::Eventually(
        [&] {
          std::lock_guard lock(mu);
          return unread_at_head.has_value();
        },
        "the other connection's head to be read"));
    ::close(upload);
    ::close(other);
    // The server read faster than this thread wrote: nothing to show.
    if (unread_after < kWellPastARound) {
      held_per_attempt += " " + std::to_string(unread_after);
      continue;
    }
    shown = true;
    std::lock_guard lock(mu);
    // Two rounds of the body at most come before the head: the one under
    // way as it came, and one more at most.
    EXPECT_GT(*unread_at_head, unread_after / 2)
        << "the body's client held " << unread_after << " unread bytes as the other head was sent, and "
        << *unread_at_head << " as it was read";
  }
  EXPECT_TRUE(shown) << "in no attempt did the body's client hold " << kWellPastARound
                     << " bytes as the other head went; it held" << held_per_attempt;
}

// Bodies take the budget as their bytes come, never for a length they only
// declare (bodies that declared half of it each and sent a byte kept every
// other body out, answered 503), and no principal holds more than three
// quarters of it: anonymous clients together hold no more, and another
// principal's body still fits beside them. What a finished request held is
// free again. A body declared past a principal's share, which it could
// never be given, is answered 413 unread (it was read up to the share, then
// refused 503).
TEST(Server, BodiesTakeTheBudgetAsTheirBytesComeAndNoPrincipalTakesAllOfIt) {
  std::promise<void> holding, release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mu;
  std::vector<std::string> reads;
  Served s({.handler =
                [&](base::http::ResponseWriter& w, base::http::Request& r) {
                  auto body = base::io::ReadAll(*r.body);
                  {
                    std::lock_guard lock(mu);
                    reads.push_back(r.url.path + " " + (body ? std::to_string(body->size()) : body.error().Message()));
                  }
                  if (r.url.path == "/hold") {
                    holding.set_value();
                    EXPECT_TRUE(base::testing::Ready(released, "the test to release the handler"));
                  }
                  (void)w.Write("ok");
                },
            .max_buffered_bodies = 1 << 20},
           /*tcp=*/true);
  // This process's user on the unix socket: a principal of its own.
  auto post = [&](const std::string& path, std::size_t n) {
    auto resp = Client(s.path()).Do(MakeRequest("POST", "http://." + path, std::string(n, 'u')));
    return resp ? std::to_string(resp->status_code) + " " + ReadBody(*resp) : resp.error().Message();
  };
  // An anonymous client's (over TCP) whole answer.
  auto anonymous = [&](const std::string& path, std::size_t n) {
    int fd = DialTCP(s.port());
    Send(fd, "POST " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " + std::to_string(n) +
                 "\r\n\r\n");
    (void)::send(fd, std::string(n, 'a').data(), n, MSG_NOSIGNAL);  // a refusal may close first
    std::string answer = ReadUntilClosed(fd);
    ::close(fd);
    return answer;
  };

  // Four bodies that declare half the budget each and send one byte:
  // anonymous ones over HTTP/1.1, this user's streams over HTTP/2.
  std::vector<int> declarers;
  for (int i = 0; i < 4; ++i) {
    declarers.push_back(DialTCP(s.port()));
    Send(declarers.back(), "POST /declared HTTP/1.1\r\nHost: x\r\nContent-Length: 524288\r\n\r\n{");
  }
  RawH2 conn(s.server());
  for (int32_t id : {1, 3, 5, 7}) {
    conn.Headers(id, "/declared", 524288);
    conn.Data(id, "{", false);
  }
  // Their heads are in before this one's.
  EXPECT_TRUE(anonymous("/sync", 0).ends_with("ok"));
  conn.Headers(9, "/sync", std::nullopt);
  EXPECT_EQ(conn.Answer(9), "ok");
  EXPECT_EQ(post("/fits", 300 << 10), "200 ok");
  {
    int fd = DialTCP(s.port());
    Send(fd, "POST /never HTTP/1.1\r\nHost: x\r\nContent-Length: 786433\r\n\r\n");
    std::string answer = ReadUntilClosed(fd);
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 Request Entity Too Large\r\n")) << answer;
  }

  // Anonymous clients together: 600 KiB held, and then 200 KiB more would
  // pass their three quarters; this user's 200 KiB still fit.
  auto held = std::async(std::launch::async, [&] { return anonymous("/hold", 600 << 10); });
  ASSERT_EQ(holding.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready) << "/hold's handler";
  std::string over = anonymous("/over", 200 << 10);
  EXPECT_TRUE(over.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << over;
  EXPECT_EQ(post("/beside", 200 << 10), "200 ok");
  release.set_value();
  base::testing::ReadyOrEnd(held, "the held request's answer");
  EXPECT_TRUE(held.get().ends_with("ok"));
  // What /hold held is free again once its request is done (its answer may
  // come a moment before).
  std::string again;
  for (int i = 0; i < 200 && !again.ends_with("ok"); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    again = anonymous("/again", 200 << 10);
  }
  EXPECT_TRUE(again.ends_with("ok")) << again;
  for (int fd : declarers) ::close(fd);
  std::lock_guard lock(mu);
  ASSERT_GE(reads.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(reads.begin(), reads.begin() + 5),
            (std::vector<std::string>{"/sync 0", "/sync 0", "/fits 307200", "/hold 614400", "/beside 204800"}));
  EXPECT_EQ(reads.back(), "/again 204800");
}

// Two principals (this user over the unix socket, every anonymous client
// over TCP) and a budget held all but whole: the anonymous bodies still
// coming hold nearly their three quarters (a body's pieces are taken as its
// bytes begin to fill them: 250 KiB each once 128 KiB came), and this
// user's body, within its even share, takes the room of the newest of them,
// whose connection is answered 503 at once; the others go on.
TEST(Server, ABodyWithinItsShareEndsTheLargestHoldersNewestBody) {
  std::mutex mu;
  std::vector<int> accepted;  // the server's descriptors of the holders
  Served s({.handler =
                [](base::http::ResponseWriter& w, base::http::Request& r) {
                  auto body = base::io::ReadAll(*r.body);
                  (void)w.Write(body ? std::to_string(body->size()) : body.error().Message());
                },
            .max_buffered_bodies = 1 << 20,
            .conn_context =
                [&](const base::Context& ctx, int fd) {
                  std::lock_guard lock(mu);
                  if (accepted.size() < 3) accepted.push_back(fd);
                  return ctx;
                }},
           /*tcp=*/true);
  std::vector<int> holders;
  for (int i = 0; i < 3; ++i) {
    holders.push_back(DialTCP(s.port()));
    Send(holders.back(), "POST /held HTTP/1.1\r\nHost: x\r\nContent-Length: 256000\r\n\r\n");
    Send(holders.back(), std::string(200 << 10, 'a'));
  }
  // Every byte sent read first: a probe under way while a holder still
  // took its pieces would take the room of that holder's last one, and the
  // holder be refused in its place.
  ASSERT_TRUE(base::testing::Eventually(
      [&] {
        std::lock_guard lock(mu);
        if (accepted.size() < 3) return false;
        for (int i = 0; i < 3; ++i) {
          if (Unread(holders[static_cast<std::size_t>(i)], accepted[static_cast<std::size_t>(i)]) != 0) return false;
        }
        return true;
      },
      "the server to read the holders' 200 KiB each"));
  // They hold their 750 KiB once another anonymous 20 KiB are refused.
  std::string probe;
  ASSERT_TRUE(base::testing::Eventually(
      [&] {
        int fd = DialTCP(s.port());
        Send(fd, "POST /probe HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 20480\r\n\r\n" +
                     std::string(20 << 10, 'b'));
        probe = ReadUntilClosed(fd);
        ::close(fd);
        return probe.starts_with("HTTP/1.1 503 ");
      },
      "the anonymous bodies to hold 750 KiB"))
      << probe;
  auto resp = Client(s.path()).Do(MakeRequest("POST", "http://./mine", std::string(300 << 10, 'u')));
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(std::to_string(resp->status_code) + " " + ReadBody(*resp), "200 307200");
  // One holder is answered; the two others still send.
  std::vector<pollfd> polls;
  for (int fd : holders) polls.push_back({fd, POLLIN, 0});
  ASSERT_EQ(::poll(polls.data(), polls.size(), static_cast<int>(base::testing::kWaitBound.count())), 1)
      << "one anonymous body ended";
  for (std::size_t i = 0; i < holders.size(); ++i) {
    if (polls[i].revents == 0) continue;
    std::string answer = ReadUntilClosed(holders[i]);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << i << ": " << answer;
  }
  for (int fd : holders) ::close(fd);
}

// The same over HTTP/2 with the principals the other way round: this
// user's streams hold nearly its three quarters of a 64 KiB budget (45,000
// bytes, their pieces taken once 8 KiB of each came), and an anonymous body
// within its even share ends the newest of them, whose stream is answered
// 503 at once, not at its next frame or deadline.
TEST(Server, AnHTTP2BodyEndedForAnotherPrincipalsIsAnsweredAtOnce) {
  Served s({.handler =
                [](base::http::ResponseWriter& w, base::http::Request& r) {
                  auto body = base::io::ReadAll(*r.body);
                  (void)w.Write(body ? std::to_string(body->size()) : body.error().Message());
                },
            .max_buffered_bodies = 64 << 10},
           /*tcp=*/true);
  RawH2 conn(s.server());
  for (int32_t id : {1, 3, 5}) {
    conn.Headers(id, "/held", 15000);
    conn.Data(id, std::string(9000, 'u'), false);
  }
  // Held once another 8 KiB of theirs pass the three quarters.
  int32_t next = 7;
  std::string probe;
  ASSERT_TRUE(base::testing::Eventually(
      [&] {
        const int32_t id = next;
        next += 2;
        conn.Headers(id, "/probe", 8192);
        conn.Data(id, std::string(8192, 'p'), true);
        probe = conn.Answer(id);
        return probe == "503 Service Unavailable\n";
      },
      "this user's streams to hold 45,000 bytes"))
      << probe;
  int fd = DialTCP(s.port());
  Send(fd, "POST /theirs HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 24000\r\n\r\n" +
               std::string(24000, 'a'));
  std::string answer = ReadUntilClosed(fd);
  ::close(fd);
  EXPECT_TRUE(answer.ends_with("\r\n\r\n24000")) << answer;
  EXPECT_EQ(conn.Answer(5), "503 Service Unavailable\n");
}

std::atomic<int> trims{0};
void CountTrim() { ++trims; }

// What a connection's large answers held goes back to the system when it
// goes, though its client left before any stream was reset.
TEST(Server, MemoryGoesBackWhenALargeConnectionGoes) {
  base::heap::TrimFunc was = base::heap::SetTrimForTesting(&CountTrim);
  auto trimmed = [](int n) {
    for (int i = 0; i < 500 && trims.load() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return trims.load() >= n;
  };
  int before = trims.load();
  std::promise<void> queued;
  Served s({.handler = [&](base::http::ResponseWriter& w, base::http::Request& r) {
    if (r.url.path != "/big") return (void)w.Write("ok");
    (void)w.Write(std::string(200 << 10, 'x'));
    queued.set_value();
  }});
  {
    RawH2 conn(s.server(), /*window=*/0);
    conn.Headers(1, "/big", std::nullopt);
    ASSERT_EQ(queued.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the answer queued";
    before = trims.load();
  }
  EXPECT_TRUE(trimmed(before + 1)) << "a trim once the connection went";

  // A crowd of small connections that goes asks for one as well: what their
  // TLS and parsers held stayed in the heap.
  std::vector<int> crowd;
  for (int i = 0; i < 80; ++i) {
    crowd.push_back(Dial(s.path()));
    Send(crowd.back(), "GET /small HTTP/1.1\r\nHost: x\r\n\r\n");
    char buf[256];
    ASSERT_GT(ReadAnswer(crowd.back(), buf, sizeof buf), 0) << "the answer of connection " << i;
  }
  before = trims.load();
  for (int fd : crowd) ::close(fd);
  EXPECT_TRUE(trimmed(before + 1)) << "a trim once the crowd went";
  base::heap::SetTrimForTesting(was);
}

std::atomic<int> asks{0};
void CountAsk() { ++asks; }

// A client that leaves in the middle of a large body gives its memory back
// as it leaves, with no other client after it: the ended connection, which
// held the body, went only at the server's next accept, and the trim with
// it.
TEST(Server, ABodyLeftUnfinishedGoesWithItsClient) {
  base::heap::TrimFunc was = base::heap::SetTrimForTesting(&CountTrim);
  base::heap::TrimFunc wasAsking = base::heap::SetAskForTesting(&CountAsk);
  Served s({.handler = [](base::http::ResponseWriter& w, base::http::Request&) { (void)w.Write("ok"); }});
  int fd = Dial(s.path());
  const int before = asks.load();
  // Its socket's buffer is small: the send returns once the server has read
  // nearly all of it.
  Send(fd, "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 16777216\r\n\r\n" + std::string(12 << 20, 'u'));
  EXPECT_EQ(asks.load(), before) << "a trim asked for while the body was held";
  ::close(fd);
  EXPECT_TRUE(base::testing::Eventually([&] { return asks.load() > before; },
                                        "the trim asked for once the client left mid-body"));
  base::heap::SetAskForTesting(wasAsking);
  base::heap::SetTrimForTesting(was);
}

// Waits (up to 20 s) until the pool runs n threads or fewer.
bool ThreadsFallTo(WorkerPool& pool, int n) {
  for (int i = 0; i < 2000 && pool.Threads() > n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return pool.Threads() <= n;
}

// A thread whose released task ended goes again: the pool never runs more
// than its limit of ordinary tasks at once, and its threads come back down.
// A client that writes a refused body whole before it reads (as many do)
// gets its answer over every transport, though the body is far past what
// the sockets' buffers hold: the server ends its answer with an end of
// stream and drops what still comes for a while before it closes. (Closed
// at once with the body unread, the client's writes failed, a unix peer's
// read failed before it read the answer, and over TCP the reset could
// destroy the answer in flight.) Over HTTP/2 the rest of such a body may
// take no more than its stream's window, which opens no more, while the
// connection's does and another stream's body comes whole beside it; the
// stream's answer is whole before any reset, and a stream its client never
// ends is reset with no error after a while (a second here, where there is
// no read time-out), or at once when the server stops. (It was reset once
// 256 KiB more came, its window opened again as they came: this curl,
// still sending, met the reset before it read the answer and dropped it,
// for about one upload in fifty.)
TEST(Server, ARefusedBodyWrittenWholeBeforeReadingStillGetsItsAnswer) {
  auto handler = [](base::http::ResponseWriter& w, base::http::Request& r) {
    (void)base::io::ReadAll(*r.body);
    (void)w.Write("ok");
  };
  constexpr std::size_t kBody = 224 << 10;  // the cap 64 KiB
  const std::string request = "POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kBody) +
                              "\r\n\r\n" + std::string(kBody, 'b');
  Served s({.handler = handler, .max_body_bytes = 64 << 10}, true);
  auto ca = testing::Authority::Make("localhost");
  testing::TLSServed tls(handler, ca, "tcp4", "127.0.0.1:0", 4, [](ServerOptions& o) { o.max_body_bytes = 64 << 10; });
  for (std::string transport : {"unix", "tcp", "tls"}) {
    SCOPED_TRACE(transport);
    int fd = -1;
    if (transport == "unix") {
      fd = Dial(s.path());
    } else {
      const std::string addr = tls.listener().Addr();
      fd = DialTCP(transport == "tcp" ? s.port() : std::stoi(addr.substr(addr.rfind(':') + 1)));
    }
    // Little in the client's own buffer; every wait gives up after 10 s.
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    if (transport == "tls") {
      ctx = testing::NewClientContext(ca.pem);
      ssl = SSL_new(ctx);
      SSL_set_fd(ssl, fd);
      SSL_set1_host(ssl, "127.0.0.1");
      ASSERT_EQ(SSL_connect(ssl), 1) << "the handshake";
    }
    std::size_t sent = 0;
    while (sent < request.size()) {
      std::string_view rest = std::string_view(request).substr(sent);
      long n = ssl != nullptr ? SSL_write(ssl, rest.data(), static_cast<int>(rest.size()))
                              : ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(sent, request.size()) << "the request written whole: " << std::strerror(errno);
    std::string answer;
    char buf[4096];
    for (;;) {
      long n = ssl != nullptr ? SSL_read(ssl, buf, sizeof buf) : ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      answer.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 ")) << "the answer, then the end: " << answer;
    if (ssl != nullptr) SSL_free(ssl);
    if (ctx != nullptr) SSL_CTX_free(ctx);
    ::close(fd);
  }

  SCOPED_TRACE("HTTP/2");
  constexpr std::size_t kFrame = 16 << 10, kWindow = 65535;  // a stream's window, as the server's settings leave it
  const std::string kAnswer = "Request Entity Too Large: http: request body too large\n";
  RawH2 conn(s.server());
  // Answered unread (declared past the cap), then the rest of its window.
  conn.Headers(1, "/big", 1 << 20);
  conn.Data(1, std::string(kFrame, 'b'), false);
  EXPECT_EQ(conn.Answer(1), kAnswer);
  for (std::size_t sent = kFrame; sent < kWindow; sent += kFrame) {
    conn.Data(1, std::string(std::min(kFrame, kWindow - sent), 'b'), false);
  }
  // Past the connection's window in all: it opened again.
  conn.Headers(3, "/small", kFrame);
  conn.Data(3, std::string(kFrame, 's'), true);
  EXPECT_EQ(conn.Answer(3), "ok");
  EXPECT_EQ(conn.Opened(1), 0u);
  EXPECT_GE(conn.Opened(0), kWindow);
  EXPECT_EQ(conn.Reset(1), kAnswer + "<reset 0>");  // NO_ERROR
  conn.Headers(5, "/small", std::nullopt);
  EXPECT_EQ(conn.Answer(5), "ok");

  // A stop does not wait for such a stream.
  Served stopping({.handler = handler, .read_timeout = 60 * base::Second, .max_body_bytes = 64 << 10});
  RawH2 open(stopping.server());
  open.Headers(1, "/big", 1 << 20);
  EXPECT_EQ(open.Answer(1), kAnswer);
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 10 * base::Second);
  EXPECT_FALSE(stopping.server().Shutdown(ctx));
  EXPECT_EQ(open.Reset(1), kAnswer + "<reset 0>");
}

// A body past the cap of its request's area (ServerOptions::body_cap; the
// server's own cap is larger) is answered 413 by the server, as one past its
// own cap is, and no handler sees it: not read at all when its declared
// length is past the cap, else read no further than one byte past it. The
// connection ends after the answer. Another area's body is read whole.
TEST(Server, ABodyPastItsAreasCapIsAnswered413WithoutAHandler) {
  constexpr int64_t kCap = 64 << 10;
  std::atomic<int> handled{0};
  Served s({.handler =
                [&](base::http::ResponseWriter& w, base::http::Request& r) {
                  ++handled;
                  auto all = base::io::ReadAll(*r.body);
                  (void)w.Write(all ? std::to_string(all->size()) : all.error().Message());
                },
            .max_body_bytes = 4 << 20,
            .body_cap = [](std::string_view path) -> int64_t { return path.starts_with("/api/") ? kCap : 0; }});
  const std::string tooLarge = "Request Entity Too Large: http: request body too large\n";
  const std::string more(kCap + 4096, 'b');
  struct Case {
    std::string name;
    std::string head;  // HTTP/1.1; none: HTTP/2
    std::optional<std::size_t> declared;
    std::string path;
  } cases[] = {
      {"declared past it", "POST /%61pi/a HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n", 1 << 20, ""},
      {"declared past it, waiting to send it",
       "POST /api/a HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 1048576\r\n\r\n",
       std::nullopt, ""},
      {"chunked past it", "POST /api/a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
           base::Sprintf("%x\r\n", more.size()) + more + "\r\n", std::nullopt, ""},
      {"HTTP/2 declared past it", "", 1 << 20, "/api/a"},
      {"HTTP/2 undeclared past it", "", std::nullopt, "/api/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.head.empty()) {
      int fd = Dial(s.path());
      Send(fd, c.head + (c.declared ? std::string(1024, 'b') : ""));
      std::string answer = ReadUntilClosed(fd);
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 ")) << answer;
      EXPECT_TRUE(answer.ends_with("\r\n\r\n" + tooLarge)) << answer;
      EXPECT_EQ(answer.find("100 Continue"), std::string::npos) << answer;
      ::close(fd);
      continue;
    }
    RawH2 conn(s.server());
    if (c.declared) {
      conn.Headers(1, c.path, c.declared);
      conn.Data(1, std::string(16 << 10, 'b'), false);
    } else {
      conn.Post(1, c.path);
      for (int i = 0; i < 5; ++i) conn.Data(1, std::string(16 << 10, 'b'), false);
    }
    EXPECT_EQ(conn.Answer(1), tooLarge);
  }
  EXPECT_EQ(handled.load(), 0);
  // Another area's body comes whole.
  int fd = Dial(s.path());
  Send(fd, "POST /other HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " + std::to_string(more.size()) +
               "\r\n\r\n" + more);
  EXPECT_TRUE(ReadUntilClosed(fd).ends_with("\r\n\r\n" + std::to_string(more.size())));
  ::close(fd);
  EXPECT_EQ(handled.load(), 1);
}

// A head check answers a refused route before any byte of its body is read
// or a "100 Continue" sent, over both protocols (HTTP/2: the stream's
// window is never opened), and no handler runs for it; a head it lets go
// on is read and handled from the context it passed on, its answer
// starting with the fields the check set.
struct HeadValue {
  using Type = std::string;
};
TEST(Server, AHeadCheckAnswersBeforeTheBodyAndPassesItsContextOn) {
  std::atomic<int> checked{0}, handled{0};
  Served s({.handler =
                [&](base::http::ResponseWriter& w, base::http::Request& r) {
                  ++handled;
                  const std::string* v = r.Context().Value<HeadValue>();
                  auto all = base::io::ReadAll(*r.body);
                  (void)w.Write((v ? *v : "none") + " " + (all ? *all : all.error().Message()) + " " +
                                (base::http::InHeadCheck(r.Context()) ? "in check" : "handled"));
                },
            .head_check =
                [&](base::http::ResponseWriter& w, base::http::Request& r) {
                  ++checked;
                  EXPECT_TRUE(base::http::InHeadCheck(r.Context()));
                  auto nothing = base::io::ReadAll(*r.body);
                  EXPECT_TRUE(nothing && nothing->empty()) << "a head check's body";
                  if (r.url.path == "/refused") {
                    base::http::Error(w, "refused at the head", 403);
                    return;
                  }
                  w.Header().Set("X-Checked", "yes");
                  base::http::PassHead(r.WithContext(base::WithValue<HeadValue>(r.Context(), "from the check")));
                }});
  // HTTP/1.1: declared, waiting for "100 Continue", and chunked.
  for (std::string head : {"POST /refused HTTP/1.1\r\nHost: x\r\nContent-Length: 33554432\r\n\r\n",
                           "POST /refused HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 33554432\r\n\r\n",
                           "POST /refused HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"}) {
    SCOPED_TRACE(head);
    int fd = Dial(s.path());
    Send(fd, head);
    const std::string answer = ReadUntilClosed(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 ")) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\nrefused at the head\n")) << answer;
    ::close(fd);
  }
  int fd = Dial(s.path());
  Send(fd, "POST /allowed HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  char buf[4096];
  ssize_t n = ReadAnswer(fd, buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "HTTP/1.1 100 Continue\r\n\r\n");
  Send(fd, "hello");
  n = ReadAnswer(fd, buf, sizeof buf);
  ASSERT_GT(n, 0);
  const std::string allowed(buf, static_cast<std::size_t>(n));
  EXPECT_TRUE(allowed.starts_with("HTTP/1.1 200 ")) << allowed;
  EXPECT_NE(allowed.find("X-Checked: yes\r\n"), std::string::npos) << allowed;
  EXPECT_TRUE(allowed.ends_with("\r\n\r\nfrom the check hello handled")) << allowed;
  // A body-less request is not checked.
  Send(fd, "GET /plain HTTP/1.1\r\nHost: x\r\n\r\n");
  n = ReadAnswer(fd, buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_TRUE(std::string(buf, static_cast<std::size_t>(n)).ends_with("none  handled"));
  ::close(fd);
  EXPECT_EQ(checked.load(), 4);
  EXPECT_EQ(handled.load(), 2);

  RawH2 conn(s.server());
  conn.Headers(1, "/refused", 32 << 20);
  EXPECT_EQ(conn.Answer(1), "refused at the head\n");
  conn.Headers(3, "/allowed", 5);
  ASSERT_TRUE(conn.WaitOpened(3)) << "the window of a stream its check let go on";
  conn.Data(3, "hello", true);
  EXPECT_EQ(conn.Answer(3), "from the check hello handled");
  EXPECT_EQ(conn.Opened(1), 0u) << "the refused stream's window";
  EXPECT_EQ(checked.load(), 6);
  EXPECT_EQ(handled.load(), 3);
}

TEST(WorkerPool, ThreadsOfEndedReleasedTasksLeaveAndTheLimitHolds) {
  WorkerPool pool(2);
  std::promise<void> endStreams;
  std::shared_future<void> streamsEnd = endStreams.get_future().share();
  std::atomic<int> streaming{0};
  for (int i = 0; i < 3; ++i) {
    pool.Submit([&] {
      EXPECT_TRUE(WorkerPool::ReleaseCurrent());
      ++streaming;
      EXPECT_TRUE(base::testing::Ready(streamsEnd, "the test to end the streams"));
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
        EXPECT_TRUE(base::testing::Ready(going, "the test to let the tasks go"));
      }
      std::lock_guard lock(mu);
      order.push_back(name);
      if (order.size() == 6) done.set_value();
    };
  };
  pool.Submit(task("a0"), "a");
  ASSERT_TRUE(base::testing::Ready(started.get_future(), "the first task to start"));
  for (int i = 1; i < 4; ++i) pool.Submit(task("a" + std::to_string(i)), "a");
  pool.Submit(task("b0"), "b");
  pool.Submit(task("b1"), "b");
  go.set_value();
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  std::lock_guard lock(mu);
  // a1 came first of those waiting; then the keys alternate.
  EXPECT_EQ(order, (std::vector<std::string>{"a0", "a1", "b0", "a2", "b1", "a3"}));
}

// A free worker goes to a key within its even share of the workers before
// one past it, whatever their turns: two keys (a user's two principals, say)
// run three and one of four workers, and when one of the first's ends, a
// third key's task goes before the first's next one, queued before it.
TEST(WorkerPool, AKeyRunningLessGoesFirst) {
  WorkerPool pool(4);
  std::promise<void> first, go;
  std::shared_future<void> firstEnds = first.get_future().share(), going = go.get_future().share();
  std::atomic<int> running{0};
  auto hold = [&](std::shared_future<void> until) {
    return [&, until] {
      ++running;
      EXPECT_TRUE(base::testing::Ready(until, "the test to let the task go"));
    };
  };
  pool.Submit(hold(firstEnds), "a");
  pool.Submit(hold(going), "a");
  pool.Submit(hold(going), "a");
  pool.Submit(hold(going), "b");
  ASSERT_TRUE(base::testing::Eventually([&] { return running.load() == 4; }, "four tasks running"));
  std::mutex mu;
  std::vector<std::string> order;
  auto note = [&](std::string name) {
    return [&, name] {
      std::lock_guard lock(mu);
      order.push_back(name);
    };
  };
  pool.Submit(note("a3"), "a");
  pool.Submit(note("c0"), "c");
  first.set_value();
  ASSERT_TRUE(base::testing::Eventually(
      [&] {
        std::lock_guard lock(mu);
        return order.size() == 2;
      },
      "the two waiting tasks to run"));
  go.set_value();
  std::lock_guard lock(mu);
  EXPECT_EQ(order, (std::vector<std::string>{"c0", "a3"}));
}

// One key never holds more than three quarters of the workers: another's
// task finds one free however many the first has waiting.
TEST(WorkerPool, NoKeyTakesEveryWorker) {
  std::promise<void> go;
  std::shared_future<void> going = go.get_future().share();
  std::atomic<int> running{0};
  // Goes first: its tasks still waiting when the case ends run as it goes,
  // and read what is above.
  WorkerPool pool(4);
  for (int i = 0; i < 8; ++i) {
    pool.Submit(
        [&] {
          ++running;
          EXPECT_TRUE(base::testing::Ready(going, "the test to let the tasks go"));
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
  base::testing::ReadyOrEnd(accepting, "Accept's return once the listener closed");
  auto got = accepting.get();
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), ErrListenerClosed));
  EXPECT_TRUE(base::Is((*ln)->Close(), ErrListenerClosed));
  EXPECT_EQ((*ln)->Network(), "unix");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace network::http
