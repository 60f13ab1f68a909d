#include "base/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

namespace base {
namespace {

TEST(Tasks, JoinWaitsForEveryThreadAndGoReapsFinishedOnes) {
  std::atomic<int> ran = 0;
  std::latch release(1);
  Tasks tasks;
  for (int i = 0; i < 3; i++)
    tasks.Go([&] {
      release.wait();
      ran++;
    });
  EXPECT_EQ(tasks.Running(), 3u);
  release.count_down();
  tasks.Join();
  EXPECT_EQ(ran, 3);
  EXPECT_EQ(tasks.Running(), 0u);

  // A group outlives its joins and joins again on the way out.
  std::latch started(1);
  tasks.Go([&] { started.count_down(); });
  started.wait();
}

}  // namespace
}  // namespace base
