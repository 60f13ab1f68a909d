/*
 * Wraps OpenSSL's keys, certificates, requests, chain verification, RSA signatures and PKCS #12
 * containers in types that own their native objects, and adds PEM text. Data comes in as DER
 * through the parsing functions, or from a key generator, and goes out as DER through marshal.
 * sslError turns the thread's error queue into an Error and empties it; several accessors that
 * swallow a failure clear the queue instead, so that its reasons do not turn up in a later error.
 * The RSA key source is process-wide state.
 */
#include "base/x509/x509.h"

#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>

#include "base/base64.h"
#include "base/format.h"

namespace base::x509 {

namespace {

// Carries the free function as a template argument, so the deleter has no state and an Owned
// pointer is as small as a raw one. unique_ptr skips the deleter for null, so the result of a
// failed OpenSSL call can be wrapped first and tested afterwards.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

using BIGNUMPtr = Owned<BIGNUM, BN_free>;
using X509Ptr = Owned<X509, X509_free>;
using X509ExtPtr = Owned<X509_EXTENSION, X509_EXTENSION_free>;
using GeneralNamesPtr = Owned<GENERAL_NAMES, GENERAL_NAMES_free>;
using PKCS12Ptr = Owned<PKCS12, PKCS12_free>;
using P8InfoPtr = Owned<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
using EVPPKeyCtxPtr = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using StorePtr = Owned<X509_STORE, X509_STORE_free>;
using StoreCtxPtr = Owned<X509_STORE_CTX, X509_STORE_CTX_free>;

// The pop_free calls release the elements as well as the stack, so a stack held by one of these
// owners must have a reference of its own to each element.
void freeBags(STACK_OF(PKCS12_SAFEBAG) * s) { sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free); }
void freeSafes(STACK_OF(PKCS7) * s) { sk_PKCS7_pop_free(s, PKCS7_free); }
void freeCerts(STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); }
void freeEKU(EXTENDED_KEY_USAGE* e) { sk_ASN1_OBJECT_pop_free(e, ASN1_OBJECT_free); }
using BagsPtr = Owned<STACK_OF(PKCS12_SAFEBAG), freeBags>;
using SafesPtr = Owned<STACK_OF(PKCS7), freeSafes>;
using CertsPtr = Owned<STACK_OF(X509), freeCerts>;
using EKUPtr = Owned<EXTENDED_KEY_USAGE, freeEKU>;
using BCPtr = Owned<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>;

std::shared_ptr<EVP_PKEY> sharePKey(EVP_PKEY* k) { return std::shared_ptr<EVP_PKEY>(k, EVP_PKEY_free); }

// The failure, with OpenSSL's reasons when it queued any (the queue is
// emptied either way, so that no later call reads a stale reason).
Error sslError(std::string_view what) {
  std::string reasons;
  while (unsigned long code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    if (!reasons.empty()) reasons += "; ";
    reasons += buf;
  }
  if (reasons.empty()) return New("x509: " + std::string(what));
  return Errorf("x509: %s: %s", what, reasons);
}

// The DER form an OpenSSL encoder (i2d) writes.
template <class Encode>
Result<Bytes> marshal(std::string_view what, Encode&& encode) {
  // A null target makes the encoder allocate the buffer, which is then ours to release with
  // OPENSSL_free once copied.
  unsigned char* der = nullptr;
  int len = encode(&der);
  if (len <= 0) return std::unexpected(sslError(what));
  Bytes out(der, der + len);
  OPENSSL_free(der);
  return out;
}

// A missing or unreadable time gives a default Time, not an error. timegm reads the fields as UTC,
// where mktime would apply the machine's time zone.
Time fromASN1(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return Time();
  return Unix(::timegm(&tm), 0).UTC();
}

// Reads common names and organisations only, so the result is not a full copy of the name. A value
// that does not convert to UTF-8 is passed over.
Name nameOf(const X509_NAME* n) {
  Name out;
  if (n == nullptr) return out;
  for (int i = 0; i < X509_NAME_entry_count(n); i++) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(n, i);
    int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(e));
    if (nid != NID_commonName && nid != NID_organizationName) continue;
    unsigned char* utf8 = nullptr;
    int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(e));
    if (len < 0) continue;
    std::string value(reinterpret_cast<char*>(utf8), static_cast<size_t>(len));
    OPENSSL_free(utf8);
    // As the system reads names: the last common name counts.
    if (nid == NID_commonName) out.CommonName = std::move(value);
    else out.Organization.push_back(std::move(value));
  }
  return out;
}

// Organisations first, then the common name, each its own RDN: an RDN with
// several values is a DER set, which would sort them, and the order of the
// organisations means something to whoever reads them.
Error setName(X509_NAME* n, const Name& name) {
  auto add = [&](int nid, const std::string& v) {
    return X509_NAME_add_entry_by_NID(n, nid, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(v.data()),
                                      static_cast<int>(v.size()), -1, 0) == 1;
  };
  for (const std::string& o : name.Organization)
    if (!add(NID_organizationName, o)) return sslError("organization");
  if (!name.CommonName.empty() && !add(NID_commonName, name.CommonName)) return sslError("common name");
  return {};
}

int nidOf(ExtKeyUsage u) {
  switch (u) {
    case ExtKeyUsage::kAny:
      return NID_anyExtendedKeyUsage;
    case ExtKeyUsage::kServerAuth:
      return NID_server_auth;
    case ExtKeyUsage::kClientAuth:
      return NID_client_auth;
    case ExtKeyUsage::kOther:
      break;
  }
  return NID_undef;
}

// Builds an extension from OpenSSL's configuration syntax, such as "critical,CA:TRUE". ctx
// supplies the certificates from which "hash" and "keyid" are worked out. X509_add_ext stores a
// copy, so ext still frees its own object.
Error addExt(X509* x, X509V3_CTX* ctx, int nid, const std::string& value) {
  X509ExtPtr ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str()));
  if (!ext || X509_add_ext(x, ext.get(), -1) != 1) return sslError(Sprintf("extension %s", OBJ_nid2sn(nid)));
  return {};
}

// Collects DNS names, addresses and URIs, in that order, into one extension. One bad address fails
// the whole call; with no names at all nothing is added, even when critical is set.
Error addAltNames(X509* x, const Template& t, bool critical) {
  GeneralNamesPtr names(GENERAL_NAMES_new());
  // Owns value from the moment it is called: value ends up in names or is freed here, so the
  // callers must not free it after a failed push.
  auto push = [&](int type, ASN1_STRING* value) {
    GENERAL_NAME* g = GENERAL_NAME_new();
    if (g == nullptr) {
      ASN1_STRING_free(value);
      return false;
    }
    GENERAL_NAME_set0_value(g, type, value);
    if (sk_GENERAL_NAME_push(names.get(), g) <= 0) {
      GENERAL_NAME_free(g);
      return false;
    }
    return true;
  };
  auto ia5 = [](const std::string& s) {
    ASN1_IA5STRING* v = ASN1_IA5STRING_new();
    if (v != nullptr && ASN1_STRING_set(v, s.data(), static_cast<int>(s.size())) != 1) {
      ASN1_IA5STRING_free(v);
      return static_cast<ASN1_IA5STRING*>(nullptr);
    }
    return v;
  };
  for (const std::string& d : t.DNSNames) {
    ASN1_IA5STRING* v = ia5(d);
    if (v == nullptr || !push(GEN_DNS, v)) return sslError("DNS name");
  }
  for (const std::string& ip : t.IPAddresses) {
    ASN1_OCTET_STRING* v = a2i_IPADDRESS(ip.c_str());
    if (v == nullptr) return Errorf("x509: invalid IP address %q", ip);
    if (!push(GEN_IPADD, v)) return sslError("IP address");
  }
  for (const std::string& u : t.URIs) {
    ASN1_IA5STRING* v = ia5(u);
    if (v == nullptr || !push(GEN_URI, v)) return sslError("URI");
  }
  if (sk_GENERAL_NAME_num(names.get()) == 0) return {};
  // Encodes names into the certificate and leaves the object with its owner. X509V3_ADD_DEFAULT
  // makes the call fail if the certificate already has this extension.
  if (X509_add1_ext_i2d(x, NID_subject_alt_name, names.get(), critical ? 1 : 0, X509V3_ADD_DEFAULT) != 1)
    return sslError("subject alternative names");
  return {};
}

// Takes a value the caller has already encoded: the bytes go unchanged into the extension's octet
// string.
Error addRawExt(X509* x, const Extension& e) {
  Owned<ASN1_OBJECT, ASN1_OBJECT_free> obj(OBJ_txt2obj(e.Id.c_str(), 1));
  if (!obj) return sslError(Sprintf("extension %s", e.Id));
  Owned<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free> value(ASN1_OCTET_STRING_new());
  if (!value || ASN1_OCTET_STRING_set(value.get(), e.Value.data(), static_cast<int>(e.Value.size())) != 1)
    return sslError(Sprintf("extension %s", e.Id));
  X509ExtPtr ext(X509_EXTENSION_create_by_OBJ(nullptr, obj.get(), e.Critical ? 1 : 0, value.get()));
  if (!ext || X509_add_ext(x, ext.get(), -1) != 1) return sslError(Sprintf("extension %s", e.Id));
  return {};
}

// Decodes the extension nid into a new object that the caller must free. Null covers an absent
// extension, one that occurs twice and one that does not decode. T must be the type OpenSSL uses
// for nid, since the cast is unchecked.
template <class T>
T* extOf(X509* x, int nid) {
  return static_cast<T*>(X509_get_ext_d2i(x, nid, nullptr, nullptr));
}

}  // namespace

// Keys.

std::string PublicKey::Algorithm() const {
  if (!key_) return "";
  switch (EVP_PKEY_get_base_id(key_.get())) {
    case EVP_PKEY_RSA:
      return "RSA";
    case EVP_PKEY_EC:
      return "EC";
    case EVP_PKEY_ED25519:
      return "Ed25519";
    // RSA-PSS keys land here too, as OpenSSL gives them an id apart from EVP_PKEY_RSA.
    default:
      return "other";
  }
}

int PublicKey::Bits() const { return key_ ? EVP_PKEY_get_bits(key_.get()) : 0; }

// The group name as OpenSSL spells it, for example "prime256v1" for P-256; empty for other kinds
// of key and when OpenSSL has no name to give.
std::string PublicKey::Curve() const {
  if (!key_ || EVP_PKEY_get_base_id(key_.get()) != EVP_PKEY_EC) return "";
  char name[80];
  size_t len = 0;
  if (EVP_PKEY_get_utf8_string_param(key_.get(), OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, &len) != 1) {
    // The failure is not reported, so its reasons must not stay queued for the next sslError.
    ERR_clear_error();
    return "";
  }
  return std::string(name, len);
}

Result<Bytes> PublicKey::MarshalPKIX() const {
  if (!key_) return std::unexpected(New("x509: no public key"));
  return marshal("marshal public key", [&](unsigned char** der) { return i2d_PUBKEY(key_.get(), der); });
}

bool PublicKey::Equal(const PublicKey& other) const {
  // With at least one pointer null, comparing the pointers makes two empty keys equal and an empty
  // one different from a set one.
  if (!key_ || !other.key_) return key_ == other.key_;
  // EVP_PKEY_eq gives 0 for different keys and a negative number for keys of different types or an
  // unsupported comparison, so only 1 means equal.
  return EVP_PKEY_eq(key_.get(), other.key_.get()) == 1;
}

// Judges by the kind of key alone and does not look for a private part. Key agreement keys such as
// X25519 give false.
bool PrivateKey::CanSign() const {
  if (!key_) return false;
  switch (EVP_PKEY_get_base_id(key_.get())) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_EC:
    case EVP_PKEY_ED25519:
      return true;
    default:
      return false;
  }
}

Result<Bytes> MarshalPKCS8PrivateKey(const PrivateKey& key) {
  if (key.Empty()) return std::unexpected(New("x509: no key"));
  P8InfoPtr p8(EVP_PKEY2PKCS8(key.native()));
  if (!p8) return std::unexpected(sslError("marshal PKCS #8 private key"));
  return marshal("marshal PKCS #8 private key",
                 [&](unsigned char** der) { return i2d_PKCS8_PRIV_KEY_INFO(p8.get(), der); });
}

Result<PrivateKey> ParsePrivateKey(std::span<const uint8_t> der) {
  const unsigned char* p = der.data();
  // Recognises PKCS #8 as well as the traditional RSA and EC forms, and moves p past what it read.
  // Comparing p with the end then refuses input that goes on after the key; by that time the
  // shared pointer owns k and frees it.
  EVP_PKEY* k = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
  if (k == nullptr) return std::unexpected(sslError("parse private key"));
  auto key = sharePKey(k);
  if (p != der.data() + der.size()) return std::unexpected(New("x509: trailing data"));
  return PrivateKey(std::move(key));
}

namespace {

Result<PrivateKey> newRSAKey(int bits) {
  EVP_PKEY* k = EVP_RSA_gen(static_cast<unsigned>(bits));
  if (k == nullptr) return std::unexpected(sslError("generate RSA key"));
  return PrivateKey(sharePKey(k));
}

// Process-wide replacement for RSA key generation; null leaves the work to newRSAKey.
std::atomic<RSAKeySource> rsaKeySource{nullptr};

}  // namespace

Result<PrivateKey> GenerateRSAKey(int bits) {
  // Loaded once into source, so a concurrent SetRSAKeySource cannot turn it null between the test
  // and the call. The source is handed newRSAKey so that it can still have a fresh key made.
  if (RSAKeySource source = rsaKeySource.load()) return source(bits, newRSAKey);
  return newRSAKey(bits);
}

// Returns the source it replaces, so that a caller can put it back afterwards.
RSAKeySource SetRSAKeySource(RSAKeySource source) { return rsaKeySource.exchange(source); }

Result<PrivateKey> GenerateECKey(std::string_view curve) {
  std::string c(curve);
  EVP_PKEY* k = EVP_EC_gen(c.c_str());
  if (k == nullptr) return std::unexpected(sslError("generate EC key"));
  return PrivateKey(sharePKey(k));
}

// Certificates.

const Bytes& Certificate::Raw() const {
  // Gives the returned reference something that outlives the call when the certificate is empty.
  static const Bytes kNone;
  return c_ ? c_->raw : kNone;
}

Result<Bytes> Certificate::RawSubjectPublicKeyInfo() const {
  if (!c_) return std::unexpected(New("x509: no certificate"));
  return marshal("marshal subject public key info",
                 [&](unsigned char** der) { return i2d_X509_PUBKEY(X509_get_X509_PUBKEY(c_->x.get()), der); });
}

// The result holds its own reference and stays usable after the certificate is gone. A key OpenSSL
// cannot read gives an empty PublicKey, not an error, so callers have to test Empty.
PublicKey Certificate::GetPublicKey() const {
  if (!c_) return PublicKey();
  EVP_PKEY* k = X509_get_pubkey(c_->x.get());  // a new reference
  if (k == nullptr) {
    ERR_clear_error();
    return PublicKey();
  }
  return PublicKey(sharePKey(k));
}

// The magnitude, big-endian without leading zero bytes: 256 gives {1, 0}. Zero takes no bytes, so
// it gives an empty result, as an empty certificate does.
Bytes Certificate::SerialNumber() const {
  if (!c_) return {};
  BIGNUMPtr bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(c_->x.get()), nullptr));
  if (!bn) return {};
  Bytes out(static_cast<size_t>(BN_num_bytes(bn.get())));
  BN_bn2bin(bn.get(), out.data());
  return out;
}

Name Certificate::Subject() const { return c_ ? nameOf(X509_get_subject_name(c_->x.get())) : Name(); }
Name Certificate::Issuer() const { return c_ ? nameOf(X509_get_issuer_name(c_->x.get())) : Name(); }
Time Certificate::NotBefore() const { return c_ ? fromASN1(X509_get0_notBefore(c_->x.get())) : Time(); }
Time Certificate::NotAfter() const { return c_ ? fromASN1(X509_get0_notAfter(c_->x.get())) : Time(); }

unsigned Certificate::KeyUsage() const {
  if (!c_) return 0;
  uint32_t ku = X509_get_key_usage(c_->x.get());
  // UINT32_MAX is OpenSSL's answer for a certificate without the extension; let through, it would
  // set every usage in the table below.
  if (ku == UINT32_MAX) return 0;
  // OpenSSL numbers the bits of the first byte from the top.
  static constexpr std::pair<uint32_t, unsigned> kBits[] = {
      {KU_DIGITAL_SIGNATURE, kKeyUsageDigitalSignature}, {KU_NON_REPUDIATION, kKeyUsageContentCommitment},
      {KU_KEY_ENCIPHERMENT, kKeyUsageKeyEncipherment},   {KU_DATA_ENCIPHERMENT, kKeyUsageDataEncipherment},
      {KU_KEY_AGREEMENT, kKeyUsageKeyAgreement},         {KU_KEY_CERT_SIGN, kKeyUsageCertSign},
      {KU_CRL_SIGN, kKeyUsageCRLSign},
  };
  // Bits that the table does not list, such as decipher-only, are dropped.
  unsigned out = 0;
  for (auto [ossl, ours] : kBits)
    if (ku & ossl) out |= ours;
  return out;
}

std::vector<ExtKeyUsage> Certificate::ExtKeyUsage() const {
  // Spelled out in full because inside the class the plain name finds this method, not the enum.
  // Before "::", as in ExtKeyUsage::kServerAuth, lookup ignores functions and finds the enum
  // again.
  std::vector<base::x509::ExtKeyUsage> out;
  if (!c_) return out;
  EKUPtr eku(extOf<EXTENDED_KEY_USAGE>(c_->x.get(), NID_ext_key_usage));
  if (!eku) return out;
  for (int i = 0; i < sk_ASN1_OBJECT_num(eku.get()); i++) {
    switch (OBJ_obj2nid(sk_ASN1_OBJECT_value(eku.get(), i))) {
      case NID_server_auth:
        out.push_back(ExtKeyUsage::kServerAuth);
        break;
      case NID_client_auth:
        out.push_back(ExtKeyUsage::kClientAuth);
        break;
      case NID_anyExtendedKeyUsage:
        out.push_back(ExtKeyUsage::kAny);
        break;
      default:
        // Keeps an entry for each unknown purpose, so that a certificate limited to such purposes
        // does not look like one without the extension.
        out.push_back(ExtKeyUsage::kOther);
    }
  }
  return out;
}

bool Certificate::BasicConstraintsValid() const {
  // Looks only for the extension's presence; IsCA and MaxPathLen decode it.
  return c_ && X509_get_ext_by_NID(c_->x.get(), NID_basic_constraints, -1) >= 0;
}

bool Certificate::IsCA() const {
  if (!c_) return false;
  BCPtr bc(extOf<BASIC_CONSTRAINTS>(c_->x.get(), NID_basic_constraints));
  return bc && bc->ca;
}

std::optional<int> Certificate::MaxPathLen() const {
  if (!c_) return std::nullopt;
  BCPtr bc(extOf<BASIC_CONSTRAINTS>(c_->x.get(), NID_basic_constraints));
  // A limit of 0, which allows no further intermediate CA below this one, comes back as 0 and so
  // stays distinct from having no limit.
  if (!bc || !bc->ca || bc->pathlen == nullptr) return std::nullopt;
  return static_cast<int>(ASN1_INTEGER_get(bc->pathlen));
}

namespace {
// Returns the names of one kind in certificate order. type must be a kind stored as a string:
// others, such as a directory name, keep a different object in the union read below.
std::vector<std::string> altNames(X509* x, int type) {
  std::vector<std::string> out;
  GeneralNamesPtr names(extOf<GENERAL_NAMES>(x, NID_subject_alt_name));
  if (!names) return out;
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); i++) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(names.get(), i);
    if (g->type != type) continue;
    const ASN1_STRING* s = g->d.ia5;  // every kind read here is a string
    const auto* data = ASN1_STRING_get0_data(s);
    int len = ASN1_STRING_length(s);
    if (type != GEN_IPADD) {
      // Taken by length, so a NUL inside a name is kept and does not cut the name short.
      out.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
      continue;
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (len == 4) ::inet_ntop(AF_INET, data, text, sizeof text);
    else if (len == 16) ::inet_ntop(AF_INET6, data, text, sizeof text);
    out.emplace_back(text);
  }
  return out;
}
}  // namespace

std::vector<std::string> Certificate::DNSNames() const {
  return c_ ? altNames(c_->x.get(), GEN_DNS) : std::vector<std::string>{};
}
std::vector<std::string> Certificate::IPAddresses() const {
  return c_ ? altNames(c_->x.get(), GEN_IPADD) : std::vector<std::string>{};
}
std::vector<std::string> Certificate::URIs() const {
  return c_ ? altNames(c_->x.get(), GEN_URI) : std::vector<std::string>{};
}

// Works on a re-encoded copy: x stays the caller's to free, and the result passes the same checks
// as any parsed certificate.
Result<Certificate> FromNative(x509_st* x) {
  if (x == nullptr) return std::unexpected(New("x509: no certificate"));
  auto raw = QK_TRY(marshal("marshal certificate", [&](unsigned char** der) { return i2d_X509(x, der); }));
  return ParseCertificate(raw);
}

Result<Certificate> ParseCertificate(std::span<const uint8_t> der) {
  const unsigned char* p = der.data();
  X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!x) return std::unexpected(sslError("malformed certificate"));
  // d2i_X509 stops at the end of the certificate, so p shows whether anything follows it.
  if (p != der.data() + der.size()) return std::unexpected(New("x509: trailing data"));
  // Reads every extension once now: later reads from several threads then
  // share the cached result, and a malformed extension fails the parse.
  X509_check_purpose(x.get(), -1, 0);
  if (X509_get_extension_flags(x.get()) & EXFLAG_INVALID) {
    ERR_clear_error();
    return std::unexpected(New("x509: malformed extensions"));
  }
  Certificate c;
  auto impl = std::make_shared<Certificate::Impl>();
  impl->x = std::shared_ptr<X509>(x.release(), X509_free);
  // Keeps the bytes exactly as they were parsed, so Raw needs no new encoding.
  impl->raw.assign(der.begin(), der.end());
  c.c_ = std::move(impl);
  return c;
}

// Fills in the certificate, signs it and returns its DER. Without a parent it is issued by its own
// subject, and signer has to be the private half of pub for the signature to verify; with a
// parent, signer has to be the parent's key. The order matters: subject before issuer, public key
// before the key identifiers, and the signature last, since it covers everything else.
Result<Bytes> CreateCertificate(const Template& t, const Certificate* parent, const PublicKey& pub,
                                const PrivateKey& signer) {
  if (pub.Empty() || signer.Empty()) return std::unexpected(New("x509: missing key"));
  X509Ptr x(X509_new());
  if (!x || X509_set_version(x.get(), X509_VERSION_3) != 1) return std::unexpected(sslError("new certificate"));

  BIGNUMPtr serial(BN_bin2bn(t.SerialNumber.data(), static_cast<int>(t.SerialNumber.size()), nullptr));
  if (!serial || BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x.get())) == nullptr)
    return std::unexpected(sslError("serial number"));

  if (Error err = setName(X509_get_subject_name(x.get()), t.Subject)) return std::unexpected(err);
  // Without a parent this reads the subject just set by setName.
  X509_NAME* issuer = parent ? X509_get_subject_name(parent->native()) : X509_get_subject_name(x.get());
  if (X509_set_issuer_name(x.get(), issuer) != 1) return std::unexpected(sslError("issuer"));
  // Only whole seconds are kept. ASN1_TIME_set writes UTCTime for the years 1950 to 2049 and
  // GeneralizedTime outside them.
  if (ASN1_TIME_set(X509_getm_notBefore(x.get()), static_cast<time_t>(t.NotBefore.Unix())) == nullptr ||
      ASN1_TIME_set(X509_getm_notAfter(x.get()), static_cast<time_t>(t.NotAfter.Unix())) == nullptr)
    return std::unexpected(sslError("validity"));
  if (X509_set_pubkey(x.get(), pub.native()) != 1) return std::unexpected(sslError("public key"));

  X509V3_CTX ctx;
  // The issuer certificate feeds the authority key identifier and the subject certificate the
  // subject key identifier, for which "hash" digests the public key set above.
  X509V3_set_ctx(&ctx, parent ? parent->native() : x.get(), x.get(), nullptr, nullptr, 0);
  if (t.KeyUsage != 0) {
    static constexpr std::pair<unsigned, const char*> kNames[] = {
        {kKeyUsageDigitalSignature, "digitalSignature"}, {kKeyUsageContentCommitment, "nonRepudiation"},
        {kKeyUsageKeyEncipherment, "keyEncipherment"},   {kKeyUsageDataEncipherment, "dataEncipherment"},
        {kKeyUsageKeyAgreement, "keyAgreement"},         {kKeyUsageCertSign, "keyCertSign"},
        {kKeyUsageCRLSign, "cRLSign"},
    };
    // Digital signature together with certificate signing gives
    // "critical,digitalSignature,keyCertSign".
    std::string v = "critical";
    for (auto [bit, name] : kNames)
      if (t.KeyUsage & bit) v += std::string(",") + name;
    if (Error err = addExt(x.get(), &ctx, NID_key_usage, v)) return std::unexpected(err);
  }
  if (!t.ExtKeyUsage.empty()) {
    std::string v;
    for (ExtKeyUsage u : t.ExtKeyUsage) {
      int nid = nidOf(u);
      if (nid == NID_undef) return std::unexpected(New("x509: unknown extended key usage"));
      v += (v.empty() ? "" : ",") + std::string(OBJ_nid2sn(nid));
    }
    if (Error err = addExt(x.get(), &ctx, NID_ext_key_usage, v)) return std::unexpected(err);
  }
  if (t.BasicConstraintsValid) {
    std::string v = t.IsCA ? "critical,CA:TRUE" : "critical,CA:FALSE";
    // MaxPathLen is tested for presence, not for its value, so a limit of 0 is written too:
    // "critical,CA:TRUE,pathlen:0". The limit is left out when IsCA is false.
    if (t.IsCA && t.MaxPathLen) v += Sprintf(",pathlen:%d", *t.MaxPathLen);
    if (Error err = addExt(x.get(), &ctx, NID_basic_constraints, v)) return std::unexpected(err);
  }
  if (t.IsCA) {
    // Certificates issued by this one later copy this value, in the step below, to name the key
    // that signed them.
    if (Error err = addExt(x.get(), &ctx, NID_subject_key_identifier, "hash")) return std::unexpected(err);
  }
  // Only a parent with a subject key identifier has something for "keyid" to copy. A certificate
  // made without a parent gets no authority key identifier.
  if (parent && X509_get_ext_by_NID(parent->native(), NID_subject_key_identifier, -1) >= 0) {
    if (Error err = addExt(x.get(), &ctx, NID_authority_key_identifier, "keyid")) return std::unexpected(err);
  }
  // RFC 5280: with an empty subject the names are in the critical extension.
  bool emptySubject = t.Subject.CommonName.empty() && t.Subject.Organization.empty();
  if (Error err = addAltNames(x.get(), t, emptySubject)) return std::unexpected(err);
  for (const Extension& e : t.ExtraExtensions) {
    if (Error err = addRawExt(x.get(), e)) return std::unexpected(err);
  }

  // Ed25519 does its own hashing, and OpenSSL refuses to sign with it when a digest is named.
  const EVP_MD* md = EVP_PKEY_get_base_id(signer.native()) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
  if (X509_sign(x.get(), signer.native(), md) <= 0) return std::unexpected(sslError("sign certificate"));
  return marshal("marshal certificate", [&](unsigned char** der) { return i2d_X509(x.get(), der); });
}

// Certificate requests.

PublicKey CertificateRequest::GetPublicKey() const {
  if (!r_) return PublicKey();
  EVP_PKEY* k = X509_REQ_get_pubkey(r_.get());  // a new reference
  if (k == nullptr) {
    ERR_clear_error();
    return PublicKey();
  }
  return PublicKey(sharePKey(k));
}

// Checks the request against the public key inside it. Success shows that whoever made the request
// held the matching private key; it says nothing about whether the subject is true.
Error CertificateRequest::CheckSignature() const {
  if (!r_) return New("x509: no certificate request");
  PublicKey pub = GetPublicKey();
  if (pub.Empty()) return sslError("certificate request public key");
  if (X509_REQ_verify(r_.get(), pub.native()) != 1) return sslError("certificate request signature");
  return {};
}

Result<CertificateRequest> ParseCertificateRequest(std::span<const uint8_t> der) {
  const unsigned char* p = der.data();
  X509_REQ* r = d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size()));
  if (r == nullptr) return std::unexpected(sslError("malformed certificate request"));
  // Owns r before the length check, so that refusing trailing bytes frees it too.
  CertificateRequest out(std::shared_ptr<X509_REQ>(r, X509_REQ_free));
  if (p != der.data() + der.size()) return std::unexpected(New("x509: trailing data"));
  return out;
}

Result<Bytes> CreateCertificateRequest(const Name& subject, const PrivateKey& key) {
  std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> r(X509_REQ_new(), X509_REQ_free);
  // Versions are counted from zero: 0 stands for version 1.
  if (!r || X509_REQ_set_version(r.get(), 0) != 1) return std::unexpected(sslError("new certificate request"));
  if (Error err = setName(X509_REQ_get_subject_name(r.get()), subject)) return std::unexpected(err);
  // The key must be in the request before the signature that covers it; the || runs the two calls
  // in that order.
  if (X509_REQ_set_pubkey(r.get(), key.native()) != 1 || X509_REQ_sign(r.get(), key.native(), EVP_sha256()) <= 0)
    return std::unexpected(sslError("sign certificate request"));
  return marshal("marshal certificate request", [&](unsigned char** der) { return i2d_X509_REQ(r.get(), der); });
}

// PEM.

std::string EncodePEM(std::string_view type, std::span<const uint8_t> der) {
  std::string b64 = Base64Encode(std::string_view(reinterpret_cast<const char*>(der.data()), der.size()));
  std::string out = "-----BEGIN " + std::string(type) + "-----\n";
  // A full line is 64 characters, or 48 bytes of DER, and append cuts the last one short. 100
  // bytes make 136 characters, in lines of 64, 64 and 8.
  for (size_t i = 0; i < b64.size(); i += 64) {
    out.append(b64, i, 64);
    out += '\n';
  }
  out += "-----END " + std::string(type) + "-----\n";
  return out;
}

// Returns the first block that decodes, skipping any text around it. A candidate that fails is
// passed over and the search resumes one character later, so a damaged block need not hide a good
// one behind it. rest is written only on success and points into text's storage. As text is passed
// by value, a caller can walk through all blocks with DecodePEM(text, &text).
std::optional<PEMBlock> DecodePEM(std::string_view text, std::string_view* rest) {
  static constexpr std::string_view kBegin = "-----BEGIN ", kEnd = "-----END ", kDashes = "-----";
  for (size_t at = text.find(kBegin); at != std::string_view::npos; at = text.find(kBegin, at + 1)) {
    size_t typeStart = at + kBegin.size();
    size_t typeEnd = text.find(kDashes, typeStart);
    // With no dashes left in the text, no later label can be complete either, so the search ends.
    if (typeEnd == std::string_view::npos) return std::nullopt;
    std::string_view type = text.substr(typeStart, typeEnd - typeStart);
    // A type that spans lines means that the dashes found belong to a later line.
    if (type.find('\n') != std::string_view::npos) continue;
    size_t bodyStart = typeEnd + kDashes.size();
    std::string end = std::string(kEnd) + std::string(type) + std::string(kDashes);
    size_t bodyEnd = text.find(end, bodyStart);
    if (bodyEnd == std::string_view::npos) continue;
    std::string b64;
    for (char c : text.substr(bodyStart, bodyEnd - bodyStart))
      if (c != '\n' && c != '\r' && c != ' ' && c != '\t') b64 += c;
    auto bytes = Base64Decode(b64);
    if (!bytes) continue;
    if (rest) {
      size_t after = bodyEnd + end.size();
      // Moves on to the next line, so that rest does not begin with the line end of this block.
      size_t eol = text.find('\n', after);
      *rest = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    }
    return PEMBlock{std::string(type), std::vector<uint8_t>(bytes->begin(), bytes->end())};
  }
  return std::nullopt;
}

// Verification.

namespace {

// Accepts an unhandled critical extension only when every critical
// extension of the certificate that the verifier does not know is one the
// caller handles. The list travels in the context's application data.
int acceptHandledExtensions(int ok, X509_STORE_CTX* ctx) {
  // OpenSSL also calls this for certificates that pass, with ok set to 1; those and all other
  // failures keep their result.
  if (ok || X509_STORE_CTX_get_error(ctx) != X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION) return ok;
  const auto* handled = static_cast<const std::vector<std::string>*>(X509_STORE_CTX_get_app_data(ctx));
  X509* cert = X509_STORE_CTX_get_current_cert(ctx);
  if (handled == nullptr || handled->empty() || cert == nullptr) return ok;
  // OpenSSL reports this error once for the certificate, not once for each extension. With A and B
  // both critical and unknown to it, but only A handled, the loop comes to B and keeps the
  // failure.
  for (int i = 0; i < X509_get_ext_count(cert); ++i) {
    X509_EXTENSION* ext = X509_get_ext(cert, i);
    if (!X509_EXTENSION_get_critical(ext) || X509_supported_extension(ext)) continue;
    char oid[128];
    // The 1 asks for dotted numbers, so the handled list has to hold its identifiers in that form.
    if (OBJ_obj2txt(oid, sizeof oid, X509_EXTENSION_get_object(ext), 1) <= 0) return ok;
    if (std::find(handled->begin(), handled->end(), oid) == handled->end()) return ok;
  }
  // Without this the context would go on holding the waived error. Returning 1 lets the chain
  // check continue.
  X509_STORE_CTX_set_error(ctx, X509_V_OK);
  return 1;
}

}  // namespace

// Builds a chain from leaf through the intermediates to the roots and checks its signatures, dates
// and purpose. No host name is passed to OpenSSL, so a caller that needs one matched does that
// itself. ctx refers to store and untrusted without owning them; it is declared after both and so
// destroyed before them.
Error Verify(const Certificate& leaf, const VerifyOptions& options) {
  if (leaf.Empty()) return New("x509: no certificate");
  StorePtr store(X509_STORE_new());
  if (!store) return sslError("new store");
  // The store takes its own reference to each root, unlike the plain stack used for the
  // intermediates.
  for (const Certificate& root : options.Roots)
    if (!root.Empty() && X509_STORE_add_cert(store.get(), root.native()) != 1) return sslError("add root");
  CertsPtr untrusted(sk_X509_new_null());
  if (!untrusted) return sslError("new verification");
  for (const Certificate& c : options.Intermediates) {
    if (c.Empty()) continue;
    if (sk_X509_push(untrusted.get(), c.native()) <= 0) return sslError("add intermediate");
    // The push does not count a reference, yet the stack's owner drops one for each element. It is
    // added only after the push, because a failed push leaves no element to drop it.
    X509_up_ref(c.native());
  }
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf.native(), untrusted.get()) != 1)
    return sslError("new verification");
  X509_STORE_CTX_set_app_data(ctx.get(), const_cast<std::vector<std::string>*>(&options.HandledCriticalExtensions));
  X509_STORE_CTX_set_verify_cb(ctx.get(), acceptHandledExtensions);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  // Dates are checked against the caller's time, not the system clock.
  X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(options.CurrentTime.Unix()));
  // An empty KeyUsages is checked for use as a TLS server.
  int purpose = X509_PURPOSE_SSL_SERVER;
  for (ExtKeyUsage u : options.KeyUsages) {
    if (u == ExtKeyUsage::kClientAuth) purpose = X509_PURPOSE_SSL_CLIENT;
    else if (u == ExtKeyUsage::kAny) purpose = X509_PURPOSE_ANY;
  }
  if (X509_VERIFY_PARAM_set_purpose(param, purpose) != 1) return sslError("purpose");
  int ok = X509_verify_cert(ctx.get());
  if (ok == 1) return {};
  // The verdict is held in the context, so the queue's own reasons can be dropped.
  int code = X509_STORE_CTX_get_error(ctx.get());
  ERR_clear_error();
  return Errorf("x509: %s", X509_verify_cert_error_string(code));
}

// PKCS #1 v1.5 signatures.

namespace {

// Without a default case a compiler can warn when Hash gains a value. A value outside the enum
// ends in nullptr, which pkcs1Context refuses.
const EVP_MD* mdOf(Hash h) {
  switch (h) {
    case Hash::kMD5: return EVP_md5();
    case Hash::kSHA1: return EVP_sha1();
    case Hash::kSHA224: return EVP_sha224();
    case Hash::kSHA256: return EVP_sha256();
    case Hash::kSHA384: return EVP_sha384();
    case Hash::kSHA512: return EVP_sha512();
  }
  return nullptr;
}

// A context for key with PKCS #1 v1.5 padding over the hash's digests.
Result<EVPPKeyCtxPtr> pkcs1Context(evp_pkey_st* key, Hash hash, std::span<const uint8_t> digest, bool sign) {
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return std::unexpected(New("x509: not an RSA key"));
  const EVP_MD* md = mdOf(hash);
  // The input is a finished digest, not the message, and its length has to fit the hash: 32 bytes
  // for SHA-256.
  if (md == nullptr || static_cast<int>(digest.size()) != EVP_MD_get_size(md))
    return std::unexpected(New("x509: input must be hashed message"));
  EVPPKeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  // The operation must be initialised before padding and digest can be set. Naming the digest
  // makes OpenSSL put the hash's identifier in front of the digest inside the padding, as PKCS #1
  // v1.5 requires.
  if (!ctx || (sign ? EVP_PKEY_sign_init(ctx.get()) : EVP_PKEY_verify_init(ctx.get())) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1)
    return std::unexpected(sslError("signature context"));
  return ctx;
}

}  // namespace

Result<Bytes> SignPKCS1v15(const PrivateKey& key, Hash hash, std::span<const uint8_t> digest) {
  EVPPKeyCtxPtr ctx = QK_TRY(pkcs1Context(key.native(), hash, digest, true));
  size_t len = 0;
  // Without a buffer this only reports the largest size, 256 bytes for a 2048-bit key. The second
  // call signs and sets len to the bytes written.
  if (EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()) != 1) return std::unexpected(sslError("sign"));
  Bytes sig(len);
  if (EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest.data(), digest.size()) != 1)
    return std::unexpected(sslError("sign"));
  sig.resize(len);
  return sig;
}

Error VerifyPKCS1v15(const PublicKey& key, Hash hash, std::span<const uint8_t> digest,
                     std::span<const uint8_t> signature) {
  EVPPKeyCtxPtr ctx = QK_TRY(pkcs1Context(key.native(), hash, digest, false));
  int rc = EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size());
  // A malformed signature, a wrong one and a failure inside OpenSSL all end in the same error, so
  // the queued reasons are dropped.
  ERR_clear_error();
  if (rc != 1) return New("x509: verification error");
  return {};
}

// PKCS #12.

namespace {
// Both numbers are shared by the key's encryption, the certificate's encryption and the integrity
// check.
constexpr int kPKCS12Iterations = 2048;
constexpr int kPKCS12SaltLength = 16;
}  // namespace

// Writes a container with two safes: an encrypted one for the certificate, then a plain one for
// the key, which is encrypted in its own bag. The integrity check is added last. key and cert have
// to belong together, or DecodePKCS12 refuses the result.
Result<Bytes> EncodePKCS12(const PrivateKey& key, const Certificate& cert, std::string_view password) {
  if (key.Empty() || cert.Empty()) return std::unexpected(New("pkcs12: missing key or certificate"));
  std::string pass(password);
  int passlen = static_cast<int>(pass.size());
  // Both bags carry the certificate's digest as local key identifier, so
  // that a reader pairs the key with its certificate.
  unsigned char keyid[EVP_MAX_MD_SIZE];
  unsigned int keyidlen = 0;
  if (X509_digest(cert.native(), EVP_sha1(), keyid, &keyidlen) != 1) return std::unexpected(sslError("pkcs12: digest"));

  P8InfoPtr p8(EVP_PKEY2PKCS8(key.native()));
  if (!p8) return std::unexpected(sslError("pkcs12: private key"));
  // The -1 together with a cipher selects PBES2, and the null salt makes OpenSSL draw a random
  // one.
  X509_SIG* shrouded = PKCS8_encrypt_ex(-1, EVP_aes_256_cbc(), pass.c_str(), passlen, nullptr, kPKCS12SaltLength,
                                        kPKCS12Iterations, p8.get(), nullptr, nullptr);
  if (shrouded == nullptr) return std::unexpected(sslError("pkcs12: encrypt private key"));
  // On success the bag owns shrouded; on failure it does not, hence the free in the branch below.
  PKCS12_SAFEBAG* keyBag = PKCS12_SAFEBAG_create0_pkcs8(shrouded);
  if (keyBag == nullptr) {
    X509_SIG_free(shrouded);
    return std::unexpected(sslError("pkcs12: key bag"));
  }
  BagsPtr keyBags(sk_PKCS12_SAFEBAG_new_null());
  if (!keyBags || sk_PKCS12_SAFEBAG_push(keyBags.get(), keyBag) <= 0) {
    PKCS12_SAFEBAG_free(keyBag);
    return std::unexpected(sslError("pkcs12: key bag"));
  }
  // The bag has belonged to keyBags since the push, so this return must not free it.
  if (PKCS12_add_localkeyid(keyBag, keyid, static_cast<int>(keyidlen)) != 1)
    return std::unexpected(sslError("pkcs12: key bag"));

  PKCS12_SAFEBAG* certBag = PKCS12_SAFEBAG_create_cert(cert.native());
  BagsPtr certBags(sk_PKCS12_SAFEBAG_new_null());
  if (certBag == nullptr || !certBags || sk_PKCS12_SAFEBAG_push(certBags.get(), certBag) <= 0) {
    PKCS12_SAFEBAG_free(certBag);
    return std::unexpected(sslError("pkcs12: certificate bag"));
  }
  // Has to come before the packing below, which encodes and encrypts the bag as it stands.
  if (PKCS12_add_localkeyid(certBag, keyid, static_cast<int>(keyidlen)) != 1)
    return std::unexpected(sslError("pkcs12: certificate bag"));

  SafesPtr safes(sk_PKCS7_new_null());
  if (!safes) return std::unexpected(sslError("pkcs12: safes"));
  PKCS7* certSafe = PKCS12_pack_p7encdata_ex(NID_aes_256_cbc, pass.c_str(), passlen, nullptr, kPKCS12SaltLength,
                                             kPKCS12Iterations, certBags.get(), nullptr, nullptr);
  if (certSafe == nullptr || sk_PKCS7_push(safes.get(), certSafe) <= 0) {
    PKCS7_free(certSafe);
    return std::unexpected(sslError("pkcs12: encrypt certificate"));
  }
  // Packed as plain data because the key in its bag is already encrypted.
  PKCS7* keySafe = PKCS12_pack_p7data(keyBags.get());
  if (keySafe == nullptr || sk_PKCS7_push(safes.get(), keySafe) <= 0) {
    PKCS7_free(keySafe);
    return std::unexpected(sslError("pkcs12: key safe"));
  }
  PKCS12Ptr p12(PKCS12_add_safes_ex(safes.get(), 0, nullptr, nullptr));
  if (!p12) return std::unexpected(sslError("pkcs12: container"));
  // Computed over the finished contents, so the safes must be in place by now.
  if (PKCS12_set_mac(p12.get(), pass.c_str(), passlen, nullptr, kPKCS12SaltLength, kPKCS12Iterations,
                     EVP_sha256()) != 1)
    return std::unexpected(sslError("pkcs12: mac"));
  return marshal("pkcs12: marshal", [&](unsigned char** der) { return i2d_PKCS12(p12.get(), der); });
}

// Checks the container with the password, then returns the key and the one certificate that
// matches it; further certificates are dropped.
Result<KeyPair> DecodePKCS12(std::span<const uint8_t> der, std::string_view password) {
  std::string pass(password);
  const unsigned char* p = der.data();
  PKCS12Ptr p12(d2i_PKCS12(nullptr, &p, static_cast<long>(der.size())));
  if (!p12) return std::unexpected(sslError("pkcs12: malformed container"));
  if (PKCS12_mac_present(p12.get()) != 1) return std::unexpected(New("pkcs12: no integrity check"));
  // Checked apart from the parse, so that a wrong password or altered contents get this error
  // before anything is decrypted.
  if (PKCS12_verify_mac(p12.get(), pass.c_str(), static_cast<int>(pass.size())) != 1)
    return std::unexpected(sslError("pkcs12: decryption password incorrect"));
  EVP_PKEY* pkey = nullptr;
  X509* x = nullptr;
  STACK_OF(X509)* ca = nullptr;
  if (PKCS12_parse(p12.get(), pass.c_str(), &pkey, &x, &ca) != 1) return std::unexpected(sslError("pkcs12: parse"));
  // The owners take over the results before any check can return; each result may be null.
  CertsPtr others(ca);
  X509Ptr leaf(x);
  // The reader pairs the key with a certificate it matches; any other
  // certificate comes back among the others, and then the first one counts.
  if (!leaf && others && sk_X509_num(others.get()) > 0) leaf.reset(sk_X509_shift(others.get()));
  std::shared_ptr<EVP_PKEY> key = pkey ? sharePKey(pkey) : nullptr;
  if (!key) return std::unexpected(New("pkcs12: no private key"));
  if (!leaf) return std::unexpected(New("pkcs12: no certificate"));
  // A certificate taken from the others may belong to a different key, and is refused here.
  if (X509_check_private_key(leaf.get(), key.get()) != 1)
    return std::unexpected(sslError("pkcs12: private key does not match public key"));
  auto cert = FromNative(leaf.get());
  if (!cert) return std::unexpected(cert.error());
  return KeyPair{PrivateKey(std::move(key)), std::move(*cert)};
}

}  // namespace base::x509
