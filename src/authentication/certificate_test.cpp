#include "authentication/certificate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "authentication/notary/notary.h"
#include "base/client_lines_testing.h"
#include "base/clock.h"
#include "base/http/http.h"
#include "broadcast/recorder_testing.h"
#include "internal/log_testing.h"
#include "platform/platform.h"

namespace authentication {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
namespace x509 = base::x509;

const base::Time kStart = base::Unix(1800000000, 0).UTC();

// The server certificate service, counting its calls.
class Server : public certificate::HasCertificate {
 public:
  base::Result<certificate::TLSCertificateRef> SelfSignedCertificate(const base::Context&) override {
    calls++;
    if (fail) return std::unexpected(fail);
    return tls;
  }
  certificate::TLSCertificateRef tls;
  base::Error fail;
  int calls = 0;
};

certificate::TLSCertificateRef MakeCA(const x509::PrivateKey& key) {
  auto tls = std::make_shared<certificate::TLSCertificate>();
  tls->Leaf = certificate::CreateSelfSignedCertificate(base::WithClock(base::Background(),
                                                                       std::make_shared<base::FakeClock>(kStart)),
                                                       certificate::kDefaultValidityPeriod, key)
                  .value();
  tls->Certificate = {tls->Leaf.Raw()};
  tls->PrivateKey = key;
  return tls;
}

class KeyStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    caKey_ = new x509::PrivateKey(x509::GenerateRSAKey(2048).value());
    otherKey_ = new x509::PrivateKey(x509::GenerateRSAKey(2048).value());
  }
  void SetUp() override {
    server_.tls = MakeCA(*caKey_);
    posts_.Observe(store_.Broadcaster());
  }
  void TearDown() override { platform::SetUserDatabase({}); }

  // A certificate the way the notary issues them, for a fresh EC key.
  x509::Certificate Issued(const certificate::TLSCertificateRef& ca, const std::string& uid,
                           std::vector<std::string> urls = {}) {
    auto key = x509::GenerateECKey("prime256v1").value();
    auto csr = x509::ParseCertificateRequest(x509::CreateCertificateRequest(x509::Name{"x", {}}, key).value()).value();
    auto credentials = std::make_shared<localpeer::Credentials>();
    credentials->Uid = uid;
    credentials->Gids = {"20"};
    auto pem = notary::sign(ctx_, ca->Leaf, ca->PrivateKey, csr, urls, uid.empty() ? nullptr : credentials).value();
    return x509::ParseCertificate(x509::DecodePEM(pem)->Data).value();
  }
  // Issued by the CA with the given usages and the key of another.
  x509::Certificate WithUsage(const x509::Certificate& like, std::vector<x509::ExtKeyUsage> eku,
                              const x509::PrivateKey& subjectKey, const std::string& cn) {
    x509::Template t;
    t.SerialNumber = {9};
    t.Subject.CommonName = cn;
    t.NotBefore = like.NotBefore();
    t.NotAfter = like.NotAfter();
    t.KeyUsage = x509::kKeyUsageDigitalSignature;
    t.ExtKeyUsage = std::move(eku);
    auto der = x509::CreateCertificate(t, &server_.tls->Leaf, subjectKey.Public(), *caKey_).value();
    return x509::ParseCertificate(der).value();
  }
  std::map<std::string, std::string> Stored() {
    return *store_.CreatePropertyList(ctx_).value().As<std::map<std::string, std::string>>();
  }

  static x509::PrivateKey* caKey_;
  static x509::PrivateKey* otherKey_;
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>(kStart.Add(base::Minute));
  base::Context ctx_ = base::WithClock(base::Background(), clock_);
  internal::testing::Lines lines_;
  std::unique_ptr<broadcast::BroadcastController> bc_ =
      broadcast::NewBroadcastController("test", nullptr, base::Logger());
  Server server_;
  Certificate store_{*bc_, lines_.Logger(), server_};
  // Delivered at once: the key store posts without options.
  broadcast::testing::Recorder posts_{*bc_};
};
x509::PrivateKey* KeyStoreTest::caKey_;
x509::PrivateKey* KeyStoreTest::otherKey_;

TEST_F(KeyStoreTest, ChainedCertificatesStandForTheirCommonName) {
  x509::Certificate notarised = Issued(server_.tls, "501", {"https://127.0.0.1:8443"});
  Certificate::Match m = store_.UserIDForKey(ctx_, {notarised});
  EXPECT_EQ(m.UserID, "501");
  EXPECT_EQ(m.Matched.Raw(), notarised.Raw());
  EXPECT_EQ(lines_.With("verified client certificate").size(), 1u);

  x509::Certificate serverOnly = WithUsage(notarised, {x509::ExtKeyUsage::kServerAuth}, *otherKey_, "502");
  x509::Certificate foreign = Issued(MakeCA(*otherKey_), "503");
  x509::Certificate nameless = Issued(server_.tls, "");
  struct Case {
    const char* name;
    std::vector<x509::Certificate> list;
    const char* logged;
  };
  for (const Case& c : {Case{"no client authentication", {serverOnly}, "certificate verify failed"},
                        Case{"another CA", {foreign}, "certificate verify failed"},
                        Case{"empty subject", {nameless}, "verified certificate user is empty"},
                        Case{"nothing", {}, nullptr},
                        // Sent by clients that trust it, after their own.
                        Case{"the server certificate", {server_.tls->Leaf}, nullptr}}) {
    SCOPED_TRACE(c.name);
    int calls = server_.calls;
    EXPECT_EQ(store_.UserIDForKey(ctx_, c.list).UserID, "");
    EXPECT_EQ(server_.calls, calls + 1);  // fetched even for an empty list
    if (c.logged) {
      EXPECT_THAT(lines_.Get().back(), HasSubstr(c.logged));
    }
  }
  // A server certificate that does not parse, or none at all: no root.
  certificate::TLSCertificateRef good = server_.tls;
  auto broken = std::make_shared<certificate::TLSCertificate>();
  broken->Certificate = {{1, 2, 3}};
  server_.tls = broken;
  EXPECT_EQ(store_.UserIDForKey(ctx_, {notarised}).UserID, "");
  EXPECT_EQ(lines_.With("certificate parse failed").size(), 1u);
  server_.tls = std::make_shared<certificate::TLSCertificate>();
  EXPECT_EQ(store_.UserIDForKey(ctx_, {notarised}).UserID, "");
  EXPECT_EQ(lines_.With("certificate parse failed").size(), 1u);
  server_.tls = good;

  // A later certificate in the list may stand for the user.
  EXPECT_EQ(store_.UserIDForKey(ctx_, {foreign, notarised}).UserID, "501");

  // Expired on the context's clock: a notary certificate lasts a day.
  clock_->Advance(25 * base::Hour);
  EXPECT_EQ(store_.UserIDForKey(ctx_, {notarised}).UserID, "");
  EXPECT_THAT(lines_.Get().back(), HasSubstr("certificate has expired"));
}

// Every request of a client that has not signed in asks the store, and a
// client refused as fast as it can ask wrote a line for each: the lines
// count for the request's principal, a few a second, then one count line;
// another principal's are its own.
TEST_F(KeyStoreTest, TheLinesOfAnswersAreBoundedPerPrincipal) {
  auto clock = std::make_shared<base::FakeClock>(kStart);
  base::testing::ClientLinesInPlace limit(2, clock);
  x509::Certificate chained = Issued(server_.tls, "501");
  x509::Certificate associated = Issued(server_.tls, "502");
  store_.AddKey(associated, "777");
  const base::Context alice = base::http::WithPrincipal(ctx_, "uid 501");
  const base::Context bob = base::http::WithPrincipal(ctx_, "uid 502");
  for (int i = 0; i < 50; ++i) ASSERT_EQ(store_.UserIDForKey(alice, {chained}).UserID, "501");
  for (int i = 0; i < 50; ++i) ASSERT_EQ(store_.UserIDForKey(bob, {associated}).UserID, "777");
  EXPECT_EQ(lines_.With("verified client certificate").size(), 2u);
  EXPECT_EQ(lines_.With("certificate associated with user").size(), 2u);
  EXPECT_TRUE(lines_.With("client lines left out").empty());
  // Once quiet, each principal's count; then its lines again.
  clock->Advance(2 * base::Second);
  EXPECT_THAT(lines_.With("client lines left out"),
              UnorderedElementsAre(HasSubstr("principal=\"uid 501\" lines=48"),
                                   HasSubstr("principal=\"uid 502\" lines=48")));
  EXPECT_EQ(store_.UserIDForKey(alice, {chained}).UserID, "501");
  EXPECT_EQ(lines_.With("verified client certificate").size(), 3u);
}

TEST_F(KeyStoreTest, AssociationsComeFirstAndFollowTheKey) {
  x509::Certificate chained = Issued(server_.tls, "501");
  // Two certificates of one key, with different subjects.
  x509::Certificate a = WithUsage(chained, {x509::ExtKeyUsage::kServerAuth}, *otherKey_, "a");
  x509::Certificate b = WithUsage(chained, {x509::ExtKeyUsage::kClientAuth}, *otherKey_, "b");
  EXPECT_EQ(digestFromKey(a).value(), digestFromKey(b).value());
  EXPECT_EQ(digestFromKey(a).value().size(), 64u);
  EXPECT_NE(digestFromKey(a).value(), digestFromKey(chained).value());

  store_.AddKey(a, "777");
  EXPECT_THAT(Stored(), ElementsAre(Pair(digestFromKey(a).value(), "777")));
  // The associated second certificate wins over the chained first.
  Certificate::Match m = store_.UserIDForKey(ctx_, {chained, b});
  EXPECT_EQ(m.UserID, "777");
  EXPECT_EQ(m.Matched.Raw(), b.Raw());

  // Without the server certificate nobody is known, not even by association.
  server_.fail = base::New("no keeper");
  EXPECT_EQ(store_.UserIDForKey(ctx_, {b}).UserID, "");
  EXPECT_EQ(lines_.With("certificate unavailable").size(), 1u);
  server_.fail = {};

  store_.RemoveKey(b);
  EXPECT_EQ(store_.UserIDForKey(ctx_, {chained, b}).UserID, "501");
  EXPECT_THAT(posts_.Names(),
              ElementsAre("authentication.certificate.didchange", "authentication.certificate.didchange"));
}

TEST_F(KeyStoreTest, OnlyChangesArePosted) {
  x509::Certificate c = Issued(server_.tls, "501");
  store_.AddKey(c, "");
  EXPECT_EQ(lines_.With("invalid blank user id for key").size(), 1u);
  store_.RemoveKey(c);
  store_.RemoveAll();
  EXPECT_TRUE(posts_.Names().empty());
  store_.AddKey(c, "501");
  store_.AddKey(c, "501");
  EXPECT_EQ(posts_.Names().size(), 1u);
  store_.AddKey(c, "502");
  store_.RemoveAll();
  EXPECT_EQ(posts_.Names().size(), 3u);
  EXPECT_TRUE(Stored().empty());
}

TEST_F(KeyStoreTest, MoreThanSixtyFourEntriesStartAfresh) {
  std::map<std::string, base::reflect::Any> full;
  for (int i = 0; i < 64; i++) full[base::Sprintf("%064d", i)] = std::string("1");
  ASSERT_FALSE(store_.RestoreFromPropertyList(ctx_, base::reflect::Any(full)));
  x509::Certificate c = Issued(server_.tls, "501");
  store_.AddKey(c, "501");
  EXPECT_EQ(Stored().size(), 65u);
  store_.AddKey(c, "502");  // a change counts as an association too
  EXPECT_THAT(Stored(), ElementsAre(Pair(digestFromKey(c).value(), "502")));
}

TEST_F(KeyStoreTest, RestoreKeepsIdsAndUpgradesUserNames) {
  platform::SetUserDatabase(platform::UserTable({platform::Account{"501", "20", "alice", "Alice", "/home/alice"}}));
  std::map<std::string, base::reflect::Any> stored = {
      {"d1", std::string("501")}, {"d2", std::string("alice")}, {"d3", std::string("bob")},
      {"d4", std::string("-12")}};
  ASSERT_FALSE(store_.RestoreFromPropertyList(ctx_, base::reflect::Any(stored)));
  EXPECT_THAT(Stored(),
              UnorderedElementsAre(Pair("d1", "501"), Pair("d2", "501"), Pair("d3", "bob"), Pair("d4", "-12")));
  EXPECT_THAT(lines_.With("upgraded certificate username to uid"), ElementsAre(HasSubstr("username=alice uid=501")));
  EXPECT_THAT(lines_.With("unknown certificate username"), ElementsAre(HasSubstr("username=bob")));

  // Failures leave the store as it was.
  struct Case {
    const char* name;
    base::reflect::Any value;
    const char* error;
  };
  std::map<std::string, base::reflect::Any> number = {{"d1", std::string("501")}, {"d5", int64_t{501}}};
  for (const Case& c : {Case{"a number", base::reflect::Any(number), "unexpected value type: int64"},
                        Case{"no dictionary", base::reflect::Any(std::string("x")), "unexpected type: string"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(store_.RestoreFromPropertyList(ctx_, c.value).Message(), c.error);
    EXPECT_EQ(Stored().size(), 4u);
  }
  ASSERT_FALSE(store_.RestoreFromPropertyList(ctx_, base::reflect::Any()));
  EXPECT_EQ(Stored().size(), 4u);
  EXPECT_TRUE(posts_.Names().empty());
}

TEST_F(KeyStoreTest, LookUpFailureKeepsTheName) {
  platform::UserDatabase broken;
  broken.ByName = [](std::string_view) -> base::Result<platform::Account> {
    return std::unexpected(base::New("directory unreachable"));
  };
  platform::SetUserDatabase(broken);
  std::map<std::string, base::reflect::Any> stored = {{"d1", std::string("alice")}};
  ASSERT_FALSE(store_.RestoreFromPropertyList(ctx_, base::reflect::Any(stored)));
  EXPECT_THAT(Stored(), ElementsAre(Pair("d1", "alice")));
  EXPECT_THAT(lines_.With("certificate username error"), ElementsAre(HasSubstr("directory unreachable")));
}

}  // namespace
}  // namespace authentication
