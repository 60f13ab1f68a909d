/*
 * Tests the sleep kind in two parts: the triggers it builds, against a fake clock and without a
 * run loop, and the moment it asks for sleep, on a real loop running in its own thread. In the
 * second part the work is enqueued on the loop and results come back through promises, so the test
 * thread waits for each step before starting the next.
 */
#include "actions/sleep/sleep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "actions/action/action_testing.h"
#include "base/json/json.h"
#include "base/wait_testing.h"
#include "runloop/runloop.h"
#include "specification/inmemory/records.h"

namespace actions::sleep {
namespace {

using Performance = action::testing::Performance;

action::ActionPtr Sleep(std::optional<int64_t> seconds) {
  auto a = std::make_shared<specification::inmemory::Action>();
  a->PrivateType = specification::ActionType::kSleep;
  a->PrivateSeconds = seconds;
  return a;
}

std::string JSON(const std::shared_ptr<specification::Trigger>& t) {
  return base::json::Marshal(std::static_pointer_cast<specification::inmemory::Trigger>(t)).value();
}

TEST(SleepTest, ContinuationTriggers) {
  auto bc = broadcast::NewBroadcastController("test", nullptr, base::Logger());
  // The fixed clock makes the date exact: 09:00:00 plus 30 seconds is the 09:00:30Z expected
  // below.
  auto clock = std::make_shared<base::FakeClock>(base::Date(2026, base::Month::kMay, 4, 9, 0, 0, 0, base::UTC()));
  base::Context ctx = base::WithClock(base::Background(), clock);
  auto action = New(*bc, [](const base::Context&) { return base::Error(); }, base::Logger());
  Performance p;
  EXPECT_TRUE(action->RequiresTrigger(ctx, Sleep(30)).value());
  auto timed = action->CreateTriggers(ctx, p, Sleep(30)).value();
  ASSERT_EQ(timed.size(), 1u);
  EXPECT_EQ(JSON(timed[0]), R"({"type":"once","date":"2026-05-04T09:00:30Z","availability":"wake up"})");
  auto untimed = action->CreateTriggers(ctx, p, Sleep(std::nullopt)).value();
  EXPECT_EQ(JSON(untimed[0]), R"({"type":"power on"})");

  // Another kind and a null action must give the same error, one tried through CreateTriggers and
  // the other through Perform.
  auto other = std::make_shared<specification::inmemory::Action>();
  other->PrivateType = specification::ActionType::kAudioMute;
  EXPECT_EQ(action->CreateTriggers(ctx, p, other).error().Message(), "unexpected type");
  EXPECT_EQ(action->Perform(ctx, p, nullptr).Message(), "unexpected type");
}

// The sleep is asked for once, at the end of the cycle that performed the
// action, and never on another broadcaster's notification.
TEST(SleepTest, SleepsAtTheEndOfTheCycle) {
  auto loop = runloop::New();
  auto bc = broadcast::NewBroadcastController("test", loop.get(), base::Logger());
  // Atomic because the loop's thread increments it while the test thread reads it at the end.
  std::atomic<int> slept = 0;
  auto action = New(*bc, [&](const base::Context&) {
    slept++;
    return base::Error();
  }, base::Logger());
  auto input = runloop::NewInput(*loop, "test").value();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // The thread's destructor joins, and the lambda takes no stop token, so it is the cancel() at
  // the end that lets Run return and the test finish.
  std::jthread running([&, c = ctx] { (void)loop->Run(c); });

  std::promise<int> duringPerform;
  Performance p;
  ASSERT_FALSE(input.Enqueue([&] {
    EXPECT_FALSE(action->Perform(base::Background(), p, Sleep(60)));
    // Read in the same callback as Perform, so a sleep requested directly by Perform would show as
    // 1 here instead of 0.
    duringPerform.set_value(slept.load());
  }));
  EXPECT_EQ(base::testing::Await(duringPerform.get_future(), "the sleep's perform on the loop"), 0);
  std::promise<int> nextCycle;
  // This input is enqueued only after the first has reported, so it sees the count after the
  // delayed post was delivered.
  ASSERT_FALSE(input.Enqueue([&] { nextCycle.set_value(slept.load()); }));
  EXPECT_EQ(base::testing::Await(nextCycle.get_future(), "the next cycle of the loop"), 1);

  // Its address serves as a foreign broadcaster. The name passed is the right one, so only the
  // identity check can refuse the call.
  int stranger = 0;
  std::promise<base::Error> refused;
  ASSERT_FALSE(input.Enqueue(
      [&] { refused.set_value(action->BroadcasterDidNotify(base::Background(), *bc, &stranger, kDelayed, {})); }));
  EXPECT_EQ(base::testing::Await(refused.get_future(), "the stranger's post on the loop"), broadcast::ErrUnexpectedNotification);
  EXPECT_EQ(slept.load(), 1);
  cancel();
}

}  // namespace
}  // namespace actions::sleep
