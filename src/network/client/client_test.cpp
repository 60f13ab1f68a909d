#include "network/client/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/http/http.h"
#include "base/io/io.h"
#include "base/json/json.h"
#include "common/plist/unmarshal.h"
#include "network/client/notary_testing.h"
#include "network/http/tls_testing.h"

namespace network::client {
namespace {

using ::testing::HasSubstr;
namespace notary = authentication::notary;
namespace x509 = base::x509;

struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/nclient.XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string path;
};

int ListenAt(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::listen(fd, 8), 0);
  return fd;
}

// A notary that answers every connection with the same bytes (after
// reading the request's line), or holds it silent.
class ScriptedNotary {
 public:
  ScriptedNotary(std::string path, std::string reply, bool silent = false)
      : fd_(ListenAt(path)), reply_(std::move(reply)), silent_(silent), thread_([this] { serve(); }) {}
  ~ScriptedNotary() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::vector<std::string> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void serve() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string got;
      char buf[4096];
      pollfd p{c, POLLIN, 0};
      while (!got.ends_with("\n") && ::poll(&p, 1, 5000) > 0) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(mu_);
        requests_.push_back(got);
      }
      if (silent_) {
        (void)::poll(&p, 1, 5000);  // until the client hangs up
      } else {
        (void)::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      }
      ::close(c);
    }
  }

  int fd_;
  std::string reply_;
  bool silent_;
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::jthread thread_;
};

std::string ReplyJSON(const notary::SignatureReply& r) { return base::json::Encode(r).value(); }

class NotaryClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto a = network::http::testing::Authority::Make("anchor");
    anchor_ = new std::string(a.pem);
  }
  std::string Path() const { return dir_.path + "/notary"; }
  notary::SignatureReply Good() const {
    notary::SignatureReply r;
    r.Anchor = *anchor_;
    r.URL = {"https://127.0.0.1:8443"};
    r.Status = 200;
    return r;
  }

  static std::string* anchor_;
  TempDir dir_;
};
std::string* NotaryClientTest::anchor_;

TEST_F(NotaryClientTest, NewMakesOneRequestForAFreshRSAKey) {
  auto c = New(Path()).value();
  auto block = x509::DecodePEM(c->CSR());
  ASSERT_TRUE(block);
  EXPECT_EQ(block->Type, "CERTIFICATE REQUEST");
  auto csr = x509::ParseCertificateRequest(block->Data).value();
  EXPECT_FALSE(csr.CheckSignature());
  EXPECT_EQ(csr.GetPublicKey().Algorithm(), "RSA");
  EXPECT_EQ(csr.GetPublicKey().Bits(), 2048);
  // The same request on every notarisation; another record, another key.
  ScriptedNotary n(Path(), ReplyJSON(Good()));
  ASSERT_FALSE(c->Notarise(base::Background()));
  ASSERT_FALSE(c->Notarise(base::Background()));
  auto sent = n.Requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], sent[1]);
  EXPECT_EQ(sent[0], base::json::Encode(notary::SignatureRequest{c->CSR()}).value());
  EXPECT_NE(New(Path()).value()->CSR(), c->CSR());
}

TEST_F(NotaryClientTest, RepliesAreCheckedInOrder) {
  std::string second = network::http::testing::Authority::Make("second").pem;
  struct Case {
    std::string name;
    std::function<void(notary::SignatureReply&)> edit;
    std::string err;  // empty: success
  };
  std::vector<Case> cases = {
      {"good", [](auto&) {}, ""},
      {"status absent", [](auto& r) { r.Status = 0; }, "notary error: 0"},
      {"status 500", [](auto& r) { r.Status = 500; }, "notary error: 500"},
      {"loopback names only, https only",
       [](auto& r) { r.URL = {"https://example.com", "http://localhost:1", "https://[::1]:8443", "https://localhost"}; },
       ""},
      {"no supported URL", [](auto& r) { r.URL = {"http://a"}; }, R"(missing supported URL: ["http://a"])"},
      {"no URL", [](auto& r) { r.URL = {}; }, "missing supported URL: []"},
      {"unparsable URL before a good one", [](auto& r) { r.URL = {"https://h/%zz", "https://[::1]:1"}; }, "%zz"},
      {"no anchor", [](auto& r) { r.Anchor = ""; }, R"(missing or invalid anchor: "")"},
      {"anchor of another type",
       [](auto& r) { r.Anchor = x509::EncodePEM("PRIVATE KEY", std::vector<uint8_t>{1}); },
       "missing or invalid anchor: "},
      {"text before the anchor", [](auto& r) { r.Anchor = "comment\n" + r.Anchor; }, ""},
      {"empty line after the anchor", [](auto& r) { r.Anchor += "\n"; }, R"(invalid anchor trailer: "\n")"},
      {"second block", [second](auto& r) { r.Anchor += second; }, "invalid anchor trailer: \"-----BEGIN CERTIFICATE"},
      {"anchor of no certificate",
       [](auto& r) { r.Anchor = x509::EncodePEM("CERTIFICATE", std::vector<uint8_t>{1, 2, 3}); },
       "x509"},
  };
  auto client = New(Path()).value();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    notary::SignatureReply reply = Good();
    c.edit(reply);
    std::filesystem::remove(Path());
    ScriptedNotary n(Path(), ReplyJSON(reply));
    base::Error err = client->Notarise(base::Background());
    if (c.err.empty()) {
      ASSERT_FALSE(err) << err.Message();
      EXPECT_TRUE(client->Anchor());
      EXPECT_TRUE(client->HTTPClient());  // no certificate: a client without one
    } else {
      ASSERT_TRUE(err);
      EXPECT_THAT(err.Message(), HasSubstr(c.err));
      EXPECT_FALSE(client->Anchor());
      // What a failed notarisation kept before its failure still serves.
      EXPECT_EQ(client->NewRequestWithContext(base::Background(), "a", std::nullopt).has_value(),
                client->URL().has_value());
    }
  }
  // The first loopback https URL is the one kept, its port and brackets
  // included.
  notary::SignatureReply reply = Good();
  reply.URL = {"https://example.com", "http://localhost:1", "https://[::1]:8443", "https://localhost"};
  std::filesystem::remove(Path());
  ScriptedNotary n(Path(), ReplyJSON(reply));
  ASSERT_FALSE(client->Notarise(base::Background()));
  EXPECT_EQ(client->URL()->String(), "https://[::1]:8443");
}

TEST_F(NotaryClientTest, ExchangeFailures) {
  auto client = New(Path()).value();
  EXPECT_EQ(client->Notarise(base::Background()).Message().substr(0, 10), "dial unix ");
  EXPECT_EQ(New("relative/notary").value()->Notarise(base::Background()).Message(),
            R"(path must be absolute: "relative/notary")");
  EXPECT_EQ(New("").value()->Notarise(base::Background()).Message(), R"(path must be absolute: "")");

  // Not JSON: no reply kept.
  {
    ScriptedNotary n(Path(), "<html>\n");
    EXPECT_TRUE(client->Notarise(base::Background()));
    EXPECT_FALSE(client->Reply());
  }
  std::filesystem::remove(Path());
  // Longer than the notary's own request limit.
  {
    notary::SignatureReply big = Good();
    big.Certificate = std::string(65 << 10, 'x');
    ScriptedNotary n(Path(), ReplyJSON(big));
    base::Error err = client->Notarise(base::Background());
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Message(), HasSubstr("notary reply longer than 65536 bytes"));
  }
  std::filesystem::remove(Path());
  // Silent past the deadline.
  {
    NotaryDeadline.Set(200 * base::Millisecond);
    ScriptedNotary n(Path(), "", /*silent=*/true);
    base::Error err = client->Notarise(base::Background());
    NotaryDeadline.Set(notary::kDefaultConnectionDeadline);
    ASSERT_TRUE(err);
    EXPECT_TRUE(base::Is(err, base::DeadlineExceeded)) << err.Message();
  }
}

TEST_F(NotaryClientTest, RefusesANotaryOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the notary as another user";
  ::chmod(dir_.path.c_str(), 0777);
  std::string path = Path();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // As nobody: listen, then report how many bytes the client sent.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) ::_exit(101);
    (void)::write(ready[1], "x", 1);
    int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) ::_exit(102);
    char buf[256];
    ssize_t n = ::read(c, buf, sizeof buf);  // ends when the client closes
    ::_exit(n == 0 ? 0 : 1);
  }
  ::close(ready[1]);
  char x;
  ASSERT_EQ(::read(ready[0], &x, 1), 1);
  ::close(ready[0]);
  auto client = New(path).value();
  base::Error err = client->Notarise(base::Background());
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "untrusted notary: uid 65534");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the client wrote to the untrusted notary";
}

TEST_F(NotaryClientTest, NothingIsMadeBeforeNotarisation) {
  auto c = New(Path()).value();
  EXPECT_EQ(c->HTTPClient().error().Message(), "notarisation required");
  EXPECT_EQ(c->ClientWithCertificate(nullptr).error().Message(), "notarisation required");
  EXPECT_EQ(c->NewRequestWithContext(base::Background(), "a.b", std::nullopt).error().Message(),
            "notarisation required");
}

TEST_F(NotaryClientTest, RequestsJoinTheDaemonURL) {
  auto client = New(Path()).value();
  struct Case {
    std::string base, name, want;
  };
  for (const Case& c : std::vector<Case>{
           {"https://127.0.0.1:8443", "a.b.c", "https://127.0.0.1:8443/api/a/b/c"},
           {"https://127.0.0.1:8443/", "scheduler.enabled", "https://127.0.0.1:8443/api/scheduler/enabled"},
           {"https://localhost/base/", "a.b/", "https://localhost/base/api/a/b/"},
           {"https://localhost/base", "a..b", "https://localhost/base/api/a/b"},
           {"https://localhost/x/../y", "a.b", "https://localhost/y/api/a/b"},
           {"https://localhost", "a%2Fb.c", "https://localhost/api/a%2Fb/c"},
       }) {
    SCOPED_TRACE(c.base + " " + c.name);
    notary::SignatureReply reply = Good();
    reply.URL = {c.base};
    std::filesystem::remove(Path());
    ScriptedNotary n(Path(), ReplyJSON(reply));
    ASSERT_FALSE(client->Notarise(base::Background()));
    auto req = client->NewRequestWithContext(base::Background(), c.name, std::nullopt);
    ASSERT_TRUE(req) << req.error().Message();
    EXPECT_EQ(req->url.String(), c.want);
  }

  std::filesystem::remove(Path());
  ScriptedNotary n(Path(), ReplyJSON(Good()));
  ASSERT_FALSE(client->Notarise(base::Background()));
  auto get = client->NewRequestWithContext(base::Background(), "a.b", std::nullopt).value();
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.body, nullptr);
  EXPECT_EQ(get.header.Get("Accept"), "application/x-plist");
  EXPECT_FALSE(get.header.Has("Content-Type"));
  EXPECT_FALSE(get.header.Has("User-Agent"));

  auto post = client->NewRequestWithContext(base::Background(), "a.b", Parameters{}).value();
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.header.Get("Content-Type"), "application/x-plist");
  EXPECT_EQ(post.header.Get("Accept"), "application/x-plist");
  ASSERT_NE(post.body, nullptr);
  std::string body = base::io::ReadAll(*post.body).value();
  EXPECT_TRUE(body.starts_with("bplist00")) << body;
  EXPECT_EQ(post.content_length, static_cast<int64_t>(body.size()));
  std::map<std::string, base::reflect::Any> back{{"stale", base::reflect::Any(1)}};
  back.clear();
  EXPECT_FALSE(common::plist::Unmarshal(body, back).err);
  EXPECT_TRUE(back.empty());
}

// A body that remembers being closed.
class FakeBody : public network::http::ResponseBody {
 public:
  explicit FakeBody(std::string text) : r_(std::move(text)) {}
  base::io::IOResult Read(std::span<char> p) override { return r_.Read(p); }
  base::Error Close() override {
    closed = true;
    return {};
  }
  bool closed = false;

 private:
  base::io::StringReader r_;
};

TEST(UnmarshalResponse, DecodesByExactTypeAndClosesTheBody) {
  TempDir dir;
  auto client = New(dir.path + "/notary").value();
  struct Case {
    int status;
    std::string type, body, err;
    std::string want;  // the value as JSON when decoded
  };
  for (const Case& c : std::vector<Case>{
           {200, "application/json", R"({"a":[1,true]})", "", R"({"a":[1,true]})"},
           {200, "application/x-plist",
            R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>k</key><integer>7</integer></dict></plist>)",
            "", R"({"k":7})"},
           {201, "application/x-plist", "(1, 2)", "", R"(["1","2"])"},
           {204, "", "", R"(unsupported content-type: "")", ""},
           {200, "application/json; charset=utf-8", "{}", R"(unsupported content-type: "application/json; charset=utf-8")",
            ""},
           {500, "text/plain", "boom\n", R"(http error: Internal Server Error (500): "boom\n")", ""},
           {499, "", "", R"(http error:  (499): "")", ""},
           {200, "application/json", "{", "EOF", ""},
       }) {
    SCOPED_TRACE(c.body);
    auto body = std::make_shared<FakeBody>(c.body);
    network::http::Response resp;
    resp.status_code = c.status;
    if (!c.type.empty()) resp.header.Set("Content-Type", c.type);
    resp.body = body;
    base::reflect::Any value;
    base::Error err = client->UnmarshalResponse(base::Background(), resp, value);
    EXPECT_TRUE(body->closed);
    if (c.err.empty()) {
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(base::json::Marshal(value).value(), c.want);
    } else {
      ASSERT_TRUE(err);
      EXPECT_THAT(err.Message(), HasSubstr(c.err));
    }
  }
}

TEST(X509KeyPair, PairsEveryCertificateWithItsKey) {
  auto a = network::http::testing::Authority::Make("a"), b = network::http::testing::Authority::Make("b");
  auto pair = X509KeyPair("note\n" + a.pem + b.pem, a.key_pem);
  ASSERT_TRUE(pair) << pair.error().Message();
  EXPECT_EQ(pair->chain.size(), 2u);
  EXPECT_TRUE(pair->key.Public().Equal(a.key.Public()));
  EXPECT_THAT(X509KeyPair(a.pem, b.key_pem).error().Message(), HasSubstr("does not match"));
  EXPECT_THAT(X509KeyPair("", a.key_pem).error().Message(), HasSubstr("no CERTIFICATE"));
  EXPECT_THAT(X509KeyPair(a.pem, a.pem).error().Message(), HasSubstr("no PRIVATE KEY"));
}

// The road end to end: the daemon's notary signs, the daemon's HTTPS server
// sees the certificate, the cookie comes back.
TEST(NotaryRoad, NotarisedClientsReachTheServerAndShareTheJar) {
  std::mutex mu;
  std::vector<std::string> seen;
  testing::NotarisedServer daemon([&](base::http::ResponseWriter& w, base::http::Request& r) {
        std::string who = testing::PeerName(r);
        std::string alpn = r.tls ? "alpn=" + r.tls->negotiated_protocol : "plain";
        {
          std::lock_guard lock(mu);
          seen.push_back(r.method + " " + r.url.path + " " + r.proto + " " + alpn + " " + who + " ua=" + r.UserAgent() +
                         " cookie=" + r.header.Get("Cookie"));
        }
        w.Header().Set("Set-Cookie", "session=s1; Path=/; Secure; HttpOnly");
        w.Header().Set("Content-Type", "application/json");
        (void)w.Write(R"({"ok":true})");
      });
  auto client = New(daemon.NotaryPath()).value();
  ASSERT_FALSE(client->Notarise(base::Background()));
  auto call = [&](const network::http::Client& http) -> base::Error {
    auto req = QK_TRY(client->NewRequestWithContext(base::Background(), "keepalive.ping", Parameters{}));
    auto resp = QK_TRY(http.Do(req));
    base::reflect::Any value;
    QK_RETURN_IF_ERROR(client->UnmarshalResponse(base::Background(), resp, value));
    if (base::json::Marshal(value).value() != R"({"ok":true})") return base::New("unexpected reply");
    return {};
  };
  auto signedClient = client->HTTPClient().value();
  ASSERT_FALSE(call(signedClient));
  ASSERT_FALSE(call(signedClient));
  auto anonymous = client->ClientWithCertificate(nullptr).value();
  ASSERT_FALSE(call(anonymous));
  ASSERT_FALSE(client->Notarise(base::Background()));  // a new jar
  ASSERT_FALSE(call(client->HTTPClient().value()));

  std::string uid = std::to_string(::geteuid());
  std::lock_guard lock(mu);
  EXPECT_THAT(seen, ::testing::ElementsAre("POST /api/keepalive/ping HTTP/1.1 alpn= cn=" + uid + " ua= cookie=",
                                           "POST /api/keepalive/ping HTTP/1.1 alpn= cn=" + uid + " ua= cookie=session=s1",
                                           "POST /api/keepalive/ping HTTP/1.1 alpn= anonymous ua= cookie=session=s1",
                                           "POST /api/keepalive/ping HTTP/1.1 alpn= cn=" + uid + " ua= cookie="));
}

}  // namespace
}  // namespace network::client
