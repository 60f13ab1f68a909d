/*
 * Exercises the channel without a buffer, where sender and receiver must meet, and with one,
 * through waiting and immediate calls, closing, contexts and many threads. Several tests put a
 * peer in a thread, then sleep briefly or retry through Eventually until it is waiting. Results
 * that a thread writes to plain variables are read after its join, which orders the read after the
 * write. A failed send gives an Error that tests true, so expecting false from Send expects
 * success.
 */
#include "base/chan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/wait_testing.h"

namespace base {
namespace {

TEST(Chan, RendezvousSendWaitsForTheReceiver) {
  Chan<std::string> ch;
  std::atomic<bool> sent = false;
  std::thread sender([&] {
    EXPECT_FALSE(ch.Send("hello"));
    sent = true;
  });
  // A sender that starts late also leaves the flag false, so slow scheduling cannot fail the check
  // below.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(sent);  // nobody has received yet
  auto v = ch.Receive();
  sender.join();
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, "hello");
  EXPECT_TRUE(sent);
}

TEST(Chan, TryOperationsNeverWait) {
  Chan<int> rendezvous;
  EXPECT_FALSE(rendezvous.TrySend(1));  // no receiver waiting
  EXPECT_FALSE(rendezvous.TryReceive().has_value());

  Chan<int> one(1);
  EXPECT_TRUE(one.TrySend(1));
  EXPECT_FALSE(one.TrySend(2));  // full: returns at once
  EXPECT_EQ(one.Len(), 1u);
  EXPECT_EQ(one.TryReceive(), 1);
  EXPECT_FALSE(one.TryReceive().has_value());
}

TEST(Chan, TrySendReachesAWaitingReceiver) {
  Chan<int> ch;
  std::thread receiver([&] { EXPECT_EQ(ch.Receive().value_or(-1), 7); });
  // TrySend succeeds only once the thread is waiting in Receive, hence the retries.
  auto sent = base::testing::Eventually([&] { return ch.TrySend(7); }, "a receiver waiting on the channel");
  EXPECT_TRUE(sent);
  // Without a value or a close, Receive would never return and join would hang.
  if (!sent) ch.Close();  // the receiver goes
  receiver.join();
}

TEST(Chan, TryReceiveTakesFromAWaitingSender) {
  Chan<int> ch;
  std::thread sender([&] { EXPECT_FALSE(ch.Send(9)); });
  std::optional<int> v;
  // Each attempt is stored in v, so the one that succeeds leaves its value there for the check
  // after the join.
  auto received = base::testing::Eventually([&] { return (v = ch.TryReceive()).has_value(); },
                                            "a sender waiting on the channel");
  EXPECT_TRUE(received);
  if (!received) ch.Close();  // the sender goes
  sender.join();
  EXPECT_EQ(v, 9);
}

TEST(Chan, BufferedKeepsOrderAndRefillsFromWaitingSenders) {
  // With room for 2, the five sends cannot all finish before a receive frees a slot. The sender
  // closes after its last send, which ends the loop below once 4 has been taken.
  Chan<int> ch(2);
  std::thread sender([&] {
    for (int i = 0; i < 5; i++) EXPECT_FALSE(ch.Send(i));
    ch.Close();
  });
  std::vector<int> got;
  while (auto v = ch.Receive()) got.push_back(*v);
  sender.join();
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Chan, CloseDrainsThenReportsClosed) {
  Chan<int> ch(3);
  EXPECT_FALSE(ch.Send(1));
  EXPECT_FALSE(ch.Send(2));
  ch.Close();
  ch.Close();
  EXPECT_TRUE(ch.Closed());
  // One of the three slots is still free, so the refusal comes from the close and not from a full
  // queue.
  EXPECT_EQ(ch.Send(3), ErrClosed);
  EXPECT_FALSE(ch.TrySend(3));
  EXPECT_EQ(ch.Receive().value_or(-1), 1);
  EXPECT_EQ(ch.Receive().value_or(-1), 2);
  auto end = ch.Receive();
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error(), ErrClosed);
  EXPECT_EQ(end.error().Message(), "channel closed");
}

TEST(Chan, CloseWakesWaiters) {
  Chan<int> in, out;
  Error recv_err, send_err;
  std::thread receiver([&] { recv_err = in.Receive().error(); });
  std::thread sender([&] { send_err = out.Send(1); });
  // Gives both threads time to block. One that came after the close would get the same error, so
  // the outcome does not hang on timing.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  in.Close();
  out.Close();
  receiver.join();
  sender.join();
  EXPECT_EQ(recv_err, ErrClosed);
  EXPECT_EQ(send_err, ErrClosed);
}

TEST(Chan, ContextEndsAWait) {
  Chan<int> ch;
  auto [ctx, cancel] = WithCancel(Background());
  // Starts as a success, so the check after the join shows that the receiver replaced it.
  Result<int> got = 0;
  std::thread receiver([&, c = ctx] { got = ch.Receive(c); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  cancel();
  receiver.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), Canceled);

  // The sender gives up and its value is never delivered.
  Chan<int> full(1);
  // Takes the only slot, so the next send has to wait.
  EXPECT_FALSE(full.Send(1));
  auto [sctx, scancel] = WithCancel(Background());
  Error send_err;
  std::thread sender([&, c = sctx] { send_err = full.Send(c, 2); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  scancel();
  sender.join();
  EXPECT_EQ(send_err, Canceled);
  EXPECT_EQ(full.TryReceive(), 1);
  EXPECT_FALSE(full.TryReceive().has_value());
}

TEST(Chan, FakeClockDeadlineEndsAReceive) {
  auto clock = std::make_shared<FakeClock>(Date(2025, Month::kJune, 1, 0, 0, 0, 0, UTC()));
  auto [ctx, cancel] = WithTimeout(WithClock(Background(), clock), 30 * Minute);
  Chan<int> ch;
  Result<int> got = 0;
  std::thread receiver([&, c = ctx] { got = ch.Receive(c); });
  // The timeout was armed on this thread before the hour passes, so the 30-minute deadline ends
  // the context whether the receiver is already waiting or arrives later. No sleep is needed.
  clock->Advance(Hour);
  receiver.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), DeadlineExceeded);
  cancel();
}

TEST(Chan, ReadyValueWinsOverEndedContext) {
  Chan<int> ch(1);
  EXPECT_TRUE(ch.TrySend(5));
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  EXPECT_EQ(ch.Receive(ctx).value_or(-1), 5);
  // The queue is empty now, so this receive would have to wait, and the ended context is reported
  // instead.
  EXPECT_EQ(ch.Receive(ctx).error(), Canceled);
  EXPECT_FALSE(ch.Send(ctx, 6));  // room in the queue: no waiting needed
  EXPECT_EQ(ch.Send(ctx, 7).Message(), "context canceled");
}

TEST(Chan, ManySendersAndReceiversLoseNothing) {
  for (size_t capacity : {0u, 1u, 16u}) {
    Chan<int> ch(capacity);
    constexpr int kSenders = 4, kPerSender = 2000;
    std::vector<std::thread> senders, receivers;
    // One vector per receiver, all made before the threads start, so they need no lock and the
    // references to them stay valid.
    std::vector<std::vector<int>> got(3);
    for (int s = 0; s < kSenders; s++) {
      // s is copied because the loop changes it while the thread runs.
      senders.emplace_back([&, s] {
        // The ranges do not overlap: sender 0 sends 0 to 1999 and sender 3 sends 6000 to 7999.
        for (int i = 0; i < kPerSender; i++) EXPECT_FALSE(ch.Send(s * kPerSender + i));
      });
    }
    for (auto& g : got) {
      receivers.emplace_back([&ch, &g] {
        while (auto v = ch.Receive()) g.push_back(*v);
      });
    }
    // Closing before the senders are done would make their sends fail, and joining the receivers
    // before the close would hang, since their loops end only on it.
    for (auto& t : senders) t.join();
    ch.Close();
    for (auto& t : receivers) t.join();
    // Sorted and keeping duplicates, so comparing with 0, 1, 2 and so on shows a value that came
    // twice as well as one that was lost.
    std::multiset<int> all;
    for (auto& g : got) all.insert(g.begin(), g.end());
    ASSERT_EQ(all.size(), static_cast<size_t>(kSenders * kPerSender)) << "capacity " << capacity;
    int expect = 0;
    for (int v : all) EXPECT_EQ(v, expect++);
  }
}

TEST(Chan, MoveOnlyValues) {
  // A unique_ptr cannot be copied, so this compiles only if the channel moves its values.
  Chan<std::unique_ptr<int>> ch(1);
  EXPECT_FALSE(ch.Send(std::make_unique<int>(4)));
  auto v = ch.Receive();
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(**v, 4);
}

}  // namespace
}  // namespace base
