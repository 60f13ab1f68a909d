// Requests served on the run loop from four client threads: through the
// request wrapper (hand-off with the request's context, completion wait,
// context check) against the bare pattern it is built on (Enqueue, then wait
// for the closure's completion signal). The wrapper should stay within 1.5x
// of the bare pattern.
#include <benchmark/benchmark.h>

#include <future>
#include <memory>
#include <thread>

#include "base/http/recorder.h"
#include "internal/requests/requests.h"
#include "runloop/runloop.h"

namespace {

// A loop running on its own thread for the life of the program.
struct Loop {
  Loop() {
    thread = std::jthread([this] { (void)rl.Run(base::Background()); });
  }
  runloop::RunLoop rl;
  std::jthread thread;
};

Loop& BareLoop() {
  static Loop* loop = new Loop();  // runs until the program exits
  return *loop;
}

Loop& WrapperLoop() {
  static Loop* loop = new Loop();
  return *loop;
}

void BM_BareEnqueueAndWait(benchmark::State& state) {
  static const runloop::Input in = *runloop::NewInput(BareLoop().rl, "bench");
  int64_t ran = 0;
  for (auto _ : state) {
    std::promise<void> done;
    (void)in.Enqueue([&] {
      ran++;
      done.set_value();
    });
    done.get_future().wait();
  }
  benchmark::DoNotOptimize(ran);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareEnqueueAndWait)->Threads(4)->UseRealTime();

void BM_RequestThroughWrapper(benchmark::State& state) {
  static const common::specification::runtime::web::CommonHandlerFunc wrap =
      *internal::RunloopInputHandler(WrapperLoop().rl, "requests", base::Logger());
  base::http::Request r = *base::http::NewRequest("GET", "http://example.com/x");
  base::http::ResponseRecorder w;
  int64_t ran = 0;
  const base::http::Handler next = [&ran](base::http::ResponseWriter&, base::http::Request&) { ran++; };
  for (auto _ : state) wrap(w, r, next);
  benchmark::DoNotOptimize(ran);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RequestThroughWrapper)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
