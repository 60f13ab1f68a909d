/*
 * Checks the three digest functions against published digests written out in full, so a wrong
 * algorithm, byte order or letter case shows as a text mismatch. Each call hashes one whole input,
 * and consecutive calls show that nothing of the previous input is carried into the next.
 */
#include "base/digest/digest.h"

#include <gtest/gtest.h>

namespace base::digest {
namespace {

// RFC 1321's test suite, and bytes beyond ASCII and NUL.
TEST(MD5Hex, KnownDigests) {
  struct Case {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string_view("\0\xff", 2), "d07d34efac6328007ad67c7e0a985e00"},
  };
  for (const Case& c : cases) EXPECT_EQ(MD5Hex(c.in), c.want) << c.in;
}

// FIPS 180-4's examples.
TEST(SHA256Hex, KnownDigests) {
  EXPECT_EQ(SHA256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(SHA256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// FIPS 180's examples.
TEST(SHA1Hex, KnownDigests) {
  EXPECT_EQ(SHA1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(SHA1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // These 56 bytes and at least 9 of padding exceed one 64-byte block, so the digest takes two.
  EXPECT_EQ(SHA1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
}

}  // namespace
}  // namespace base::digest
