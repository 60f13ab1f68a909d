// Throughput of the run loop and the broadcast controller.
//
//   closures through one input: Enqueue only (the sender does not wait for
//   the closure to run), and the request pattern (Enqueue, then wait for the
//   closure's completion signal);
//   broadcasts to 10 observers: immediate posts on the posting thread, and
//   deferred posts from another thread delivered by the loop;
//   the latency of one deferred post until its observer has run, and the
//   threads each registered input costs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <future>
#include <thread>
#include <vector>

#include "broadcast/broadcast.h"
#include "runloop/runloop.h"

namespace {

// A loop running on its own thread for one benchmark.
class LoopThread {
 public:
  explicit LoopThread(runloop::RunLoop& rl) {
    auto [ctx, cancel] = base::WithCancel(base::Background());
    cancel_ = cancel;
    thread_ = std::jthread([&rl, ctx = ctx] { (void)rl.Run(ctx); });  // the context's error
  }
  ~LoopThread() {
    cancel_();
    thread_.join();
  }

 private:
  base::CancelFunc cancel_;
  std::jthread thread_;
};

void Wait(const runloop::Input& in) {
  std::promise<void> done;
  (void)in.Enqueue([&] { done.set_value(); });
  done.get_future().get();
}

void BM_ClosuresThroughOneInput(benchmark::State& state) {
  runloop::RunLoop rl;
  auto in = *runloop::NewInput(rl, "bench");
  LoopThread loop(rl);
  int64_t ran = 0;  // loop thread only
  for (auto _ : state) {
    (void)in.Enqueue([&ran] { ran++; });
  }
  Wait(in);
  benchmark::DoNotOptimize(ran);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClosuresThroughOneInput)->UseRealTime();

void BM_ClosureRoundTrip(benchmark::State& state) {
  runloop::RunLoop rl;
  auto in = *runloop::NewInput(rl, "bench");
  LoopThread loop(rl);
  for (auto _ : state) Wait(in);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClosureRoundTrip)->UseRealTime();

class Counter : public broadcast::Observer {
 public:
  base::Error BroadcasterDidNotify(const base::Context&, broadcast::BroadcastController&, broadcast::Broadcaster,
                                   std::string_view, const broadcast::Info&) override {
    count.fetch_add(1, std::memory_order_relaxed);
    return {};
  }
  std::atomic<int64_t> count = 0;
};

void BM_ImmediateBroadcastTo10Observers(benchmark::State& state) {
  auto bc = broadcast::NewBroadcastController("bench", nullptr, base::Logger());
  int source = 0;
  std::vector<Counter> observers(10);
  for (auto& o : observers) bc->AddObserver(&o, &source, {"bench.tick"});
  base::Context ctx;
  broadcast::Info info{{"bench.n", 1}};
  for (auto _ : state) bc->Post(ctx, &source, "bench.tick", info);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ImmediateBroadcastTo10Observers);

void BM_DeferredBroadcastTo10Observers(benchmark::State& state) {
  runloop::RunLoop rl;
  auto bc = broadcast::NewBroadcastController("bench", &rl, base::Logger());
  auto sync = *runloop::NewInput(rl, "sync");
  int source = 0;
  std::vector<Counter> observers(10);
  for (auto& o : observers) bc->AddObserver(&o, &source, {"bench.tick"});
  LoopThread loop(rl);
  base::Context ctx;
  for (auto _ : state) bc->Post(ctx, &source, "bench.tick", {}, {broadcast::kPostOptionDelayed});
  // Every post queued so far is delivered at the end of this closure's cycle.
  Wait(sync);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeferredBroadcastTo10Observers)->UseRealTime();

// Threads of this process, from /proc.
int64_t ThreadCount() {
  int64_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n++;
  return n;
}

// What each registered input costs in threads (reported as a counter; the
// time is that of registering and removing 16 inputs).
void BM_ThreadsPerInput(benchmark::State& state) {
  runloop::RunLoop rl;
  LoopThread loop(rl);
  double per_input = 0;
  for (auto _ : state) {
    const int64_t before = ThreadCount();
    std::vector<runloop::Input> inputs;
    for (int i = 0; i < 16; ++i) inputs.push_back(*runloop::NewInput(rl, "in" + std::to_string(i)));
    per_input = static_cast<double>(ThreadCount() - before) / 16;
    for (int i = 0; i < 16; ++i) rl.Remove("in" + std::to_string(i));
  }
  state.counters["threads_per_input"] = per_input;
}
BENCHMARK(BM_ThreadsPerInput)->UseRealTime()->Iterations(20);

// A deferred post from another thread until its observer has run on the
// loop: the latency of one broadcast hand-off.
class Signalling : public broadcast::Observer {
 public:
  base::Error BroadcasterDidNotify(const base::Context&, broadcast::BroadcastController&, broadcast::Broadcaster,
                                   std::string_view, const broadcast::Info&) override {
    seen.fetch_add(1, std::memory_order_release);
    seen.notify_one();
    return {};
  }
  std::atomic<int64_t> seen = 0;
};

void BM_DeferredPostToObserverLatency(benchmark::State& state) {
  runloop::RunLoop rl;
  auto bc = broadcast::NewBroadcastController("bench", &rl, base::Logger());
  int source = 0;
  Signalling observer;
  bc->AddObserver(&observer, &source, {"bench.tick"});
  LoopThread loop(rl);
  base::Context ctx;
  int64_t posted = 0;
  for (auto _ : state) {
    bc->Post(ctx, &source, "bench.tick", {}, {broadcast::kPostOptionDelayed});
    ++posted;
    for (int64_t now = observer.seen.load(std::memory_order_acquire); now < posted;
         now = observer.seen.load(std::memory_order_acquire)) {
      observer.seen.wait(now, std::memory_order_acquire);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeferredPostToObserverLatency)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
