#include "base/digest/digest.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

#include "base/hex.h"

namespace base::digest {

namespace {

std::string hexDigest(std::string_view data, const EVP_MD* md) {
  // One context per thread, set up again for each digest (EVP_Digest makes
  // and frees one every time).
  thread_local const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // A digest over memory fails only when OpenSSL cannot allocate (or the
  // algorithm is disabled, which no identifier could survive): stop rather
  // than hand out an empty digest.
  if (ctx == nullptr || EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) {
    std::abort();
  }
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

// The algorithm fetched once for the process: EVP_md5() and its kin make
// EVP_Digest look the implementation up again at every call.
const EVP_MD* fetched(const char* name, const EVP_MD* fallback) {
  const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  return md != nullptr ? md : fallback;
}

}  // namespace

std::string MD5Hex(std::string_view data) {
  static const EVP_MD* const md = fetched("MD5", EVP_md5());
  return hexDigest(data, md);
}

std::string SHA256Hex(std::string_view data) {
  static const EVP_MD* const md = fetched("SHA2-256", EVP_sha256());
  return hexDigest(data, md);
}

std::string SHA1Hex(std::string_view data) {
  static const EVP_MD* const md = fetched("SHA1", EVP_sha1());
  return hexDigest(data, md);
}

}  // namespace base::digest
