#include "assistants/token/token.h"

#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <span>

#include "base/base64.h"
#include "base/random.h"

namespace assistants::token {

base::Result<std::string> Salt() {
  std::string salt(kSaltSize, '\0');
  QK_RETURN_IF_ERROR(
      base::ReadRandom(std::span<uint8_t>(reinterpret_cast<uint8_t*>(salt.data()), salt.size())));
  return salt;
}

std::string Hash(std::string_view first, std::string_view second) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_MD_CTX* sha = EVP_MD_CTX_new();
  bool ok = sha && EVP_DigestInit_ex(sha, EVP_sha256(), nullptr) == 1 &&
            EVP_DigestUpdate(sha, first.data(), first.size()) == 1 &&
            EVP_DigestUpdate(sha, second.data(), second.size()) == 1 && EVP_DigestFinal_ex(sha, digest, &size) == 1;
  EVP_MD_CTX_free(sha);
  // SHA-256 over memory fails only when memory runs out.
  if (!ok) std::abort();
  return base::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), size),
                            base::Base64Encoding::kRawURL);
}

std::string New(std::string_view salt, std::string_view identifier) { return Hash(salt, identifier); }

}  // namespace assistants::token
