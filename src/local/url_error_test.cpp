/*
 * Makes requests fail on purpose against real loopback servers and checks which URL-domain code
 * comes out of the failure. Refused requests go through CodeOf, which runs a GET, maps its error
 * with URLError and returns the code; errors met while reading a body go straight to URLErrorCode.
 * Where a case could also fail through a broken setup, a request that must succeed runs beside it
 * with the same server or the same client.
 */
#include "local/url_error.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/clock.h"
#include "base/context.h"
#include "base/exec/exec.h"
#include "base/io/io.h"
#include "local/certificate_testing.h"
#include "local/error.h"
#include "local/local_testing.h"
#include "network/http/tls_testing.h"

namespace local {
namespace {

namespace nt = network::http::testing;

using testing::ServerCertificate;

// A loopback port that was free a moment ago.
int FreePort() {
  // Binding to port 0, left by the zeroed address, lets the kernel pick a free port, which
  // getsockname then reads back. The socket never listens, so a connection to the port is refused
  // until some server takes it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Returns 0 when the request unexpectedly succeeds. URLErrorCode gives only negative codes, so the
// caller's comparison fails as well.
int64_t CodeOf(const network::http::Client& client, const std::string& url) {
  auto got = nt::Get(client, url);
  EXPECT_FALSE(got) << url;
  if (got) return 0;
  base::Error err = URLError(got.error());
  const Error* e = AsError(err);
  EXPECT_EQ(e->domain(), NSURLErrorDomain);
  EXPECT_FALSE(e->localizedDescription().empty());
  return e->code();
}

TEST(URLError, ServerCertificatesAndConnections) {
  const nt::Authority ca = nt::Authority::Make("ca"), other = nt::Authority::Make("other");
  auto ok = [](base::http::ResponseWriter& w, base::http::Request&) { (void)w.Write("ok"); };
  network::http::Client client(nt::Opts(ca.pem));
  struct Case {
    std::string name;
    std::shared_ptr<const network::http::TLSCertificate> cert;
    int64_t code;
  };
  // Validity bounds are offsets from now: -2 h to -1 h has expired, 1 h to 2 h has not begun. The
  // last three are signed by the trusted authority and have one fault each, so the code can come
  // only from that fault.
  const std::vector<Case> cases = {
      {"of another authority", other.cert, -1203},
      {"for another host", ServerCertificate(ca, {"10.0.0.1"}, -base::Hour, base::Hour), -1202},
      {"expired", ServerCertificate(ca, {"127.0.0.1"}, -2 * base::Hour, -base::Hour), -1201},
      {"not yet valid", ServerCertificate(ca, {"127.0.0.1"}, base::Hour, 2 * base::Hour), -1204},
  };
  for (const Case& c : cases) {
    nt::TLSServed served(ok, c.cert);
    EXPECT_EQ(CodeOf(client, served.URL("/")), c.code) << c.name;
  }
  nt::TLSServed served(ok, ServerCertificate(ca, {"127.0.0.1"}, -base::Hour, base::Hour));
  // The same client accepts a sound certificate, so the refusals above are due to the
  // certificates.
  EXPECT_TRUE(nt::Get(client, served.URL("/")));

  // A server that closes the connection in the handshake: a failed secure
  // connection (the daemon's stop does this to a request under way), not
  // a certificate found untrusted ("unspecified certificate verification
  // error", -1202, before).
  {
    testing::SilentListener listener;
    // The GET blocks until its handshake ends, so the other end needs a thread of its own.
    std::thread closer([&listener] {
      const int conn = listener.Accept();
      char hello[512];
      (void)::recv(conn, hello, sizeof hello, 0);  // the client's hello, then the end
      ::close(conn);
    });
    auto got = nt::Get(client, listener.URL("/"));
    // Joined before the ASSERT, which may return from the test: destroying a thread that is still
    // joinable ends the process.
    closer.join();
    ASSERT_FALSE(got);
    EXPECT_EQ(URLErrorCode(got.error()), -1200) << got.error().Message();
    // -1200 lies outside -1204 to -1201, so there is no verification text to give.
    EXPECT_EQ(TrustResultDetails(got.error()), std::nullopt);
  }

  // A port nobody listens on.
  EXPECT_EQ(CodeOf(client, "https://127.0.0.1:" + std::to_string(FreePort()) + "/"), -1004);
  // The scheme is turned down before a connection is tried; a refused connection would give -1004
  // instead.
  EXPECT_EQ(CodeOf(client, "http://127.0.0.1:1/"), -1002);
}

// A server that requires a client certificate of its own authority
// refuses none (TLS 1.3's "certificate required") and a stranger's.
TEST(URLError, RefusedClientCertificates) {
  const nt::Authority ca = nt::Authority::Make("ca"), stranger = nt::Authority::Make("stranger");
  char tmpl[] = "/tmp/qk-ue.XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  std::ofstream(dir + "/cert.pem") << ca.pem;
  std::ofstream(dir + "/key.pem") << ca.key_pem;
  int port = FreePort();
  // The one certificate of ca is the server's own, its trust anchor and, further down, the
  // accepted client's. "-Verify" demands a client certificate, "-verify_return_error" ends the
  // handshake on a bad one, and "-www" answers a GET with a page.
  auto server = base::exec::Command("/usr/bin/openssl",
                                    {"s_server", "-quiet", "-www", "-accept", "127.0.0.1:" + std::to_string(port),
                                     "-cert", dir + "/cert.pem", "-key", dir + "/key.pem", "-CAfile",
                                     dir + "/cert.pem", "-Verify", "1", "-verify_return_error"});
  ASSERT_FALSE(server.Start());
  // Waits up to 100 times 50 ms, about 5 seconds, for the server to listen.
  for (int i = 0; i < 100; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (up) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
  // No client certificate, then one from an unknown authority, then an accepted one. The last
  // shows that the server does answer.
  EXPECT_EQ(CodeOf(network::http::Client(nt::Opts(ca.pem, false)), url), -1206);
  EXPECT_EQ(CodeOf(network::http::Client(nt::Opts(ca.pem, false, stranger.pem, stranger.key_pem)), url), -1205);
  EXPECT_TRUE(nt::Get(network::http::Client(nt::Opts(ca.pem, false, ca.pem, ca.key_pem)), url));
  (void)server.Signal(SIGTERM);
  (void)server.Wait();
  std::filesystem::remove_all(dir);
}

TEST(URLError, SilentStreamsTimeOutAndCancelledOnesSaySo) {
  const nt::Authority ca = nt::Authority::Make("ca");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Sends a few bytes and then falls silent, so a request starts well and fails only while its
  // body is read. The 10 second bound ends the handler even if a failed ASSERT returns before
  // release is set.
  nt::TLSServed served(
      [released](base::http::ResponseWriter& w, base::http::Request&) {
        (void)w.Write("event: x\n");
        (void)w.Flush();
        released.wait_for(std::chrono::seconds(10));
      },
      ca);
  network::http::Client client(nt::Opts(ca.pem, false));

  auto req = base::http::NewRequest("GET", served.URL("/")).value();
  // The 200 ms limit passes long before the handler's 10 seconds. Do still succeeds, because the
  // response has begun; the time-out shows in ReadAll.
  auto resp = client.Do(req, network::http::RequestOptions{200 * base::Millisecond});
  ASSERT_TRUE(resp) << resp.error().Message();
  auto body = base::io::ReadAll(*resp->body);
  ASSERT_FALSE(body);
  EXPECT_EQ(URLErrorCode(body.error()), -1001) << body.error().Message();
  (void)resp->body->Close();

  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto cancellable = base::http::NewRequestWithContext(ctx, "GET", served.URL("/")).value();
  auto streaming = client.Do(cancellable);
  ASSERT_TRUE(streaming) << streaming.error().Message();
  char buf[64];
  // Bytes received before cancel() prove that the cancellation hits a running stream.
  auto first = streaming->body->Read(buf);
  EXPECT_GT(first.n, 0u);
  cancel();
  base::io::IOResult rest;
  // Data that arrived before the cancellation may still be delivered, so it reads on until the
  // error.
  while (!(rest = streaming->body->Read(buf)).err) {
  }
  EXPECT_EQ(URLErrorCode(rest.err), -999) << rest.err.Message();
  (void)streaming->body->Close();
  release.set_value();
}

}  // namespace
}  // namespace local
