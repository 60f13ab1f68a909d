/*
 * Exercises the directory test on a real temporary tree, and the dictionary comparison on maps
 * held in memory. The Tree fixture rebuilds its directories, file and link for each of its tests
 * and deletes them afterwards, so those tests share no state. The Differences test needs no
 * fixture.
 */
#include "comparison/within.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "base/filepath.h"
#include "comparison/differences.h"

namespace comparison {
namespace {

namespace fs = std::filesystem;

// A temporary tree: root/Library/Foo, root/Users/x/Library, a file and a
// link to Library.
class Tree : public ::testing::Test {
 protected:
  // The process id keeps simultaneous runs apart, and remove_all clears what an interrupted run
  // with the same id left behind. Users/x/Library shares its last name with root/Library, so it
  // passes the name filter and only its identity tells the two apart.
  void SetUp() override {
    root = fs::temp_directory_path() / ("qk-within-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "Library/Foo");
    fs::create_directories(root / "Users/x/Library");
    std::ofstream(root / "file").put('x');
    fs::create_directory_symlink(root / "Library", root / "alias");
  }
  void TearDown() override { fs::remove_all(root); }
  std::string P(std::string_view rel) const { return (root / rel).string(); }

  fs::path root;
};

TEST_F(Tree, WithinBelowASetDirectoryByIdentity) {
  auto w = NewWithinDirectories({P("Library"), P("missing")});
  ASSERT_TRUE(w.has_value()) << w.error().Message();
  struct Case {
    std::string path;
    bool within;
  };
  const Case cases[] = {
      {P("Library/Foo/Bar.app"), true},
      {P("Library/Foo"), true},
      {P("Library/Not/There/Yet.app"), true},  // walked as written
      {P("alias/Foo"), true},                  // through a link
      {P("Library"), false},                   // never the path itself
      {P("Users/x/Library/Bar.app"), false},   // a namesake elsewhere
      {P("file"), false},
      {"/", false},
      {"relative/Library/x", false},
  };
  for (const Case& c : cases) {
    auto got = w->Within(c.path);
    // The root and the relative path must also give a plain false, not an error.
    ASSERT_TRUE(got.has_value()) << c.path << ": " << got.error().Message();
    EXPECT_EQ(*got, c.within) << c.path;
  }
}

TEST_F(Tree, SetDirectoriesAreAbsoluteExistingDirectories) {
  EXPECT_EQ(NewWithinDirectories({"Library"}).error().Message(), "must be absolute: \"Library\"");
  EXPECT_EQ(NewWithinDirectories({""}).error().Message(), "must be absolute: \"\"");
  EXPECT_EQ(NewWithinDirectories({P("file")}).error().Message(), "require directory: \"" + P("file") + "\"");
  auto none = NewWithinDirectories({P("missing")});
  ASSERT_TRUE(none.has_value());
  // With an empty set no name matches, so the climb reaches the root and answers false.
  EXPECT_FALSE(*none->Within(P("missing/x")));
}

// A path is handed to the system as a C string: one holding a NUL byte would
// be cut short there and answer for another path, so it is refused.
TEST_F(Tree, PathsWithANulByteAreRefused) {
  // Cut at the NUL, this would read as Library/Foo, which lies within the set, so a wrong true
  // would come back in place of the error.
  const std::string cut = P("Library/Foo") + std::string(1, '\0') + "/../../Users/x/Bar.app";
  auto w = NewWithinDirectories({P("Library")});
  ASSERT_TRUE(w.has_value());
  auto within = w->Within(cut);
  ASSERT_FALSE(within.has_value());
  EXPECT_EQ(within.error().Message(), base::OsError("evalsymlink", cut, EINVAL).Message());

  // Cut at the NUL, this would name the existing Library and be accepted.
  const std::string dir = P("Library") + std::string(1, '\0') + "x";
  auto set = NewWithinDirectories({dir});
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error().Message(), base::OsError("stat", dir, EINVAL).Message());
}

TEST(Differences, AddedRemovedChangedOnceBothExist) {
  const base::Time t = base::Date(2024, base::Month(5), 1, 10, 0, 0, 0, base::UTC());
  // The entry c shows the same instant as t on a clock one hour ahead, while a is one second later
  // than t.
  const DatedNames current{{"b", t}, {"a", t.Add(base::Second)}, {"c", t.In(base::FixedZone("X", 3600))}};
  EXPECT_TRUE(DifferencesBetween(nullptr, &current).added.empty());
  EXPECT_TRUE(DifferencesBetween(&current, nullptr).removed.empty());

  const DatedNames empty;
  // An empty dictionary exists, so each current name counts as added; a null one above reports
  // nothing.
  EXPECT_EQ(DifferencesBetween(&empty, &current).added, (std::vector<std::string>{"a", "b", "c"}));

  const DatedNames previous{{"a", t}, {"c", t}, {"gone", t}, {"Z", t}};
  Differences d = DifferencesBetween(&previous, &current);
  EXPECT_EQ(d.added, std::vector<std::string>{"b"});
  // Byte order puts capitals first: "Z" (0x5A) comes before "gone" (0x67).
  EXPECT_EQ(d.removed, (std::vector<std::string>{"Z", "gone"}));
  EXPECT_EQ(d.changed, std::vector<std::string>{"a"});  // c is the same instant
}

}  // namespace
}  // namespace comparison
