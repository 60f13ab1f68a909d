#include "common/application/core/legal.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace common::application::core {
namespace {

using Files = std::vector<std::pair<std::string, std::string_view>>;

TEST(WriteLegalTest, OneNotice) {
  base::io::StringWriter out;
  ASSERT_FALSE(WriteLegal(out, FileTree(Files{{"licences/LICENSE.txt", "abc"}})));
  EXPECT_EQ(out.str(), "# licences/LICENSE.txt\n\nabc\n");
}

TEST(WriteLegalTest, DepthFirstEachFolderInNameOrder) {
  // Sorted whole paths would put "a.txt" before "a/z" ('.' < '/'); the walk
  // goes by names, so the folder "a" comes first. An empty file still gets
  // its heading and newline.
  FileTree tree(Files{{"b", "B"}, {"a.txt", "T"}, {"a/z", "Z"}, {"a/c/d", ""}, {"A", "upper"}});
  base::io::StringWriter out;
  ASSERT_FALSE(WriteLegal(out, tree));
  EXPECT_EQ(out.str(), "# A\n\nupper\n# a/c/d\n\n\n# a/z\n\nZ\n# a.txt\n\nT\n# b\n\nB\n");
  EXPECT_EQ(tree.Open("a/z").value_or("?"), "Z");
  EXPECT_FALSE(tree.Open("a"));
  EXPECT_FALSE(tree.Open("a/y"));
  EXPECT_FALSE(tree.Open(""));
}

class FailingWriter final : public base::io::Writer {
 public:
  explicit FailingWriter(int allowed) : allowed_(allowed) {}
  base::io::IOResult Write(std::string_view p) override {
    if (allowed_-- <= 0) return {0, base::Errorf("disk full")};
    written += p;
    return {p.size(), {}};
  }
  std::string written;

 private:
  int allowed_;
};

TEST(WriteLegalTest, FirstFailedWriteEndsTheListing) {
  FileTree tree(Files{{"x", "1"}, {"y", "2"}});
  FailingWriter out(2);  // the heading and bytes of "x", not its newline
  base::Error err = WriteLegal(out, tree);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "disk full");
  EXPECT_EQ(out.written, "# x\n\n1");
}

TEST(FileTreeTest, MalformedPathsAreRefused) {
  for (std::string bad : {"", "/abs", "a//b", "a/./b", "../x", "a/"}) {
    EXPECT_THROW(FileTree(Files{{bad, "x"}}), std::invalid_argument) << bad;
  }
  EXPECT_THROW(FileTree(Files{{"a", "x"}, {"a/b", "y"}}), std::invalid_argument);
  EXPECT_THROW(FileTree(Files{{"a/b", "y"}, {"a", "x"}}), std::invalid_argument);
  EXPECT_THROW(FileTree(Files{{"a", "x"}, {"a", "y"}}), std::invalid_argument);
}

}  // namespace
}  // namespace common::application::core
