#include "cmd/tool/netrc/netrc.h"

#include <gtest/gtest.h>

namespace cmd::tool::netrc {
namespace {

TEST(Netrc, FindsMachineAsWrittenThenLastDefault) {
  auto n = Parse(
      "machine h:4242 login ada password s1\n"
      "default login first password d1\n"
      "macdef init\ncd /tmp\nmachine hidden login no\n\n"
      "machine h login bob password s2 account acct\n"
      "default login last password d2\n");
  ASSERT_TRUE(n) << n.error().Message();
  struct {
    std::string host, login, password;
  } cases[] = {
      {"h:4242", "ada", "s1"},  // the port is part of the name
      {"h", "bob", "s2"},
      {"H:4242", "last", "d2"},  // as written: no case folding
      {"hidden", "last", "d2"},  // inside the macro: not an entry
      {"", "first", "d1"},       // the default's name is empty
  };
  for (const auto& c : cases) {
    const Machine* m = n->FindMachine(c.host);
    ASSERT_NE(m, nullptr) << c.host;
    EXPECT_EQ(m->Login, c.login) << c.host;
    EXPECT_EQ(m->Password, c.password) << c.host;
  }
}

TEST(Netrc, OnlyDefaultAnswersEveryHost) {
  auto n = Parse("default\n  login ada\n  password secret\n");
  ASSERT_TRUE(n);
  const Machine* m = n->FindMachine("anything:1");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Login, "ada");
  EXPECT_EQ(m->Password, "secret");
  EXPECT_EQ(Parse("machine a login x")->FindMachine("b"), nullptr);
}

TEST(Netrc, MalformedFilesFail) {
  for (std::string_view text : {"machine", "login ada", "machine a login", "machine a port 22"}) {
    EXPECT_FALSE(Parse(text)) << text;
  }
  auto missing = ParseFile("/nonexistent/netrc");
  ASSERT_FALSE(missing);
}

}  // namespace
}  // namespace cmd::tool::netrc
