#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <memory>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/context.h"
#include "base/http/io.h"
#include "base/io/io.h"
#include "base/wait_testing.h"
#include "network/http/client.h"
#include "network/http/server.h"
#include "network/http/tls_testing.h"

namespace network::http {
namespace {

using testing::Authority;
using testing::Frame;
using testing::Field;
using testing::Get;
using testing::Opts;
using testing::TLSServed;

void Echo(base::http::ResponseWriter& w, base::http::Request& r) {
  std::string peer = r.tls && !r.tls->peer_certificates.empty() ? "peer" : "anonymous";
  w.Header().Set("Set-Cookie", "seen=1; Path=/; Secure; HttpOnly");
  (void)w.Write(r.proto + " " + (r.tls ? r.tls->negotiated_protocol : "plain") + " " + peer + " cookie=" +
          r.header.Get("Cookie"));
}

TEST(TLS, BothProtocolsBothFamiliesAndOnlyTheTrustedAuthority) {
  Authority ca = Authority::Make("ca"), other = Authority::Make("other");
  TLSServed v4(Echo, ca);
  TLSServed v6(Echo, ca, "tcp6", "[::1]:0");
  EXPECT_TRUE(v6.listener().Addr().starts_with("[::1]:")) << v6.listener().Addr();
  struct Case {
    bool http2;
    std::string want_proto, want_body;
  } cases[] = {
      {true, "HTTP/2", "HTTP/2.0 h2 anonymous cookie="},
      {false, "HTTP/1.1", "HTTP/1.1 http/1.1 anonymous cookie="},
  };
  for (const TLSServed* s : {&v4, &v6}) {
    for (const Case& c : cases) {
      Client client(Opts(ca.pem, c.http2));
      auto got = Get(client, s->URL("/"));
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->first.status_code, 200);
      EXPECT_EQ(got->first.proto, c.want_proto);
      EXPECT_EQ(got->second, c.want_body);
      // The cookie jar: the second request carries what the first was sent.
      got = Get(client, s->URL("/"));
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_TRUE(got->second.ends_with("cookie=seen=1")) << got->second;

      Client stranger(Opts(other.pem, c.http2));
      EXPECT_FALSE(Get(stranger, s->URL("/")));
    }
  }
  // A client certificate is taken without any check, and handed on.
  Client withCert(Opts(ca.pem, true, other.pem, other.key_pem));
  auto got = Get(withCert, v4.URL("/"));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->second, "HTTP/2.0 h2 peer cookie=");
}

TEST(TLS, DualStackListensOnTheUnspecifiedAddress) {
  Authority ca = Authority::Make("ca");
  TLSServed any(Echo, ca, "tcp", ":0");
  std::string addr = any.listener().Addr();
  ASSERT_TRUE(addr.starts_with("[::]:")) << addr;
  std::string port = addr.substr(5);
  Client client(Opts(ca.pem));
  for (std::string host : {"127.0.0.1", "[::1]"}) {
    auto got = Get(client, "https://" + host + ":" + port + "/");
    ASSERT_TRUE(got) << host << ": " << got.error().Message();
  }
  EXPECT_FALSE(Listen("tcp4", "[::1]:0"));
  EXPECT_FALSE(Listen("tcp", "127.0.0.1"));
  EXPECT_FALSE(Listen("tcp", "127.0.0.1:65536"));
}

TEST(TLS, LocalhostIsTheLoopbackOfTheFamily) {
  for (auto [network, prefix] : {std::pair{"tcp6", "[::1]:"}, {"tcp4", "127.0.0.1:"}, {"tcp", "127.0.0.1:"}}) {
    auto l = Listen(network, "LocalHost:0");
    ASSERT_TRUE(l) << network << ": " << l.error().Message();
    EXPECT_TRUE((*l)->Addr().starts_with(prefix)) << network << ": " << (*l)->Addr();
  }
}

TEST(TLS, ANewCertificateReachesNewHandshakesOnly) {
  Authority first = Authority::Make("first"), second = Authority::Make("second");
  TLSServed s(Echo, first);
  Client old(Opts(first.pem, false));
  ASSERT_TRUE(Get(old, s.URL("/")));
  s.SetCertificate(second.cert);
  // The open, kept-alive connection keeps the first certificate.
  EXPECT_TRUE(Get(old, s.URL("/")));
  Client fresh(Opts(second.pem));
  EXPECT_TRUE(Get(fresh, s.URL("/")));
  Client stale(Opts(first.pem));
  EXPECT_FALSE(Get(stale, s.URL("/")));
}

// Many clients at once, each on its own kept-alive connection, while one
// request blocks: nothing waits for it, and nothing fails.
TEST(TLS, HundredKeptAliveClientsAtOnce) {
  Authority ca = Authority::Make("ca");
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  TLSServed s(
      [&](base::http::ResponseWriter& w, base::http::Request& r) {
        if (r.url.path == "/block") {
          std::unique_lock lock(mu);
          // A hundred clients' handshakes and requests come first.
          EXPECT_TRUE(base::testing::WaitFor(cv, lock, [&] { return open; }, "the test to open the handler",
                                             std::chrono::seconds(30)));
        }
        auto body = base::io::ReadAll(*r.body);
        (void)w.Write("n=" + std::to_string(body ? body->size() : 0));
      },
      ca);
  for (bool http2 : {false, true}) {
    {
      std::lock_guard lock(mu);
      open = false;
    }
    Client blocker(Opts(ca.pem, http2));
    auto blocked = std::async(std::launch::async, [&] { return Get(blocker, s.URL("/block")).has_value(); });
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 100; ++i) {
      threads.emplace_back([&, i] {
        Client c(Opts(ca.pem, http2));
        for (int k = 0; k < 3; ++k) {
          auto req = *base::http::NewRequest("POST", s.URL("/echo"),
                                             std::make_shared<base::io::StringReader>(std::string(i * 100, 'x')));
          auto resp = c.Do(req);
          if (!resp) {
            ++failures;
            continue;
          }
          auto body = base::io::ReadAll(*resp->body);
          (void)resp->body->Close();
          if (!body || *body != "n=" + std::to_string(i * 100)) ++failures;
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0) << (http2 ? "h2" : "http/1.1");
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    {
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
    base::testing::ReadyOrEnd(blocked, "the blocked requests' answers");
    EXPECT_TRUE(blocked.get());
  }
}

// A TCP connection to a loopback address ("127.0.0.1:port").
int DialLoopback(const std::string& address) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// A connection whose TLS handshake never finishes: the first bytes of a
// hello, then nothing.
int HalfHello(const std::string& address) {
  int fd = DialLoopback(address);
  const std::string part("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
  EXPECT_EQ(::send(fd, part.data(), part.size(), MSG_NOSIGNAL), 11);
  return fd;
}

// A client's whole hello, made into memory to be sent by hand.
std::string WholeHello(const std::string& ca_pem) {
  SSL_CTX* ctx = testing::NewClientContext(ca_pem);
  SSL* ssl = SSL_new(ctx);
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, BIO_new(BIO_s_mem()), out);
  EXPECT_EQ(SSL_connect(ssl), -1);
  char* data = nullptr;
  const long n = BIO_get_mem_data(out, &data);
  std::string hello(data, static_cast<std::size_t>(std::max(n, 0L)));
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return hello;
}

// Whether the server closes fd: within the wait's bound (a read sees its
// end or a reset), or, for a quiet connection that must stay, within
// 300 ms.
::testing::AssertionResult Closes(int fd, std::chrono::milliseconds bound = base::testing::kWaitBound) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(bound.count())) <= 0) {
    return base::testing::GaveUp("the server to close the connection", bound);
  }
  char buf[256];
  ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n > 0) return ::testing::AssertionFailure() << "the server sent " << n << " bytes instead";
  return ::testing::AssertionSuccess();
}
bool StaysOpen(int fd) { return !Closes(fd, std::chrono::milliseconds(300)); }
// The same for a connection the server wrote to: what came is read first.
bool StaysOpenAfterItsAnswer(int fd) {
  char buf[4096];
  while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
  return StaysOpen(fd);
}

// Handshakes under way have a cap of their own, and at it the oldest is
// closed for the newest (of those whose hello has not come whole, while
// there are any: one past its hello is a round trip from done), so that
// hellos that never finish keep a real client waiting no longer than it
// takes that many newer ones to come (at
// the cap of served connections accepts waited, and the backlog handed the
// slots out in arrival order: 4,000 such sockets held a fresh connection
// 13.8 s). A handshake has its own deadline, after which the request's
// head still has its own time.
TEST(TLS, HandshakesUnderWayHaveACapWhoseOldestGoesAndADeadlineOfTheirOwn) {
  Authority ca = Authority::Make("ca");
  {
    SCOPED_TRACE("the cap");
    TLSServed s(Echo, ca, "tcp4", "127.0.0.1:0", ServerOptions{}.max_workers, [](ServerOptions& o) {
      o.max_handshakes = 3;
      o.handshake_timeout = 60 * base::Second;
    });
    // A whole hello, answered, and no more of the handshake.
    const std::string hello = WholeHello(ca.pem);
    ASSERT_FALSE(hello.empty()) << "the hello";
    int whole = DialLoopback(s.listener().Addr());
    ::fcntl(whole, F_SETFL, ::fcntl(whole, F_GETFL) | O_NONBLOCK);
    ASSERT_EQ(::send(whole, hello.data(), hello.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hello.size()));
    pollfd answer{whole, POLLIN, 0};
    ASSERT_EQ(::poll(&answer, 1, static_cast<int>(base::testing::kWaitBound.count())), 1)
        << "the server's answer to the hello";
    std::vector<int> stalled;
    for (int i = 0; i < 2; ++i) stalled.push_back(HalfHello(s.listener().Addr()));
    for (int i : {0, 1}) {
      Client client(Opts(ca.pem, /*http2=*/i == 1));
      auto got = Get(client, s.URL("/"));
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->first.status_code, 200);
      // The client's handshake took the slot of the oldest hello.
      EXPECT_TRUE(Closes(stalled[i]));
      stalled.push_back(HalfHello(s.listener().Addr()));  // the cap is full again
    }
    EXPECT_TRUE(StaysOpen(stalled[2]));
    EXPECT_TRUE(StaysOpenAfterItsAnswer(whole));
    for (int fd : stalled) ::close(fd);
    ::close(whole);
  }
  {
    // A first record short of its last three bytes has not come whole: it
    // goes before a later partial hello.
    SCOPED_TRACE("a hello short of its end");
    TLSServed s(Echo, ca, "tcp4", "127.0.0.1:0", ServerOptions{}.max_workers, [](ServerOptions& o) {
      o.max_handshakes = 2;
      o.handshake_timeout = 60 * base::Second;
    });
    const std::string hello = WholeHello(ca.pem);
    ASSERT_GT(hello.size(), 8u) << "the hello";
    int nearly = DialLoopback(s.listener().Addr());
    ASSERT_EQ(::send(nearly, hello.data(), hello.size() - 3, MSG_NOSIGNAL), static_cast<ssize_t>(hello.size() - 3));
    int partial = HalfHello(s.listener().Addr());
    Client client(Opts(ca.pem));
    auto got = Get(client, s.URL("/"));
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_TRUE(Closes(nearly)) << "the hello short of its end";
    EXPECT_TRUE(StaysOpen(partial));
    ::close(nearly);
    ::close(partial);
  }
  {
    SCOPED_TRACE("the deadline");
    TLSServed s(Echo, ca, "tcp4", "127.0.0.1:0", ServerOptions{}.max_workers, [](ServerOptions& o) {
      o.handshake_timeout = 300 * base::Millisecond;
      o.read_header_timeout = o.read_timeout = 60 * base::Second;
    });
    // A connection that sends nothing at all has the same deadline.
    for (bool silent : {false, true}) {
      int stalled = silent ? DialLoopback(s.listener().Addr()) : HalfHello(s.listener().Addr());
      EXPECT_TRUE(Closes(stalled)) << (silent ? "a silent connection" : "a partial hello");
      ::close(stalled);
    }

    // A handshake done in time: the head that comes well after the
    // handshake's deadline is still answered.
    SSL_CTX* ctx = testing::NewClientContext(ca.pem);
    int fd = DialLoopback(s.listener().Addr());
    timeval limit{10, 0};  // each read's own bound
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    SSL_set1_host(ssl, "localhost");
    ASSERT_EQ(SSL_connect(ssl), 1) << "the handshake";
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const std::string get = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
    ASSERT_EQ(SSL_write(ssl, get.data(), static_cast<int>(get.size())), static_cast<int>(get.size()));
    char buf[512];
    int n = SSL_read(ssl, buf, sizeof buf);
    ASSERT_GT(n, 0) << "the answer after the handshake's deadline";
    EXPECT_TRUE(std::string(buf, static_cast<std::size_t>(n)).starts_with("HTTP/1.1 200 OK\r\n"));
    SSL_free(ssl);
    ::close(fd);
    SSL_CTX_free(ctx);
  }
}

// A handshake's key exchange holds up its own connection alone: while one
// handshake is held inside it (its certificate asked for and not yet
// given, as a slow key exchange would be), another client's handshake and
// request are served, whether the held hello came at once with its
// connection or once the connection was accepted. Neither the thread that
// accepts nor the one that waits on the connections runs it.
TEST(TLS, AHandshakeHeldInItsKeyExchangeHoldsUpNoOtherConnection) {
  Authority ca = Authority::Make("ca");
  for (bool at_once : {true, false}) {
    SCOPED_TRACE(at_once ? "a hello sent at once" : "a hello sent once accepted");
    std::mutex mu;
    std::condition_variable cv;
    int accepted = 0, asked = 0;
    bool holding = false, released = false;
    TLSServed s(Echo, ca, "tcp4", "127.0.0.1:0", ServerOptions{}.max_workers, [&](ServerOptions& o) {
      o.conn_context = [&](const base::Context& ctx, int) {
        std::lock_guard lock(mu);
        ++accepted;
        cv.notify_all();
        return ctx;
      };
      auto own = o.tls;
      auto held = std::make_shared<TLSConfig>(*own);
      held->get_certificate = [&, own] {
        std::unique_lock lock(mu);
        if (asked++ == 0) {
          // The first handshake waits, within a bound of its own, until
          // the case lets it go.
          holding = true;
          cv.notify_all();
          cv.wait_for(lock, base::testing::kWaitBound, [&] { return released; });
          holding = false;
        }
        lock.unlock();
        return own->get_certificate();
      };
      o.tls = held;
    });
    SSL_CTX* ctx = testing::NewClientContext(ca.pem);
    int fd = DialLoopback(s.listener().Addr());
    timeval limit{20, 0};  // each read's own bound
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (!at_once) {
      std::unique_lock lock(mu);
      ASSERT_TRUE(base::testing::WaitFor(cv, lock, [&] { return accepted == 1; }, "the held connection's accept"));
    }
    auto held = std::async(std::launch::async, [&] {
      SSL* ssl = SSL_new(ctx);
      SSL_set_fd(ssl, fd);
      SSL_set1_host(ssl, "localhost");
      bool done = SSL_connect(ssl) == 1;
      SSL_free(ssl);
      return done;
    });
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(base::testing::WaitFor(cv, lock, [&] { return holding; }, "the held handshake's key exchange"));
    }
    Client client(Opts(ca.pem, /*http2=*/at_once));
    auto got = Get(client, s.URL("/"));
    bool still_held;
    {
      std::lock_guard lock(mu);
      still_held = holding;
      released = true;
    }
    cv.notify_all();
    EXPECT_TRUE(got) << got.error().Message();
    if (got) {
      EXPECT_EQ(got->first.status_code, 200);
    }
    EXPECT_TRUE(still_held) << "another client was answered only once the held key exchange ended";
    EXPECT_TRUE(base::testing::Await(std::move(held), "the held handshake's end")) << "the held handshake, let go";
    ::close(fd);
    SSL_CTX_free(ctx);
  }
}

// One request over a connection of its own that asks to be closed after
// it: what came, once the server closed it.
std::string OneRequestThenClose(const std::string& address, SSL_CTX* ctx) {
  int fd = DialLoopback(address);
  timeval limit{10, 0};  // each read's own bound
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  SSL_set1_host(ssl, "localhost");
  std::string got;
  if (SSL_connect(ssl) == 1) {
    const std::string get = "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    if (SSL_write(ssl, get.data(), static_cast<int>(get.size())) == static_cast<int>(get.size())) {
      char buf[4096];
      for (int r; (r = SSL_read(ssl, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(r));
    }
  }
  SSL_free(ssl);
  ::close(fd);
  return got;
}

// What a connection holds it gives back when it ends: connections served
// one after another, each closed after its answer, are many more than the
// cap of served ones; handshakes that their clients gave up count no more
// at the cap of handshakes, so that an older partial hello stays while a
// client's handshake is under way.
TEST(TLS, AConnectionThatEndsGivesItsSlotsBack) {
  Authority ca = Authority::Make("ca");
  TLSServed s(Echo, ca, "tcp4", "127.0.0.1:0", ServerOptions{}.max_workers, [](ServerOptions& o) {
    o.max_conns = 2;
    o.max_handshakes = 3;
    o.handshake_timeout = 60 * base::Second;
  });
  SSL_CTX* ctx = testing::NewClientContext(ca.pem);
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(OneRequestThenClose(s.listener().Addr(), ctx).starts_with("HTTP/1.1 200 OK\r\n"))
        << "connection " << i << " of 6, two served at most at once";
  }
  SSL_CTX_free(ctx);

  int oldest = HalfHello(s.listener().Addr());
  for (int i = 0; i < 2; ++i) {
    int given_up = HalfHello(s.listener().Addr());
    ::shutdown(given_up, SHUT_WR);
    EXPECT_TRUE(Closes(given_up)) << "a handshake its client gave up";
    ::close(given_up);
  }
  Client client(Opts(ca.pem));
  auto got = Get(client, s.URL("/"));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(StaysOpen(oldest)) << "the one handshake under way closed for the client's";
  ::close(oldest);
}

// A TLS connection done with its handshake waits for its first request as
// an idle one waits for its next, over either protocol: at the cap of
// connections the least recently used of them goes for a newcomer, not the
// one whose handshake ended a moment before (its request on its way).
// Handshakes done at once would otherwise close each other's connections
// in turn.
TEST(TLS, AtTheCapAConnectionJustDoneWithItsHandshakeStandsAsIdle) {
  Authority ca = Authority::Make("ca");
  SSL_CTX* ctx = testing::NewClientContext(ca.pem);
  struct Tls {
    int fd = -1;
    SSL* ssl = nullptr;
  };
  for (bool http2 : {false, true}) {
    SCOPED_TRACE(http2 ? "h2" : "http/1.1");
    TLSServed s(Echo, ca, "tcp4", "127.0.0.1:0", ServerOptions{}.max_workers, [](ServerOptions& o) {
      o.max_conns = 2;
      o.max_handshakes = 2;
      // Only the cap closes a connection here, not its idle time.
      o.read_timeout = o.read_header_timeout = 60 * base::Second;
    });
    auto handshake = [&] {
      Tls t;
      t.fd = DialLoopback(s.listener().Addr());
      timeval limit{10, 0};  // each read's own bound
      ::setsockopt(t.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      t.ssl = SSL_new(ctx);
      SSL_set_fd(t.ssl, t.fd);
      SSL_set1_host(t.ssl, "localhost");
      static const unsigned char kH2[] = {2, 'h', '2'};
      if (http2) SSL_set_alpn_protos(t.ssl, kH2, sizeof kH2);
      EXPECT_EQ(SSL_connect(t.ssl), 1) << "a handshake";
      return t;
    };
    // Its one request, answered 200.
    auto answered = [&](const Tls& t) {
      const std::string get =
          http2 ? "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + Frame(4, 0, 0, "") +
                      Frame(1, 5, 1,  // END_HEADERS, END_STREAM
                            Field(":method", "GET") + Field(":scheme", "https") + Field(":authority", "localhost") +
                                Field(":path", "/"))
                : "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
      if (SSL_write(t.ssl, get.data(), static_cast<int>(get.size())) != static_cast<int>(get.size())) return false;
      std::string got;
      char buf[4096];
      for (;;) {
        if (!http2 && got.find("\r\n") != std::string::npos) return got.starts_with("HTTP/1.1 200 OK\r\n");
        // The first HEADERS frame of stream 1, whose block begins with
        // ":status: 200" (its index in the static table) as any encoder
        // writes it.
        while (http2 && got.size() >= 9) {
          const std::size_t len = (std::size_t{uint8_t(got[0])} << 16) | (uint8_t(got[1]) << 8) | uint8_t(got[2]);
          if (got.size() < 9 + len) break;
          if (got[3] == 1 && got.compare(5, 4, std::string("\0\0\0\1", 4)) == 0) {
            return len > 0 && uint8_t(got[9]) == 0x88;
          }
          got.erase(0, 9 + len);
        }
        const int n = SSL_read(t.ssl, buf, sizeof buf);
        if (n <= 0) return false;
        got.append(buf, static_cast<std::size_t>(n));
      }
    };
    // Whether the server ends the connection (what it sent first is read).
    auto ends = [](const Tls& t) {
      char buf[4096];
      const auto until = std::chrono::steady_clock::now() + base::testing::kWaitBound;
      while (std::chrono::steady_clock::now() < until) {
        errno = 0;
        if (SSL_read(t.ssl, buf, sizeof buf) <= 0) return errno != EAGAIN && errno != EWOULDBLOCK;
      }
      return false;
    };
    Tls used = handshake();
    ASSERT_TRUE(answered(used));
    ASSERT_TRUE(base::testing::Eventually([&] { return IdleConnectionsForTesting(s.server()) == 1; },
                                          "the answered connection counted idle"));
    Tls fresh = handshake();
    ASSERT_TRUE(base::testing::Eventually([&] { return IdleConnectionsForTesting(s.server()) == 2; },
                                          "the connection done with its handshake counted idle"));
    Tls newcomer = handshake();
    EXPECT_TRUE(answered(newcomer));
    EXPECT_TRUE(ends(used)) << "the least recently used connection";
    EXPECT_TRUE(answered(fresh)) << "the connection whose handshake ended last, then its first request";
    for (Tls t : {used, fresh, newcomer}) {
      SSL_free(t.ssl);
      ::close(t.fd);
    }
  }
  SSL_CTX_free(ctx);
}

// A client's connection to a TLS server at its cap of connections: made
// with its handshake done, and whether one GET on it is answered.
struct CapClient {
  int fd = -1;
  SSL* ssl = nullptr;

  static CapClient Handshake(SSL_CTX* ctx, const std::string& addr) {
    CapClient t;
    t.fd = DialLoopback(addr);
    timeval limit{10, 0};  // each read's own bound
    ::setsockopt(t.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    t.ssl = SSL_new(ctx);
    SSL_set_fd(t.ssl, t.fd);
    SSL_set1_host(t.ssl, "localhost");
    EXPECT_EQ(SSL_connect(t.ssl), 1) << "a handshake";
    return t;
  }
  static bool Answered(const CapClient& t) {
    const std::string get = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
    if (SSL_write(t.ssl, get.data(), static_cast<int>(get.size())) != static_cast<int>(get.size())) return false;
    char buf[512];
    const int n = SSL_read(t.ssl, buf, sizeof buf);
    return n > 0 && std::string(buf, static_cast<std::size_t>(n)).starts_with("HTTP/1.1 200 OK\r\n");
  }
  static void End(std::initializer_list<CapClient> all, SSL_CTX* ctx) {
    for (const CapClient& t : all) {
      SSL_free(t.ssl);
      ::close(t.fd);
    }
    SSL_CTX_free(ctx);
  }
};

// A connection admitted a moment ago stands as idle from the moment it
// takes its slot, though its own thread has not yet gone on: another
// handshake ending at the cap meanwhile, on another thread, closes the
// least recently used idle connection, not the one just admitted. (Found
// unproven there, the one just admitted went: a crowd's connections done
// at once closed each other's first requests.)
TEST(TLS, AtTheCapAConnectionAdmittedAMomentAgoIsNotTheOneThatGoes) {
  Authority ca = Authority::Make("ca");
  std::mutex mu;
  std::condition_variable cv;
  int served = 0;
  bool holding = false, released = false;
  TLSServed s(Echo, ca, "tcp4", "127.0.0.1:0", ServerOptions{}.max_workers, [&](ServerOptions& o) {
    o.max_conns = 2;
    o.max_handshakes = 2;
    // The second connection waits here, its slot taken, until the case
    // lets it go (within a bound of its own).
    o.served_conn_context = [&](const base::Context& ctx, std::shared_ptr<ServedConn>) {
      std::unique_lock lock(mu);
      if (++served == 2) {
        holding = true;
        cv.notify_all();
        cv.wait_for(lock, base::testing::kWaitBound, [&] { return released; });
        holding = false;
      }
      return ctx;
    };
  });
  SSL_CTX* ctx = testing::NewClientContext(ca.pem);
  auto handshake = [&] { return CapClient::Handshake(ctx, s.listener().Addr()); };
  auto answered = &CapClient::Answered;
  CapClient used = handshake();
  ASSERT_TRUE(answered(used));
  ASSERT_TRUE(base::testing::Eventually([&] { return IdleConnectionsForTesting(s.server()) == 1; },
                                        "the answered connection counted idle"));
  // The client's side of a handshake ends before the server's admission.
  CapClient held = handshake();
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(base::testing::WaitFor(cv, lock, [&] { return holding; }, "the second connection held once admitted"));
  }
  CapClient newcomer = handshake();
  const bool newcomer_answered = answered(newcomer);
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  EXPECT_TRUE(answered(held)) << "the connection admitted a moment before the newcomer";
  EXPECT_TRUE(newcomer_answered);
  EXPECT_TRUE(Closes(used.fd)) << "the newcomer's room: the least recently used connection";
  CapClient::End({used, held, newcomer}, ctx);
}

// With every worker busy, a request of any connection and either protocol
// waits for one in turn; a request that ended with its head reaches the
// handler with a length of zero.
TEST(TLS, RequestsWaitForAFreeWorker) {
  Authority ca = Authority::Make("ca");
  std::mutex mu;
  std::condition_variable cv;
  int blocked = 0;
  bool open = false;
  std::set<std::thread::id> workers;
  TLSServed s(
      [&](base::http::ResponseWriter& w, base::http::Request& r) {
        std::unique_lock lock(mu);
        workers.insert(std::this_thread::get_id());
        if (r.url.path == "/block") {
          ++blocked;
          cv.notify_all();
          EXPECT_TRUE(base::testing::WaitFor(cv, lock, [&] { return open; }, "the test to open the handlers"));
        }
        lock.unlock();
        (void)w.Write(std::to_string(r.content_length));
      },
      ca, "tcp4", "127.0.0.1:0", /*max_workers=*/2);
  for (bool http2 : {false, true}) {
    {
      std::lock_guard lock(mu);
      blocked = 0;
      open = false;
    }
    Client first(Opts(ca.pem, http2)), second(Opts(ca.pem, http2)), third(Opts(ca.pem, http2));
    auto a = std::async(std::launch::async, [&] { return Get(first, s.URL("/block")).has_value(); });
    auto b = std::async(std::launch::async, [&] { return Get(second, s.URL("/block")).has_value(); });
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return blocked == 2; }));
    }
    auto quick = std::async(std::launch::async, [&] { return Get(third, s.URL("/quick")); });
    EXPECT_EQ(quick.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << (http2 ? "h2" : "http/1.1");
    {
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
    base::testing::ReadyOrEnd(a, "the first blocker's answer");
    EXPECT_TRUE(a.get());
    base::testing::ReadyOrEnd(b, "the second blocker's answer");
    EXPECT_TRUE(b.get());
    base::testing::ReadyOrEnd(quick, "the quick request's answer");
    auto got = quick.get();
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->second, "0") << (http2 ? "h2" : "http/1.1");
  }
  std::lock_guard lock(mu);
  EXPECT_LE(workers.size(), 2u);
}

// A connection's principal is the user of a certificate this server signed
// (its common name), however many certificates that user holds; any other
// certificate, or none, is anonymous.
TEST(TLS, APrincipalIsTheUserOfACertificateTheServerSigned) {
  Authority ca = Authority::Make("ca"), forger = Authority::Make("forger");
  Authority first = ca.Issue("501"), second = ca.Issue("501"), other = ca.Issue("502"), forged = forger.Issue("501");
  TLSServed s([](base::http::ResponseWriter& w, base::http::Request& r) {
    (void)w.Write("[" + base::http::Principal(r.Context()) + "]");
  }, ca);
  struct Case {
    const char* name;
    const Authority* cert;
    std::string want;
  };
  for (bool http2 : {false, true}) {
    for (const Case& c : {Case{"none", nullptr, "[]"}, Case{"forged", &forged, "[]"},
                          Case{"first", &first, "[uid 501]"}, Case{"second", &second, "[uid 501]"},
                          Case{"other", &other, "[uid 502]"}}) {
      SCOPED_TRACE(std::string(c.name) + (http2 ? " h2" : " http/1.1"));
      Client client(c.cert ? Opts(ca.pem, http2, c.cert->pem, c.cert->key_pem) : Opts(ca.pem, http2));
      auto got = Get(client, s.URL("/"));
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->second, c.want);
    }
  }
}

// Turns on the workers are per principal: with the most one principal may
// run of four workers taken (three), its next request waits, whether it
// shows a forged certificate among the anonymous or another certificate of
// the same user, while another principal's is served.
TEST(TLS, ManyCertificatesOfOneUserShareOneTurn) {
  Authority ca = Authority::Make("ca"), forger = Authority::Make("forger");
  struct Case {
    const char* name;
    std::vector<const Authority*> holders;  // null: no certificate
    Authority waiter, served;
  };
  Authority a = ca.Issue("501"), b = ca.Issue("501"), c = ca.Issue("501");
  std::vector<Case> cases;
  cases.push_back({"anonymous and a forged one", {nullptr, nullptr, nullptr}, forger.Issue("501"), ca.Issue("501")});
  cases.push_back({"one user's certificates", {&a, &b, &c}, ca.Issue("501"), ca.Issue("502")});
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::mutex mu;
    std::condition_variable cv;
    int blocked = 0;
    bool open = false, waiterRan = false;
    TLSServed s(
        [&](base::http::ResponseWriter& w, base::http::Request& r) {
          std::unique_lock lock(mu);
          if (r.url.path == "/waiter") waiterRan = true;
          if (r.url.path == "/block") {
            ++blocked;
            cv.notify_all();
            EXPECT_TRUE(base::testing::WaitFor(cv, lock, [&] { return open; }, "the test to open the handlers"));
          }
          lock.unlock();
          (void)w.Write("ok");
        },
        ca, "tcp4", "127.0.0.1:0", /*max_workers=*/4);
    std::vector<std::unique_ptr<Client>> holders;
    std::vector<std::future<bool>> blockers;
    for (const Authority* h : tc.holders) {
      holders.push_back(std::make_unique<Client>(h ? Opts(ca.pem, false, h->pem, h->key_pem) : Opts(ca.pem, false)));
      blockers.push_back(std::async(std::launch::async, [&, cl = holders.back().get()] {
        return Get(*cl, s.URL("/block")).has_value();
      }));
    }
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return blocked == 3; }))
          << "the three holders' requests";
    }
    Client waiter(Opts(ca.pem, false, tc.waiter.pem, tc.waiter.key_pem));
    Client served(Opts(ca.pem, false, tc.served.pem, tc.served.key_pem));
    auto waiterGot = std::async(std::launch::async, [&] { return Get(waiter, s.URL("/waiter")); });
    auto servedGot = std::async(std::launch::async, [&] { return Get(served, s.URL("/served")); });
    bool servedInTime = servedGot.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(servedInTime) << "the other principal's request";
    // Time for the waiter to take the free worker, were it a principal of
    // its own.
    if (servedInTime) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
      std::lock_guard lock(mu);
      EXPECT_FALSE(waiterRan);
      open = true;
    }
    cv.notify_all();
    for (auto& bl : blockers) {
      base::testing::ReadyOrEnd(bl, "the blockers' answers");
      EXPECT_TRUE(bl.get());
    }
    if (servedInTime) {
      base::testing::ReadyOrEnd(servedGot, "the other principal's answer");
      EXPECT_TRUE(servedGot.get());
    }
    base::testing::ReadyOrEnd(waiterGot, "the waiting request's answer");
    auto got = waiterGot.get();
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->second, "ok");
  }
}

// Bodies past what one round of the server's output buffer holds (and past
// the client's first flow-control windows) arrive whole: a body past 128 KiB
// once stalled over HTTP/2.
TEST(TLS, LargeBodiesOverBothProtocols) {
  Authority ca = Authority::Make("ca");
  TLSServed served(
      [](base::http::ResponseWriter& w, base::http::Request& r) {
        (void)w.Write(std::string(std::stoul(r.url.path.substr(1)), 'x'));
      },
      ca);
  for (bool http2 : {true, false}) {
    for (std::size_t size : {std::size_t(131072), std::size_t(131073), std::size_t(1) << 20}) {
      Client client(Opts(ca.pem, http2));
      auto got = Get(client, served.URL("/" + std::to_string(size)));
      ASSERT_TRUE(got) << http2 << " " << size << ": " << got.error().Message();
      EXPECT_EQ(got->second.size(), size) << http2;
    }
  }
}

// The write time-out is for a client that does not read, counted from the
// answer's first byte: a handler that took longer than it before answering
// (a request that waited for a busy run loop) still answers whole, over
// both protocols and larger than every buffer between them, while a client
// that reads nothing of its answer is cut at it.
TEST(TLS, TheWriteTimeOutRunsFromTheAnswersFirstByte) {
  constexpr std::size_t kBody = 8 << 20;
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, std::string> writes;  // path: the write's outcome
  Authority ca = Authority::Make("ca");
  TLSServed s(
      [&](base::http::ResponseWriter& w, base::http::Request& r) {
        // Longer than the write time-out, before the first byte.
        if (r.url.path != "/unread") std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        base::Error err = w.Write(std::string(kBody, 'x'));
        if (!err) err = w.Flush();
        std::lock_guard lock(mu);
        writes[r.url.path + (r.proto == "HTTP/2.0" ? " h2" : " http/1.1")] =
            !err ? "none" : base::Is(err, base::http::ErrDeadlineExceeded) ? "deadline" : err.Message();
        cv.notify_all();
      },
      ca, "tcp4", "127.0.0.1:0", ServerOptions{}.max_workers, [](ServerOptions& o) {
        o.write_timeout = base::Second;
        o.max_h2_buffered = 256 << 10;
      });
  // Both protocols at once.
  Client one(Opts(ca.pem, /*http2=*/false)), two(Opts(ca.pem, /*http2=*/true));
  auto h2 = std::async(std::launch::async, [&] { return Get(two, s.URL("/slow")); });
  auto http11 = Get(one, s.URL("/slow"));
  auto got_h2 = base::testing::Await(std::move(h2), "the HTTP/2 answer");
  for (auto* got : {&http11, &got_h2}) {
    SCOPED_TRACE(got == &got_h2 ? "h2" : "http/1.1");
    ASSERT_TRUE(*got) << got->error().Message();
    EXPECT_EQ((*got)->second.size(), kBody);
  }
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(writes["/slow http/1.1"], "none");
    EXPECT_EQ(writes["/slow h2"], "none");
  }

  // A client that asks and never reads: the handler's write fails at the
  // deadline (HTTP/2's is H2FlowControl's).
  SSL_CTX* ctx = testing::NewClientContext(ca.pem);
  int fd = DialLoopback(s.listener().Addr());
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  SSL_set1_host(ssl, "localhost");
  ASSERT_EQ(SSL_connect(ssl), 1) << "the handshake";
  const std::string get = "GET /unread HTTP/1.1\r\nHost: localhost\r\n\r\n";
  ASSERT_EQ(SSL_write(ssl, get.data(), static_cast<int>(get.size())), static_cast<int>(get.size()));
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(base::testing::WaitFor(cv, lock, [&] { return writes.contains("/unread http/1.1"); },
                                       "the unread answer's write to end"));
    EXPECT_EQ(writes["/unread http/1.1"], "deadline");
  }
  SSL_free(ssl);
  ::close(fd);
  SSL_CTX_free(ctx);
}

// One HTTP/2 connection carries body after body: what the client took
// frees the connection's room for the next, eight mebibytes over a
// connection that holds one at most.
TEST(TLS, MebibytesOneAfterAnotherOverOneHTTP2Connection) {
  Authority ca = Authority::Make("ca");
  std::atomic<int> connections{0};
  TLSServed served(
      [](base::http::ResponseWriter& w, base::http::Request&) { (void)w.Write(std::string(1 << 20, 'x')); }, ca,
      "tcp4", "127.0.0.1:0", ServerOptions{}.max_workers, [&](ServerOptions& o) {
        o.conn_context = [&](const base::Context& ctx, int) {
          ++connections;
          return ctx;
        };
      });
  Client client(Opts(ca.pem));
  for (int i = 0; i < 8; ++i) {
    auto got = Get(client, served.URL("/"));
    ASSERT_TRUE(got) << "body " << i << ": " << got.error().Message();
    EXPECT_EQ(got->second.size(), std::size_t(1) << 20) << "body " << i;
    EXPECT_EQ(got->first.proto, "HTTP/2");
  }
  EXPECT_EQ(connections.load(), 1);
}

// The budget of request bodies over both protocols, of which one principal
// (here every anonymous client) holds three quarters at most: a body that
// fills that share exactly is taken; one that would pass what another
// request of the principal holds is answered 503 and keeps nothing, nor
// gives anything back, so that the same length is refused again and what
// is left still fits exactly; another principal's body then fills the whole
// budget exactly.
TEST(TLS, BodiesFillTheBudgetExactlyAndARefusalChangesNothing) {
  constexpr int64_t kBudget = 1 << 20;
  constexpr int64_t kShare = kBudget - kBudget / 4;
  constexpr std::size_t kHeld = 512 << 10;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mu;
  std::condition_variable cv;
  bool holding = false;
  auto handler = [&](base::http::ResponseWriter& w, base::http::Request& r) {
    auto body = base::io::ReadAll(*r.body);
    if (r.url.path == "/hold") {
      {
        std::lock_guard lock(mu);
        holding = true;
      }
      cv.notify_all();
      EXPECT_TRUE(base::testing::Ready(released, "the test to let the held body go"));
    }
    (void)w.Write(body ? std::to_string(body->size()) : body.error().Message());
  };
  Authority ca = Authority::Make("ca");
  const Authority uid501 = ca.Issue("501");
  TLSServed served(handler, ca, "tcp4", "127.0.0.1:0", ServerOptions{}.max_workers,
                   [&](ServerOptions& o) { o.max_buffered_bodies = kBudget; });
  // A POST's status and answer.
  auto post = [&](const Client& client, const std::string& path, std::size_t size) {
    auto req = base::http::NewRequest("POST", served.URL(path),
                                      std::make_shared<base::io::StringReader>(std::string(size, 'b')));
    if (!req) return req.error().Message();
    auto resp = client.Do(*req);
    if (!resp) return resp.error().Message();
    auto body = base::io::ReadAll(*resp->body);
    (void)resp->body->Close();
    return std::to_string(resp->status_code) + " " + body.value_or("");
  };
  // A body that fits: the room of the bodies before it comes back once their
  // answers are written, which their client may read first; a 503 is asked
  // again until that room is back (a room that never comes back fails).
  auto fits = [&](const Client& client, const std::string& path, std::size_t size) {
    std::string got;
    EXPECT_TRUE(base::testing::Eventually(
        [&] {
          got = post(client, path, size);
          return !got.starts_with("503 ");
        },
        "room in the budget for " + path, std::chrono::seconds(3)));
    return got;
  };

  for (bool http2 : {true, false}) {
    SCOPED_TRACE(http2 ? "HTTP/2" : "HTTP/1.1");
    Client client(Opts(ca.pem, http2));
    EXPECT_EQ(fits(client, "/whole", kShare), "200 786432");

    release = std::promise<void>();
    released = release.get_future().share();
    holding = false;
    auto held = std::async(std::launch::async, [&] { return fits(Client(Opts(ca.pem, http2)), "/hold", kHeld); });
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(base::testing::WaitFor(cv, lock, [&] { return holding; }, "the held body's handler"));
    }
    for (int i = 0; i < 2; ++i) {
      std::string got = post(client, "/over", kShare - kHeld + 1);
      // HTTP/1.1 closes the connection behind its 503, which the client may
      // meet while it still sends the body.
      bool refused = got.starts_with("503 ") || (!http2 && got.ends_with("Failed sending data to the peer"));
      EXPECT_TRUE(refused) << "refusal " << i << ": " << got;
    }
    EXPECT_EQ(fits(client, "/rest", kShare - kHeld), "200 262144");
    // Another principal's body beside the held one fills the whole budget
    // exactly.
    Client user(Opts(ca.pem, http2, uid501.pem, uid501.key_pem));
    EXPECT_EQ(fits(user, "/user", kBudget - kHeld), "200 524288");
    release.set_value();
    ASSERT_TRUE(base::testing::Ready(held, "the held request's answer"));
    EXPECT_EQ(held.get(), "200 524288");
  }
}

// Kept-alive connections: one client's requests one after the other take
// one connection, and so do other clients of the same jar; requests at the
// same time each have their own, which later requests take up again.
TEST(TLS, ConnectionsAreKeptAliveAndUsedByOneTransferAtATime) {
  Authority ca = Authority::Make("ca");
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::string> peers;
  int waiting = 0;
  bool open = true;
  TLSServed served(
      [&](base::http::ResponseWriter& w, base::http::Request& r) {
        std::unique_lock lock(mu);
        peers.insert(r.remote_addr);
        if (r.url.path == "/together") {
          ++waiting;
          cv.notify_all();
          EXPECT_TRUE(base::testing::WaitFor(cv, lock, [&] { return open; }, "the test to open the handlers"));
        }
        lock.unlock();
        (void)w.Write(std::string(70000, 'x'));
      },
      ca);
  auto count = [&] {
    std::lock_guard lock(mu);
    return peers.size();
  };
  for (bool http2 : {true, false}) {
    {
      std::lock_guard lock(mu);
      peers.clear();
      waiting = 0;
      open = false;
    }
    TLSClientOptions options = Opts(ca.pem, http2);
    options.jar = std::make_shared<CookieJar>();
    Client one(options), other(options);
    // At the same time: four connections.
    std::vector<std::future<bool>> together;
    for (int i = 0; i < 4; ++i)
      together.push_back(std::async(std::launch::async, [&] {
        auto got = Get(one, served.URL("/together"));
        return got && got->second.size() == 70000;
      }));
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return waiting == 4; })) << http2;
      open = true;
    }
    cv.notify_all();
    for (auto& f : together) {
      base::testing::ReadyOrEnd(f, "the requests' answers");
      EXPECT_TRUE(f.get()) << http2;
    }
    EXPECT_EQ(count(), 4u) << http2;
    // One after the other, from either client: those connections again.
    for (int i = 0; i < 6; ++i) {
      auto got = Get(i % 2 ? one : other, served.URL("/alone"));
      ASSERT_TRUE(got) << http2 << ": " << got.error().Message();
      EXPECT_EQ(got->second.size(), 70000u);
    }
    EXPECT_EQ(count(), 4u) << http2;
  }
}

}  // namespace
}  // namespace network::http
