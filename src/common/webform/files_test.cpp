/*
 * Tests orderedFS with uploads held in memory, then fileHeader on its own. The cases cover an
 * empty root, files that share a name, a file whose Stat fails, and reading again after Close.
 */
#include "common/webform/files.h"

#include <gtest/gtest.h>

#include "base/http/io.h"

namespace common::webform::files_test {

std::shared_ptr<const base::http::FileHeader> Upload(std::string name, std::string content) {
  return base::http::FileHeader::InMemory(std::move(name), {}, std::move(content));
}

// A file whose information cannot be read.
class Broken : public File {
 public:
  base::Result<std::shared_ptr<FileInfo>> Stat() override { return std::unexpected(base::New("gone")); }
  base::io::IOResult Read(std::span<char>) override { return {0, base::io::ErrEOF}; }
  base::Error Close() override { return {}; }
};

TEST(OrderedFS, EmptyRoot) {
  orderedFS fsys;
  auto root = fsys.Stat(".");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ((*root)->Name(), ".");
  EXPECT_TRUE((*root)->IsDir());
  EXPECT_EQ((*root)->Mode(), ModeDir);
  EXPECT_EQ(fsys.Open("x").error().Message(), "open x: file does not exist");
  // The PathError still matches ErrNotExist through base::Is, so callers can test the cause
  // without comparing text.
  EXPECT_TRUE(base::Is(fsys.Stat("x").error(), ErrNotExist));
  EXPECT_EQ(fsys.Stat("x").error().Message(), "stat x: file does not exist");
  EXPECT_TRUE(fsys.ReadDir(".")->empty());
}

TEST(OrderedFS, FilesInSubmissionOrder) {
  orderedFS fsys;
  fsys.addFileHeader(Upload("a.txt", "first"));
  fsys.addFileHeader(Upload("b.txt", "bee"));
  fsys.addFileHeader(Upload("a.txt", "second"));

  auto a = fsys.Open("a.txt");
  ASSERT_TRUE(a.has_value());
  // Two files are named "a.txt", and the lookup must give the one submitted first.
  EXPECT_EQ(base::io::ReadAll(**a).value(), "first");
  auto info = fsys.Stat("b.txt");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ((*info)->Size(), 3);
  EXPECT_EQ((*info)->Mode(), 0u);
  EXPECT_FALSE((*info)->IsDir());
  EXPECT_TRUE((*info)->ModTime().IsZero());

  for (const char* dir : {".", "any/dir"}) {
    auto entries = fsys.ReadDir(dir);
    ASSERT_TRUE(entries.has_value());
    std::vector<std::string> names;
    for (const auto& e : *entries) names.push_back(e.Name());
    // The listing keeps both files named "a.txt", and the directory name makes no difference.
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt", "a.txt"}));
  }

  // Walking stops at a file that cannot tell its name.
  fsys.files.insert(fsys.files.begin() + 1, std::make_shared<Broken>());
  // The broken file sits at index 1, behind the first "a.txt" and ahead of "b.txt". The first
  // lookup ends before reaching it, the second does not.
  EXPECT_TRUE(fsys.Open("a.txt").has_value());
  EXPECT_EQ(fsys.Open("b.txt").error().Message(), "open b.txt: gone");
  // ReadDir hands on the bare error, while Open adds the operation and the name.
  EXPECT_EQ(fsys.ReadDir(".").error().Message(), "gone");
}

TEST(FileHeaderView, OpensOnFirstReadAndAgainAfterClose) {
  fileHeader f(Upload("c.txt", "content"));
  EXPECT_EQ(f.f, nullptr);
  EXPECT_EQ((*f.Stat())->Name(), "c.txt");
  char buf[3];
  ASSERT_EQ(f.Read(buf).n, 3u);
  EXPECT_NE(f.f, nullptr);
  EXPECT_FALSE(f.Close());
  EXPECT_EQ(f.f, nullptr);
  // Three of the seven bytes were read before Close, yet the whole content comes back, so reading
  // did not resume at the old place.
  EXPECT_EQ(base::io::ReadAll(f).value(), "content");
  EXPECT_FALSE(f.Close());
  EXPECT_FALSE(f.Close());
}

}  // namespace common::webform::files_test
