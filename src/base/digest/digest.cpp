#include "base/digest/digest.h"

#include <openssl/evp.h>

#include <cstdlib>

#include "base/hex.h"

namespace base::digest {

std::string MD5Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // A digest over memory fails only when OpenSSL cannot allocate (or the
  // algorithm is disabled, which no identifier could survive): stop rather
  // than hand out an empty digest.
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr) != 1) std::abort();
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

}  // namespace base::digest
