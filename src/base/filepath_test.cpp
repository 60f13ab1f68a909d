/*
 * Checks the path functions against one table of inputs, then the errors made for failed system
 * calls, the refusal of NUL bytes, and ReadFile on real files in a temporary directory. Errors are
 * compared by their full message, so a change of wording fails here too.
 */
#include "base/filepath.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "base/format.h"
#include "base/os.h"

namespace base {
namespace {

TEST(FilePath, CleanDirBaseExtJoin) {
  struct Case {
    std::string path, clean, dir, base, ext;
  };
  const Case cases[] = {
      {"", ".", ".", ".", ""},
      {"/", "/", "/", "/", ""},
      {"//", "/", "/", "/", ""},
      {"x", "x", ".", "x", ""},
      {"/Library", "/Library", "/", "Library", ""},
      {"/Library/Foo/Bar.app", "/Library/Foo/Bar.app", "/Library/Foo", "Bar.app", ".app"},
      {"/Applications/Foo.Bar.app/", "/Applications/Foo.Bar.app", "/Applications/Foo.Bar.app", "Foo.Bar.app", ""},
      {"/a//b/../c/.", "/a/c", "/a/b/../c", ".", "."},
      {"/../a", "/a", "/..", "a", ""},
      {"../../a/./b", "../../a/b", "../../a", "b", ""},
      {"a/..", ".", "a", "..", "."},
      {"/opt/.hidden", "/opt/.hidden", "/opt", ".hidden", ".hidden"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filepath::Clean(c.path), c.clean) << c.path;
    // The dir column holds the text before the last slash, not yet cleaned: for "/a//b/../c/." it
    // says "/a/b/../c", and both sides come to "/a/c".
    EXPECT_EQ(filepath::Dir(c.path), filepath::Clean(c.dir)) << c.path;
    EXPECT_EQ(filepath::Base(c.path), c.base) << c.path;
    EXPECT_EQ(filepath::Ext(c.path), c.ext) << c.path;
  }
  EXPECT_EQ(filepath::Join({"/", "Library", "Application Support", "Tarnwick"}), "/Library/Application Support/Tarnwick");
  // Empty elements are skipped, so the joined text is "a//../b", in which ".." cancels a.
  EXPECT_EQ(filepath::Join({"", "a/", "", "../b"}), "b");
  EXPECT_EQ(filepath::Join({"", ""}), "");
}

TEST(FilePath, OsErrorsNameOperationAndPath) {
  Error err = OsError("stat", "/nowhere", ENOENT);
  EXPECT_EQ(err.Message(), "stat /nowhere: no such file or directory");
  EXPECT_TRUE(IsNotExist(err));
  EXPECT_TRUE(IsNotExist(Errorf("looking: %w", err)));
  EXPECT_FALSE(IsNotExist(OsError("open", "/x", EACCES)));
  // The same words without a PathError do not count; the type and its errnum decide.
  EXPECT_FALSE(IsNotExist(New("no such file or directory")));
}

TEST(FilePath, SyscallPathRefusesNulBytes) {
  EXPECT_EQ(SyscallPath("remove", "/run/x.sock").value(), "/run/x.sock");
  EXPECT_EQ(SyscallPath("remove", "").value(), "");
  // The lengths are given because a view made from a bare literal would end at the first NUL.
  for (std::string_view bad : {std::string_view("/run/victim\0.sock", 17), std::string_view("\0", 1),
                               std::string_view("/dir\0", 5)}) {
    auto r = SyscallPath("remove", bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "remove " + std::string(bad) + ": invalid argument");
    EXPECT_FALSE(IsNotExist(r.error()));
  }
}

TEST(FilePath, ReadFileReadsEveryByteAndNamesItsFailures) {
  // A writable array, as mkdtemp replaces the X's in place.
  char dir[] = "/tmp/qk-readfile-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/f";
  // The length 4 keeps the NUL in the text; with the x's it makes 200004 bytes, so a read that
  // stopped at a NUL or came back short would show.
  const std::string content = std::string("a\0b\n", 4) + std::string(200000, 'x');
  // The unnamed stream is closed at the end of this statement, so the bytes are in the file before
  // ReadFile opens it.
  std::ofstream(path, std::ios::binary) << content;

  auto read = ReadFile(path);
  ASSERT_TRUE(read.has_value()) << read.error().Message();
  EXPECT_EQ(*read, content);

  auto missing = ReadFile(std::string(dir) + "/none");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(IsNotExist(missing.error()));
  EXPECT_EQ(missing.error().Message(), "open " + std::string(dir) + "/none: no such file or directory");

  // A directory can be opened for reading and fails only when read, hence "read" and not "open" in
  // the message.
  auto folder = ReadFile(dir);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().Message(), "read " + std::string(dir) + ": is a directory");

  // Cut at the NUL, this path would name /etc/hostname, a file that may well exist.
  EXPECT_FALSE(ReadFile(std::string("/etc/hostname\0x", 15)).has_value());
  // The file goes first, since rmdir removes only an empty directory.
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace base
