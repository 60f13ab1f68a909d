/*
 * Runs the lookups against the machine's real databases, so it needs a root user and a root group
 * with id 0, and no entries under the names and the number used for the misses.
 */
#include "base/user.h"

#include <gtest/gtest.h>

#include <string>

namespace base::user {
namespace {

TEST(User, LookupsByNameAndId) {
  auto root = Lookup("root");
  ASSERT_TRUE(root) << root.error().Message();
  EXPECT_EQ(root->Uid, "0");
  EXPECT_EQ(root->Gid, "0");
  EXPECT_EQ(root->Username, "root");
  EXPECT_EQ(LookupId("0").value().Username, "root");
  EXPECT_EQ(LookupGroup("root").value().Gid, "0");

  EXPECT_EQ(Lookup("no-such-user-qk").error().Message(), "user: unknown user no-such-user-qk");
  // The number is too big for a signed 32-bit integer but passes the unsigned parse, so the
  // database itself gives the answer.
  EXPECT_EQ(LookupId("4000000000").error().Message(), "user: unknown userid 4000000000");
  EXPECT_EQ(LookupGroup("no-such-group-qk").error().Message(), "group: unknown group no-such-group-qk");
}

// The database would be asked for the name up to the NUL byte: "root\0evil"
// would answer for root.
TEST(User, NamesHoldingNulAreRefused) {
  // The explicit lengths matter: a view built from the bare literal would stop at the first NUL.
  for (std::string_view name : {std::string_view("root\0evil", 9), std::string_view("\0", 1),
                                std::string_view("root\0", 5)}) {
    std::string shown(name);
    EXPECT_EQ(Lookup(name).error().Message(), "user: lookup username " + shown + ": invalid argument");
    EXPECT_EQ(LookupGroup(name).error().Message(), "group: lookup groupname " + shown + ": invalid argument");
  }
}

}  // namespace
}  // namespace base::user
