#include "certificate/certificate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "base/clock.h"
#include "base/exec/exec.h"
#include "base/wait_testing.h"
#include "common/plist/marshal.h"
#include "internal/log_testing.h"
#include "persistence/persistence_testing.h"
#include "runloop/runloop.h"

namespace certificate {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
namespace x509 = base::x509;

const base::Time kStart = base::Unix(1800000000, 0).UTC();

// Counts the broadcasts of one broadcaster, delivered on a running loop.
class Posts : public broadcast::Observer {
 public:
  base::Error BroadcasterDidNotify(const base::Context&, broadcast::BroadcastController&, broadcast::Broadcaster,
                                   std::string_view name, const broadcast::Info&) override {
    std::lock_guard lock(mu_);
    names_.emplace_back(name);
    cv_.notify_all();
    return {};
  }
  // Waits until n have arrived (a bound only against a hang).
  bool WaitFor(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return names_.size() >= n; });
  }
  std::vector<std::string> Names() {
    std::lock_guard lock(mu_);
    return names_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> names_;
};

class KeeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bc_ = broadcast::NewBroadcastController("test", &rl_, base::Logger());
    sync_ = *runloop::NewInput(rl_, "sync");
    auto [loopCtx, stop] = base::WithCancel(base::Background());
    stopLoop_ = stop;
    loop_ = std::jthread([this, loopCtx = loopCtx] { (void)rl_.Run(loopCtx); });
    ctx_ = base::WithClock(base::Background(), clock_);
  }
  void TearDown() override {
    keepers_.clear();
    stopLoop_();
    loop_.join();
    SetValidityPeriod(kDefaultValidityPeriod);
    SetContainerPassword("vandq47");
  }

  Certificates& Keeper() {
    keepers_.push_back(New(ctx_, *bc_, lines_.Logger()));
    // The controller's observer lists belong to its loop, which may be
    // delivering an earlier keeper's post at this moment.
    OnLoop([&] { bc_->AddObserver(&posts_, keepers_.back()->Broadcaster()); });
    return *keepers_.back();
  }
  void OnLoop(const std::function<void()>& f) {
    std::promise<void> ran;
    ASSERT_FALSE(sync_.Enqueue([&] {
      f();
      ran.set_value();
    }));
    base::testing::ReadyOrEnd(ran.get_future(), "a closure's turn on the loop");
  }
  // Returns once every deferred post queued before the call is delivered:
  // the cycle that runs the first closure ends by delivering them.
  void Flush() {
    for (int i = 0; i < 2; i++) {
      std::promise<void> ran;
      ASSERT_FALSE(sync_.Enqueue([&] { ran.set_value(); }));
      base::testing::ReadyOrEnd(ran.get_future(), "a closure's turn on the loop");
    }
  }
  size_t PostCount() {
    Flush();
    return posts_.Names().size();
  }

  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>(kStart);
  base::Context ctx_;
  internal::testing::Lines lines_;
  Posts posts_;
  runloop::RunLoop rl_;
  std::unique_ptr<broadcast::BroadcastController> bc_;
  runloop::Input sync_;
  base::CancelFunc stopLoop_;
  std::jthread loop_;
  std::vector<std::unique_ptr<Certificates>> keepers_;
};

// What a restore is given: a snapshot as the state file's reader returns it.
base::reflect::Any Stored(const std::vector<uint8_t>& p12) {
  propertyList pl;
  pl.Format = 1;
  pl.P12 = p12;
  auto xml = common::plist::MarshalIndent(base::reflect::Any(pl), common::plist::Format::kXML, "");
  return persistence::testing::PlistValue(xml.value());
}
std::vector<uint8_t> Snapshot(Certificates& keeper) {
  auto any = keeper.CreatePropertyList(base::Background()).value();
  EXPECT_EQ(any.As<propertyList>()->Format, 1);
  return any.As<propertyList>()->P12;
}

std::string OpenSSL(std::vector<std::string> args) {
  auto out = base::exec::Command("/usr/bin/openssl", std::move(args)).CombinedOutput();
  EXPECT_TRUE(out) << (out ? "" : out.error().Message());
  return out.value_or("");
}

TEST_F(KeeperTest, FirstCertificateIsTheLoopbackAuthority) {
  Certificates& keeper = Keeper();
  EXPECT_THAT(lines_.With("certificate durations"),
              ElementsAre(HasSubstr("validity=17520h0m0s refresh=13140h0m0s")));
  EXPECT_TRUE(Snapshot(keeper).empty());
  TLSCertificateRef tls = keeper.SelfSignedCertificate(ctx_).value();
  ASSERT_EQ(tls->Certificate.size(), 1u);
  EXPECT_EQ(tls->Certificate[0], tls->Leaf.Raw());
  const x509::Certificate& leaf = tls->Leaf;
  EXPECT_EQ(leaf.NotBefore(), kStart);
  EXPECT_EQ(leaf.NotAfter(), kStart.Add(kDefaultValidityPeriod));
  EXPECT_LE(leaf.SerialNumber().size(), 16u);
  EXPECT_TRUE(leaf.GetPublicKey().Equal(tls->PrivateKey.Public()));
  EXPECT_THAT(lines_.With("creating certificate"), ElementsAre(HasSubstr("renewal=false")));
  ASSERT_EQ(PostCount(), 1u);
  EXPECT_EQ(posts_.Names()[0], "certificates.didchange");

  // Asked again: the same certificate, nothing posted.
  EXPECT_EQ(keeper.SelfSignedCertificate(ctx_).value()->Leaf.Raw(), leaf.Raw());
  EXPECT_EQ(PostCount(), 1u);

  // The same certificate and container as an independent reader sees them.
  std::string dir = ::testing::TempDir() + "/keeper." + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/c.pem") << x509::EncodePEM("CERTIFICATE", leaf.Raw());
  auto p12 = Snapshot(keeper);
  std::ofstream(dir + "/c.p12", std::ios::binary).write(reinterpret_cast<const char*>(p12.data()), p12.size());

  std::string text = OpenSSL({"x509", "-noout", "-text", "-in", dir + "/c.pem"});
  EXPECT_THAT(text, HasSubstr("Version: 3"));
  EXPECT_THAT(text, HasSubstr("Subject: CN = *\n"));
  EXPECT_THAT(text, HasSubstr("Issuer: CN = *\n"));
  EXPECT_THAT(text, HasSubstr("Signature Algorithm: sha256WithRSAEncryption"));
  EXPECT_THAT(text, HasSubstr("Public-Key: (2048 bit)"));
  EXPECT_THAT(text, HasSubstr("X509v3 Key Usage: critical\n                Digital Signature, Key Encipherment, "
                              "Certificate Sign\n"));
  EXPECT_THAT(text, HasSubstr("TLS Web Server Authentication, TLS Web Client Authentication\n"));
  EXPECT_THAT(text, HasSubstr("CA:TRUE, pathlen:0\n"));
  EXPECT_THAT(text, HasSubstr("IP Address:0:0:0:0:0:0:0:1, IP Address:127.0.0.1\n"));
  EXPECT_THAT(text, Not(HasSubstr("DNS:")));
  EXPECT_THAT(text, HasSubstr("Not Before: Jan 15 08:00:00 2027 GMT"));
  EXPECT_THAT(text, HasSubstr("Not After : Jan 14 08:00:00 2029 GMT"));  // 730 days, over 29 February 2028

  std::string info = OpenSSL({"pkcs12", "-info", "-noout", "-in", dir + "/c.p12", "-passin", "pass:vandq47"});
  EXPECT_THAT(info, HasSubstr("MAC: sha256, Iteration 2048\nMAC length: 32, salt length: 16"));
  EXPECT_THAT(info, HasSubstr("PKCS7 Encrypted data: PBES2, PBKDF2, AES-256-CBC, Iteration 2048, PRF hmacWithSHA256"));
  EXPECT_THAT(info, HasSubstr("Shrouded Keybag: PBES2, PBKDF2, AES-256-CBC, Iteration 2048, PRF hmacWithSHA256"));
  // Exactly one certificate bag and one key bag.
  EXPECT_EQ(info.find("Certificate bag"), info.rfind("Certificate bag"));
  EXPECT_NE(info.find("Certificate bag"), std::string::npos);
  EXPECT_EQ(info.find("Shrouded Keybag"), info.rfind("Shrouded Keybag"));

  std::string at = std::to_string(kStart.Unix() + 60);
  for (std::string purpose : {"sslserver", "sslclient"}) {
    EXPECT_EQ(OpenSSL({"verify", "-attime", at, "-purpose", purpose, "-CAfile", dir + "/c.pem", dir + "/c.pem"}),
              dir + "/c.pem: OK\n")
        << purpose;
  }
  std::filesystem::remove_all(dir);
}

TEST_F(KeeperTest, RestoreRenewsAtOnce) {
  Certificates& first = Keeper();
  TLSCertificateRef original = first.SelfSignedCertificate(ctx_).value();
  std::vector<uint8_t> stored = Snapshot(first);
  clock_->Advance(base::Hour);

  // A valid container: same key, new serial and dates.
  Certificates& same = Keeper();
  size_t before = PostCount();
  ASSERT_FALSE(same.RestoreFromPropertyList(ctx_, Stored(stored)));
  TLSCertificateRef renewed = same.SelfSignedCertificate(ctx_).value();
  EXPECT_TRUE(renewed->PrivateKey.Public().Equal(original->PrivateKey.Public()));
  EXPECT_NE(renewed->Leaf.SerialNumber(), original->Leaf.SerialNumber());
  EXPECT_EQ(renewed->Leaf.NotBefore(), kStart.Add(base::Hour));
  EXPECT_EQ(PostCount(), before + 1);
  EXPECT_THAT(lines_.With("creating certificate").back(), HasSubstr("renewal=true"));
  EXPECT_NE(Snapshot(same), stored);

  // Under another password the container does not decode: a new key.
  SetContainerPassword("another1");
  Certificates& other = Keeper();
  before = PostCount();
  ASSERT_FALSE(other.RestoreFromPropertyList(ctx_, Stored(stored)));
  TLSCertificateRef fresh = other.SelfSignedCertificate(ctx_).value();
  EXPECT_FALSE(fresh->PrivateKey.Public().Equal(original->PrivateKey.Public()));
  EXPECT_THAT(lines_.With("creating certificate").back(), HasSubstr("renewal=false"));
  EXPECT_EQ(PostCount(), before + 1);

  // No entry in the state file: a certificate at once.
  Certificates& empty = Keeper();
  before = PostCount();
  ASSERT_FALSE(empty.RestoreFromPropertyList(ctx_, base::reflect::Any()));
  EXPECT_FALSE(Snapshot(empty).empty());
  EXPECT_EQ(PostCount(), before + 1);

  // A value that is no snapshot fails the restore.
  Certificates& bad = Keeper();
  EXPECT_TRUE(bad.RestoreFromPropertyList(ctx_, base::reflect::Any(std::string("p12"))));
}

// Every listener, the notary and each request with a client certificate
// ask for the certificate: the container is decoded once for as long as its
// bytes and the password stay, and anew when either changes.
TEST_F(KeeperTest, ContainerDecodedOnceWhileItAndThePasswordStay) {
  Certificates& keeper = Keeper();
  TLSCertificateRef first = keeper.SelfSignedCertificate(ctx_).value();
  // A new container's certificate is what a decode of the container gives.
  auto held = x509::DecodePKCS12(Snapshot(keeper), ContainerPassword()).value();
  EXPECT_EQ(first->Certificate, std::vector<x509::Bytes>{held.Leaf.Raw()});
  EXPECT_EQ(first->Leaf.Raw(), held.Leaf.Raw());
  EXPECT_TRUE(first->PrivateKey.Public().Equal(held.Key.Public()));
  EXPECT_TRUE(first->PrivateKey.CanSign());
  EXPECT_EQ(keeper.SelfSignedCertificate(ctx_).value(), first);  // the same decode, not a copy
  EXPECT_EQ(keeper.SelfSignedCertificate(ctx_).value(), first);

  // Under another password the kept container no longer decodes: replaced,
  // key and all, as a stored one would be.
  SetContainerPassword("another1");
  TLSCertificateRef replaced = keeper.SelfSignedCertificate(ctx_).value();
  EXPECT_FALSE(replaced->PrivateKey.Public().Equal(first->PrivateKey.Public()));
  EXPECT_THAT(lines_.With("creating certificate").back(), HasSubstr("renewal=false"));
  EXPECT_EQ(keeper.SelfSignedCertificate(ctx_).value(), replaced);

  // A restored container is decoded anew (and renewed with its key).
  std::vector<uint8_t> stored = Snapshot(keeper);
  clock_->Advance(base::Hour);
  ASSERT_FALSE(keeper.RestoreFromPropertyList(ctx_, Stored(stored)));
  TLSCertificateRef renewed = keeper.SelfSignedCertificate(ctx_).value();
  EXPECT_TRUE(renewed->PrivateKey.Public().Equal(replaced->PrivateKey.Public()));
  EXPECT_EQ(renewed->Leaf.NotBefore(), kStart.Add(base::Hour));
  EXPECT_NE(Snapshot(keeper), stored);
}

TEST_F(KeeperTest, StoredCertificateLackingAUsageOrCAIsReplaced) {
  struct Case {
    const char* name;
    bool ca;
    std::vector<x509::ExtKeyUsage> eku;
    const char* reason;
  };
  for (const Case& c : {Case{"server only", true, {x509::ExtKeyUsage::kServerAuth},
                             "certificate missing extended usage"},
                        Case{"no CA", false,
                             {x509::ExtKeyUsage::kServerAuth, x509::ExtKeyUsage::kClientAuth},
                             "certificate unable to sign"}}) {
    SCOPED_TRACE(c.name);
    auto key = x509::GenerateRSAKey(2048).value();
    x509::Template t;
    t.SerialNumber = {1};
    t.Subject.CommonName = "*";
    t.NotBefore = kStart;
    t.NotAfter = kStart.Add(kDefaultValidityPeriod);
    t.ExtKeyUsage = c.eku;
    t.BasicConstraintsValid = true;
    t.IsCA = c.ca;
    auto cert = x509::ParseCertificate(x509::CreateCertificate(t, nullptr, key.Public(), key).value()).value();
    auto p12 = x509::EncodePKCS12(key, cert, ContainerPassword()).value();

    Certificates& keeper = Keeper();
    ASSERT_FALSE(keeper.RestoreFromPropertyList(ctx_, Stored(p12)));
    EXPECT_EQ(lines_.With(c.reason).size(), 1u);
    TLSCertificateRef now = keeper.SelfSignedCertificate(ctx_).value();
    EXPECT_TRUE(now->Leaf.IsCA());
    EXPECT_EQ(now->Leaf.ExtKeyUsage().size(), 2u);
    EXPECT_TRUE(now->PrivateKey.Public().Equal(key.Public()));  // the key is kept
  }
}

TEST_F(KeeperTest, ChecksRenewBelowThreeQuartersOfTheValidity) {
  SetValidityPeriod(60 * base::Second);
  Certificates& keeper = Keeper();
  auto serial = keeper.SelfSignedCertificate(ctx_).value()->Leaf.SerialNumber();
  clock_->Advance(14 * base::Second);  // 46 s remain
  EXPECT_EQ(keeper.SelfSignedCertificate(ctx_).value()->Leaf.SerialNumber(), serial);
  clock_->Advance(2 * base::Second);  // 44 s remain
  TLSCertificateRef renewed = keeper.SelfSignedCertificate(ctx_).value();
  EXPECT_NE(renewed->Leaf.SerialNumber(), serial);
  EXPECT_EQ(renewed->Leaf.NotBefore(), kStart.Add(16 * base::Second));
  EXPECT_EQ(lines_.With("certificate expiring soon").size(), 1u);
  EXPECT_EQ(PostCount(), 2u);
}

TEST_F(KeeperTest, ScheduledCheckFiresAfterThreeQuartersOfTheValidity) {
  SetValidityPeriod(60 * base::Second);
  Certificates& keeper = Keeper();
  auto serial = keeper.SelfSignedCertificate(ctx_).value()->Leaf.SerialNumber();
  EXPECT_THAT(lines_.With("enqueuing certificate refresh"), ElementsAre(HasSubstr("duration=45s")));
  clock_->WaitForTimers(1);
  clock_->Advance(44 * base::Second);
  EXPECT_EQ(PostCount(), 1u);
  clock_->Advance(base::Second);
  ASSERT_TRUE(posts_.WaitFor(2));
  EXPECT_NE(keeper.SelfSignedCertificate(ctx_).value()->Leaf.SerialNumber(), serial);
}

TEST_F(KeeperTest, ConcurrentFirstRequestsShareOneCreation) {
  Certificates& keeper = Keeper();
  std::vector<uint8_t> got[2];
  {
    std::jthread a([&] { got[0] = keeper.SelfSignedCertificate(ctx_).value()->Leaf.Raw(); });
    std::jthread b([&] { got[1] = keeper.SelfSignedCertificate(ctx_).value()->Leaf.Raw(); });
  }
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(lines_.With("creating certificate").size(), 1u);
  EXPECT_EQ(PostCount(), 1u);
}

TEST(Certificate, LeafOfATLSCertificate) {
  EXPECT_TRUE(Certificate(nullptr).value().Empty());
  auto none = std::make_shared<TLSCertificate>();
  EXPECT_EQ(Certificate(none).error().Message(), "unexpected certificate chain");
  auto key = x509::GenerateRSAKey(2048).value();
  auto leaf = CreateSelfSignedCertificate(base::Background(), base::Hour, key).value();
  auto chainOnly = std::make_shared<TLSCertificate>();
  chainOnly->Certificate = {leaf.Raw()};
  EXPECT_EQ(Certificate(chainOnly).value().Raw(), leaf.Raw());
  chainOnly->Certificate = {{1, 2, 3}};
  EXPECT_FALSE(Certificate(chainOnly));
}

}  // namespace
}  // namespace certificate
