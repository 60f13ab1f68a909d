// Test helper: a run loop running on its own thread with a broadcast
// controller on it, so that deferred posts are delivered as in the daemon,
// and an observer that keeps what it receives under a lock, for the test
// thread to read.
//
//   broadcast::testing::Looped looped;
//   looped.OnLoop([&] { looped.Observe(&service); });
//   ...                                   // something posts, deferred
//   ASSERT_TRUE(looped.Await(1));
//   EXPECT_EQ(looped.Names(), std::vector<std::string>{"x.didchange"});
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/log.h"
#include "broadcast/broadcast.h"
#include "runloop/runloop.h"

namespace broadcast::testing {

// Polls cond every 5 ms for 20 s of real time at most.
bool Eventually(const std::function<bool()>& cond);

class Looped : public Observer {
 public:
  struct Received {
    Broadcaster from = nullptr;
    std::string name;
    Info info;
  };

  // inputs are registered before the loop starts (role, queue), as the
  // daemon registers the timer's.
  explicit Looped(base::Logger log = base::Logger(),
                  std::vector<std::pair<std::string, runloop::FuncChan>> inputs = {});
  ~Looped() override;

  BroadcastController& controller() { return *bc_; }
  runloop::RunLoop& loop() { return rl_; }

  // Runs f on the loop thread and waits for it.
  void OnLoop(std::function<void()> f);

  // Records what b posts (every name when none is given). Loop thread.
  void Observe(Broadcaster b, const std::vector<std::string>& names = {});

  std::vector<Received> Got();
  std::vector<std::string> Names();
  void Clear();
  // Waits until count broadcasts have arrived.
  bool Await(size_t count);

  base::Error BroadcasterDidNotify(const base::Context&, BroadcastController&, Broadcaster from,
                                   std::string_view name, const Info& info) override;

 private:
  runloop::RunLoop rl_;
  std::unique_ptr<BroadcastController> bc_;
  runloop::Input sync_;
  base::CancelFunc cancel_;
  std::thread loop_;
  std::mutex mu_;
  std::vector<Received> got_;
};

}  // namespace broadcast::testing
