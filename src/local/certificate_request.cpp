/*
 * Builds a certificate request from the inside out as nested DER elements and returns it as PEM
 * text. The info part (version, empty subject, key, empty attributes) has to be complete before it
 * is hashed, because the signature covers its final bytes. Info, signature algorithm and signature
 * are then joined inside one outer sequence. The first step that fails ends the work, and its
 * error is returned.
 */
#include "local/certificate_request.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>

#include "base/base64.h"
#include "local/error.h"
#include "local/notary_asn1.h"

namespace local {

namespace {

constexpr std::array<uint8_t, 9> kRSAEncryption = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
constexpr std::array<uint8_t, 9> kSHA256WithRSAEncryption = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};

// The key's external form: PKCS #1 RSAPublicKey DER for RSA.
base::Result<std::vector<uint8_t>> externalRepresentation(const base::x509::PublicKey& key) {
  // A null pointer makes OpenSSL allocate the buffer itself, so it is copied and then freed with
  // OPENSSL_free.
  unsigned char* der = nullptr;
  int n = i2d_PublicKey(key.native(), &der);
  if (n <= 0) return std::unexpected(base::New("public key export failed"));
  std::vector<uint8_t> out(der, der + n);
  OPENSSL_free(der);
  return out;
}

base::Result<std::array<uint8_t, 32>> sha256(std::span<const uint8_t> bytes) {
  std::array<uint8_t, 32> digest;
  unsigned int n = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &n, EVP_sha256(), nullptr) != 1 || n != digest.size())
    return std::unexpected(base::New("SHA-256 digest failed"));
  return digest;
}

std::string pem(std::span<const uint8_t> der) {
  std::string b64 = base::Base64Encode(std::string_view(reinterpret_cast<const char*>(der.data()), der.size()));
  std::string lines;
  // The break goes before each line but the first, so none trails: 130 characters give lines of
  // 64, 64 and 2.
  for (size_t at = 0; at < b64.size(); at += 64) {
    if (at > 0) lines += "\r\n";
    lines.append(b64, at, 64);
  }
  return "-----BEGIN CERTIFICATE REQUEST-----\n" + lines + "\n-----END CERTIFICATE REQUEST-----";
}

}  // namespace

base::Result<std::string> KIVOQKLCertificateRequest::createForPublicKey(const base::x509::PublicKey& publicKey,
                                                                       const base::x509::PrivateKey& privateKey) {
  // Both tests for empty keys come before the algorithm is asked for.
  if (privateKey.Empty())
    return std::unexpected(MakeError(NSOSStatusErrorDomain, -50, {{"error", std::string("null private key")}}));
  if (publicKey.Empty())
    return std::unexpected(MakeError(NSOSStatusErrorDomain, -50, {{"error", std::string("null public key")}}));
  if (privateKey.Public().Algorithm() != "RSA") return std::unexpected(MakeError(NSOSStatusErrorDomain, -67712));

  KIVOQKLNotaryASN1 info;
  info.appendInt8(0);
  // The empty subject is still written, as a sequence of length zero.
  QK_RETURN_IF_ERROR(info.appendSequence({}));

  KIVOQKLNotaryASN1 algorithm;
  algorithm.appendObjectIdentifier(kRSAEncryption);
  algorithm.appendNull();
  KIVOQKLNotaryASN1 key;
  QK_RETURN_IF_ERROR(key.appendSequence(algorithm.data()));
  // The exported key goes inside a bit string, after the sequence that names its algorithm.
  QK_RETURN_IF_ERROR(key.appendBitString(QK_TRY(externalRepresentation(publicKey))));

  QK_RETURN_IF_ERROR(info.appendSequence(key.data()));
  // The attributes are empty but present, as the two bytes A0 00.
  info.appendEmptyTag(0xA0);
  QK_RETURN_IF_ERROR(info.finaliseAsSequence());

  // Hashed only after finaliseAsSequence, so the digest includes the sequence's own tag and
  // length.
  auto digest = QK_TRY(sha256(info.data()));
  auto signed_ = QK_TRY(base::x509::SignPKCS1v15(privateKey, base::x509::Hash::kSHA256, digest));
  KIVOQKLNotaryASN1 signature;
  QK_RETURN_IF_ERROR(signature.appendBitString(signed_));

  KIVOQKLNotaryASN1 signatureAlgorithm;
  signatureAlgorithm.appendObjectIdentifier(kSHA256WithRSAEncryption);
  signatureAlgorithm.appendNull();
  QK_RETURN_IF_ERROR(signatureAlgorithm.finaliseAsSequence());

  // PKCS #10 fixes this order: info, signature algorithm, signature. The info bytes must be the
  // ones just signed, without a change.
  std::vector<uint8_t> body = info.data();
  body.insert(body.end(), signatureAlgorithm.data().begin(), signatureAlgorithm.data().end());
  body.insert(body.end(), signature.data().begin(), signature.data().end());
  KIVOQKLNotaryASN1 request;
  QK_RETURN_IF_ERROR(request.appendSequence(body));
  return pem(request.data());
}

}  // namespace local
