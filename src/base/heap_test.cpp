#include "base/heap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace base::heap {
namespace {

std::atomic<int> trims{0};
void CountTrim() { ++trims; }

// Waits (up to 5 s) for the count of trims to reach n.
bool Trimmed(int n) {
  for (int i = 0; i < 500 && trims.load() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return trims.load() >= n;
}

// A trim asked for within a second of the last runs once that second is
// over: dropped, what the last of a burst freed stayed in the heap. Asks
// within that second make one trim.
TEST(Heap, ATrimAskedSoonAfterTheLastRunsOnceItsSecondIsOver) {
  TrimFunc was = SetTrimForTesting(&CountTrim);
  const int before = trims.load();
  ReturnMemory();
  EXPECT_TRUE(Trimmed(before + 1)) << "the first trim";
  for (int i = 0; i < 5; ++i) ReturnMemory();
  EXPECT_TRUE(Trimmed(before + 2)) << "the trim asked for within a second of it";
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(trims.load(), before + 2);
  SetTrimForTesting(was);
}

std::atomic<int> asks{0};
void CountAsk() { ++asks; }

// What held memory falling to a quarter of its peak asks for one trim; a
// peak under the gauge's least, or a fall to more than a quarter, asks none.
// The asks are counted as they are made: a trim asked within a second of
// the last runs only at that second's end.
TEST(Heap, AGaugeAsksForATrimWhenItFallsToAQuarterOfItsPeak) {
  TrimFunc was = SetTrimForTesting(&CountTrim);
  TrimFunc wasAsking = SetAskForTesting(&CountAsk);
  const int before = trims.load();
  Gauge small(100);
  small.Add(99);
  small.Add(-99);
  Gauge g(100);
  g.Add(400);
  g.Add(-299);  // 101 left: more than a quarter
  EXPECT_EQ(asks.load(), 0);
  g.Add(-1);
  EXPECT_EQ(asks.load(), 1) << "the ask at a quarter of the peak";
  EXPECT_TRUE(Trimmed(before + 1)) << "the trim at a quarter of the peak";
  // The peak starts again from there: falling further, or rising again
  // under the least, asks nothing more.
  g.Add(-50);
  g.Add(60);
  g.Add(-60);
  EXPECT_EQ(asks.load(), 1) << "asks after the peak started again from 100";
  // A new peak of the least asks once more when it falls.
  g.Add(400);
  g.Add(-400);
  EXPECT_EQ(asks.load(), 2);
  SetAskForTesting(wasAsking);
  SetTrimForTesting(was);
}

}  // namespace
}  // namespace base::heap
