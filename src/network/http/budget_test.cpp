#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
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

std::atomic<int> budgetTrims{0};
void CountBudgetTrim() { ++budgetTrims; }
// Trims asked for, on the asking thread: a trim runs later when the last
// one was under a second ago, so a count of the trims run takes in what an
// earlier test asked for.
std::atomic<int> budgetAsks{0};
void CountBudgetAsk() { ++budgetAsks; }

// A body that the bound refuses in the end ends nobody's: the room a body
// still coming would give is not enough while the rest is held by a
// request that runs, so the user's large piece is refused and the small
// anonymous body stays, as it was.
TEST(BodyBudget, ARefusedBodyEndsNoOtherOnItsWay) {
  BodyBudget budget(kBudget);
  Body running(budget, "", 760 << 10);
  ASSERT_TRUE(running.Add(760 << 10));
  ASSERT_TRUE(running.buffer->Whole());
  Body coming(budget, "");
  ASSERT_TRUE(coming.Add(4 << 10));
  Body user(budget, "uid 501");
  ASSERT_TRUE(user.Add(200 << 10));

  const int64_t anonymous = budget.InUse(""), users = budget.InUse("uid 501");
  EXPECT_FALSE(user.Add(100 << 10));
  EXPECT_EQ(*coming.ended, 0) << "a body was ended for a body that was refused all the same";
  EXPECT_FALSE(coming.buffer->Refused());
  EXPECT_EQ(budget.InUse(""), anonymous) << "what the body still coming holds was not given back";
  EXPECT_EQ(budget.InUse("uid 501"), users);
  EXPECT_TRUE(coming.Add(1));
}

// Bodies that held 8 MiB and more, once three quarters of that has gone,
// ask for the heap's free memory to go back (what their decoding left);
// fewer bytes, or less given back, ask nothing.
TEST(BodyBudget, MostOfALargePeakGivenBackAsksForATrim) {
  base::heap::TrimFunc was = base::heap::SetTrimForTesting(&CountBudgetTrim);
  base::heap::TrimFunc wasAsk = base::heap::SetAskForTesting(&CountBudgetAsk);
  constexpr int64_t kMiB = 1 << 20;
  BodyBudget budget(64 * kMiB);
  const int before = budgetAsks.load();
  auto body = [&](std::string principal) {
    auto b = std::make_unique<BodyBuffer>(budget, std::move(principal), 64 * kMiB, 2 * kMiB);
    EXPECT_TRUE(b->Append(std::string(2 * kMiB, 'b')));
    return b;
  };
  {
    auto small = body("uid 501");  // 2 MiB: under the peak that counts
  }
  std::vector<std::unique_ptr<BodyBuffer>> held;
  for (const char* p : {"", "uid 501", "uid 502", "uid 503", "uid 504"}) held.push_back(body(p));
  held.resize(3);  // 6 of 10 MiB left
  EXPECT_EQ(budgetAsks.load(), before);
  held.resize(1);  // 2 MiB: a fifth
  EXPECT_EQ(budgetAsks.load(), before + 1) << "a trim once most of the peak went";
  base::heap::SetAskForTesting(wasAsk);
  base::heap::SetTrimForTesting(was);
}

// What the heap holds (in use and mapped) at the most when a trim was
// asked for since reset, and how many were asked for.
std::atomic<int64_t> mostHeldAtAsk{0};
std::atomic<int> asked{0};
int64_t HeapHeld() {
  struct mallinfo2 m = mallinfo2();
  return static_cast<int64_t>(m.uordblks + m.hblkhd);
}
void RecordAsk() {
  ++asked;
  int64_t held = HeapHeld();
  for (int64_t most = mostHeldAtAsk.load(); held > most && !mostHeldAtAsk.compare_exchange_weak(most, held);) {
  }
}

// The trim a budget asks for finds its bodies' memory free: a body that goes
// counts out once its pieces are freed, and one ended for another
// principal's body once its buffer goes, not when it is ended (the trim
// asked as the last bytes counted out found 10 MiB still held, and none
// followed once they were freed).
TEST(BodyBudget, ATrimIsAskedOnceTheBodiesMemoryIsFree) {
  base::heap::TrimFunc wasTrim = base::heap::SetTrimForTesting(&CountBudgetTrim);
  base::heap::TrimFunc wasAsk = base::heap::SetAskForTesting(&RecordAsk);
  constexpr int64_t kMiB = 1 << 20;
  BodyBudget budget(16 * kMiB);
  auto body = [&](std::string principal, int64_t n) {
    auto b = std::make_unique<BodyBuffer>(budget, std::move(principal), 64 * kMiB, std::nullopt);
    EXPECT_TRUE(b->Append(std::string(static_cast<std::size_t>(n), 'b')));
    return b;
  };
  const int64_t idle = HeapHeld();
  mostHeldAtAsk = 0;
  asked = 0;
  body("uid 501", 10 * kMiB).reset();
  EXPECT_EQ(asked.load(), 1) << "the ask once a body of 10 MiB went";
  EXPECT_LT(mostHeldAtAsk.load() - idle, kMiB) << "held past idle at the ask";

  // Anonymous bodies hold 10 MiB; a user's 7 MiB ends them to make room.
  mostHeldAtAsk = 0;
  asked = 0;
  auto anonymous = body("", 10 * kMiB);
  auto user = body("uid 502", 7 * kMiB);
  ASSERT_TRUE(anonymous->Refused()) << "the anonymous body ended for the user's";
  user.reset();
  anonymous.reset();
  EXPECT_EQ(asked.load(), 1) << "the ask once both bodies went";
  EXPECT_LT(mostHeldAtAsk.load() - idle, kMiB) << "held past idle at the ask";
  base::heap::SetAskForTesting(wasAsk);
  base::heap::SetTrimForTesting(wasTrim);
}

}  // namespace
}  // namespace network::http
