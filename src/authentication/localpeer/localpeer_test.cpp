/*
 * Checks the comparisons and texts of credentials, the authority decision and the passage through
 * a context. The authority tests put a fixed group table in place of the system's, so that their
 * results do not depend on the machine; one test asks the real database on purpose. An expectation
 * that an error is false means success, here that the peer is equivalent or trusted.
 */
#include "authentication/localpeer/localpeer.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

namespace authentication::localpeer {
namespace {

CredentialsRef Make(std::string uid, int64_t pid, std::vector<std::string> gids) {
  return std::make_shared<Credentials>(Credentials{std::move(uid), std::move(gids), pid});
}

// Puts a fixed group table in place for the length of a test.
class FakeGroups {
 public:
  // The look-up is shared by the whole process, so two of these must not overlap: the first to go
  // would take the other's table away as well.
  explicit FakeGroups(std::map<std::string, std::string> ids) {
    SetGroupLookup([ids = std::move(ids)](std::string_view name) -> base::Result<std::string> {
      auto it = ids.find(std::string(name));
      if (it == ids.end()) return std::unexpected(base::Errorf("group: unknown group %s", name));
      return it->second;
    });
  }
  ~FakeGroups() { SetGroupLookup(nullptr); }
};

TEST(Credentials, EqualityEquivalenceAndTexts) {
  auto a = Make("501", 2314, {"20", "12"});
  auto b = Make("501", 2314, {"20"});
  EXPECT_FALSE(a->Equal(*b));
  EXPECT_TRUE(a->Equal(*Make("501", 2314, {"20", "12"})));
  // The same groups in another order are not equal, because the lists are compared entry by entry.
  EXPECT_FALSE(a->Equal(*Make("501", 2314, {"12", "20"})));
  // The group lists differ here, yet the two are equivalent: user and process alone decide.
  EXPECT_FALSE(a->IsEquivalent(b));

  EXPECT_EQ(a->IsEquivalent(nullptr).Message(), "nil credentials");
  EXPECT_EQ(a->IsEquivalent(Make("0", 77, {})).Message(), R"(uid("0" != "501") || pid(77 != 2314))");

  EXPECT_EQ(a->UniqueIdentifier(), "501.2314");
  EXPECT_EQ(Make("0", 77, {})->String(), "0.77");
  EXPECT_EQ(LogValueOf(nullptr).Text(), "nil");
  base::LogValue v = LogValueOf(a);
  ASSERT_EQ(v.kind(), base::LogValue::Kind::kGroup);
  ASSERT_EQ(v.group().size(), 2u);  // never the groups
  EXPECT_EQ(v.group()[0].key, "uid");
  EXPECT_EQ(v.group()[0].value.str(), "501");
  EXPECT_EQ(v.group()[1].key, "pid");
  EXPECT_EQ(v.group()[1].value.int_value(), 2314);
}

TEST(Authority, ThisProcessAndGroups) {
  FakeGroups groups({{"wheel", "0"}, {"admin", "80"}});
  std::string me = std::to_string(::getuid());
  EXPECT_FALSE(IsAuthority(Make(me, ::getpid(), {})));
  // The same user in another process needs one of the groups.
  EXPECT_EQ(IsAuthority(Make(me, ::getpid() + 1, {})).Message(), "untrusted");
  // Groups 20 and 12 match neither wheel (0) nor admin (80), so both look-ups succeed and the peer
  // is still refused.
  EXPECT_EQ(IsAuthority(Make(me, ::getpid() + 1, {"20", "12"})).Message(), "untrusted");
  // Group 80 is found only in the second round, after wheel's 0 did not match.
  EXPECT_FALSE(IsAuthority(Make("501", 10, {"20", "80"})));
  EXPECT_FALSE(IsAuthority(Make("501", 10, {"0"})));
  EXPECT_EQ(IsAuthority(nullptr).Message(), "nil credentials");
}

TEST(Authority, FailedLookupEndsTheTest) {
  FakeGroups groups(std::map<std::string, std::string>{{"admin", "80"}});
  // The peer is in admin, but wheel is looked up first and its failure ends the decision before
  // admin is reached.
  EXPECT_EQ(IsAuthority(Make("501", 10, {"80"})).Message(), "group: unknown group wheel");
  // The same table does no harm to this very process, whose test comes before any look-up.
  EXPECT_FALSE(IsAuthority(Make(std::to_string(::getuid()), ::getpid(), {"80"})));
}

TEST(Authority, SystemGroupDatabase) {
  EXPECT_EQ(LookupGroupId("root").value_or("?"), "0");
  EXPECT_EQ(LookupGroupId("no-such-group-qk").error().Message(), "group: unknown group no-such-group-qk");
}

// Has the name of the key in localpeer.cpp, but each sits in its own file's unnamed namespace, so
// they are two distinct types.
struct credentialsKey {
  using Type = CredentialsRef;
};

TEST(Credentials, TravelInTheContext) {
  auto ctx = base::Background();
  EXPECT_EQ(HasCredentials(ctx), nullptr);
  // Another key with the same name is another entry.
  auto other = base::WithValue<credentialsKey>(ctx, Make("0", 1, {}));
  EXPECT_EQ(HasCredentials(other), nullptr);

  auto c = Make("501", 9, {});
  // The entry is added on top of the foreign one and is found all the same.
  EXPECT_EQ(HasCredentials(ContextWithCredentials(other, c)), c);
}

}  // namespace
}  // namespace authentication::localpeer
