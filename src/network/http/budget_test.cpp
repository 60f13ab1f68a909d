#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "network/http/server_internal.h"

namespace network::http {
namespace {

constexpr int64_t kBudget = 1 << 20;
constexpr int64_t kQuarter = kBudget / 4;

// A body of principal on a budget, and how often the budget ended it.
struct Body {
  std::shared_ptr<std::atomic<int>> ended = std::make_shared<std::atomic<int>>(0);
  std::unique_ptr<BodyBuffer> buffer;
  Body(BodyBudget& budget, std::string principal, std::optional<int64_t> declared = std::nullopt)
      : buffer(std::make_unique<BodyBuffer>(budget, std::move(principal), kBudget, declared,
                                            [n = ended] { ++*n; })) {}
  bool Add(int64_t n) { return buffer->Append(std::string(static_cast<std::size_t>(n), 'b')); }
};

// Three anonymous bodies and one of a user's certificate, a quarter each,
// hold the whole budget: the administrator's small body and another user's
// large one, each within its even share, take the room of the newest
// anonymous body still coming, one after the other; what is over its even
// share is refused and ends nothing.
TEST(BodyBudget, WithinItsEvenShareABodyEndsTheLargestHoldersNewest) {
  BodyBudget budget(kBudget);
  std::vector<std::unique_ptr<Body>> anonymous;
  for (int i = 0; i < 3; ++i) {
    anonymous.push_back(std::make_unique<Body>(budget, ""));
    ASSERT_TRUE(anonymous.back()->Add(kQuarter)) << i;
  }
  Body user(budget, "uid 501");
  ASSERT_TRUE(user.Add(kQuarter));
  ASSERT_EQ(budget.InUse(), kBudget);

  Body admin(budget, "uid 0");
  EXPECT_TRUE(admin.Add(16));
  EXPECT_EQ(*anonymous[2]->ended, 1);
  EXPECT_TRUE(anonymous[2]->buffer->Refused());
  EXPECT_FALSE(anonymous[2]->buffer->Whole()) << "an ended body's request must not run";
  EXPECT_FALSE(anonymous[2]->Add(1));
  EXPECT_EQ(budget.InUse(""), 2 * kQuarter);

  // The anonymous clients, over their even share, take nothing more, and
  // the user's own body over its share neither.
  EXPECT_FALSE(anonymous[0]->Add(4096));
  EXPECT_FALSE(user.Add(kQuarter));
  Body other(budget, "uid 502");
  EXPECT_TRUE(other.Add(kQuarter));
  EXPECT_EQ(*anonymous[1]->ended, 1) << "the next newest anonymous body";
  EXPECT_EQ(*anonymous[0]->ended + *user.ended + *admin.ended, 0);
  EXPECT_LE(budget.InUse(), kBudget);
  EXPECT_EQ(budget.InUse(""), kQuarter);

  // What ended bodies held was given back once, not again when they go.
  anonymous.clear();
  EXPECT_EQ(budget.InUse(""), 0);
  EXPECT_EQ(budget.InUse(), 2 * kQuarter + 4096);  // the administrator's first piece
}

// Bodies whose requests run are never ended: at the bound a body that
// needs their room is refused, but small ones of a principal within its
// even share fit in the room kept past the bound.
TEST(BodyBudget, ABodyWhoseRequestRunsIsNeverEndedAndASmallBodyFits) {
  BodyBudget budget(kBudget);
  Body anonymous(budget, "", 3 * kQuarter);
  Body user(budget, "uid 501");
  ASSERT_TRUE(anonymous.Add(3 * kQuarter));
  ASSERT_TRUE(user.Add(kQuarter));
  ASSERT_TRUE(anonymous.buffer->Whole());
  ASSERT_TRUE(user.buffer->Whole());
  {
    Body large(budget, "uid 0");
    EXPECT_FALSE(large.Add(BodyBudget::kSmallBody + 1));
  }
  EXPECT_EQ(budget.InUse(), kBudget);
  // The administrator's even share is a third of the budget: five small
  // bodies.
  std::vector<std::unique_ptr<Body>> small;
  for (int i = 0; i < 6; ++i) {
    small.push_back(std::make_unique<Body>(budget, "uid 0"));
    EXPECT_EQ(small.back()->Add(BodyBudget::kSmallBody), i < 5) << i;
  }
  EXPECT_EQ(*anonymous.ended + *user.ended, 0);
  EXPECT_LE(budget.InUse(), kBudget + BodyBudget::kSmallRoom);
}

}  // namespace
}  // namespace network::http
