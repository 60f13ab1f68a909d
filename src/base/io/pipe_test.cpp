/*
 * Exercises a Pipe with its ends on different threads wherever one has to wait for the other, then
 * File in a temporary directory. Each thread captures its own shared_ptr to its end, because
 * dropping the last one closes that end. The closing tests pin down the error and byte count the
 * other end sees; the stream test compares what was received with what was sent once both threads
 * are joined.
 */
#include "base/io/pipe.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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
  // The last read can finish before the writer thread has set its flag, so the flag is expected
  // true only after the join.
  writer.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(std::string(rest, 6), " world");
}

TEST(Pipe, ClosingEitherEnd) {
  {
    auto [r, w] = Pipe();
    // ReadAll returns at the end of the stream, so this thread finishes only after the Close
    // below; ErrEOF counts as a normal end there, not as a failure.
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
    // CloseWithError waits for no reader, so one thread can use both ends here.
    auto [r, w] = Pipe();
    Error cause = New("cut");
    EXPECT_FALSE(w->CloseWithError(cause));
    char b[1];
    EXPECT_EQ(r->Read(b).err, cause);
  }
}

// A waiting end watches for the other where that one runs on another
// processor and sleeps at once where both share one: a stream of small
// writes read in pieces of another size arrives whole either way.
TEST(Pipe, AStreamArrivesWholeWhereverTheEndsRun) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> cpus;
  // A process allowed a single processor gets one entry; cpus.back() is then cpus[0] and the
  // second case repeats the first.
  for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  auto pin = [](int cpu) {
    if (cpu < 0) return;  // wherever the scheduler puts it
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    EXPECT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
  };
  std::string sent;
  for (int i = 0; sent.size() < 100000; ++i) sent += std::to_string(i) + ",";
  struct Case {
    std::string name;
    int writerCpu, readerCpu;
  } cases[] = {
      {"one processor", cpus[0], cpus[0]},
      {"two processors", cpus[0], cpus.back()},
      {"unpinned", -1, -1},
  };
  for (const Case& c : cases) {
    auto [r, w] = Pipe();
    std::string received;
    std::jthread reader([&, r = r] {
      pin(c.readerCpu);
      char buf[7];
      for (;;) {
        IOResult got = r->Read(buf);
        // Appended before the error is looked at, so bytes that came with an error would still
        // count.
        received.append(buf, got.n);
        if (got.err) return;
      }
    });
    std::jthread writer([&, w = w] {
      pin(c.writerCpu);
      // Write sizes run from 1 to 13 and start over (13 % 13 + 1 = 1) against reads of at most 7
      // bytes, so a write of 13 needs two reads or more. substr cuts the last piece short, hence
      // the min below.
      for (size_t at = 0, n = 1; at < sent.size(); at += n, n = n % 13 + 1) {
        IOResult res = w->Write(std::string_view(sent).substr(at, n));
        EXPECT_EQ(res.n, std::min(n, sent.size() - at));
        if (res.err) break;
      }
      EXPECT_FALSE(w->Close());
    });
    writer.join();
    reader.join();
    EXPECT_EQ(received, sent) << c.name;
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
  // Moves the position to 4: Stat must still report 10 bytes, and the Seek must count from the
  // end, 10 - 2 = 8, which leaves "89" to read.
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
