// Requests served on the run loop from four client threads: through the
// request wrapper (the loop lent to the request's thread, context check,
// loan given back) against the bare pattern it is built on (Enqueue, then
// wait for the closure's completion signal). The wrapper should stay within
// 1.5x of the bare pattern.
//
// Then the loop's latency for such requests while long work is in flight:
// a request that gave the loop back for a verification that does not end
// (as a PAM check of up to a minute), and a store that changes every
// millisecond while its state file is written, once by the writer thread
// and once on the loop itself (the peer: each cycle's write, with its two
// syncs, holds the loop).
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <tuple>
#include <unistd.h>

#include "base/http/recorder.h"
#include "broadcast/broadcast.h"
#include "internal/requests/requests.h"
#include "persistence/continuation.h"
#include "persistence/controller.h"
#include "runloop/loan.h"
#include "runloop/runloop.h"

namespace {

// A loop running on its own thread, for the life of the program unless
// stopped.
struct Loop {
  Loop() {
    std::tie(ctx, cancel) = base::WithCancel(base::Background());
    thread = std::jthread([this] { (void)rl.Run(ctx); });
  }
  // Ends Run and joins its thread.
  void Stop() {
    cancel();
    if (thread.joinable()) thread.join();
  }
  base::Context ctx;
  base::CancelFunc cancel;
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

// Requests through the wrapper, one after the other on this thread.
void Serve(benchmark::State& state, const common::specification::runtime::web::CommonHandlerFunc& wrap) {
  base::http::Request r = *base::http::NewRequest("GET", "http://example.com/x");
  base::http::ResponseRecorder w;
  int64_t ran = 0;
  const base::http::Handler next = [&ran](base::http::ResponseWriter&, base::http::Request&) { ran++; };
  for (auto _ : state) wrap(w, r, next);
  benchmark::DoNotOptimize(ran);
  state.SetItemsProcessed(state.iterations());
}

void BM_RequestThroughWrapper(benchmark::State& state) {
  static const common::specification::runtime::web::CommonHandlerFunc wrap =
      *internal::RunloopInputHandler(WrapperLoop().rl, "requests", base::Logger());
  Serve(state, wrap);
}
BENCHMARK(BM_RequestThroughWrapper)->Threads(4)->UseRealTime();

// One request whose handler gives the loop back for work that never ends,
// started once; the loop and the request live until the program exits.
void BM_RequestWhileAVerificationRuns(benchmark::State& state) {
  static Loop* loop = new Loop();
  static const common::specification::runtime::web::CommonHandlerFunc wrap =
      *internal::RunloopInputHandler(loop->rl, "requests", base::Logger());
  static std::thread* verifying = [] {
    std::promise<void> started;
    auto* t = new std::thread([&started] {
      base::http::Request r = *base::http::NewRequest("GET", "http://example.com/verify");
      base::http::ResponseRecorder w;
      wrap(w, r, [&started](base::http::ResponseWriter&, base::http::Request&) {
        (void)runloop::WithoutLoop([&started] {
          started.set_value();
          std::promise<void>().get_future().wait();  // never answers
        });
      });
    });
    started.get_future().wait();
    t->detach();
    return t;
  }();
  benchmark::DoNotOptimize(verifying);
  Serve(state, wrap);
}
BENCHMARK(BM_RequestWhileAVerificationRuns)->Threads(4)->UseRealTime();

// A store of 500 entries that changes once a millisecond, kept in a state
// file in a temporary folder.
class ChangingStore final : public persistence::PropertyListStore {
 public:
  ChangingStore() {
    for (int i = 0; i < 500; ++i) value_["key " + std::to_string(i)] = base::reflect::Any(std::string(40, 'v'));
  }
  base::Result<base::reflect::Any> CreatePropertyList(const base::Context&) override {
    return base::reflect::Any(value_);
  }
  base::Error RestoreFromPropertyList(const base::Context&, const base::reflect::Any&) override { return {}; }
  void Change(int64_t n) { value_["counter"] = base::reflect::Any(n); }

 private:
  std::map<std::string, base::reflect::Any> value_;
};

// A folder of its own, removed with what it holds when it goes.
class TempDir {
 public:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) { std::filesystem::create_directories(path_); }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Lives until the program exits; then its loop stops and its folder goes.
class FileUnderChanges {
 public:
  // writer: the continuation controller's writer thread; else each cycle
  // with a change writes on the loop.
  explicit FileUnderChanges(bool writer)
      : dir_(std::filesystem::temp_directory_path() / ("qk-bench-" + std::to_string(::getpid()) +
                                                       (writer ? "-w" : "-l"))),
        bc_(broadcast::NewBroadcastController("bench", &loop_.rl, base::Logger())) {
    file_ = persistence::New("state", dir_.path().string(), base::Logger());
    wrap_ = *internal::RunloopInputHandler(loop_.rl, "requests", base::Logger());
    changes_ = *runloop::NewInput(loop_.rl, "changes");
    if (writer) {
      cc_ = persistence::NewContinuationController(*bc_, base::Logger(), file_.get());
      cc_->AddStore("bench", &store_);
      (void)loop_.rl.After("watchdog", [this] { cc_->Watchdog(base::Background()); });
    } else {
      (void)loop_.rl.After("write", [this] {
        if (!changed_) return;
        changed_ = false;
        auto value = store_.CreatePropertyList(base::Background());
        (void)file_->SetPropertyList(base::reflect::Any(persistence::Snapshot{{"bench", *value}}));
      });
    }
    producer_ = std::jthread([this](std::stop_token stop) {
      for (int64_t n = 0; !stop.stop_requested(); ++n) {
        (void)changes_.Enqueue([this, n] {
          store_.Change(n);
          changed_ = true;
          bc_->Post(base::Background(), &store_, "changed");
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  // The producer and the loop stop before what they use goes, the folder
  // last.
  ~FileUnderChanges() {
    producer_ = {};
    loop_.Stop();
  }
  const common::specification::runtime::web::CommonHandlerFunc& Wrap() const { return wrap_; }

 private:
  TempDir dir_;
  Loop loop_;
  std::unique_ptr<broadcast::BroadcastController> bc_;
  std::unique_ptr<persistence::PersistenceController> file_;
  ChangingStore store_;
  bool changed_ = false;
  std::unique_ptr<persistence::ContinuationController> cc_;
  common::specification::runtime::web::CommonHandlerFunc wrap_;
  runloop::Input changes_;
  std::jthread producer_;
};

void BM_RequestWhileTheStateFileIsWritten(benchmark::State& state) {
  static FileUnderChanges writer(/*writer=*/true);
  Serve(state, writer.Wrap());
}
BENCHMARK(BM_RequestWhileTheStateFileIsWritten)->Threads(4)->UseRealTime();

void BM_RequestWhileTheLoopWritesTheStateFile(benchmark::State& state) {
  static FileUnderChanges onLoop(/*writer=*/false);
  Serve(state, onLoop.Wrap());
}
BENCHMARK(BM_RequestWhileTheLoopWritesTheStateFile)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
