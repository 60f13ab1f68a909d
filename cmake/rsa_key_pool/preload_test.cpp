// The tests' preloaded RSA key source (preload.cpp), as every
// test runs with it: libcrypto's 2048-bit RSA keys are whole keys of the
// pool's primes, new at each request, in this process and in another;
// every other request is libcrypto's own.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>

namespace {

// Matched as text against what Param returns, so an entry counts only when written as Param writes
// it: lowercase hex, no prefix, two digits to a byte.
const char* const kPrimes[] = {
#include "primes.inc"
};

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// EVP_RSA_gen is a macro over EVP_PKEY_Q_keygen with a null context and null properties, the one
// form the preloaded function takes to the pool.
Key RSA(size_t bits) { return Key(EVP_RSA_gen(bits), EVP_PKEY_free); }

std::string Param(const EVP_PKEY* key, const char* name) {
  BIGNUM* value = nullptr;
  // With value null, libcrypto allocates the number and the caller frees it, hence BN_free below.
  // A parameter the key lacks gives "".
  if (EVP_PKEY_get_bn_param(key, name, &value) != 1) return "";
  char* text = BN_bn2hex(value);
  std::string hex(text);
  OPENSSL_free(text);
  BN_free(value);
  // BN_bn2hex writes capitals. The cast matters because tolower is undefined for a negative char.
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return hex;
}

// libcrypto's full check of the pair (primes, exponents, CRT values, a
// pairwise test) and a signature made and verified.
void ExpectWhole(EVP_PKEY* key) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> check(EVP_PKEY_CTX_new(key, nullptr),
                                                                    EVP_PKEY_CTX_free);
  EXPECT_EQ(EVP_PKEY_check(check.get()), 1);
  const unsigned char message[] = "tarnwick";
  unsigned char sig[512];
  // Room on the way in, the signature's true length on the way out: 256 bytes for a 2048-bit key,
  // 128 for a 1024-bit one.
  size_t len = sizeof sig;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sign(EVP_MD_CTX_new(), EVP_MD_CTX_free),
      verify(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // A failed ASSERT leaves only this helper; the calling test goes on, marked as failed.
  ASSERT_EQ(EVP_DigestSignInit(sign.get(), nullptr, EVP_sha256(), nullptr, key), 1);
  ASSERT_EQ(EVP_DigestSign(sign.get(), sig, &len, message, sizeof message), 1);
  ASSERT_EQ(EVP_DigestVerifyInit(verify.get(), nullptr, EVP_sha256(), nullptr, key), 1);
  EXPECT_EQ(EVP_DigestVerify(verify.get(), sig, len, message, sizeof message), 1);
}

TEST(TestRSAPreload, KeysOfTwoThousandBitsComeFromThePoolAndDiffer) {
  std::set<std::string> table(std::begin(kPrimes), std::end(kPrimes)), moduli;
  for (int i = 0; i < 3; ++i) {
    Key key = RSA(2048);
    ASSERT_TRUE(key);
    EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
    // 65537, padded by BN_bn2hex to whole bytes.
    EXPECT_EQ(Param(key.get(), OSSL_PKEY_PARAM_RSA_E), "010001");
    // A key libcrypto searched for would pass every other check here, so only the factors' place
    // in the table shows that the pool served it.
    EXPECT_TRUE(table.contains(Param(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR1))) << "key " << i << " was searched for";
    EXPECT_TRUE(table.contains(Param(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR2))) << "key " << i << " was searched for";
    ExpectWhole(key.get());
    moduli.insert(Param(key.get(), OSSL_PKEY_PARAM_RSA_N));
  }
  EXPECT_EQ(moduli.size(), 3u) << "keys asked for in turn are the same";
}

// A key asked for in another process, between two asked for here, is a
// third.
TEST(TestRSAPreload, AnotherProcessTakesTheNextKey) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Key before = RSA(2048);
  // The child starts with a copy of this process's memory, so a position in the pool kept only
  // there would give the child and "after" the same key.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Key key = RSA(2048);
    // With no key nothing is written, and the parent's check for an empty string reports it; the
    // child makes no assertions of its own.
    std::string n = key ? Param(key.get(), OSSL_PKEY_PARAM_RSA_N) : "";
    (void)!::write(fds[1], n.data(), n.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string theirs;
  char buf[1024];
  // Ends at end of file, which comes only because the parent's write end is closed above. The
  // modulus is 512 hex digits and may arrive in pieces.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) theirs.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  Key after = RSA(2048);
  ASSERT_TRUE(before && after);
  ASSERT_FALSE(theirs.empty()) << "the other process made no key";
  std::set<std::string> moduli{Param(before.get(), OSSL_PKEY_PARAM_RSA_N), theirs,
                               Param(after.get(), OSSL_PKEY_PARAM_RSA_N)};
  EXPECT_EQ(moduli.size(), 3u);
}

// Other sizes, other types and other library contexts are libcrypto's.
TEST(TestRSAPreload, OtherRequestsAreLibcryptosOwn) {
  std::set<std::string> table(std::begin(kPrimes), std::end(kPrimes));
  Key small = RSA(1024);
  ASSERT_TRUE(small);
  EXPECT_EQ(EVP_PKEY_get_bits(small.get()), 1024);
  ExpectWhole(small.get());
  std::unique_ptr<OSSL_LIB_CTX, decltype(&OSSL_LIB_CTX_free)> libctx(OSSL_LIB_CTX_new(), OSSL_LIB_CTX_free);
  // The size must be a size_t, since va_arg reads one. A context that is not null sends even 2048
  // bits to libcrypto. Declared after libctx, the key is freed before it.
  Key own(EVP_PKEY_Q_keygen(libctx.get(), nullptr, "RSA", size_t{2048}), EVP_PKEY_free);
  ASSERT_TRUE(own);
  EXPECT_EQ(EVP_PKEY_get_bits(own.get()), 2048);
  EXPECT_FALSE(table.contains(Param(own.get(), OSSL_PKEY_PARAM_RSA_FACTOR1)));
  Key ec(EVP_EC_gen("secp384r1"), EVP_PKEY_free);
  ASSERT_TRUE(ec);
  char curve[64] = "";
  EXPECT_EQ(EVP_PKEY_get_utf8_string_param(ec.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof curve, nullptr), 1);
  EXPECT_STREQ(curve, "secp384r1");
  Key ed(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
  ASSERT_TRUE(ed);
  EXPECT_EQ(EVP_PKEY_get_base_id(ed.get()), EVP_PKEY_ED25519);
}

}  // namespace
