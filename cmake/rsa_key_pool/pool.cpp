// The tests' pool of 2048-bit RSA keys, loaded by the preloaded key source
// (preload.cpp) in a process that asks libcrypto for such a key.
// Making one is a search for two primes of 1024 bits, a quarter of a second
// of processor time; the pool skips only that search. A key is two primes
// of a table made once (primes.inc, tools/golden/rsa_primes.py)
// and all that follows from them, computed as the key is asked for, so that
// the key is the whole key a search would have ended in, made by the
// process's own libcrypto like any other.
//
// Which two is a count shared by every process of a build's test runs (a
// file beside this library, taken under a lock): keys asked for one after
// the other, in one process or in any two, differ, and a run takes the next
// of the table's 2,016 pairs at each key, so that the keys of one run all
// differ until it has asked for that many. Where the count cannot be kept
// the key is searched for as without the pool.
#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "beside.h"

namespace {

const char* const kPrimes[] = {
#include "primes.inc"
};
constexpr uint64_t kCount = sizeof kPrimes / sizeof kPrimes[0];
constexpr uint64_t kPairs = kCount * (kCount - 1) / 2;

// The count before this key, advanced by one.
std::optional<uint64_t> takeCount() {
  // The count's file, beside this library.
  static const std::string path = Beside(reinterpret_cast<const void*>(&takeCount), "test-rsa-keys.count");
  if (path.empty()) return std::nullopt;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::nullopt;
  std::optional<uint64_t> taken;
  if (::flock(fd, LOCK_EX) == 0) {
    uint64_t count = 0;
    ssize_t n = ::pread(fd, &count, sizeof count, 0);
    if (n == 0 || n == static_cast<ssize_t>(sizeof count)) {
      uint64_t next = n == 0 ? 1 : count + 1;
      if (::pwrite(fd, &next, sizeof next, 0) == static_cast<ssize_t>(sizeof next)) taken = n == 0 ? 0 : count;
    }
  }
  ::close(fd);  // and with it the lock
  return taken;
}

struct BNFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using BN = std::unique_ptr<BIGNUM, BNFree>;

BN hex(const char* text) {
  BIGNUM* b = nullptr;
  return BN(BN_hex2bn(&b, text) > 0 ? b : nullptr);
}

// The key of primes p and q with public exponent 65537: n = pq,
// d = e^-1 mod (p-1)(q-1), and the CRT values.
EVP_PKEY* keyOf(const char* pText, const char* qText) {
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
  BN p = hex(pText), q = hex(qText), e(BN_new()), n(BN_new()), d(BN_new()), p1(BN_new()), q1(BN_new()),
     phi(BN_new()), dp(BN_new()), dq(BN_new()), qinv(BN_new());
  if (!ctx || !p || !q || !e || !n || !d || !p1 || !q1 || !phi || !dp || !dq || !qinv) return nullptr;
  if (BN_set_word(e.get(), 65537) != 1 || BN_mul(n.get(), p.get(), q.get(), ctx.get()) != 1 ||
      BN_sub(p1.get(), p.get(), BN_value_one()) != 1 || BN_sub(q1.get(), q.get(), BN_value_one()) != 1 ||
      BN_mul(phi.get(), p1.get(), q1.get(), ctx.get()) != 1 ||
      BN_mod_inverse(d.get(), e.get(), phi.get(), ctx.get()) == nullptr ||
      BN_mod(dp.get(), d.get(), p1.get(), ctx.get()) != 1 || BN_mod(dq.get(), d.get(), q1.get(), ctx.get()) != 1 ||
      BN_mod_inverse(qinv.get(), q.get(), p.get(), ctx.get()) == nullptr)
    return nullptr;
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
  if (!build) return nullptr;
  const std::pair<const char*, const BIGNUM*> values[] = {
      {OSSL_PKEY_PARAM_RSA_N, n.get()},         {OSSL_PKEY_PARAM_RSA_E, e.get()},
      {OSSL_PKEY_PARAM_RSA_D, d.get()},         {OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()},
      {OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()},   {OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()},
      {OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()}, {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get()},
  };
  for (const auto& [name, value] : values)
    if (OSSL_PARAM_BLD_push_BN(build.get(), name, value) != 1) return nullptr;
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(build.get()),
                                                                 OSSL_PARAM_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> from(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr),
                                                                   EVP_PKEY_CTX_free);
  EVP_PKEY* key = nullptr;
  if (!params || !from || EVP_PKEY_fromdata_init(from.get()) != 1 ||
      EVP_PKEY_fromdata(from.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1)
    return nullptr;
  return key;
}

}  // namespace

// A new 2048-bit RSA key from the pool, or nullptr when the pool has none
// to give (the caller then searches for one).
extern "C" __attribute__((visibility("default"))) EVP_PKEY* qk_test_rsa_pool_key() {
  std::optional<uint64_t> count = takeCount();
  if (!count) return nullptr;
  // Pair k of the table's pairs (i, j), i < j, in the order (0,1), (0,2) ...
  // (0,63), (1,2) ...
  uint64_t k = *count % kPairs, i = 0;
  while (k >= kCount - 1 - i) k -= kCount - 1 - i++;
  return keyOf(kPrimes[i], kPrimes[i + 1 + k]);
}

