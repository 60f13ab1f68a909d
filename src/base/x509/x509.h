// X.509 certificates, certificate requests, keys and PEM: what the system
// takes from its runtime's certificate library, over OpenSSL.
//
// Values are cheap shared handles on immutable objects; an empty handle
// (default-made) holds nothing. The native handles are for packages that
// hand certificates to OpenSSL themselves (TLS servers); they stay owned by
// the handle.
//
//   auto key = QK_TRY(base::x509::GenerateRSAKey(2048));
//   base::x509::Template t{.SerialNumber = serial, .Subject = {.CommonName = "*"}, ...};
//   auto der = QK_TRY(base::x509::CreateCertificate(t, nullptr, key.Public(), key));
//   auto cert = QK_TRY(base::x509::ParseCertificate(der));
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"

// OpenSSL's own types, declared here so that this header stays light.
struct evp_pkey_st;
struct x509_st;
struct X509_req_st;

namespace base::x509 {

using Bytes = std::vector<uint8_t>;

// Key usage bits, numbered as RFC 5280 numbers them (bit 0 = digital
// signature).
enum KeyUsage : unsigned {
  kKeyUsageDigitalSignature = 1u << 0,
  kKeyUsageContentCommitment = 1u << 1,
  kKeyUsageKeyEncipherment = 1u << 2,
  kKeyUsageDataEncipherment = 1u << 3,
  kKeyUsageKeyAgreement = 1u << 4,
  kKeyUsageCertSign = 1u << 5,
  kKeyUsageCRLSign = 1u << 6,
};

enum class ExtKeyUsage { kAny, kServerAuth, kClientAuth, kOther };

// The parts of a distinguished name the system reads and writes.
struct Name {
  std::string CommonName;
  std::vector<std::string> Organization;
};

class PublicKey {
 public:
  PublicKey() = default;
  explicit PublicKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}
  bool Empty() const { return key_ == nullptr; }
  // "RSA", "EC", ... ("" for none).
  std::string Algorithm() const;
  // The key's size in bits (the modulus of RSA, the field of EC).
  int Bits() const;
  // The curve of an EC key ("prime256v1", ...), else "".
  std::string Curve() const;
  // The DER SubjectPublicKeyInfo.
  Result<Bytes> MarshalPKIX() const;
  bool Equal(const PublicKey& other) const;
  evp_pkey_st* native() const { return key_.get(); }

 private:
  std::shared_ptr<evp_pkey_st> key_;
};

class PrivateKey {
 public:
  PrivateKey() = default;
  explicit PrivateKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}
  bool Empty() const { return key_ == nullptr; }
  // The same key seen as its public half (shares the object).
  PublicKey Public() const { return PublicKey(key_); }
  // Whether the key can make signatures (RSA, EC, Ed25519).
  bool CanSign() const;
  evp_pkey_st* native() const { return key_.get(); }

 private:
  std::shared_ptr<evp_pkey_st> key_;
};

// The key in PKCS #8 form (unencrypted), DER.
Result<Bytes> MarshalPKCS8PrivateKey(const PrivateKey& key);
// A private key in DER: PKCS #8 (unencrypted), PKCS #1 RSA or SEC 1 EC.
Result<PrivateKey> ParsePrivateKey(std::span<const uint8_t> der);

// A new RSA key of bits from the cryptographic random source; while a
// source of keys is set, that source's.
Result<PrivateKey> GenerateRSAKey(int bits);
// Where GenerateRSAKey's keys come from while set: a test program that makes
// many and tests nothing of their making hands out keys it made once
// (x509_testing.h), each made with generate. Unset in every program; nullptr
// unsets it. Returns the source set before.
using RSAKeySource = Result<PrivateKey> (*)(int bits, Result<PrivateKey> (*generate)(int bits));
RSAKeySource SetRSAKeySource(RSAKeySource source);
// A new EC key on the named curve ("prime256v1", "secp384r1").
Result<PrivateKey> GenerateECKey(std::string_view curve);

// A parsed certificate.
class Certificate {
 public:
  Certificate() = default;
  bool Empty() const { return c_ == nullptr; }

  // The DER bytes it was parsed from.
  const Bytes& Raw() const;
  Result<Bytes> RawSubjectPublicKeyInfo() const;
  PublicKey GetPublicKey() const;
  // The serial number, big-endian, without leading zeros.
  Bytes SerialNumber() const;
  Name Subject() const;
  Name Issuer() const;
  Time NotBefore() const;
  Time NotAfter() const;
  unsigned KeyUsage() const;  // KeyUsage bits; 0 without the extension
  std::vector<base::x509::ExtKeyUsage> ExtKeyUsage() const;
  bool BasicConstraintsValid() const;
  bool IsCA() const;
  // The path length limit; nullopt when there is none.
  std::optional<int> MaxPathLen() const;
  std::vector<std::string> DNSNames() const;
  std::vector<std::string> IPAddresses() const;  // as text ("::1", "127.0.0.1")
  std::vector<std::string> URIs() const;
  x509_st* native() const { return c_ ? c_->x.get() : nullptr; }

  friend Result<Certificate> ParseCertificate(std::span<const uint8_t> der);
  friend Result<Certificate> FromNative(x509_st* x);

 private:
  struct Impl {
    std::shared_ptr<x509_st> x;
    Bytes raw;
  };
  std::shared_ptr<const Impl> c_;
};

// One DER certificate, nothing after it.
Result<Certificate> ParseCertificate(std::span<const uint8_t> der);
// Takes a reference on an OpenSSL certificate.
Result<Certificate> FromNative(x509_st* x);

// An extension by its object identifier in dotted form ("2.5.29.19") and
// its value's DER bytes.
struct Extension {
  std::string Id;
  bool Critical = false;
  Bytes Value;
};

// What CreateCertificate makes.
struct Template {
  Bytes SerialNumber;  // big-endian magnitude
  Name Subject;
  Time NotBefore;
  Time NotAfter;
  unsigned KeyUsage = 0;  // none: no extension
  std::vector<base::x509::ExtKeyUsage> ExtKeyUsage;
  // Basic constraints are written only when valid; MaxPathLen applies to a
  // CA, nullopt meaning no limit.
  bool BasicConstraintsValid = false;
  bool IsCA = false;
  std::optional<int> MaxPathLen;
  std::vector<std::string> DNSNames;
  std::vector<std::string> IPAddresses;  // as text
  std::vector<std::string> URIs;
  // Further extensions, written as given after the ones above.
  std::vector<Extension> ExtraExtensions = {};
};

// A version-3 certificate for pub, issued by parent (nullptr: the template
// is its own parent, self-signed) and signed with signer by SHA-256. A CA
// gets a subject key identifier; an issued certificate names its parent's
// as authority key identifier. Gives the DER bytes.
Result<Bytes> CreateCertificate(const Template& t, const Certificate* parent, const PublicKey& pub,
                                const PrivateKey& signer);

// A parsed PKCS #10 certificate request.
class CertificateRequest {
 public:
  CertificateRequest() = default;
  explicit CertificateRequest(std::shared_ptr<X509_req_st> r) : r_(std::move(r)) {}
  bool Empty() const { return r_ == nullptr; }
  PublicKey GetPublicKey() const;
  // Whether the request's signature verifies with its own public key.
  Error CheckSignature() const;

 private:
  std::shared_ptr<X509_req_st> r_;
};

Result<CertificateRequest> ParseCertificateRequest(std::span<const uint8_t> der);
// A request for key with the subject, signed by SHA-256 (the clients' side).
Result<Bytes> CreateCertificateRequest(const Name& subject, const PrivateKey& key);

// A PEM block.
struct PEMBlock {
  std::string Type;
  std::vector<uint8_t> Data;
};
// The block as text: "-----BEGIN TYPE-----", base64 in lines of 64, END.
std::string EncodePEM(std::string_view type, std::span<const uint8_t> der);
// The first PEM block in text; nullopt when there is none. With rest, also
// what follows the block's closing line (after its line end).
std::optional<PEMBlock> DecodePEM(std::string_view text, std::string_view* rest = nullptr);

struct VerifyOptions {
  std::vector<Certificate> Roots;  // the only trusted certificates
  Time CurrentTime;
  // Usages the leaf (and the chain) must allow; empty: server authentication.
  std::vector<base::x509::ExtKeyUsage> KeyUsages;
  // Untrusted certificates that may link the leaf to a root.
  std::vector<Certificate> Intermediates = {};
  // Critical extensions (dotted object identifiers) the caller handles
  // itself: a certificate is not refused for carrying them. Any other
  // critical extension the verifier does not know still fails it.
  std::vector<std::string> HandledCriticalExtensions = {};
};

// Verifies leaf against the roots through the intermediates (no host name).
// Gives the reason as the error on failure.
Error Verify(const Certificate& leaf, const VerifyOptions& options);

// Digest algorithms of a signature.
enum class Hash { kMD5, kSHA1, kSHA224, kSHA256, kSHA384, kSHA512 };

// An RSA PKCS #1 v1.5 signature of a digest already computed with hash
// (its length must be the hash's).
Result<Bytes> SignPKCS1v15(const PrivateKey& key, Hash hash, std::span<const uint8_t> digest);
// Checks such a signature: "x509: verification error" when it does not match.
Error VerifyPKCS1v15(const PublicKey& key, Hash hash, std::span<const uint8_t> digest,
                     std::span<const uint8_t> signature);

// PKCS #12 (RFC 7292): the key in a PKCS #8 shrouded key bag and the
// certificate in a certificate bag, both PBES2 (PBKDF2 with HMAC-SHA-256,
// AES-256-CBC); MAC HMAC-SHA-256; 2048 iterations and 16-byte random salts
// for every derivation.
Result<Bytes> EncodePKCS12(const PrivateKey& key, const Certificate& cert, std::string_view password);
// Checks the MAC, takes the key and the first certificate (others are
// dropped); the key must belong to the certificate.
struct KeyPair {
  PrivateKey Key;
  Certificate Leaf;
};
Result<KeyPair> DecodePKCS12(std::span<const uint8_t> der, std::string_view password);

}  // namespace base::x509
