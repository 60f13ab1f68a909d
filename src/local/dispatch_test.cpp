/*
 * Checks the queues' ordering, concurrency and shutdown with real threads. Both tests put the
 * queue in an inner scope, so its destructor has finished before the results are read.
 */
#include "local/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <set>
#include <vector>

#include "base/wait_testing.h"

namespace local {
namespace {

TEST(SerialQueue, RunsEachPostersCallsInOrderOnOneThreadAndFinishesThemAtTheEnd) {
  // No lock is needed: the queue's thread does the writing, and its join comes before the reads
  // below.
  std::vector<std::pair<int, int>> ran;  // (poster, call), touched by the queue's thread only
  std::set<std::thread::id> threads;
  {
    SerialQueue queue("test");
    std::vector<std::jthread> posters;
    for (int p = 0; p < 4; ++p) {
      posters.emplace_back([&, p] {
        for (int i = 0; i < 250; ++i) {
          queue.async([&, p, i] {
            EXPECT_TRUE(queue.isCurrent());
            threads.insert(std::this_thread::get_id());
            ran.emplace_back(p, i);
          });
        }
      });
    }
  }  // the posters joined first, then the queue: every call has run
  // 4 posters with 250 calls each make 1000.
  ASSERT_EQ(ran.size(), 1000u);
  EXPECT_EQ(threads.size(), 1u);
  std::map<int, int> next;
  // next[p] starts at 0, so each poster's calls must read 0, 1, 2 and so on, however the posters
  // interleave.
  for (auto [p, i] : ran) EXPECT_EQ(i, next[p]++) << "poster " << p;
}

TEST(ConcurrentQueue, DelayedPostsRunOnceDueAndAStopDropsThoseNotDue) {
  std::promise<void> soon;
  std::atomic<bool> late = false;
  std::atomic<int> running = 0, most = 0;
  {
    ConcurrentQueue queue("kivo.local.session");
    EXPECT_EQ(queue.label(), "kivo.local.session");
    queue.after(50 * base::Millisecond, [&] { soon.set_value(); });
    queue.after(60 * base::Second, [&] { late = true; });
    // Calls run side by side.
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    for (int i = 0; i < 3; ++i) {
      queue.async([&, open] {
        int now = ++running;
        // Raises most to now unless another call has already stored a higher value; a failed
        // exchange reloads seen.
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        EXPECT_TRUE(base::testing::Ready(open, "the test to open the gate"));
        --running;
      });
    }
    EXPECT_EQ(soon.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // No call can pass the closed gate, so most reaches 3 only when all three are inside together.
    EXPECT_TRUE(base::testing::Eventually([&] { return most >= 3; }, "three calls side by side"));
    gate.set_value();
  }  // stops: joins the three, drops the late one
  EXPECT_EQ(running, 0);
  EXPECT_FALSE(late);
}

}  // namespace
}  // namespace local
