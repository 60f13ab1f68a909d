#include "base/latest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

namespace base {
namespace {

// One piece runs while the next waits; a newer one replaces the one
// waiting; Flush waits for both; what waits at the end still runs.
TEST(Latest, RunsTheLatestOfWhatWaits) {
  std::vector<int> ran;
  std::latch entered{1};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  {
    Latest worker;
    worker.Hand([&] {
      ran.push_back(1);
      entered.count_down();
      released.wait();
      EXPECT_TRUE(worker.Waiting());  // newer pieces came meanwhile
    });
    entered.wait();
    // The piece replaced is let go on the worker's thread.
    std::atomic<bool> droppedHere = true;
    const auto caller = std::this_thread::get_id();
    std::shared_ptr<int> held(new int(2), [&](int* p) {
      droppedHere = std::this_thread::get_id() == caller;
      delete p;
    });
    worker.Hand([&, held] { ran.push_back(*held); });
    held.reset();
    worker.Hand([&] { ran.push_back(3); });
    EXPECT_TRUE(worker.Waiting());
    release.set_value();
    worker.Flush();
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
    EXPECT_FALSE(droppedHere);
    EXPECT_FALSE(worker.Waiting());

    // Handed just before the worker goes: still run.
    worker.Hand([&] { ran.push_back(4); });
  }
  EXPECT_EQ(ran, (std::vector<int>{1, 3, 4}));
}

}  // namespace
}  // namespace base
