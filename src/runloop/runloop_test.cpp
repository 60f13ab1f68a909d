#include "runloop/runloop.h"

#include "base/wait_testing.h"
#include "runloop/loan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace runloop {
namespace {

using ::testing::ElementsAre;

// A gate that closures can block on until the test opens it.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    EXPECT_TRUE(base::testing::WaitFor(cv_, lock, [&] { return open_; }, "the test to open a gate"));
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Runs a loop on its own thread for the length of a test.
class Running {
 public:
  explicit Running(RunLoop& rl) {
    auto [ctx, cancel] = base::WithCancel(base::Background());
    cancel_ = cancel;
    thread_ = std::jthread([&rl, ctx = ctx, this] { result_.set_value(rl.Run(ctx)); });
  }
  ~Running() { (void)Stop(); }
  void Cancel() {
    if (cancel_) cancel_();
  }
  // Cancels and waits for Run to return; gives its result.
  base::Error Stop() {
    if (thread_.joinable()) {
      Cancel();
      err_ = base::testing::Await(result_.get_future(), "Run to return once canceled");
      thread_.join();
    }
    return err_;
  }

 private:
  base::CancelFunc cancel_;
  std::promise<base::Error> result_;
  base::Error err_;
  std::jthread thread_;
};

// Enqueues f and waits until the loop has run it.
void RunOn(const Input& in, Func f) {
  std::promise<void> done;
  ASSERT_FALSE(in.Enqueue([&] {
    f();
    done.set_value();
  }));
  base::testing::Await(done.get_future(), "a closure's turn on the loop");
}

// Hands a closure in (by handIn) with a context that ends while the
// hand-off waits: handIn gives the context's error and the closure goes
// unrun, and an ended context fails at once.
void ExpectGivingUpWhenTheContextEnds(const std::function<base::Error(const base::Context&, Func)>& handIn) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto dropped = std::make_shared<std::promise<void>>();
  std::future<void> droppedDone = dropped->get_future();
  std::future<base::Error> blocked = std::async(
      std::launch::async, [&, ctx = ctx] { return handIn(ctx, [p = std::move(dropped)] { p->set_value(); }); });
  EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  cancel();
  EXPECT_EQ(blocked.get(), base::Canceled);
  EXPECT_THROW(droppedDone.get(), std::future_error);
  EXPECT_EQ(handIn(ctx, [] {}), base::Canceled);
}

// Keeps the loop busy in a closure until gate opens; returns once it runs.
void Occupy(const Input& in, Gate& gate) {
  auto started = std::make_shared<std::promise<void>>();  // outlives the closure's set
  ASSERT_FALSE(in.Enqueue([&gate, started] {
    started->set_value();
    gate.Wait();
  }));
  base::testing::ReadyOrEnd(started->get_future(), "the occupying closure's turn on the loop");
}

TEST(RunLoopTest, RolesAreUniquePerList) {
  RunLoop rl;
  auto ui = NewInput(rl, "ui");
  ASSERT_TRUE(ui.has_value());
  EXPECT_FALSE(rl.After("ui", [] {}));
  EXPECT_FALSE(rl.Core("ui", [] {}));

  base::Error dup = rl.Input("ui", FuncChan());
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup.Message(), "duplicate runloop role: ui");
  const auto* typed = base::As<ErrDuplicateRoleErr>(dup);
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->role, "ui");

  auto again = NewInput(rl, "ui");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Message(), "duplicate runloop role: ui");
  EXPECT_EQ(rl.After("ui", [] {}).Message(), "duplicate runloop role: ui");
  EXPECT_EQ(rl.Core("ui", [] {}).Message(), "duplicate runloop role: ui");

  // The first registration keeps working.
  Running running(rl);
  bool ran = false;
  RunOn(*ui, [&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(RunLoopTest, EveryClosureIsFollowedByCoreThenAfterFunctions) {
  RunLoop rl;
  std::vector<std::string> trace;
  auto in = NewInput(rl, "in");
  ASSERT_TRUE(in.has_value());
  ASSERT_FALSE(rl.Core("core", [&] { trace.push_back("core"); }));
  ASSERT_FALSE(rl.After("after1", [&] { trace.push_back("after1"); }));
  ASSERT_FALSE(rl.After("after2", [&] { trace.push_back("after2"); }));
  Running running(rl);

  RunOn(*in, [&] { trace.push_back("closure"); });
  RunOn(*in, [&] { trace.push_back("second"); });
  RunOn(*in, [&] {
    EXPECT_THAT(trace, ElementsAre("closure", "core", "after1", "after2", "second", "core", "after1", "after2"));
    trace.clear();
    // A closure may change the lists.
    rl.Remove("after1");
    EXPECT_FALSE(rl.After("after1", [&] { trace.push_back("after1"); }));
  });
  RunOn(*in, [&] { trace.push_back("closure"); });
  RunOn(*in, [&] {
    EXPECT_THAT(trace, ElementsAre("core", "after2", "after1", "closure", "core", "after2", "after1"));
  });
}

TEST(RunLoopTest, RemoveTakesTheRoleOutOfEveryListAndIgnoresUnknownRoles) {
  RunLoop rl;
  std::vector<std::string> trace;
  auto in = NewInput(rl, "x");
  ASSERT_TRUE(in.has_value());
  ASSERT_FALSE(rl.Core("core", [&] { trace.push_back("core"); }));
  ASSERT_FALSE(rl.After("a", [&] { trace.push_back("a"); }));
  rl.Remove("a");
  rl.Remove("unknown");
  Running running(rl);
  RunOn(*in, [&] { trace.push_back("closure"); });
  RunOn(*in, [&] { EXPECT_THAT(trace, ElementsAre("closure", "core")); });

  rl.Remove("x");
  EXPECT_EQ(in->Enqueue([] {}), ErrInputRemoved);
  // The role is free again.
  EXPECT_FALSE(rl.Input("x", FuncChan()));
}

TEST(RunLoopTest, EmptyClosureIsNotRunButTheCycleIs) {
  RunLoop rl;
  std::atomic<int> cycles = 0;
  auto in = NewInput(rl, "in");
  ASSERT_TRUE(in.has_value());
  ASSERT_FALSE(rl.After("count", [&] { cycles++; }));
  Running running(rl);
  ASSERT_FALSE(in->Enqueue(Func()));
  RunOn(*in, [&] { EXPECT_EQ(cycles.load(), 1); });
}

TEST(RunLoopTest, EnqueueReturnsOnceTakenAndHoldsOneClosurePerInput) {
  RunLoop rl;
  auto in = NewInput(rl, "in");
  ASSERT_TRUE(in.has_value());
  std::vector<int> order;
  Gate gate;
  Running running(rl);

  std::promise<void> started;
  ASSERT_FALSE(in->Enqueue([&] {
    started.set_value();
    gate.Wait();
    order.push_back(1);
  }));
  base::testing::ReadyOrEnd(started.get_future(), "the first closure's turn on the loop");
  // The loop is busy: the forwarder takes the next closure and offers it...
  ASSERT_FALSE(in->Enqueue([&] { order.push_back(2); }));
  // ...so a third sender waits until the loop has taken the second.
  std::atomic<bool> returned = false;
  auto third = std::async(std::launch::async, [&] {
    EXPECT_FALSE(in->Enqueue([&] { order.push_back(3); }));
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load());
  EXPECT_TRUE(order.empty());
  gate.Open();
  base::testing::ReadyOrEnd(third, "the third sender's hand-over once the loop took the second");
  EXPECT_TRUE(returned.load());
  RunOn(*in, [&] { EXPECT_THAT(order, ElementsAre(1, 2, 3)); });
}

TEST(RunLoopTest, RunOnAnEndedContextReturnsAtOnce) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  int cycles = 0;
  {
    RunLoop rl;
    ASSERT_FALSE(rl.Core("count", [&] { cycles++; }));
    EXPECT_EQ(rl.Run(ctx), base::Canceled);
    EXPECT_EQ(cycles, 0);
  }
  {
    RunLoop rl;
    ASSERT_FALSE(rl.Core("count", [&] { cycles++; }));
    auto in = NewInput(rl, "in");
    ASSERT_TRUE(in.has_value());
    bool ran = false;
    ASSERT_FALSE(in->Enqueue([&] { ran = true; }));
    EXPECT_EQ(rl.Run(ctx), base::Canceled);
    EXPECT_FALSE(ran);
    EXPECT_EQ(cycles, 0);
  }
}

TEST(RunLoopTest, WithoutInputsTheLoopKeepsCycling) {
  RunLoop rl;
  auto [ctx, cancel] = base::WithCancel(base::Background());
  int cycles = 0;
  ASSERT_FALSE(rl.After("count", [&, cancel = cancel] {
    if (++cycles == 100) cancel();
  }));
  EXPECT_EQ(rl.Run(ctx), base::Canceled);
  EXPECT_EQ(cycles, 100);
}

TEST(RunLoopTest, ClosuresHandedInBeforeRunWaitAndRunOnceItStarts) {
  RunLoop rl;
  auto a = NewInput(rl, "a");
  auto b = NewInput(rl, "b");
  ASSERT_TRUE(a.has_value() && b.has_value());
  std::vector<std::string> trace;
  std::atomic<int> ran = 0;
  ASSERT_FALSE(rl.After("after", [&] { trace.push_back("after"); }));
  auto closure = [&](std::string name) {
    return [&, name] {
      trace.push_back(name);
      ++ran;
    };
  };
  ASSERT_FALSE(a->Enqueue(closure("a1")));
  ASSERT_FALSE(b->Enqueue(closure("b1")));
  std::jthread more([&] { EXPECT_FALSE(a->Enqueue(closure("a2"))); });

  Running running(rl);
  ASSERT_TRUE(base::testing::Eventually([&] { return ran.load() == 3; }, "three closures' turns on the loop"));
  RunOn(*a, [&] {
    ASSERT_EQ(trace.size(), 6u);
    for (size_t i = 1; i < 6; i += 2) EXPECT_EQ(trace[i], "after");
    std::vector<std::string> names = {trace[0], trace[2], trace[4]};
    // a1 before a2; b1 anywhere.
    EXPECT_LT(std::find(names.begin(), names.end(), "a1"), std::find(names.begin(), names.end(), "a2"));
    EXPECT_NE(std::find(names.begin(), names.end(), "b1"), names.end());
  });
}

TEST(RunLoopTest, StoppingReleasesSendersAndDropsPendingClosures) {
  RunLoop rl;
  auto in = NewInput(rl, "in");
  ASSERT_TRUE(in.has_value());
  auto running = std::make_unique<Running>(rl);

  Gate gate;
  Occupy(*in, gate);
  // Taken by the forwarder, never run: its promise is broken when it goes.
  auto pending = std::make_shared<std::promise<void>>();
  std::future<void> pendingDone = pending->get_future();
  ASSERT_FALSE(in->Enqueue([p = std::move(pending)] { p->set_value(); }));
  // Waiting behind it.
  std::future<base::Error> blocked = std::async(std::launch::async, [&] { return in->Enqueue([] {}); });

  running->Cancel();
  gate.Open();
  EXPECT_EQ(running->Stop(), base::Canceled);

  EXPECT_EQ(blocked.get(), ErrStopped);
  EXPECT_THROW(pendingDone.get(), std::future_error);
  EXPECT_EQ(in->Enqueue([] {}), ErrStopped);

  // Running again takes closures again, once Run has started.
  running = std::make_unique<Running>(rl);
  std::promise<void> ran;
  ASSERT_TRUE(base::testing::Eventually([&] { return in->Enqueue([&] { ran.set_value(); }) != ErrStopped; },
                                        "the input to take closures again"));
  base::testing::Await(ran.get_future(), "a closure's turn on the loop");
}

// A sender's context bounds only the hand-off: ended before the forwarder
// takes the closure, Enqueue gives its error and the closure goes unrun.
TEST(RunLoopTest, EnqueueWithContextGivesUpWhenItEndsBeforeTheHandOff) {
  RunLoop rl;
  auto in = NewInput(rl, "in");
  ASSERT_TRUE(in.has_value());
  Running running(rl);
  Gate gate;
  Occupy(*in, gate);
  ASSERT_FALSE(in->Enqueue([] {}));  // the forwarder holds this one
  ExpectGivingUpWhenTheContextEnds([&](const base::Context& ctx, Func f) { return in->Enqueue(ctx, std::move(f)); });

  gate.Open();
  std::promise<void> ran;
  ASSERT_FALSE(in->Enqueue(base::Background(), [&] { ran.set_value(); }));
  base::testing::Await(ran.get_future(), "a closure's turn on the loop");
}

// Deliver hands the closure to the loop itself: it returns only once the
// loop has taken it, and gives up (the closure unrun) when its context or
// the loop ends first.
TEST(RunLoopTest, DeliverReturnsOnceTheLoopHasTakenTheClosure) {
  RunLoop rl;
  auto in = NewInput(rl, "in");
  ASSERT_TRUE(in.has_value());
  auto running = std::make_unique<Running>(rl);
  Gate gate;
  Occupy(*in, gate);
  std::atomic<int> ran = 0;
  std::future<base::Error> delivered =
      std::async(std::launch::async, [&] { return in->Deliver(base::Background(), [&] { ran++; }); });
  ExpectGivingUpWhenTheContextEnds([&](const base::Context& ctx, Func f) { return in->Deliver(ctx, std::move(f)); });
  EXPECT_EQ(delivered.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  gate.Open();
  EXPECT_FALSE(delivered.get());
  RunOn(*in, [&] { EXPECT_EQ(ran.load(), 1); });

  // A loop that stops before taking it: the closure is destroyed unrun.
  Gate second;
  Occupy(*in, second);
  auto pending = std::make_shared<std::promise<void>>();
  std::future<void> pendingDone = pending->get_future();
  std::future<base::Error> stopped = std::async(
      std::launch::async, [&] { return in->Deliver(base::Background(), [p = std::move(pending)] { p->set_value(); }); });
  running->Cancel();
  second.Open();
  EXPECT_EQ(stopped.get(), ErrStopped);
  EXPECT_THROW(pendingDone.get(), std::future_error);
  EXPECT_EQ(in->Deliver(base::Background(), [] {}), ErrStopped);
}

// A loan holds the loop whether the loop was waiting for closures (lent at
// once) or busy (lent by a closure once it comes to it): nothing else runs
// and no cycle passes until it is given back; then the cycle that follows
// it runs before anything else. A stop while it is held waits for it.
TEST(RunLoopTest, ALoanHoldsTheLoopUntilGivenBackAndIsFollowedByACycle) {
  RunLoop rl;
  auto in = NewInput(rl, "requests");
  auto other = NewInput(rl, "other");
  ASSERT_TRUE(in.has_value() && other.has_value());
  std::atomic<int> cycles = 0;
  ASSERT_FALSE(rl.After("count", [&] { cycles++; }));
  auto running = std::make_unique<Running>(rl);
  for (bool busy : {false, true, false, true}) {
    RunOn(*other, [] {});
    Gate gate;
    if (busy) Occupy(*other, gate);
    Loan loan(*in);
    std::future<base::Error> borrowed = std::async(std::launch::async, [&] { return loan.Borrow(base::Background()); });
    gate.Open();
    ASSERT_FALSE(borrowed.get());
    EXPECT_TRUE(loan.Held());
    int before = cycles.load();
    std::atomic<int> seen = -1;
    std::future<base::Error> sent =
        std::async(std::launch::async, [&] { return other->Enqueue([&] { seen = cycles.load(); }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(seen.load(), -1);
    EXPECT_EQ(cycles.load(), before);
    loan.GiveBack();
    EXPECT_FALSE(loan.Held());
    EXPECT_FALSE(sent.get());
    RunOn(*other, [] {});
    EXPECT_EQ(seen.load(), before + 1);
  }

  RunOn(*other, [] {});
  Loan loan(*in);
  ASSERT_FALSE(loan.Borrow(base::Background()));
  int before = cycles.load();
  std::future<base::Error> stopped = std::async(std::launch::async, [&] { return running->Stop(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  loan.GiveBack();
  EXPECT_EQ(stopped.get(), base::Canceled);
  EXPECT_EQ(cycles.load(), before + 1);
  EXPECT_EQ(loan.Borrow(base::Background()), ErrStopped);
}

// A closure the loop has taken runs before a loan asked for afterwards,
// however soon the loop thread wakes to run it.
TEST(RunLoopTest, ALoanComesAfterTheClosuresTheLoopHasTaken) {
  RunLoop rl;
  auto first = NewInput(rl, "first");
  auto second = NewInput(rl, "second");
  ASSERT_TRUE(first.has_value() && second.has_value());
  Running running(rl);
  std::mutex mu;
  std::string order;
  for (int round = 0; round < 300; ++round) {
    ASSERT_FALSE(first->Deliver(base::Background(), [&] {
      std::lock_guard lock(mu);
      order += 'A';
    }));
    Loan loan(*second);
    ASSERT_FALSE(loan.Borrow(base::Background()));
    {
      std::lock_guard lock(mu);
      order += 'B';
    }
  }
  std::string expected;
  for (int round = 0; round < 300; ++round) expected += "AB";
  EXPECT_EQ(order, expected);
}

TEST(RunLoopTest, RemovingAnInputReleasesItsSenders) {
  RunLoop rl;
  auto in = NewInput(rl, "in");
  ASSERT_TRUE(in.has_value());
  std::promise<void> firstRan;
  // Before Run: the forwarder takes this one and offers it to the loop.
  ASSERT_FALSE(in->Enqueue([&] { firstRan.set_value(); }));
  std::future<base::Error> blocked = std::async(std::launch::async, [&] { return in->Enqueue([] {}); });
  rl.Remove("in");
  EXPECT_EQ(blocked.get(), ErrInputRemoved);

  // A closure the forwarder had taken still reaches the loop (which takes
  // closures only while some input is registered).
  ASSERT_TRUE(NewInput(rl, "other").has_value());
  Running running(rl);
  base::testing::Await(firstRan.get_future(), "the forwarded closure's turn on the loop");
}

TEST(RunLoopTest, DestroyingTheLoopReleasesEverySender) {
  std::future<base::Error> blocked;
  Input in;
  {
    RunLoop rl;
    in = *NewInput(rl, "in");
    ASSERT_FALSE(in.Enqueue([] {}));
    blocked = std::async(std::launch::async, [&] { return in.Enqueue([] {}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(blocked.get());
  EXPECT_EQ(in.Enqueue([] {}), ErrInputRemoved);
}

TEST(RunLoopTest, StressEveryClosureRunsOnceInPerInputOrder) {
  constexpr int kSenders = 8;
  constexpr int kInputs = 4;
  constexpr int kPerSender = 100000 / kSenders;
  RunLoop rl;
  std::vector<Input> inputs;
  for (int i = 0; i < kInputs; i++) inputs.push_back(*NewInput(rl, "in" + std::to_string(i)));
  int cycles = 0;
  ASSERT_FALSE(rl.After("count", [&] { cycles++; }));

  // Touched only on the loop thread.
  std::vector<std::vector<int>> seen(kSenders);
  // How many of the closures have run: the senders' wait is bounded by the
  // loop's progress, not by the time 100,000 closures take on a loaded
  // machine.
  std::atomic<int> ran{0};
  {
    Running running(rl);
    std::vector<std::future<void>> senders;
    for (int s = 0; s < kSenders; s++) {
      senders.push_back(std::async(std::launch::async, [&, s] {
        const Input& in = inputs[s % kInputs];
        for (int i = 0; i < kPerSender; i++) {
          if (in.Enqueue([&seen, &ran, s, i] {
                seen[s].push_back(i);
                ran.fetch_add(1, std::memory_order_relaxed);
              })) {
            ADD_FAILURE() << "enqueue failed";
            return;
          }
        }
      }));
    }
    for (auto& t : senders) {
      for (int before = ran.load(); t.wait_for(base::testing::kWaitBound) != std::future_status::ready;) {
        const int now = ran.load();
        if (now == before) base::testing::ReadyOrEnd(t, "a sender's next closure to run on the loop", {});
        before = now;
      }
    }
    // Let the last closures through, then stop.
    for (const Input& in : inputs) RunOn(in, [] {});
    EXPECT_EQ(running.Stop(), base::Canceled);
  }
  for (int s = 0; s < kSenders; s++) {
    ASSERT_EQ(seen[s].size(), static_cast<size_t>(kPerSender)) << s;
    for (int i = 0; i < kPerSender; i++) ASSERT_EQ(seen[s][i], i) << s;
  }
  EXPECT_EQ(cycles, 100000 + kInputs);
}

}  // namespace
}  // namespace runloop
