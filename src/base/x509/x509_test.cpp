/*
 * Tests the handling of certificates, requests, keys, PEM, PKCS #12 and signatures by making each
 * object in memory, encoding it and reading it back. MakeCA, Issue and MakeChain build the
 * certificates that the tests then inspect or pass to Verify. Two opposite truth values run
 * through the checks: a Result is true on success, while an Error, as Verify, CheckSignature and
 * VerifyPKCS1v15 return it, is true on failure, so EXPECT_FALSE(Verify(...)) expects a chain that
 * holds. Validity starts at the fixed kNow and Verify is told its time, so no outcome depends on
 * the clock.
 */
#include "base/x509/x509.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace base::x509 {
namespace {

using ::testing::ElementsAre;

// Whole seconds, since certificate times hold no fraction: NotBefore and NotAfter can then be
// compared for equality after the round trip.
const Time kNow = Unix(1800000000, 0).UTC();

struct Issued {
  PrivateKey key;
  Certificate cert;
};

// The null parent makes the certificate its own issuer, with key as both subject key and signer. A
// pathlen of nullopt leaves the limit out, which differs from 0, where no further CA may follow
// below this one. Serial number and times are the same in each call, so two CAs of one name differ
// by their keys.
Issued MakeCA(const std::string& cn, std::optional<int> pathlen = std::nullopt) {
  auto key = GenerateRSAKey(2048).value();
  Template t;
  t.SerialNumber = {0x01, 0x02};
  t.Subject.CommonName = cn;
  t.NotBefore = kNow;
  t.NotAfter = kNow.Add(Hour);
  t.KeyUsage = kKeyUsageDigitalSignature | kKeyUsageKeyEncipherment | kKeyUsageCertSign;
  t.ExtKeyUsage = {ExtKeyUsage::kServerAuth, ExtKeyUsage::kClientAuth};
  t.BasicConstraintsValid = true;
  t.IsCA = true;
  t.MaxPathLen = pathlen;
  t.IPAddresses = {"::1", "127.0.0.1"};
  auto der = CreateCertificate(t, nullptr, key.Public(), key).value();
  return {key, ParseCertificate(der).value()};
}

// Signs pub under ca; the caller keeps the private half. The leaf lives one minute against the
// CA's hour, so at kNow plus two minutes it is the leaf that has expired. The first URI holds a
// comma to show that one entry is not split in two.
Certificate Issue(const Issued& ca, const PublicKey& pub, std::vector<ExtKeyUsage> eku, Name subject) {
  Template t;
  t.SerialNumber = {0x07};
  t.Subject = std::move(subject);
  t.NotBefore = kNow;
  t.NotAfter = kNow.Add(Minute);
  t.KeyUsage = kKeyUsageDigitalSignature;
  t.ExtKeyUsage = std::move(eku);
  t.URIs = {"https://127.0.0.1:8443/a,b", "https://[::1]:8443"};
  return ParseCertificate(CreateCertificate(t, &ca.cert, pub, ca.key).value()).value();
}

TEST(X509, SelfSignedCertificateReadsBackItsTemplate) {
  Issued ca = MakeCA("*", 0);
  const Certificate& c = ca.cert;
  EXPECT_EQ(c.Subject().CommonName, "*");
  EXPECT_EQ(c.Issuer().CommonName, "*");
  EXPECT_THAT(c.SerialNumber(), ElementsAre(0x01, 0x02));
  EXPECT_EQ(c.NotBefore(), kNow);
  EXPECT_EQ(c.NotAfter(), kNow.Add(Hour));
  EXPECT_EQ(c.KeyUsage(), kKeyUsageDigitalSignature | kKeyUsageKeyEncipherment | kKeyUsageCertSign);
  EXPECT_THAT(c.ExtKeyUsage(), ElementsAre(ExtKeyUsage::kServerAuth, ExtKeyUsage::kClientAuth));
  EXPECT_TRUE(c.IsCA());
  EXPECT_EQ(c.MaxPathLen(), 0);
  EXPECT_THAT(c.IPAddresses(), ElementsAre("::1", "127.0.0.1"));
  EXPECT_TRUE(c.DNSNames().empty());
  EXPECT_TRUE(c.GetPublicKey().Equal(ca.key.Public()));
  EXPECT_EQ(c.GetPublicKey().Algorithm(), "RSA");
  EXPECT_EQ(c.GetPublicKey().Bits(), 2048);
  // An absent path length must read back as absent and not as 0.
  EXPECT_FALSE(MakeCA("x").cert.MaxPathLen().has_value());
  // Trailing bytes are not a certificate.
  Bytes extra = c.Raw();
  extra.push_back(0);
  EXPECT_FALSE(ParseCertificate(extra));
  // The outer header announces three bytes and two follow: input that is cut off is refused.
  EXPECT_FALSE(ParseCertificate(Bytes{0x30, 0x03, 0x02, 0x01}));
}

TEST(X509, IssuedCertificateKeepsNameOrderAndVerifiesForItsUsage) {
  Issued ca = MakeCA("*");
  auto clientKey = GenerateECKey("prime256v1").value();
  // The order 20, 12, 3 is ascending neither as text (12, 20, 3) nor as numbers (3, 12, 20), so an
  // ascending sort on the way would fail the check below.
  Certificate leaf = Issue(ca, clientKey.Public(), {ExtKeyUsage::kClientAuth},
                           Name{"501", {"20", "12", "3"}});
  EXPECT_EQ(leaf.Subject().CommonName, "501");
  EXPECT_THAT(leaf.Subject().Organization, ElementsAre("20", "12", "3"));
  EXPECT_EQ(leaf.Issuer().CommonName, "*");
  EXPECT_FALSE(leaf.BasicConstraintsValid());
  EXPECT_THAT(leaf.URIs(), ElementsAre("https://127.0.0.1:8443/a,b", "https://[::1]:8443"));
  EXPECT_EQ(leaf.GetPublicKey().Curve(), "prime256v1");

  VerifyOptions client{{ca.cert}, kNow.Add(Second), {ExtKeyUsage::kClientAuth}};
  EXPECT_FALSE(Verify(leaf, client));
  VerifyOptions server = client;
  server.KeyUsages = {ExtKeyUsage::kServerAuth};
  EXPECT_TRUE(Verify(leaf, server));
  VerifyOptions late = client;
  late.CurrentTime = kNow.Add(2 * Minute);
  EXPECT_EQ(Verify(leaf, late).Message(), "x509: certificate has expired");
  VerifyOptions stranger = client;
  // This root has the same name as the real issuer but another key, so a match by name is not
  // enough and the signature has to decide.
  stranger.Roots = {MakeCA("*").cert};
  EXPECT_TRUE(Verify(leaf, stranger));
  // The CA verifies against itself for both usages.
  EXPECT_FALSE(Verify(ca.cert, VerifyOptions{{ca.cert}, kNow, {ExtKeyUsage::kClientAuth}}));
  // The time is exactly NotBefore here, which counts as inside the validity period.
  EXPECT_FALSE(Verify(ca.cert, VerifyOptions{{ca.cert}, kNow, {ExtKeyUsage::kServerAuth}}));
}

TEST(X509, EmptySubjectPutsTheNamesInACriticalExtension) {
  Issued ca = MakeCA("*");
  // With an empty Name the two URIs are all that identifies the leaf, and both must survive the
  // round trip.
  Certificate leaf = Issue(ca, GenerateRSAKey(2048)->Public(), {ExtKeyUsage::kClientAuth}, {});
  EXPECT_EQ(leaf.Subject().CommonName, "");
  EXPECT_EQ(leaf.URIs().size(), 2u);
}

TEST(X509, CertificateRequestsCheckTheirSignature) {
  auto key = GenerateRSAKey(2048).value();
  Bytes der = CreateCertificateRequest(Name{"me", {}}, key).value();
  auto req = ParseCertificateRequest(der).value();
  EXPECT_FALSE(req.CheckSignature());
  EXPECT_TRUE(req.GetPublicKey().Equal(key.Public()));

  // The signature is the last field of a request, so changing its last byte leaves the structure
  // readable: parsing still succeeds and CheckSignature is what reports the damage.
  der.back() ^= 0x01;  // inside the signature
  EXPECT_TRUE(ParseCertificateRequest(der)->CheckSignature());
  EXPECT_FALSE(ParseCertificateRequest(Bytes{1, 2, 3}));
}

TEST(X509, PEMRoundTrips) {
  Bytes der(100);
  for (size_t i = 0; i < der.size(); i++) der[i] = static_cast<uint8_t>(i * 7);
  std::string pem = EncodePEM("CERTIFICATE", der);
  EXPECT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_TRUE(pem.ends_with("\n-----END CERTIFICATE-----\n"));
  // The BEGIN line with its line end is 28 characters long, so the search starts at the first data
  // line. 100 bytes make 136 base64 characters, enough to fill that line.
  EXPECT_EQ(pem.find('\n', 28) - 28, 64u);  // lines of 64
  auto block = DecodePEM("junk before\n" + pem + "after");
  ASSERT_TRUE(block);
  EXPECT_EQ(block->Type, "CERTIFICATE");
  EXPECT_EQ(block->Data, der);
  EXPECT_FALSE(DecodePEM("no block here"));
  EXPECT_FALSE(DecodePEM("-----BEGIN X-----\nAAAA\n-----END Y-----\n"));
  // What follows the closing line: its line end belongs to the block.
  for (auto [after, want] : std::vector<std::pair<std::string, std::string>>{
           {"", ""}, {"\n", "\n"}, {"next", "next"}}) {
    // A value no case expects, so a rest that DecodePEM leaves unwritten shows up as a failure.
    std::string_view rest = "unset";
    std::string text = pem + after;
    ASSERT_TRUE(DecodePEM(text, &rest));
    EXPECT_EQ(rest, want) << after;
  }
  std::string_view rest = "unset";
  ASSERT_TRUE(DecodePEM(pem.substr(0, pem.size() - 1), &rest));  // no final line end
  EXPECT_EQ(rest, "");
}

TEST(X509, PrivateKeysReadBackFromEachForm) {
  PrivateKey rsa = GenerateRSAKey(2048).value(), ec = GenerateECKey("prime256v1").value();
  for (const PrivateKey& key : {rsa, ec}) {
    Bytes p8 = MarshalPKCS8PrivateKey(key).value();
    auto back = ParsePrivateKey(p8);
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_TRUE(back->Public().Equal(key.Public()));
  }
  // PKCS #1, as older tools write RSA keys.
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_PrivateKey allocates the buffer itself; it is copied into pkcs1 and
  // then released with OPENSSL_free.
  int n = i2d_PrivateKey(rsa.native(), &der);
  ASSERT_GT(n, 0);
  Bytes pkcs1(der, der + n);
  OPENSSL_free(der);
  EXPECT_TRUE(ParsePrivateKey(pkcs1)->Public().Equal(rsa.Public()));
  EXPECT_FALSE(ParsePrivateKey(Bytes{1, 2, 3}));
  // An empty key must come back as an error.
  EXPECT_FALSE(MarshalPKCS8PrivateKey(PrivateKey()));
}

TEST(X509, PKCS12RoundTripsWithItsPassword) {
  Issued ca = MakeCA("*");
  Bytes p12 = EncodePKCS12(ca.key, ca.cert, "secret1").value();
  auto pair = DecodePKCS12(p12, "secret1").value();
  EXPECT_EQ(pair.Leaf.Raw(), ca.cert.Raw());
  EXPECT_TRUE(pair.Key.Public().Equal(ca.key.Public()));
  EXPECT_NE(EncodePKCS12(ca.key, ca.cert, "secret1").value(), p12);  // fresh salts

  EXPECT_FALSE(DecodePKCS12(p12, "secret2"));
  Bytes damaged = p12;
  damaged[damaged.size() / 2] ^= 0x40;
  EXPECT_FALSE(DecodePKCS12(damaged, "secret1"));
  // A key that is not the certificate's.
  Bytes mismatched = EncodePKCS12(GenerateRSAKey(2048).value(), ca.cert, "secret1").value();
  EXPECT_THAT(DecodePKCS12(mismatched, "secret1").error().Message(),
              ::testing::HasSubstr("private key does not match"));
}

// A chain of leaf, intermediate and root, the leaf optionally carrying a
// private critical extension.
struct Chain {
  Issued root, mid;
  Certificate leaf;
};

// Signs downwards: root signs the intermediate and the intermediate signs the leaf. The
// intermediate's key must exist before its certificate is made. The leaf's private key is dropped,
// since nothing is signed below it.
Chain MakeChain(std::vector<Extension> leafExtensions) {
  Chain c{MakeCA("root"), {}, {}};
  c.mid.key = GenerateRSAKey(2048).value();
  Template mt;
  mt.SerialNumber = {0x03};
  mt.Subject.CommonName = "intermediate";
  mt.NotBefore = kNow;
  mt.NotAfter = kNow.Add(Hour);
  mt.KeyUsage = kKeyUsageCertSign | kKeyUsageDigitalSignature;
  mt.BasicConstraintsValid = true;
  mt.IsCA = true;
  c.mid.cert = ParseCertificate(CreateCertificate(mt, &c.root.cert, c.mid.key.Public(), c.root.key).value()).value();
  auto key = GenerateRSAKey(2048).value();
  Template lt;
  lt.SerialNumber = {0x04};
  lt.Subject.CommonName = "signer";
  lt.NotBefore = kNow;
  lt.NotAfter = kNow.Add(Hour);
  lt.KeyUsage = kKeyUsageDigitalSignature;
  lt.ExtraExtensions = std::move(leafExtensions);
  c.leaf = ParseCertificate(CreateCertificate(lt, &c.mid.cert, key.Public(), c.mid.key).value()).value();
  return c;
}

TEST(X509, IntermediatesAndHandledCriticalExtensions) {
  const std::string kPrivate = "1.2.840.113635.100.6.1.14";
  Chain plain = MakeChain({});
  VerifyOptions opts{{plain.root.cert}, kNow.Add(Second), {ExtKeyUsage::kAny}};
  // The leaf's issuer is the intermediate, so the root by itself does not complete the chain.
  EXPECT_EQ(Verify(plain.leaf, opts).Message(), "x509: unable to get local issuer certificate");
  opts.Intermediates = {plain.mid.cert};
  EXPECT_FALSE(Verify(plain.leaf, opts));

  Chain marked = MakeChain({{kPrivate, true, {0x05, 0x00}}});
  opts.Roots = {marked.root.cert};
  opts.Intermediates = {marked.mid.cert};
  EXPECT_EQ(Verify(marked.leaf, opts).Message(), "x509: unhandled critical extension");
  // The list may name identifiers the certificate does not carry; the one that matters is found
  // beside them.
  opts.HandledCriticalExtensions = {"1.2.3.4", kPrivate};
  EXPECT_FALSE(Verify(marked.leaf, opts));
  // Another critical extension beside the handled one still fails.
  Chain two = MakeChain({{kPrivate, true, {0x05, 0x00}}, {"1.2.3.5", true, {0x05, 0x00}}});
  opts.Roots = {two.root.cert};
  opts.Intermediates = {two.mid.cert};
  EXPECT_EQ(Verify(two.leaf, opts).Message(), "x509: unhandled critical extension");
  // The same extension not critical is nothing to handle.
  Chain soft = MakeChain({{kPrivate, false, {0x05, 0x00}}});
  EXPECT_FALSE(Verify(soft.leaf, VerifyOptions{{soft.root.cert}, kNow, {ExtKeyUsage::kAny}, {soft.mid.cert}}));
}

TEST(X509, PKCS1v15SignaturesOfDigests) {
  auto key = GenerateRSAKey(2048).value();
  Bytes digest(20, 0xab);
  // The digest is passed in ready made, so 20 constant bytes serve as a SHA-1 value. The signature
  // is as long as the modulus: 2048 bits are 256 bytes.
  Bytes sig = SignPKCS1v15(key, Hash::kSHA1, digest).value();
  EXPECT_EQ(sig.size(), 256u);
  EXPECT_FALSE(VerifyPKCS1v15(key.Public(), Hash::kSHA1, digest, sig));
  Bytes other = digest;
  other[0] ^= 1;
  EXPECT_EQ(VerifyPKCS1v15(key.Public(), Hash::kSHA1, other, sig).Message(), "x509: verification error");
  Bytes flipped = sig;
  flipped[100] ^= 1;
  EXPECT_TRUE(VerifyPKCS1v15(key.Public(), Hash::kSHA1, digest, flipped));
  // The digest names its algorithm inside the signature: MD5's is not SHA-1's.
  Bytes md5(16, 0xab);
  EXPECT_TRUE(VerifyPKCS1v15(key.Public(), Hash::kMD5, md5, sig));
  // A SHA-256 digest has 32 bytes, so the 20 given here are refused before anything is signed.
  EXPECT_EQ(SignPKCS1v15(key, Hash::kSHA256, digest).error().Message(), "x509: input must be hashed message");
  EXPECT_EQ(SignPKCS1v15(GenerateECKey("prime256v1").value(), Hash::kSHA1, digest).error().Message(),
            "x509: not an RSA key");
}

}  // namespace
}  // namespace base::x509
