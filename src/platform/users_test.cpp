#include <gtest/gtest.h>

#include "platform/platform.h"

namespace platform {
namespace {

TEST(UserDatabase, TableStandsInForTheSystemAndMissingUsersAreTyped) {
  SetUserDatabase(UserTable({Account{"501", "20", "alice", "Alice", "/home/alice"}}));
  EXPECT_EQ(LookupUser("alice").value().Uid, "501");
  EXPECT_EQ(LookupUserId("501").value().Username, "alice");
  EXPECT_FALSE(LookupUser("root"));  // only the table counts
  base::Error name = LookupUser("bob").error();
  ASSERT_NE(base::As<UnknownUserError>(name), nullptr);
  EXPECT_EQ(name.Message(), "user: unknown user bob");
  base::Error id = LookupUserId("502").error();
  ASSERT_NE(base::As<UnknownUserIdError>(id), nullptr);
  EXPECT_EQ(id.Message(), "user: unknown userid 502");

  SetUserDatabase({});
  EXPECT_EQ(LookupUser("root").value().Uid, "0");
  EXPECT_EQ(LookupUserId("0").value().Username, "root");
  EXPECT_NE(base::As<UnknownUserError>(LookupUser("no-such-user-here").error()), nullptr);
  EXPECT_EQ(base::As<UnknownUserError>(LookupUserId("x").error()), nullptr);  // not a number: no such kind
}

}  // namespace
}  // namespace platform
