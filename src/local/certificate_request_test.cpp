/*
 * Tests the DER writer alone, then the requests built with it. A request is read back by several
 * readers: a split of its text, a look at its bytes, the X.509 parser, the openssl tool and the
 * daemon's notary. The last tests cover a public key from another pair, which still gives a
 * request, and keys that are refused.
 */
#include "local/certificate_request.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "authentication/notary/notary.h"
#include "base/exec/exec.h"
#include "base/wait_testing.h"
#include "certificate/certificate.h"
#include "local/error.h"
#include "local/notary.h"
#include "local/notary_asn1.h"

namespace local {
namespace {

// Each byte takes three characters, two digits and a space, so byte n begins at character 3n. The
// tests below cut the text by that rule. The last space is dropped.
std::string Hex(std::span<const uint8_t> bytes) {
  std::string out;
  for (uint8_t b : bytes) out += base::Sprintf("%02X ", b);
  if (!out.empty()) out.pop_back();
  return out;
}

TEST(NotaryASN1, WritesTheElementsByteForByte) {
  struct Case {
    std::string name;
    std::function<base::Error(KIVOQKLNotaryASN1&)> write;
    std::string want;  // hex; "fails" for POSIX -25302 and nothing written
  };
  const std::vector<uint8_t> none;
  // Lengths up to 127 take one byte, up to 255 the prefix 81 and one byte, up to 32767 the prefix
  // 82 and two bytes; 32768 is refused. An empty bit string still has length 1, for the byte that
  // counts unused bits. Finalising wraps what was written before: 02 01 00 becomes 30 03 02 01 00.
  const std::vector<Case> cases = {
      {"length 127", [](auto& w) { return w.appendLength(127); }, "7F"},
      {"length 128", [](auto& w) { return w.appendLength(128); }, "81 80"},
      {"length 255", [](auto& w) { return w.appendLength(255); }, "81 FF"},
      {"length 256", [](auto& w) { return w.appendLength(256); }, "82 01 00"},
      {"length 32767", [](auto& w) { return w.appendLength(32767); }, "82 7F FF"},
      {"length 32768", [](auto& w) { return w.appendLength(32768); }, "fails"},
      {"null", [](auto& w) { w.appendNull(); return base::Error(); }, "05 00"},
      {"empty bit string", [&](auto& w) { return w.appendBitString(none); }, "03 01 00"},
      {"empty sequence", [&](auto& w) { return w.appendSequence(none); }, "30 00"},
      {"finalised", [](auto& w) { w.appendInt8(0); return w.finaliseAsSequence(); }, "30 03 02 01 00"},
      {"int8 unchanged", [](auto& w) { w.appendInt8(0xFF); return base::Error(); }, "02 01 FF"},
      {"empty tag", [](auto& w) { w.appendEmptyTag(0xA0); return base::Error(); }, "A0 00"},
  };
  for (const Case& c : cases) {
    // A new writer for each case, so the bytes compared are this case's alone.
    KIVOQKLNotaryASN1 w;
    base::Error err = c.write(w);
    if (c.want == "fails") {
      EXPECT_TRUE(IsError(err, NSPOSIXErrorDomain, -25302)) << c.name << ": " << err.Message();
      EXPECT_TRUE(w.data().empty()) << c.name;
    } else {
      EXPECT_FALSE(err) << c.name << ": " << err.Message();
      EXPECT_EQ(Hex(w.data()), c.want) << c.name;
    }
  }

  // An element past the bound: its tag stays, nothing follows it, and a
  // writer finalised over it is left as it was.
  std::vector<uint8_t> big(32768);
  KIVOQKLNotaryASN1 w;
  EXPECT_TRUE(IsError(w.appendSequence(big), NSPOSIXErrorDomain, -25302));
  EXPECT_EQ(Hex(w.data()), "30");
  KIVOQKLNotaryASN1 full;
  // The content of 32764 bytes is within the bound, but one tag byte and three length bytes bring
  // the element to 32768, one more than a sequence round it may hold.
  ASSERT_FALSE(full.embed(std::vector<uint8_t>(32767 - 3), 0x04));
  auto before = full.data();
  EXPECT_TRUE(IsError(full.finaliseAsSequence(), NSPOSIXErrorDomain, -25302));
  EXPECT_EQ(full.data(), before);
}

// The two key pairs are made once for the whole suite, because generating 2048-bit RSA keys is
// slow. The tests only read them.
class CertificateRequest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key = base::x509::GenerateRSAKey(2048).value();
    other = base::x509::GenerateRSAKey(2048).value();
  }
  static base::x509::Bytes DER(const std::string& pem) {
    auto block = base::x509::DecodePEM(pem);
    // An ASSERT can't be used in a function that returns a value, so a failure is recorded and
    // empty bytes are returned.
    EXPECT_TRUE(block && block->Type == "CERTIFICATE REQUEST") << pem;
    return block ? block->Data : base::x509::Bytes{};
  }
  static inline base::x509::PrivateKey key, other;
};

TEST_F(CertificateRequest, IsASignedRequestInPEMWithCRLFLines) {
  std::string pem = KIVOQKLCertificateRequest::createForPublicKey(key.Public(), key).value();

  const std::string begin = "-----BEGIN CERTIFICATE REQUEST-----\n", end = "\n-----END CERTIFICATE REQUEST-----";
  ASSERT_TRUE(pem.starts_with(begin) && pem.ends_with(end)) << pem;
  std::string body = pem.substr(begin.size(), pem.size() - begin.size() - end.size());
  std::vector<std::string> lines;
  // Splits at CR LF only. The rest after the last break is added before the loop ends, so a bare
  // LF would stay inside a line and show up in the length checks.
  for (size_t at = 0;;) {
    size_t crlf = body.find("\r\n", at);
    lines.push_back(body.substr(at, crlf == std::string::npos ? std::string::npos : crlf - at));
    if (crlf == std::string::npos) break;
    at = crlf + 2;
  }
  // With the exponent 65537, a 2048-bit key gives 585 DER bytes and so 780 Base64 characters:
  // twelve lines of 64 and one of 12.
  ASSERT_EQ(lines.size(), 13u);
  for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 64u) << i;
  EXPECT_LT(lines.back().size(), 64u);
  // The first LF must follow a CR. If there is none at all, the value is 0 and the check fails
  // too.
  EXPECT_EQ(body.find('\n', 0) == std::string::npos ? 0 : body[body.find('\n') - 1], '\r');

  base::x509::Bytes der = DER(pem);
  std::string hex = Hex(der);
  EXPECT_TRUE(hex.starts_with("30 82 ")) << hex;
  // Character 12 is byte 4, just after the outer tag and its three length bytes.
  EXPECT_EQ(hex.substr(12, 5), "30 82") << "the info part";
  // Character 24 is byte 8, where the content of the info part begins; 17 characters are six
  // bytes.
  EXPECT_EQ(hex.substr(24, 17), "02 01 00 30 00 30") << "version, empty subject, key";
  // The length 01 01 is 257: one byte for the unused bits, here 00, and 256 bytes of signature.
  EXPECT_NE(hex.find("A0 00 30 0D 06 09 2A 86 48 86 F7 0D 01 01 0B 05 00 03 82 01 01 00"), std::string::npos)
      << "attributes, the signature algorithm, the signature's bit string";

  auto parsed = base::x509::ParseCertificateRequest(der);
  ASSERT_TRUE(parsed) << parsed.error().Message();
  // The result is an error value, so false means that the signature verifies.
  EXPECT_FALSE(parsed->CheckSignature());
  EXPECT_TRUE(parsed->GetPublicKey().Equal(key.Public()));

  char dir[] = "/tmp/qk-csr.XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the tool reads it.
  std::ofstream(std::string(dir) + "/csr.pem") << pem;
  auto verify = base::exec::Command("/usr/bin/openssl", {"req", "-verify", "-noout", "-in", std::string(dir) + "/csr.pem"});
  verify.Stdout = base::exec::Redirect::kCapture;
  verify.Stderr = base::exec::Redirect::kCapture;
  EXPECT_FALSE(verify.Run()) << verify.CapturedStderr();
  std::filesystem::remove_all(dir);
}

TEST_F(CertificateRequest, AnotherKeysPublicHalfGivesARequestTheNotaryRefuses) {
  std::string good = KIVOQKLCertificateRequest::createForPublicKey(key.Public(), key).value();
  std::string bad = KIVOQKLCertificateRequest::createForPublicKey(other.Public(), key).value();
  auto parsed = base::x509::ParseCertificateRequest(DER(bad));
  ASSERT_TRUE(parsed);
  // The request parses, but it carries the public key of other and a signature made with key, so
  // the check reports an error.
  EXPECT_TRUE(parsed->CheckSignature());

  // The daemon's notary, signing with a certificate of its own.
  char dir[] = "/tmp/qk-csrn.XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  auto signingKey = base::x509::GenerateRSAKey(2048).value();
  auto leaf = certificate::CreateSelfSignedCertificate(base::Background(), base::Hour, signingKey).value();
  auto signing = std::make_shared<certificate::TLSCertificate>();
  // The certificate is given both parsed and as raw bytes, together with the key that signed it.
  signing->Leaf = leaf;
  signing->Certificate = {leaf.Raw()};
  signing->PrivateKey = signingKey;
  auto notary = authentication::notary::New(base::Background(), std::string(dir) + "/notary", base::DefaultLogger()).value();
  ASSERT_FALSE(notary->SetCertificate(signing));
  notary->SetURL({"https://[::1]:1"});
  // The bad request goes first, so the good one also shows that the notary still answers after a
  // refusal.
  for (const auto& [csr, status] : {std::pair{bad, 400.0}, std::pair{good, 200.0}}) {
    // The callback writes to this promise by reference; the wait below keeps it in scope until the
    // reply has come.
    std::promise<std::optional<Dictionary>> replied;
    KIVOQKLNotary::sendNotary(std::string(dir) + "/notary", {{"csr", csr}},
                              [&](std::optional<Dictionary> reply, base::Error err) {
                                // A refusal is a normal reply with status 400, so no error is
                                // expected in either case.
                                EXPECT_FALSE(err) << err.Message();
                                replied.set_value(std::move(reply));
                              });
    auto reply = base::testing::Await(replied.get_future(), "the notary's reply");
    ASSERT_TRUE(reply);
    EXPECT_EQ(*(*reply)["status"].As<double>(), status);
    // A certificate comes with status 200 and is absent from the refusal.
    EXPECT_EQ(reply->contains("certificate"), status == 200.0);
  }
  (void)notary->Shutdown();
  // Removed only after the shutdown, because the notary's path lies in this directory.
  std::filesystem::remove_all(dir);
}

TEST_F(CertificateRequest, RefusesMissingAndNonRSAKeys) {
  auto ec = base::x509::GenerateECKey("prime256v1").value();
  struct Case {
    std::string name;
    base::x509::PublicKey pub;
    base::x509::PrivateKey priv;
    std::string domain;
    int64_t code;
    std::string error;  // the "error" entry
  };
  // With both keys empty, the private one is the one reported. The EC case passes a matching
  // public key, so neither key is empty and the algorithm is what gets refused.
  const std::vector<Case> cases = {
      {"no keys", {}, {}, std::string(NSOSStatusErrorDomain), -50, "null private key"},
      {"no public key", {}, key, std::string(NSOSStatusErrorDomain), -50, "null public key"},
      {"EC private key", ec.Public(), ec, std::string(NSOSStatusErrorDomain), -67712, ""},
  };
  for (const Case& c : cases) {
    auto got = KIVOQKLCertificateRequest::createForPublicKey(c.pub, c.priv);
    // Has to stop the test here, since error() may only be read when there is no value.
    ASSERT_FALSE(got) << c.name;
    const Error* e = AsError(got.error());
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->domain(), c.domain) << c.name;
    EXPECT_EQ(e->code(), c.code) << c.name;
    auto entry = e->userInfo().find("error");
    // A missing entry counts as an empty text, which is what the EC case expects.
    EXPECT_EQ(entry == e->userInfo().end() ? "" : *entry->second.As<std::string>(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace local
