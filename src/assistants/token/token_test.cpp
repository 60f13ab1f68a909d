#include "assistants/token/token.h"

#include <gtest/gtest.h>

namespace assistants::token {
namespace {

TEST(Token, SaltIsFreshEachTime) {
  auto a = Salt();
  auto b = Salt();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 10u);
  EXPECT_NE(*a, *b);
}

TEST(Token, DigestOfPlainConcatenationInBase64URL) {
  // SHA-256("abc") is ba7816bf...15ad; its base64url has no padding.
  EXPECT_EQ(New("a", "bc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
  EXPECT_EQ(Hash("ab", "c"), New("a", "bc"));

  std::string salt("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 10);
  std::string token = New(salt, "501.2314");
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(token, New(salt, "501.2314"));
  EXPECT_EQ(token.find_first_of("+/="), std::string::npos);

  std::string salt2 = salt;
  salt2[9] = '\x0b';
  EXPECT_NE(New(salt2, "501.2314"), token);
  EXPECT_NE(New(salt, "501.2315"), token);

  // The service's header value: the token's bytes as salt, the path as identifier.
  EXPECT_EQ(Hash(token, "/var/run/kivo.tarnwick/501.sock"), New(token, "/var/run/kivo.tarnwick/501.sock"));
}

}  // namespace
}  // namespace assistants::token
