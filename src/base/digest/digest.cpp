#include "base/digest/digest.h"

#include <openssl/evp.h>

#include <cstdlib>

#include "base/hex.h"

namespace base::digest {

namespace {

std::string hexDigest(std::string_view data, const EVP_MD* md) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // A digest over memory fails only when OpenSSL cannot allocate (or the
  // algorithm is disabled, which no identifier could survive): stop rather
  // than hand out an empty digest.
  if (EVP_Digest(data.data(), data.size(), digest, &size, md, nullptr) != 1) std::abort();
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

}  // namespace

std::string MD5Hex(std::string_view data) { return hexDigest(data, EVP_md5()); }

std::string SHA256Hex(std::string_view data) { return hexDigest(data, EVP_sha256()); }

std::string SHA1Hex(std::string_view data) { return hexDigest(data, EVP_sha1()); }

}  // namespace base::digest
