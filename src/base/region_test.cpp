/*
 * Checks that records made in a region lie next to each other and keep it alive, that they come
 * out zeroed and aligned, and that scopes nest and belong to one thread. The first test watches
 * the region through a weak pointer and counts live objects, so that both a lost destructor call
 * and a region freed too early or too late would show.
 */
#include "base/region.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Counted {
  static inline int alive = 0;
  Counted() { ++alive; }
  ~Counted() { --alive; }
  std::string text = "a text too long for the string's own room";
  int64_t n = 0;
};

TEST(RegionTest, RecordsLieInTurnAndKeepTheRegionUntilTheLastGoes) {
  // Weak, so that the test itself does not keep the region alive and expired() tells whether the
  // last record has let go.
  std::weak_ptr<base::Region> region;
  std::vector<std::shared_ptr<Counted>> made;
  {
    base::RegionScope scope;
    region = base::RegionScope::Current();
    for (int i = 0; i < 3; ++i) made.push_back(base::MakeShared<Counted>());
  }
  EXPECT_EQ(base::RegionScope::Current(), nullptr);
  EXPECT_EQ(Counted::alive, 3);
  // Each record (and its control block) follows the one before it.
  const auto at = [&](int i) { return reinterpret_cast<uintptr_t>(made[i].get()); };
  EXPECT_GT(at(1), at(0));
  // The 64 bytes leave room for the control block and padding between two records.
  EXPECT_LT(at(1) - at(0), sizeof(Counted) + 64);
  EXPECT_EQ(at(2) - at(1), at(1) - at(0));
  made[1]->n = 7;
  // Dropping the first record shifts the others down, so the 7 written through made[1] is read
  // back from made[0].
  made.erase(made.begin());
  EXPECT_FALSE(region.expired());
  EXPECT_EQ(made[0]->n, 7);
  // The last record may go on another thread.
  std::thread([last = std::move(made)]() mutable { last.clear(); }).join();
  EXPECT_EQ(Counted::alive, 0);
  EXPECT_TRUE(region.expired());
}

struct alignas(64) Aligned {
  char bytes[3];
};
struct Large {
  // 204800 bytes, more than the region's usual block of 61440, so each Large needs a block of its
  // own.
  char bytes[200 << 10];
};

TEST(RegionTest, AlignmentsAndRecordsLargerThanABlock) {
  base::RegionScope scope;
  for (int i = 0; i < 3; ++i) {
    auto small = base::MakeShared<char>();
    auto aligned = base::MakeShared<Aligned>();
    auto large = base::MakeShared<Large>();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned.get()) % 64, 0u);
    EXPECT_EQ(aligned->bytes[0], 0) << "made value-initialised";
    std::memset(large->bytes, 'x', sizeof large->bytes);
    *small = 'y';
    EXPECT_EQ(large->bytes[sizeof large->bytes - 1], 'x');
    EXPECT_EQ(*small, 'y');
  }
}

TEST(RegionTest, ScopesNestAndNoneMeansTheHeap) {
  EXPECT_EQ(base::RegionScope::Current(), nullptr);
  auto plain = base::MakeShared<int>();
  EXPECT_EQ(*plain, 0);
  base::RegionScope outer;
  const auto outerRegion = base::RegionScope::Current();
  {
    base::RegionScope inner;
    EXPECT_NE(base::RegionScope::Current(), outerRegion);
    // Another thread has no scope open.
    std::thread([] { EXPECT_EQ(base::RegionScope::Current(), nullptr); }).join();
  }
  EXPECT_EQ(base::RegionScope::Current(), outerRegion);
}

}  // namespace
