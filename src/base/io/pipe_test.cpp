#include "base/io/pipe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/io/bufio.h"
#include "base/io/file.h"

namespace base::io {
namespace {

TEST(Pipe, WriteReturnsOnlyWhenTheReaderTookEveryByte) {
  auto [r, w] = Pipe();
  std::atomic<bool> returned = false;
  std::jthread writer([&, w = w] {
    IOResult res = w->Write("hello world");
    EXPECT_EQ(res.n, 11u);
    EXPECT_FALSE(res.err);
    returned = true;
  });
  char buf[5];
  ASSERT_EQ(ReadFull(*r, buf).n, 5u);
  EXPECT_EQ(std::string(buf, 5), "hello");
  // Six bytes are still owed: the write cannot have returned.
  EXPECT_FALSE(returned);
  char rest[6];
  ASSERT_EQ(ReadFull(*r, rest).n, 6u);
  writer.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(std::string(rest, 6), " world");
}

TEST(Pipe, ClosingEitherEnd) {
  {
    auto [r, w] = Pipe();
    std::jthread reader([r = r] {
      auto all = ReadAll(*r);
      ASSERT_TRUE(all);
      EXPECT_EQ(*all, "ab");
    });
    EXPECT_FALSE(w->Write("a").err);
    EXPECT_FALSE(w->Write("b").err);
    EXPECT_FALSE(w->Close());
    reader.join();
    IOResult late = w->Write("c");
    EXPECT_EQ(late.n, 0u);
    EXPECT_EQ(late.err, ErrClosedPipe);
    EXPECT_EQ(late.err.Message(), "io: read/write on closed pipe");
  }
  {
    // The reader going away unblocks a waiting writer with what it took.
    auto [r, w] = Pipe();
    std::jthread reader([r = r] {
      char one[1];
      EXPECT_EQ(r->Read(one).n, 1u);
      EXPECT_FALSE(r->Close());
    });
    IOResult res = w->Write("xyz");
    EXPECT_EQ(res.n, 1u);
    EXPECT_EQ(res.err, ErrClosedPipe);
  }
  {
    auto [r, w] = Pipe();
    Error cause = New("cut");
    EXPECT_FALSE(w->CloseWithError(cause));
    char b[1];
    EXPECT_EQ(r->Read(b).err, cause);
  }
}

TEST(File, StatSeekAndSizeWhateverWasRead) {
  char dir[] = "/tmp/qk-file-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/data.bin";
  {
    auto f = File::Create(path, 0640);
    ASSERT_TRUE(f);
    EXPECT_FALSE((*f)->Write("0123456789").err);
    EXPECT_FALSE((*f)->Close());
    EXPECT_TRUE((*f)->Close());
  }
  auto f = File::Open(path);
  ASSERT_TRUE(f);
  char four[4];
  ASSERT_EQ(ReadFull(**f, four).n, 4u);
  auto info = (*f)->Stat();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Name, "data.bin");
  EXPECT_EQ(info->Size, 10);
  EXPECT_EQ(info->Mode, FileMode(0640));
  EXPECT_EQ((*f)->Seek(-2, Whence::kEnd).value(), 8);
  EXPECT_EQ(ReadAll(**f).value(), "89");
  auto dirInfo = File::Open(dir).value()->Stat();
  EXPECT_TRUE(dirInfo->Mode.IsDir());
  EXPECT_EQ(File::Open(std::string(dir) + "/none").error().Message(),
            "open " + std::string(dir) + "/none: no such file or directory");
  ::unlink(path.c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace base::io
