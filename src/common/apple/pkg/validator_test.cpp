/*
 * Exercises the streaming validator against packages built in memory. A small unsigned package is
 * signed with a certificate chain made at run time, then damaged either in its finished bytes or
 * in its table before signing, and fed through the validator in chunks. The tests compare the
 * errors and certificates that come out with what each kind of damage should give. A last test has
 * the openssl command check the same signature and chain.
 */
#include "common/apple/pkg/validator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/exec/exec.h"
#include "base/io/file.h"
#include "common/apple/pkg/pkg_testing.h"
#include "common/apple/pkg/writer.h"
#include "common/xar/xar.h"

namespace common::apple::pkg {
namespace {

using ::testing::HasSubstr;

// The finished archive lists PackageInfo, Bom and Payload in that order; the tests below reach
// them as Files[0], Files[1] and Files[2].
std::string UnsignedPackage() {
  base::io::StringWriter out;
  auto w = NewWriter(out).value();
  w->Info.Identifier = "com.example.update";
  w->Info.Version = "2.0";
  w->Info.InstallLocation = "/";
  EXPECT_FALSE(w->WriteDirectory(".", 0755, 0, 0, {}));
  // Fixed arithmetic gives the same digits on every run, starting 0, 7919, 5831 (15838 - 10007).
  // The largest product, 19999 * 7919, still fits an int. The roughly 78,000 digits leave a stored
  // payload long enough for a byte 40 into it to be changed.
  std::string big;
  for (int i = 0; i < 20000; ++i) big += std::to_string(i * 7919 % 10007);
  base::io::StringReader src(big);
  EXPECT_FALSE(w->WriteFile("./payload.bin", 0644, 0, 0, {}, src));
  EXPECT_FALSE(w->Close());
  return out.Take();
}

// Made once: keys take a while.
const testing::Chain& ChainWithExtension() {
  static const testing::Chain c = testing::MakeChain(true);
  return c;
}
// Has keys and a root of its own, so results for a package signed with it must be compared with
// this chain and not the other.
const testing::Chain& ChainWithout() {
  static const testing::Chain c = testing::MakeChain(false);
  return c;
}

// What one run of the validator produced. The callbacks fill it from the validator's thread, so it
// is read only after Close has waited for that thread.
struct Outcome {
  std::vector<std::vector<base::x509::Certificate>> certificates;  // one list per call
  std::vector<std::string> invalid;
  base::Error closed;
  // The error of a write made after Close.
  base::Error lateWrite;
};

// Feeds the bytes in writes of chunk bytes.
Outcome Validate(std::string_view bytes, size_t chunk, bool withInvalid = false) {
  Outcome out;
  // The validator keeps a reference to these options, so they are declared before it and are
  // destroyed after it.
  ValidatorOptions opts;
  opts.SignatureCertificates = [&](const std::vector<base::x509::Certificate>& c) { out.certificates.push_back(c); };
  if (withInvalid) opts.Invalid = [&](base::Error e) { out.invalid.push_back(e.Message()); };
  auto v = NewValidator(opts);
  // substr stops at the end of the input, so the last write may be short: 10 bytes in chunks of 4
  // go as 4, 4 and 2.
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    base::io::IOResult w = v->Write(bytes.substr(at, chunk));
    // Holds for bad packages too: once a check has failed, the validator's thread goes on draining
    // the stream, so writes still succeed in full.
    EXPECT_FALSE(w.err);
    EXPECT_EQ(w.n, std::min(chunk, bytes.size() - at));
  }
  out.closed = v->Close();
  out.lateWrite = v->Write("x").err;
  return out;
}

// Where the table says the payload's stored bytes and the signature lie.
struct Layout {
  // Positions counted from the start of the package, not of the heap; signature is -1 when there
  // is none.
  int64_t payload, signature;
};
Layout LayoutOf(const std::string& pkg) {
  base::io::BytesReader r(pkg);
  auto reader = xar::NewReader(r).value();
  const auto& toc = *reader->Document().TOC;
  int64_t heap = reader->HeapOffset();
  return {heap + toc.Files[2]->Data->Offset, toc.Signature ? heap + toc.Signature->Offset : -1};
}

// Works on a copy, so the good package can be used again. Toggling one bit always changes the byte
// (0x61 becomes 0x41); the position must lie inside the string.
std::string Flip(std::string s, int64_t at) {
  s[static_cast<size_t>(at)] ^= 0x20;
  return s;
}

TEST(Validator, SignedPackages) {
  const std::string pkg = UnsignedPackage();
  const testing::Chain& chain = ChainWithExtension();
  const std::string good = testing::Sign(pkg, chain.key, chain.certificates).value();
  const std::string plain = testing::Sign(pkg, ChainWithout().key, ChainWithout().certificates).value();
  Layout at = LayoutOf(good);
  std::string longSig = good;  // a signature range longer than the modulus
  {
    // With a single certificate verifyCertificates sets no root, so the chain fails, yet the
    // certificate is still handed to the callback.
    std::string oneCert = testing::Sign(pkg, chain.key, {chain.certificates[0]}).value();
    struct Case {
      std::string name;
      std::string bytes;
      std::string want;  // "" passes
      size_t certificates;
      // False where the archive cannot be opened, since the run then ends before any certificates
      // are read. An unsigned package does open and gets one call with an empty list.
      bool callback = true;
    } cases[] = {
        {"installer extension, intermediate, root", good, "", 3},
        {"no extension", plain, "", 3},
        {"trailing bytes", good + std::string(100000, 't'), "", 3},
        {"unsigned", pkg, "package must be signed", 0},
        {"one certificate", oneCert, "x509: unable to get local issuer certificate", 1},
        {"not xar", "PK\x03\x04 not a package at all", "malformed file signature", 0, false},
        {"payload byte", Flip(good, at.payload + 40), "invalid checksum for \"Payload\"", 3},
        {"signature byte", Flip(good, at.signature + 7), "invalid signature", 3},
        {"cut in the heap", good.substr(0, good.size() - 10), "signature range beyond end of archive", 3},
        {"cut in the table", good.substr(0, 100), "unexpected EOF", 0, false},
        {"17 MiB table", [&] {
           // The compressed length fills bytes 8 to 15, high byte first, after the magic and two
           // 2-byte fields. Bytes 8 to 11 are already zero for this small package, so setting the
           // last four gives 17 * 1048576.
           std::string s = good;
           // A compressed length of 0x01100000 bytes.
           s[12] = 0x01;
           s[13] = 0x10;
           s[14] = 0x00;
           s[15] = 0x00;
           return s;
         }(), "manifest too large", 0, false},
    };
    for (const Case& c : cases) {
      // One-byte writes end every range exactly at the end of a write, while large ones let ranges
      // start and end inside a chunk; both must give the same result.
      for (size_t chunk : {size_t{1}, size_t{64 * 1024}}) {
        if (chunk == 1 && c.bytes.size() > 200000) continue;  // the long ones once
        Outcome o = Validate(c.bytes, chunk);
        std::string label = c.name + " in writes of " + std::to_string(chunk);
        if (c.want.empty()) {
          EXPECT_FALSE(o.closed) << label << ": " << o.closed.Message();
        } else {
          EXPECT_EQ(o.closed.Message(), c.want) << label;
        }
        EXPECT_EQ(o.lateWrite, base::io::ErrClosedPipe) << label;
        // An assertion rather than an expectation, because the lines below index the first list.
        ASSERT_EQ(o.certificates.size(), c.callback ? 1u : 0u) << label;
        if (c.callback) {
          ASSERT_EQ(o.certificates[0].size(), c.certificates) << label;
          for (size_t i = 0; i < c.certificates; ++i)
            EXPECT_EQ(o.certificates[0][i].Raw(), (c.name == "no extension" ? ChainWithout() : chain).certificates[i].Raw())
                << label;
        }
      }
    }
  }
  // With Invalid set the failures go there, and Close gives none.
  Outcome o = Validate(Flip(good, at.signature + 7), 64 * 1024, true);
  // A failed check goes either to Invalid or to the list that Close joins, not to both.
  EXPECT_FALSE(o.closed);
  EXPECT_THAT(o.invalid, ::testing::ElementsAre("invalid signature"));
  Outcome unsignedInvalid = Validate(pkg, 4096, true);
  EXPECT_FALSE(unsignedInvalid.closed);
  EXPECT_THAT(unsignedInvalid.invalid, ::testing::ElementsAre("package must be signed"));
}

// Tables that lie about the heap.
TEST(Validator, TablesThatLie) {
  const std::string pkg = UnsignedPackage();
  const testing::Chain& chain = ChainWithExtension();
  // Each edit runs before the table is compressed, hashed and signed, so checksum and signature
  // fit the altered table and only the lie is reported. For example, an offset of INT64_MAX - 2
  // plus a length above 2 overflows, which makeRange marks as a range that cannot exist. Moving
  // the checksum on by 20 bytes lands on the signature, whose first bytes then fail the
  // comparison.
  struct Case {
    std::string name;
    std::function<void(xar::tableOfContents&)> edit;
    std::string want;
  } cases[] = {
      {"offset past 64 bits", [](xar::tableOfContents& t) { t.Files[2]->Data->Offset = INT64_MAX - 2; },
       "Payload range beyond end of archive"},
      {"negative offset", [](xar::tableOfContents& t) { t.Files[1]->Data->Offset = -1; },
       "Bom range beyond end of archive"},
      {"signature longer than the key", [](xar::tableOfContents& t) { t.Signature->Size = 100 << 20; },
       "invalid signature"},
      {"signature style", [](xar::tableOfContents& t) { t.Signature->Style = "DSA"; },
       "unsupported signature style \"DSA\""},
      {"checksum style without an algorithm",
       [](xar::tableOfContents& t) { t.Files[0]->Data->ArchivedChecksum->Style = "crc32"; },
       "invalid checksum for \"PackageInfo\""},
      {"md5 checksum of a file", [](xar::tableOfContents& t) { t.Files[0]->Data->ArchivedChecksum->Style = "md5"; },
       "invalid checksum for \"PackageInfo\""},
      {"checksum at the signature", [](xar::tableOfContents& t) { t.Checksum->Offset += 20; },
       "invalid manifest checksum"},
      // A digest is compared whole, not by a prefix of either side.
      {"payload digest off in its last digit",
       [](xar::tableOfContents& t) {
         std::string& d = t.Files[2]->Data->ArchivedChecksum->Digest;
         // Always a different digit of the same length: a becomes 0, and 0 becomes 1.
         d.back() = d.back() == '0' ? '1' : '0';
       },
       "invalid checksum for \"Payload\""},
      {"payload digest with digits after it", [](xar::tableOfContents& t) { t.Files[2]->Data->ArchivedChecksum->Digest += "00"; },
       "invalid checksum for \"Payload\""},
      {"payload digest one digit short", [](xar::tableOfContents& t) { t.Files[2]->Data->ArchivedChecksum->Digest.pop_back(); },
       "invalid checksum for \"Payload\""},
  };
  for (const Case& c : cases) {
    std::string bytes = testing::Sign(pkg, chain.key, chain.certificates, c.edit).value();
    Outcome o = Validate(bytes, 64 * 1024);
    EXPECT_EQ(o.closed.Message(), c.want) << c.name;
    // The chain itself is good in these cases, and it is handed over before the ranges are
    // examined.
    EXPECT_EQ(o.certificates.size(), 1u) << c.name;
  }
}

// The signature as a peer checks it, and the leaf's critical extension,
// which a verifier that does not know it refuses.
TEST(Validator, PeersAgreeOnSignatureAndChain) {
  const testing::Chain& chain = ChainWithExtension();
  const std::string good = testing::Sign(UnsignedPackage(), chain.key, chain.certificates).value();
  base::io::BytesReader r(good);
  auto reader = xar::NewReader(r).value();
  Layout at = LayoutOf(good);
  // A writable array, because mkdtemp replaces the X characters in place.
  char d[] = "/tmp/qk-sig-XXXXXX";
  ASSERT_NE(mkdtemp(d), nullptr);
  std::string dir = d;
  auto put = [&](const std::string& name, std::string_view data) {
    auto f = base::io::File::Create(dir + "/" + name).value();
    EXPECT_FALSE(f->Write(data).err);
    return dir + "/" + name;
  };
  auto pem = [](const base::x509::Certificate& c) { return base::x509::EncodePEM("CERTIFICATE", c.Raw()); };
  // The raw SHA-1 digest, not the table: pkeyutl verifies a ready-made digest, and its digest
  // option names the algorithm the signature must state.
  std::string digest = put("digest", reader->Checksum());
  // 256 is the modulus length of an RSA-2048 key, (2048 + 7) / 8 in whole numbers.
  std::string sig = put("sig", good.substr(static_cast<size_t>(at.signature), 256));
  // A whole certificate, hence the certin option; the chain check below uses the same file as its
  // leaf.
  std::string pub = put("pub.pem", pem(chain.certificates[0]));
  auto verify = base::exec::Command("/usr/bin/openssl", {"pkeyutl", "-verify", "-certin", "-inkey", pub, "-in", digest,
                                                         "-sigfile", sig, "-pkeyopt", "digest:sha1"})
                    .CombinedOutput();
  ASSERT_TRUE(verify) << verify.error().Message();
  EXPECT_THAT(*verify, HasSubstr("Signature Verified Successfully"));

  std::string root = put("root.pem", pem(chain.certificates[2]));
  std::string mid = put("mid.pem", pem(chain.certificates[1]));
  auto chainCheck = base::exec::Command("/usr/bin/openssl", {"verify", "-CAfile", root, "-untrusted", mid, pub});
  // openssl is expected to fail here, so the reason is taken from the captured output rather than
  // from the result.
  auto refused = chainCheck.CombinedOutput();
  EXPECT_FALSE(refused);
  EXPECT_THAT(chainCheck.CapturedStdout(), HasSubstr("unhandled critical extension"));
  // The same chain passes here because verifyCertificates names the installer-signing extension
  // among the critical ones it handles.
  EXPECT_FALSE(verifyCertificates(chain.certificates));
  EXPECT_FALSE(base::exec::Command("/bin/rm", {"-rf", dir}).Run());
}

}  // namespace
}  // namespace common::apple::pkg
