#include "base/signal/signal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

namespace base::signal {
namespace {

TEST(Signal, DeliversAndMergesBeyondCapacity) {
  auto reg = Notify({SIGUSR1, SIGUSR2}, 1);
  ASSERT_TRUE(reg) << reg.error().Message();
  // Each raise has reached the pipe when it returns. The channel holds one,
  // and nothing is received while they are raised: what the reader offers
  // meanwhile beyond the first is dropped. How many more arrive depends on
  // how its reads (up to 64 at a time, offered in a tight loop) meet the
  // receives below, which take one each, but never more than a few per
  // read: a thousand raised arrive as a handful, not as a thousand.
  constexpr int kRaised = 1000;
  for (int i = 0; i < kRaised; ++i) ::raise(SIGUSR1);
  int received = 0;
  for (;;) {
    auto [ctx, cancel] = WithTimeout(Background(), 200 * Millisecond);
    auto sig = (*reg)->Receive(ctx);
    if (!sig) break;
    EXPECT_EQ(*sig, SIGUSR1);
    ++received;
  }
  EXPECT_GE(received, 1);
  EXPECT_LE(received, kRaised / 10);
  // Once drained, the next one gets through, with its own number.
  ::raise(SIGUSR2);
  auto next = (*reg)->Receive(Background());
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, SIGUSR2);
}

TEST(Signal, OneRegistrationPerSignalAndAbsorbedAfterwards) {
  {
    auto reg = Notify({SIGUSR1}, 3);
    ASSERT_TRUE(reg);
    auto twice = Notify({SIGUSR1}, 1);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().Message(), "signal SIGUSR1: already registered");
  }
  // The registration is gone: the handler stays and drops the signal, so
  // the process lives on; a new registration may take it.
  ::raise(SIGUSR1);
  auto again = Notify({SIGUSR1}, 1);
  ASSERT_TRUE(again);
  auto [ctx, cancel] = WithTimeout(Background(), 100 * Millisecond);
  EXPECT_FALSE((*again)->Receive(ctx)) << "a signal from before the registration was delivered";
}

TEST(Signal, Names) {
  EXPECT_EQ(Name(SIGTERM), "SIGTERM");
  EXPECT_EQ(Name(SIGHUP), "SIGHUP");
}

}  // namespace
}  // namespace base::signal
