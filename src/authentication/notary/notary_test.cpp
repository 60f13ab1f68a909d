#include "authentication/notary/notary.h"

#include <gmock/gmock.h>
#include <grp.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/client_lines.h"
#include "base/clock.h"
#include "base/descriptors_testing.h"
#include "base/exec/exec.h"
#include "base/format.h"
#include "base/json/json.h"
#include "base/wait_testing.h"
#include "internal/log_testing.h"

namespace authentication::notary {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace x509 = base::x509;

const std::vector<std::string> kURLs = {"https://127.0.0.1:8443", "https://[::1]:8443"};

int Dial(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // Only against a hang: the notary closes every connection by itself.
  timeval guard{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  return fd;
}

// Everything the notary sends until it closes.
std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Sends bytes without closing the sending side, as clients do, and reads
// the whole answer.
std::string Exchange(const std::string& path, const std::string& bytes, bool endSending = false) {
  int fd = Dial(path);
  EXPECT_GE(fd, 0);
  if (fd < 0) return "";
  // The notary may stop reading early (a request too long): no SIGPIPE.
  (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (endSending) ::shutdown(fd, SHUT_WR);
  std::string reply = ReadAll(fd);
  ::close(fd);
  return reply;
}

std::string Request(const std::string& csr) {
  SignatureRequest r;
  r.CSR = csr;
  return base::json::Marshal(r).value();
}

std::string CSR(const x509::PrivateKey& key) {
  auto der = x509::CreateCertificateRequest(x509::Name{"ignored", {"x"}}, key).value();
  return x509::EncodePEM("CERTIFICATE REQUEST", der);
}

SignatureReply Decode(const std::string& line) {
  SignatureReply reply;
  EXPECT_TRUE(line.ends_with("}\n")) << line;
  EXPECT_FALSE(base::json::Unmarshal(line, reply)) << line;
  return reply;
}

x509::Certificate ParsePEM(const std::string& pem) {
  auto block = x509::DecodePEM(pem);
  EXPECT_TRUE(block);
  return block ? x509::ParseCertificate(block->Data).value_or(x509::Certificate()) : x509::Certificate();
}

class NotaryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    caKey_ = new x509::PrivateKey(x509::GenerateRSAKey(2048).value());
    clientKey_ = new x509::PrivateKey(x509::GenerateRSAKey(2048).value());
  }
  void SetUp() override {
    // Each case counts its own lines.
    Limit(1000);
    char tmpl[] = "/tmp/notary.XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/sub/notary.sock";
    notary_ = New(base::Background(), path_, lines_.Logger()).value();
    auto tls = std::make_shared<certificate::TLSCertificate>();
    tls->Leaf = certificate::CreateSelfSignedCertificate(base::Background(), base::Hour, *caKey_).value();
    tls->Certificate = {tls->Leaf.Raw()};
    tls->PrivateKey = *caKey_;
    ca_ = tls;
    ASSERT_FALSE(notary_->SetCertificate(ca_));
    notary_->SetURL(kURLs);
  }
  void TearDown() override {
    notary_.reset();
    base::SetClientLineLimitForTesting(nullptr);
    SetConnectionDeadline(kDefaultConnectionDeadline);
    std::filesystem::remove_all(dir_);
  }
  // The lines a client causes pass a limiter of perSecond on clock_.
  void Limit(int perSecond) {
    clientLines_ = std::make_unique<base::ClientLines>(base::ClientLines::Options{perSecond, clock_});
    base::SetClientLineLimitForTesting(clientLines_.get());
  }

  static x509::PrivateKey* caKey_;
  static x509::PrivateKey* clientKey_;
  std::string dir_, path_;
  internal::testing::Lines lines_;
  certificate::TLSCertificateRef ca_;
  std::unique_ptr<Notary> notary_;
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>(
      base::Date(2026, base::Month::kMarch, 1, 0, 0, 0, 0, base::UTC()), base::FakeClock::Options{.monotonic = true});
  std::unique_ptr<base::ClientLines> clientLines_;
};
x509::PrivateKey* NotaryTest::caKey_;
x509::PrivateKey* NotaryTest::clientKey_;

TEST_F(NotaryTest, SocketIsOpenToEveryLocalUserAndGoneAfterShutdown) {
  EXPECT_EQ(notary_->Addr(), path_);
  struct stat st{};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0766u);
  ASSERT_FALSE(notary_->Shutdown());
  EXPECT_NE(::access(path_.c_str(), F_OK), 0);
  EXPECT_EQ(Dial(path_), -1);
  EXPECT_TRUE(notary_->Shutdown());
  EXPECT_EQ(lines_.With("cleaning up").size(), 1u);
}

TEST_F(NotaryTest, RefusedRequestsStillCarryAnchorAndURLs) {
  std::string anchor = x509::EncodePEM("CERTIFICATE", ca_->Leaf.Raw());
  std::string urls = R"("url":["https://127.0.0.1:8443","https://[::1]:8443"])";
  std::string quoted = base::json::Marshal(anchor).value();

  // Asking only for the anchor: the exact reply, keys in their order.
  EXPECT_EQ(Exchange(path_, Request("")), R"({"anchor":)" + quoted + "," + urls + R"(,"status":200})" + "\n");

  auto weak = x509::GenerateRSAKey(1024).value();
  std::string tampered = CSR(*clientKey_);
  {
    auto block = x509::DecodePEM(tampered).value();
    block.Data.back() ^= 1;  // inside the signature
    tampered = x509::EncodePEM("CERTIFICATE REQUEST", block.Data);
  }
  struct Case {
    const char* name;
    std::string csr;
    const char* logged;
  };
  for (const Case& c : {Case{"not PEM", "hello", "malformed pem"},
                        Case{"a certificate", anchor, "expect certificate signature request"},
                        Case{"PEM of no request", x509::EncodePEM("CERTIFICATE REQUEST", std::vector<uint8_t>{1, 2}),
                             "malformed certificate signature request"},
                        Case{"bad signature", tampered, "invalid certificate signature request"},
                        Case{"RSA-1024", CSR(weak), "unsupported public key: RSA of 1024 bits"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Exchange(path_, Request(c.csr)), R"({"anchor":)" + quoted + "," + urls + R"(,"status":400})" + "\n");
    EXPECT_THAT(lines_.Get().back(), HasSubstr(c.logged));
  }
}

TEST_F(NotaryTest, SignsAClientCertificateForThePeer) {
  SignatureReply reply = Decode(Exchange(path_, Request(CSR(*clientKey_))));
  ASSERT_EQ(reply.Status, 200);
  EXPECT_EQ(reply.URL, kURLs);
  x509::Certificate cert = ParsePEM(reply.Certificate);
  x509::Certificate anchor = ParsePEM(reply.Anchor);
  ASSERT_FALSE(cert.Empty());
  EXPECT_EQ(anchor.Raw(), ca_->Leaf.Raw());
  EXPECT_EQ(cert.Subject().CommonName, std::to_string(::geteuid()));
  ASSERT_FALSE(cert.Subject().Organization.empty());
  EXPECT_EQ(cert.Subject().Organization.front(), std::to_string(::getegid()));
  EXPECT_EQ(cert.Issuer().CommonName, "*");
  EXPECT_TRUE(cert.GetPublicKey().Equal(clientKey_->Public()));
  EXPECT_THAT(cert.ExtKeyUsage(), ElementsAre(x509::ExtKeyUsage::kClientAuth));
  EXPECT_EQ(cert.KeyUsage(), x509::kKeyUsageDigitalSignature);
  EXPECT_FALSE(cert.BasicConstraintsValid());
  EXPECT_EQ(cert.URIs(), kURLs);
  EXPECT_EQ(cert.NotAfter().Sub(cert.NotBefore()), 24 * base::Hour);

  // An independent verifier accepts it for client authentication against
  // the reply's own anchor.
  std::ofstream(dir_ + "/anchor.pem") << reply.Anchor;
  std::ofstream(dir_ + "/client.pem") << reply.Certificate;
  auto out = base::exec::Command("/usr/bin/openssl", {"verify", "-purpose", "sslclient", "-CAfile",
                                                      dir_ + "/anchor.pem", dir_ + "/client.pem"})
                 .CombinedOutput();
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(*out, dir_ + "/client.pem: OK\n");
}

TEST_F(NotaryTest, UnparsableURLFailsSigningUntilReplaced) {
  notary_->SetURL({"https://127.0.0.1:8443", "http://[::1"});
  SignatureReply failed = Decode(Exchange(path_, Request(CSR(*clientKey_))));
  EXPECT_EQ(failed.Status, 500);
  EXPECT_TRUE(failed.Certificate.empty());
  EXPECT_FALSE(failed.Anchor.empty());
  EXPECT_EQ(failed.URL.size(), 2u);
  EXPECT_EQ(lines_.With("certificate signing failed").size(), 1u);
  notary_->SetURL(kURLs);
  EXPECT_EQ(Decode(Exchange(path_, Request(CSR(*clientKey_)))).Status, 200);
}

TEST_F(NotaryTest, WithoutSigningCertificateNothingIsSigned) {
  ASSERT_FALSE(notary_->SetCertificate(nullptr));
  EXPECT_EQ(Exchange(path_, Request(CSR(*clientKey_))),
            R"({"url":["https://127.0.0.1:8443","https://[::1]:8443"],"status":200})"
            "\n");
  // A certificate without leaf or chain changes nothing.
  EXPECT_TRUE(notary_->SetCertificate(std::make_shared<certificate::TLSCertificate>()));
  EXPECT_THAT(Exchange(path_, Request("")), ::testing::Not(HasSubstr("anchor")));
}

TEST_F(NotaryTest, OneRequestPerConnectionAndNoReplyToWhatDoesNotDecode) {
  // Two objects: one reply, then the connection is closed.
  std::string two = Exchange(path_, Request("") + Request(""));
  EXPECT_EQ(std::count(two.begin(), two.end(), '\n'), 1);

  struct Case {
    const char* name;
    std::string bytes;
    const char* logged;
  };
  // Binary garbage, then the client's end: not a truncated request but a
  // malformed one.
  for (const Case& c : {Case{"array", "[1]", "error=\"malformed request\""},
                        Case{"csr of a number", R"({"csr":5})", "error=\"malformed request\""},
                        Case{"binary", std::string("\x00\xff\x13\x80{\x01", 6), "error=\"malformed request\""},
                        Case{"65 KiB", R"({"csr":")" + std::string(65 << 10, 'a') + R"("})",
                             "error=\"malformed request\""}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Exchange(path_, c.bytes, true), "");
    EXPECT_THAT(lines_.With("connection failed").back(), HasSubstr(c.logged));
  }
}

// The socket is open to every local user: what one user's connections
// cause is written at most twice a second for that user, the first line of
// each kind whatever the count, and the rest counted.
TEST_F(NotaryTest, AFloodOfBadConnectionsWritesAFewLinesThenTheirCount) {
  Limit(2);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(Exchange(path_, "[1]", true), "");
  for (int i = 0; i < 20; ++i) EXPECT_THAT(Exchange(path_, Request("hello")), HasSubstr(R"("status":400)"));
  EXPECT_EQ(lines_.With("connection failed").size(), 2u);
  EXPECT_EQ(lines_.With("malformed certificate signature request").size(), 1u);
  EXPECT_TRUE(lines_.With("client lines left out").empty());
  clock_->Advance(base::Second);
  const auto told = lines_.With("client lines left out");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_THAT(told[0], HasSubstr(base::Sprintf("principal=\"uid %d\" lines=1017", ::geteuid())));
}

TEST_F(NotaryTest, SilentClientIsDroppedAtTheDeadline) {
  SetConnectionDeadline(200 * base::Millisecond);
  int fd = Dial(path_);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ReadAll(fd), "");  // closed by the notary, nothing written
  ::close(fd);
  EXPECT_THAT(lines_.With("connection failed"), ElementsAre(HasSubstr("i/o timeout")));
}

// Sends request to the notary at path as the user uid (groups gid and 12)
// and gives the whole reply. Root only.
std::string ExchangeAs(uid_t uid, gid_t gid, const std::string& path, const std::string& request) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    // Only system calls from here on: this process is a copy of a threaded one.
    gid_t groups[] = {12};
    if (::setgroups(1, groups) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) ::_exit(4);
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
      if (::write(out[1], buf, static_cast<size_t>(n)) != n) ::_exit(5);
    ::_exit(0);
  }
  ::close(out[1]);
  std::string reply = ReadAll(out[0]);
  ::close(out[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "child failed: " + std::to_string(status);
  }
  return reply;
}

// One user's idle connections fill that user's share only: the next one of
// the same user is closed at once (logged at debug level), another user is
// answered at once.
TEST_F(NotaryTest, ConnectionsBeyondAUsersShareAreClosedOthersServed) {
  std::vector<int> silent;
  for (size_t i = 0; i < kMaxConnectionsPerUser; i++) {
    silent.push_back(Dial(path_));
    ASSERT_GE(silent.back(), 0);
  }
  int over = Dial(path_);
  ASSERT_GE(over, 0);
  std::string request = Request("");
  (void)::send(over, request.data(), request.size(), MSG_NOSIGNAL);
  EXPECT_EQ(ReadAll(over), "");  // closed without waiting for the deadline
  ::close(over);
  EXPECT_THAT(lines_.With("connection over its user's share closed"),
              ElementsAre(HasSubstr("level=DEBUG")));

  if (::geteuid() == 0) {
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);  // mkdtemp's 0700 would keep the user out
    EXPECT_THAT(ExchangeAs(501, 20, path_, request), HasSubstr(R"("status":200)"));
  }

  // One of the silent ones leaves: its user is served again.
  ::close(silent.back());
  silent.pop_back();
  // The notary counts the connection off once its task has closed it (a
  // bound only against a hang).
  std::string again;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       again.empty() && std::chrono::steady_clock::now() < until;) {
    again = Exchange(path_, request);
    if (again.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_THAT(again, HasSubstr(R"("status":200)"));
  for (int fd : silent) ::close(fd);
}

// Out of descriptors the notary pauses and goes on: the connection that
// found none is answered once one is free, and the socket stays (its
// accept loop ended at "too many open files", closed its listener and
// removed its socket, so that no client reached the daemon again until it
// restarted).
TEST_F(NotaryTest, OutOfDescriptorsItPausesAndAnswersOnceOneIsFree) {
  const std::string request = Request("");
  int early = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(early, 0);
  {
    base::testing::FewDescriptors few(16);
    std::vector<int> held = base::testing::TakeEveryDescriptor();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.data(), path_.size());
    EXPECT_EQ(::connect(early, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    (void)::send(early, request.data(), request.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(base::testing::Eventually([&] { return !lines_.With("accept failed").empty(); },
                                          "the notary's accept out of descriptors"));
    base::testing::Release(held);
  }
  timeval guard{10, 0};
  ::setsockopt(early, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  EXPECT_THAT(ReadAll(early), HasSubstr(R"("status":200)"));
  ::close(early);
  EXPECT_EQ(::access(path_.c_str(), F_OK), 0) << "the socket's file";
  EXPECT_THAT(Exchange(path_, request), HasSubstr(R"("status":200)"));
  EXPECT_THAT(lines_.With("accept failed"), ElementsAre(HasSubstr("too many open files")));
}

TEST_F(NotaryTest, PeerOfAnotherUserIsNamedByTheKernel) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  std::string request = Request(CSR(*clientKey_));
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);  // mkdtemp's 0700 would keep the user out
  std::string reply = ExchangeAs(501, 20, path_, request);
  x509::Certificate cert = ParsePEM(Decode(reply).Certificate);
  EXPECT_EQ(cert.Subject().CommonName, "501");
  EXPECT_THAT(cert.Subject().Organization, ElementsAre("20", "12"));
}

}  // namespace
}  // namespace authentication::notary
