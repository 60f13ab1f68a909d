/*
 * Exercises notarisation over real unix sockets. PreparedNotary plays back fixed replies for the
 * error and fallback cases, while testing::Daemon supplies a real notary for the complete path.
 * Notarise turns the asynchronous handler into a returned value that tests can check in order. The
 * bundle identifier, environment and default socket path belong to the whole process, so a change
 * left in place reaches later tests.
 */
#include "local/notary.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "base/clock.h"
#include "base/json/json.h"
#include "base/wait_testing.h"
#include "base/x509/x509_testing.h"
#include "certificate/certificate.h"
#include "local/daemon_testing.h"
#include "local/keychain.h"
#include "local/local_testing.h"

namespace local {
namespace {

// A notary socket that answers each connection with the next prepared
// reply (raw text) and keeps the requests it read.
class PreparedNotary {
 public:
  explicit PreparedNotary(std::vector<std::string> replies) : replies_(std::move(replies)) {
    char tmpl[] = "/tmp/qk-pn.XXXXXX";
    // A fresh directory for each server keeps socket paths apart. The path is 24 characters long,
    // which must fit sun_path because the copy below does not check the length.
    dir = ::mkdtemp(tmpl);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = Path();
    std::memcpy(addr.sun_path, path.data(), path.size());
    EXPECT_EQ(::bind(listener_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    // Started last, once the socket is listening and the members serve() reads are set, so a
    // client can connect as soon as the constructor returns.
    thread_ = std::jthread([this] { serve(); });
  }
  ~PreparedNotary() {
    ::shutdown(listener_, SHUT_RDWR);
    // The shutdown above wakes a blocked accept4, without which this join could wait forever. The
    // descriptor is closed only afterwards, so serve() never uses a number that has been given out
    // again.
    thread_.join();
    ::close(listener_);
    std::filesystem::remove_all(dir);
  }
  std::string Path() const { return dir + "/notary"; }
  std::vector<std::string> Requests() {
    // Returns a copy under the lock, since the server thread may still be adding requests.
    std::lock_guard lock(mu_);
    return requests_;
  }

  std::string dir;

 private:
  void serve() {
    // One connection per prepared reply, in order; after the last one the thread ends.
    for (const std::string& reply : replies_) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // Reached when the destructor shuts the socket down before all replies are used.
      if (fd < 0) return;
      // A request is one line; the newline ends it and is not kept.
      std::string request;
      char c;
      while (::read(fd, &c, 1) == 1 && c != '\n') request += c;
      {
        // Recorded before the reply is written, so a test that has its answer also finds the
        // request in Requests().
        std::lock_guard lock(mu_);
        requests_.push_back(request);
      }
      (void)::write(fd, reply.data(), reply.size());
      ::close(fd);
    }
  }

  std::vector<std::string> replies_;
  int listener_ = -1;
  std::mutex mu_;
  std::vector<std::string> requests_;
  // Declared last so that it is destroyed first, before the members its thread uses.
  std::jthread thread_;
};

struct Notarised {
  std::shared_ptr<const KIVOQKLNotarySignature> signature;
  base::Error error;
};

// Blocks until the handler has run, which is why the callback may hold the local promise by
// reference.
Notarised Notarise(const KIVOQKLNotary& notary) {
  std::promise<Notarised> done;
  notary.notariseWithCompletionHandler([&](std::shared_ptr<const KIVOQKLNotarySignature> signature, base::Error err) {
    // A promise throws on a second set_value, so a handler called twice would not go unnoticed.
    done.set_value({std::move(signature), err});
  });
  return base::testing::Await(done.get_future(), "the notarisation's answer");
}

std::string PEM(const base::x509::Certificate& c) { return base::x509::EncodePEM("CERTIFICATE", c.Raw()); }

class Notary : public ::testing::Test {
 protected:
  void SetUp() override {
    // A tag of its own keeps the tests from deleting keys made under the programs' identifiers.
    BundleIdentifier.Set("kivo.tarnwick.test");
    ::unsetenv("kivo_tarnwick_notary_minimum");
  }
  static base::x509::Certificate Anchor() {
    // Made once per process, so the reply sent and the values compared later refer to the same
    // certificate.
    static base::x509::Certificate anchor = certificate::CreateSelfSignedCertificate(
        base::Background(), base::Hour, base::x509::GenerateRSAKey(2048).value()).value();
    return anchor;
  }
};

TEST_F(Notary, RepliesWithoutAUsableURLOrAnchorFail) {
  base::x509::testing::ReusedRSAKeys keys;  // a notary client per case
  // Marshalled to a quoted JSON string with its line breaks escaped, so it can be joined into the
  // raw replies below.
  const std::string anchor = base::json::Marshal(PEM(Anchor())).value();
  struct Case {
    std::string name, reply;
    std::string domain;
    int64_t code;
    std::string userInfo;  // JSON
  };
  // The first case fails both URL rules, one entry for its scheme and one for its missing host.
  // The "anchor not PEM" case has a good URL, so it gets as far as decode. The array is valid JSON
  // but is refused by sendNotary's type check, and the cut-off text does not parse at all; both
  // give EIO.
  const std::vector<Case> cases = {
      {"http and hostless URLs", R"({"url":["http://[::1]:1","https:///x"],"anchor":)" + anchor + "}",
       std::string(NSPOSIXErrorDomain), -1002, R"({"urls":["http://[::1]:1","https:///x"]})"},
      {"no url", R"({"anchor":)" + anchor + "}", std::string(NSPOSIXErrorDomain), -1002, R"({"urls":"null"})"},
      {"anchor not PEM", R"({"url":["https://[::1]:1"],"anchor":"anchor"})", std::string(NSPOSIXErrorDomain), -25257,
       "{}"},
      {"no dictionary", R"(["https://[::1]:1"])", std::string(NSPOSIXErrorDomain), EIO, "{}"},
      {"malformed", R"({"url":)", std::string(NSPOSIXErrorDomain), EIO, "{}"},
  };
  for (const Case& c : cases) {
    // A new server with a single reply for each case, so no case can read another's answer.
    PreparedNotary served({c.reply});
    auto notary = KIVOQKLNotary::notaryWithPath(served.Path());
    Notarised got = Notarise(*notary);
    EXPECT_EQ(got.signature, nullptr) << c.name;
    const Error* e = AsError(got.error);
    // Stops here because the checks below dereference e.
    ASSERT_NE(e, nullptr) << c.name << ": " << got.error.Message();
    EXPECT_EQ(e->domain(), c.domain) << c.name;
    EXPECT_EQ(e->code(), c.code) << c.name;
    EXPECT_EQ(Describe(e->userInfo()), c.userInfo) << c.name;
  }
}

TEST_F(Notary, ADamagedClientCertificateStillGivesASignature) {
  // The PEM frame is intact and only the content is no certificate, so decode gets past its format
  // check and fails in parsing, with -26275 and not -25257.
  std::string damaged = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  PreparedNotary served({base::json::Marshal(std::map<std::string, base::reflect::Any>{
      {"url", std::vector<base::reflect::Any>{std::string("http://[::1]:2"), std::string("https://[::1]:1")}},
      {"anchor", PEM(Anchor())},
      {"certificate", damaged},
      {"status", 200.0}}).value()});
  auto notary = KIVOQKLNotary::notaryWithPath(served.Path());
  // Capture starts after the notary is made, so lines logged by its constructor are not counted.
  testing::LogLines log;
  Notarised got = Notarise(*notary);
  ASSERT_FALSE(got.error) << got.error.Message();
  ASSERT_NE(got.signature, nullptr);
  // The http entry listed first was skipped.
  EXPECT_EQ(got.signature->baseURL().String(), "https://[::1]:1");
  ASSERT_TRUE(got.signature->anchor());
  EXPECT_EQ(got.signature->anchor()->Raw(), Anchor().Raw());
  EXPECT_FALSE(got.signature->client());
  EXPECT_FALSE(got.signature->identity());
  EXPECT_FALSE(got.signature->credentials());
  // With no client certificate the expiry falls back to the anchor's.
  EXPECT_EQ(got.signature->expires(), Anchor().NotAfter());
  auto lines = log.Take();
  // Just two lines: a missing client certificate also skips the identity lookup, so no identity
  // error is logged.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("client certificate error: Error Domain=NSPOSIXErrorDomain Code=-26275")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("notary signature valid until ")) << lines[1];

  // The request carried the notary's own signing request.
  auto requests = served.Requests();
  ASSERT_EQ(requests.size(), 1u);
  std::map<std::string, std::string> request;
  ASSERT_FALSE(base::json::Unmarshal(requests[0], request)) << requests[0];
  // Comparing the whole map also shows that nothing besides "csr" was sent.
  EXPECT_EQ(request, (std::map<std::string, std::string>{{"csr", *notary->pemCertificateSigningRequest()}}));
}

TEST_F(Notary, ExchangeFailuresAreCocoaForAMissingSocketElsePOSIX) {
  char tmpl[] = "/tmp/qk-pe.XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  // The directory exists but the file does not, so connecting fails with ENOENT.
  std::string missing = dir + "/notary";
  std::promise<base::Error> missed;
  KIVOQKLNotary::sendNotary(missing, {}, [&](auto, base::Error err) { missed.set_value(err); });
  base::Error err = base::testing::Await(missed.get_future(), "the answer for a missing socket");
  ASSERT_TRUE(IsError(err, NSCocoaErrorDomain, 260)) << err.Message();
  EXPECT_EQ(Describe(AsError(err)->userInfo()), R"({"NSFilePathErrorKey":")" + missing + R"("})");

  // A socket file nobody listens on (a daemon killed): refused.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, missing.data(), missing.size());
  // Binding creates the file and closing the descriptor does not remove it, which leaves a path
  // that refuses connections.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  std::promise<base::Error> refused;
  KIVOQKLNotary::sendNotary(missing, {}, [&](auto, base::Error err) { refused.set_value(err); });
  err = base::testing::Await(refused.get_future(), "the answer for a refusing socket");
  EXPECT_TRUE(IsError(err, NSPOSIXErrorDomain, ECONNREFUSED)) << err.Message();
  // Removing the directory makes the path missing again, which the default socket check below
  // depends on.
  std::filesystem::remove_all(dir);

  // Without a path, the default socket.
  DefaultNotaryPath.Set(missing);
  std::promise<base::Error> defaulted;
  KIVOQKLNotary::sendNotary(std::nullopt, {}, [&](auto, base::Error err) { defaulted.set_value(err); });
  err = base::testing::Await(defaulted.get_future(), "the answer at the default socket");
  // Error 260 shows that the path set above was used.
  EXPECT_TRUE(IsError(err, NSCocoaErrorDomain, 260)) << err.Message();
  // Put back for later tests; the text must stay equal to the initial value in the header.
  DefaultNotaryPath.Set("/var/tmp/kivo.tarnwick/notary");
}

TEST_F(Notary, EveryNotaryReplacesTheProgramsKeys) {
  // The first call clears whatever earlier tests left, so the second surely meets an empty set. An
  // empty error converts to false.
  EXPECT_FALSE(KIVOQKLNotary::deleteKeys());
  EXPECT_FALSE(KIVOQKLNotary::deleteKeys()) << "deleting no keys is no error";
  auto first = KIVOQKLNotary::notaryWithPath(std::nullopt);
  ASSERT_FALSE(first->privateKey().Empty());
  EXPECT_EQ(first->privateKey().Public().Bits(), 2048);
  EXPECT_TRUE(first->pemCertificateSigningRequest());
  EXPECT_TRUE(keychain::PrivateKeyFor(first->publicKey()));
  {
    auto second = KIVOQKLNotary::notaryWithPath("/x");
    // The first notary still holds its key pair in memory; only the stored copy is gone.
    EXPECT_FALSE(keychain::PrivateKeyFor(first->publicKey())) << "the second notary deleted the first's keys";
    EXPECT_TRUE(keychain::PrivateKeyFor(second->publicKey()));
    // Another program's keys are its own.
    BundleIdentifier.Set("kivo.tarnwick.other");
    auto other = KIVOQKLNotary::notaryWithPath(std::nullopt);
    // Making the other notary deleted keys under its own tag only.
    EXPECT_TRUE(keychain::PrivateKeyFor(second->publicKey()));
    // Destructors read the identifier when they run, so it is set back before the block ends and
    // the second notary's keys are deleted there.
    BundleIdentifier.Set("kivo.tarnwick.test");
  }
  EXPECT_FALSE(keychain::PrivateKeyFor(first->publicKey()));

  ::setenv("kivo_tarnwick_notary", "", 1);
  // The empty variable counts as unset. This holds only if nothing in the process asked for the
  // shared notary earlier, as its path is fixed at the first call.
  EXPECT_EQ(KIVOQKLNotary::sharedNotary()->path(), std::nullopt);
  EXPECT_EQ(KIVOQKLNotary::sharedNotary(), KIVOQKLNotary::sharedNotary());
}

// The daemon's own notary, as the desktop programs reach it.
class DaemonNotary : public Notary {
 protected:
  // Each test gets a fixture of its own, and so a daemon of its own, which it starts with the
  // settings it needs.
  testing::Daemon daemon;
};

TEST_F(DaemonNotary, SignsTheClientCertificateOrOnlyNamesTheDaemon) {
  daemon.Start();
  auto notary = KIVOQKLNotary::notaryWithPath(daemon.NotaryPath());
  Notarised got = Notarise(*notary);
  ASSERT_FALSE(got.error) << got.error.Message() << "\n" << daemon.Log();
  const KIVOQKLNotarySignature& s = *got.signature;
  EXPECT_EQ(s.baseURL().scheme, "https");
  EXPECT_EQ(s.baseURL().Hostname(), "::1");
  EXPECT_TRUE(s.baseURL().String().starts_with("https://[::1]:")) << s.baseURL().String();
  ASSERT_TRUE(s.anchor() && s.client() && s.identity());
  // The key came back from the key store, so this ties the stored pair to the one the notary
  // holds.
  EXPECT_TRUE(s.identity()->key.Public().Equal(notary->publicKey()));
  EXPECT_TRUE(s.client()->GetPublicKey().Equal(notary->publicKey()));
  auto credential = s.credentials();
  ASSERT_TRUE(credential);
  ASSERT_EQ(credential->certificates.size(), 1u);
  EXPECT_EQ(credential->certificates[0].Raw(), s.client()->Raw());
  EXPECT_EQ(s.expires(), s.client()->NotAfter());
  base::Duration left = s.expires()->Sub(base::SystemClock()->Now());
  // The certificate lasts 24 hours; the lower bound allows a minute for signing and for the test
  // itself.
  EXPECT_GT(left, 23 * base::Hour + 59 * base::Minute);
  EXPECT_LE(left, 24 * base::Hour);
  EXPECT_TRUE(s.description().starts_with("notary signature valid until ")) << s.description();

  ::setenv("kivo_tarnwick_notary_minimum", "1", 1);
  testing::LogLines log;
  // The same notary still has its signing request, so the missing client certificate comes from
  // the variable alone.
  Notarised minimum = Notarise(*notary);
  ::unsetenv("kivo_tarnwick_notary_minimum");
  // Checked after the variable is unset, so a failure that ends the test here does not leave it
  // set.
  ASSERT_FALSE(minimum.error) << minimum.error.Message();
  EXPECT_EQ(log.Take().front(), "notary minimum");
  EXPECT_FALSE(minimum.signature->client());
  EXPECT_FALSE(minimum.signature->identity());
  EXPECT_EQ(minimum.signature->expires(), minimum.signature->anchor()->NotAfter());
  EXPECT_EQ(minimum.signature->baseURL().String(), s.baseURL().String());

  daemon.Stop(SIGTERM);
  Notarised gone = Notarise(*notary);
  // A stopped daemon leaves no socket file, so this is the missing-file error and not a refused
  // connection.
  EXPECT_TRUE(IsError(gone.error, NSCocoaErrorDomain, 260)) << gone.error.Message();
}

TEST_F(DaemonNotary, UnderStressClientCertificatesLastTenSeconds) {
  daemon.Start({"kivo_stress=1"});
  auto notary = KIVOQKLNotary::notaryWithPath(daemon.NotaryPath());
  Notarised got = Notarise(*notary);
  ASSERT_FALSE(got.error) << got.error.Message();
  base::Duration left = got.signature->expires()->Sub(base::SystemClock()->Now());
  // The lower bound leaves up to five of the ten seconds for a slow machine.
  EXPECT_GT(left, 5 * base::Second);
  EXPECT_LE(left, 10 * base::Second);
}

}  // namespace
}  // namespace local
