/*
 * Turns a session's string pairs into an encrypted, authenticated cookie value and back, so that
 * the client carries them. Encoding serialises the pairs, encrypts them, puts the issue time and
 * IV in front, appends a MAC over all of that and writes the result as unpadded URL-safe base64.
 * Decoding undoes this in reverse, and checks the MAC and then the age before it decrypts or
 * parses anything. Both directions must agree on the byte layout and on the cookie name, which the
 * MAC covers too.
 */
#include "network/connection/session.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

#include "base/base64.h"
#include "base/format.h"
#include "base/strings.h"
#include "environment/environment.h"
#include "internal/utilities.h"

namespace network::connection {

namespace {

// Sizes of the fixed parts, in bytes. The layout before base64 is stamp (8), IV (16), ciphertext,
// MAC (32), so anything under 56 bytes cannot be a cookie. An empty map still serialises to 4
// bytes, which makes the shortest real one 60 bytes, or 80 characters.
constexpr std::size_t kIV = 16;
constexpr std::size_t kMAC = 32;
constexpr std::size_t kStamp = 8;

const base::Error ErrValueTooLong = base::New("cookie: the value is too long");
const base::Error ErrDecoding = base::New("cookie: the value could not be decoded");
const base::Error ErrMacInvalid = base::New("cookie: the value is not valid");
const base::Error ErrExpired = base::New("cookie: the value has expired");

// Most significant byte first: 3 becomes 00 00 00 03.
void PutU32(std::string& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Consumes the four bytes it reads, so calls in a row walk through the input. With fewer than four
// left it changes neither argument.
bool GetU32(std::string_view& in, uint32_t& v) {
  if (in.size() < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(in[static_cast<std::size_t>(i)]);
  in.remove_prefix(4);
  return true;
}

// A pair count, then each key and value behind its own length, so that they may hold any byte. The
// single pair id=7 takes 15 bytes: count 1, length 2, "id", length 1, "7".
std::string Serialise(const std::map<std::string, std::string, std::less<>>& values) {
  std::string out;
  PutU32(out, static_cast<uint32_t>(values.size()));
  for (const auto& [k, v] : values) {
    PutU32(out, static_cast<uint32_t>(k.size()));
    out += k;
    PutU32(out, static_cast<uint32_t>(v.size()));
    out += v;
  }
  return out;
}

base::Result<std::map<std::string, std::string, std::less<>>> Deserialise(std::string_view in) {
  std::map<std::string, std::string, std::less<>> out;
  uint32_t n = 0;
  if (!GetU32(in, n)) return std::unexpected(ErrDecoding);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t kl = 0, vl = 0;
    // Each length is compared with what is left before it is used. Nothing is allocated from the
    // count n either, so a count that is too large merely fails at the first missing length.
    if (!GetU32(in, kl) || in.size() < kl) return std::unexpected(ErrDecoding);
    std::string k(in.substr(0, kl));
    in.remove_prefix(kl);
    if (!GetU32(in, vl) || in.size() < vl) return std::unexpected(ErrDecoding);
    out[k] = std::string(in.substr(0, vl));
    in.remove_prefix(vl);
  }
  // Leftover bytes mean that the count and the content disagree, so the whole value is refused.
  if (!in.empty()) return std::unexpected(ErrDecoding);
  return out;
}

// The algorithms, found once: looking them up by name on every use costs
// more than the work on a cookie.
const EVP_CIPHER* aes256CTR() {
  // Initialised once, even with several threads calling, and kept for the life of the process. A
  // failed fetch stays null, which Ctr checks for.
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CTR", nullptr);
  return cipher;
}

EVP_MAC* hmacAlgorithm() {
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}

const base::Error ErrCipher = base::New("cookie: cipher failed");
const base::Error ErrMac = base::New("cookie: MAC failed");

// AES-256-CTR is its own inverse.
base::Result<std::string> Ctr(const std::array<uint8_t, 32>& key, std::string_view iv, std::string_view in) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> c(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // CTR works as a stream cipher: the output is as long as the input, there is no padding, and no
  // final step is needed. The IV must be kIV bytes long, since the cipher gets only a pointer to
  // it.
  std::string out(in.size(), '\0');
  int n = 0;
  if (!c || aes256CTR() == nullptr ||
      EVP_EncryptInit_ex2(c.get(), aes256CTR(), key.data(), reinterpret_cast<const unsigned char*>(iv.data()),
                          nullptr) != 1 ||
      EVP_EncryptUpdate(c.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                        reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) != 1) {
    return std::unexpected(ErrCipher);
  }
  return out;
}

void freeMac(evp_mac_ctx_st* c) { EVP_MAC_CTX_free(c); }

// A MAC context keyed with key, or null.
evp_mac_ctx_st* keyedMac(const std::array<uint8_t, 32>& key) {
  if (hmacAlgorithm() == nullptr) return nullptr;
  EVP_MAC_CTX* c = EVP_MAC_CTX_new(hmacAlgorithm());
  // An array and not a literal, because the parameter constructor takes a non-const pointer. The
  // length 0 passed with it makes OpenSSL measure the string itself.
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
  if (c == nullptr || EVP_MAC_init(c, key.data(), key.size(), params) != 1) {
    // Freeing null does nothing, so this branch serves both a failed allocation and a failed init.
    EVP_MAC_CTX_free(c);
    return nullptr;
  }
  return c;
}

// HMAC-SHA-256 of the name (length-prefixed, so that no name/value split
// can be moved) and the signed part, from a copy of the keyed context.
base::Result<std::string> Mac(const evp_mac_ctx_st* keyed, std::string_view name, std::string_view signed_part) {
  // The constructor cannot report a failed keyedMac, so it shows up here, on each use.
  if (keyed == nullptr) return std::unexpected(ErrMac);
  // The copy takes the updates and the final step. The keyed original stays as it was after init,
  // ready for the next call without setting up the key again.
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> c(EVP_MAC_CTX_dup(keyed), EVP_MAC_CTX_free);
  std::string prefix;
  PutU32(prefix, static_cast<uint32_t>(name.size()));
  unsigned char md[EVP_MAX_MD_SIZE];
  size_t len = 0;
  auto update = [&](std::string_view part) {
    return EVP_MAC_update(c.get(), reinterpret_cast<const unsigned char*>(part.data()), part.size()) == 1;
  };
  if (!c || !update(prefix) || !update(name) || !update(signed_part) ||
      EVP_MAC_final(c.get(), md, &len, sizeof md) != 1) {
    return std::unexpected(ErrMac);
  }
  // 32 bytes for SHA-256, the kMAC that Decode cuts off and compares.
  return std::string(reinterpret_cast<const char*>(md), len);
}

// The first cookie of that name in the request's Cookie fields.
std::optional<std::string> RequestCookie(const base::http::Request& r, std::string_view name) {
  for (const std::string& line : r.header.Values("Cookie")) {
    std::string_view rest = line;
    while (!rest.empty()) {
      // Without a semicolon the part runs to the end and rest becomes empty, which ends the loop.
      std::size_t semi = rest.find(';');
      std::string_view part = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      part = base::TrimSpace(part);
      // Split at the first equals sign, so a value may contain more of them. The name is compared
      // exactly, including case.
      std::size_t eq = part.find('=');
      if (eq == std::string_view::npos || part.substr(0, eq) != name) continue;
      std::string_view value = part.substr(eq + 1);
      // One pair of enclosing quotes is dropped: "x" in quotes gives x. The size test keeps a lone
      // quote from counting as both ends.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
  }
  return std::nullopt;
}

}  // namespace

// The hash key is kept only inside the keyed MAC context; the block key is stored, as Ctr needs it
// on every call.
CookieStore::CookieStore(const std::array<uint8_t, 32>& hash_key, const std::array<uint8_t, 32>& block_key)
    : block_key_(block_key), mac_(keyedMac(hash_key), freeMac) {}

CookieStore::~CookieStore() {
  // A plain memset before the end of the object's life could be optimised away; this call is not.
  OPENSSL_cleanse(block_key_.data(), block_key_.size());
}

base::Result<std::string> CookieStore::Encode(const base::Context& ctx, std::string_view name,
                                              const std::map<std::string, std::string, std::less<>>& values) const {
  // A fresh IV for every cookie: under one key, a repeated IV would repeat the keystream and
  // reveal how two plaintexts differ.
  std::vector<uint8_t> ivBytes = QK_TRY(internal::MakeRandomBytes(kIV));
  std::string iv(ivBytes.begin(), ivBytes.end());
  std::string ct = QK_TRY(Ctr(block_key_, iv, Serialise(values)));
  int64_t stamp = environment::Now(ctx).Unix();
  std::string body;
  for (int i = 7; i >= 0; --i) body.push_back(static_cast<char>((static_cast<uint64_t>(stamp) >> (8 * i)) & 0xff));
  body += iv;
  body += ct;
  // The MAC is computed over stamp, IV and ciphertext before it is appended, so it does not cover
  // itself.
  body += QK_TRY(Mac(mac_.get(), name, body));
  std::string out = base::Base64Encode(body, base::Base64Encoding::kRawURL);
  // Measured on the encoded text, as Decode does, so a value that could not be read back is
  // refused here.
  if (out.size() > kMaxCookieValue) return std::unexpected(ErrValueTooLong);
  return out;
}

base::Result<std::map<std::string, std::string, std::less<>>> CookieStore::Decode(const base::Context& ctx,
                                                                                  std::string_view name,
                                                                                  std::string_view value) const {
  if (value.size() > kMaxCookieValue) return std::unexpected(ErrValueTooLong);
  auto raw = base::Base64Decode(value, base::Base64Encoding::kRawURL);
  if (!raw || raw->size() < kStamp + kIV + kMAC) return std::unexpected(ErrDecoding);
  std::string_view all(*raw);
  std::string_view signed_part = all.substr(0, all.size() - kMAC);
  std::string want = QK_TRY(Mac(mac_.get(), name, signed_part));
  // Compares in constant time, so the duration does not tell how many leading bytes matched. The
  // stamp and ciphertext are used only after this passes.
  if (CRYPTO_memcmp(want.data(), all.data() + signed_part.size(), kMAC) != 0) return std::unexpected(ErrMacInvalid);
  uint64_t stamp = 0;
  for (std::size_t i = 0; i < kStamp; ++i) stamp = (stamp << 8) | static_cast<uint8_t>(all[i]);
  base::Time issued = base::Unix(static_cast<int64_t>(stamp), 0);
  // A cookie exactly kCookieMaxAge old is still accepted; the stamp counts whole seconds.
  if (issued.Before(environment::Now(ctx).Add(-kCookieMaxAge))) return std::unexpected(ErrExpired);
  std::string plain = QK_TRY(Ctr(block_key_, signed_part.substr(kStamp, kIV), signed_part.substr(kStamp + kIV)));
  return Deserialise(plain);
}

// The result carries a session in every case. No cookie gives an empty one without an error, an
// unreadable cookie gives an empty one with err set, and only a decoded cookie fills the values
// and clears is_new.
CookieStore::GetResult CookieStore::Get(const base::http::Request& r, std::string_view name) const {
  GetResult out{std::make_shared<Session>(), {}};
  out.session->name = std::string(name);
  auto value = RequestCookie(r, name);
  if (!value) return out;
  auto values = Decode(r.Context(), name, *value);
  if (!values) {
    out.err = base::Errorf("%s: %w", name, values.error());
    return out;
  }
  out.session->values = std::move(*values);
  out.session->is_new = false;
  return out;
}

base::Error CookieStore::Save(const base::http::Request& r, base::http::ResponseWriter& w, const Session& s) const {
  // Encoding comes first, so on failure the response headers stay untouched.
  auto value = Encode(r.Context(), s.name, s.values);
  if (!value) return value.error();
  // Secure: every socket speaks TLS, and browsers refuse a Partitioned
  // cookie without it (each request would then start a new session).
  w.Header().Add("Set-Cookie", s.name + "=" + *value + "; Path=/; HttpOnly; Secure; SameSite=Strict; Partitioned");
  return {};
}

// Draws new random keys on each call, so cookies from one store fail the MAC check in another, for
// example after a restart.
base::Result<std::shared_ptr<CookieStore>> NewCookieStore() {
  std::array<uint8_t, 32> hash{}, block{};
  auto a = internal::MakeRandomBytes(32);
  if (!a) return std::unexpected(a.error());
  auto b = internal::MakeRandomBytes(32);
  if (!b) return std::unexpected(b.error());
  std::memcpy(hash.data(), a->data(), 32);
  std::memcpy(block.data(), b->data(), 32);
  OPENSSL_cleanse(a->data(), a->size());
  OPENSSL_cleanse(b->data(), b->size());
  auto store = std::make_shared<CookieStore>(hash, block);
  // The store has its own copy of the block key and a keyed context by now, so the local copies
  // can be wiped.
  OPENSSL_cleanse(hash.data(), hash.size());
  OPENSSL_cleanse(block.data(), block.size());
  return store;
}

}  // namespace network::connection
