// Test helpers: signing a package as a signer's tools would, with a chain
// of certificates made at run time.
//
//   auto chain = common::apple::pkg::testing::MakeChain(true);
//   std::string signed_ = common::apple::pkg::testing::Sign(pkg, chain).value();
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "base/clock.h"
#include "base/compress/compress.h"
#include "base/io/io.h"
#include "base/x509/x509.h"
#include "common/apple/pkg/validator.h"
#include "common/xar/xar.h"

namespace common::apple::pkg::testing {

struct Chain {
  base::x509::PrivateKey key;                      // the signer's
  std::vector<base::x509::Certificate> certificates;  // signer, intermediate, root
};

inline base::x509::Certificate MakeCertificate(const base::x509::Template& t, const base::x509::Certificate* parent,
                                               const base::x509::PublicKey& pub,
                                               const base::x509::PrivateKey& signer) {
  auto der = base::x509::CreateCertificate(t, parent, pub, signer).value();
  return base::x509::ParseCertificate(der).value();
}

// A signer (RSA-2048), an intermediate and a root, valid for an hour
// around now; the signer marks the installer-signing extension critical
// when asked to.
inline Chain MakeChain(bool installerExtension) {
  base::Time now = base::SystemClock()->Now();
  auto ca = [&](std::string cn) {
    base::x509::Template t;
    t.SerialNumber = {0x01};
    t.Subject.CommonName = std::move(cn);
    t.NotBefore = now.Add(-base::Hour);
    t.NotAfter = now.Add(base::Hour);
    t.KeyUsage = base::x509::kKeyUsageCertSign | base::x509::kKeyUsageDigitalSignature;
    t.BasicConstraintsValid = true;
    t.IsCA = true;
    return t;
  };
  auto rootKey = base::x509::GenerateRSAKey(2048).value();
  auto root = MakeCertificate(ca("Test Root"), nullptr, rootKey.Public(), rootKey);
  auto midKey = base::x509::GenerateRSAKey(2048).value();
  auto mid = MakeCertificate(ca("Test Intermediate"), &root, midKey.Public(), rootKey);
  Chain c;
  c.key = base::x509::GenerateRSAKey(2048).value();
  base::x509::Template leaf;
  leaf.SerialNumber = {0x02};
  leaf.Subject.CommonName = "Test Installer Signer";
  leaf.NotBefore = now.Add(-base::Hour);
  leaf.NotAfter = now.Add(base::Hour);
  leaf.KeyUsage = base::x509::kKeyUsageDigitalSignature;
  if (installerExtension)
    leaf.ExtraExtensions = {{std::string(kInstallerSigningExtension), true, {0x05, 0x00}}};  // DER NULL
  c.certificates = {MakeCertificate(leaf, &mid, c.key.Public(), midKey), mid, root};
  return c;
}

// The package with a signature: its table of contents re-written with a
// signature element (style "RSA", right after the checksum, as long as the
// key's modulus, the chain in KeyInfo), a new checksum, and the signature
// over that checksum (PKCS #1 v1.5, SHA-1). edit, when given, changes the
// table before it is written (to make a package that lies about itself).
inline base::Result<std::string> Sign(std::string_view package, const base::x509::PrivateKey& key,
                                      const std::vector<base::x509::Certificate>& chain,
                                      const std::function<void(xar::tableOfContents&)>& edit = {}) {
  base::io::BytesReader src(package);
  auto reader = QK_TRY(xar::NewReader(src));
  xar::document doc = reader->Document();
  xar::tableOfContents& toc = *doc.TOC;
  std::string heap(package.substr(static_cast<size_t>(reader->HeapOffset())));
  heap.resize(static_cast<size_t>(toc.Checksum->Offset));
  int64_t sigSize = (key.Public().Bits() + 7) / 8;
  xar::signatureElement sig{"RSA", toc.Checksum->Offset + 20, sigSize, xar::keyInfo{}};
  sig.KeyInfo->Xmlns = "http://www.w3.org/2000/09/xmldsig#";
  for (const auto& c : chain)
    sig.KeyInfo->Certificates.push_back(
        base::Base64Encode(std::string_view(reinterpret_cast<const char*>(c.Raw().data()), c.Raw().size())));
  toc.Signature = sig;
  if (edit) edit(toc);

  std::string xml = std::string(xar::kXMLHeader) + QK_TRY(base::xml::Marshal(doc));
  base::io::StringWriter compressed;
  auto z = QK_TRY(base::compress::NewZlibWriter(compressed, base::compress::kBestCompression));
  if (auto w = z->Write(xml); w.err) return std::unexpected(w.err);
  QK_RETURN_IF_ERROR(z->Close());
  auto h = xar::Hasher::New(xar::checksumAlgorithm::kSHA1);
  (void)h->Write(compressed.str());
  std::string digest = h->Sum();
  auto signature = QK_TRY(base::x509::SignPKCS1v15(
      key, base::x509::Hash::kSHA1, std::span(reinterpret_cast<const uint8_t*>(digest.data()), digest.size())));

  std::string out = "xar!";
  auto put = [&](uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(v >> (8 * i));
  };
  put(28, 2);
  put(1, 2);
  put(compressed.str().size(), 8);
  put(xml.size(), 8);
  put(1, 4);
  out += compressed.str() + heap + digest + std::string(signature.begin(), signature.end());
  return out;
}

}  // namespace common::apple::pkg::testing
