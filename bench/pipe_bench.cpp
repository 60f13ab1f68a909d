// The in-memory pipe's hand-over: one small write taken by a reader on
// another thread, again and again (the pipe has no buffer, so every write is
// a hand-over, and a stream through it runs at this pace). Against two
// rendezvous of the same shape: one that sleeps on a condition variable at
// once, one that yields the processor a few hundred times first. Each runs
// with its ends where the scheduler puts them, on two processors of their
// own, and on one processor with a busy loop beside them, where a waiter
// that watches or yields keeps the other end from its turn. The summary
// gives the pipe's time over each peer's.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "base/io/io.h"
#include "base/io/pipe.h"
#include "summary_reporter.h"

namespace {

constexpr std::string_view kChunk = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The peers: a writer hands its bytes over and waits until the reader took
// them, both waiting on one condition variable; the plain peer sleeps at
// once, the yielding one first yields the processor a few hundred times
// while it watches for a change (what the pipe did before it learned how
// long to watch).
template <bool kYield>
class HandOver {
 public:
  void Write(std::string_view p) {
    std::unique_lock lock(mu_);
    pending_ = p;
    changed();
    wait(lock, [&] { return pending_.empty(); });
  }
  // The bytes read, or 0 once closed.
  size_t Read(std::span<char> p) {
    std::unique_lock lock(mu_);
    wait(lock, [&] { return closed_ || !pending_.empty(); });
    size_t n = std::min(p.size(), pending_.size());
    std::copy_n(pending_.data(), n, p.data());
    pending_.remove_prefix(n);
    if (pending_.empty()) changed();
    return n;
  }
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    changed();
  }

 private:
  void changed() {
    version_.fetch_add(1, std::memory_order_release);
    cv_.notify_all();
  }
  template <class Pred>
  void wait(std::unique_lock<std::mutex>& lock, Pred pred) {
    for (int round = 0; kYield && round < 64 && !pred(); ++round) {
      uint64_t seen = version_.load(std::memory_order_acquire);
      lock.unlock();
      for (int i = 0; i < 4 && version_.load(std::memory_order_acquire) == seen; ++i) std::this_thread::yield();
      lock.lock();
    }
    cv_.wait(lock, pred);
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<uint64_t> version_ = 0;
  std::string_view pending_;
  bool closed_ = false;
};

// Where the two ends of a measurement run.
enum class Where {
  kFree,   // where the scheduler puts them
  kApart,  // each on a processor of its own
  kBusy,   // both on one processor, with a busy loop beside them
};
constexpr const char* kWhereNames[] = {"free", "apart", "busy"};

// Places the two ends (the calling thread and the reader) and the busy loop
// for as long as it lives, on the first two processors this process may use.
class Placement {
 public:
  explicit Placement(Where where) : where_(where) {
    if (where_ == Where::kFree) return;
    sched_getaffinity(0, sizeof(saved_), &saved_);
    int found = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && found < 2; ++cpu) {
      if (!CPU_ISSET(cpu, &saved_)) continue;
      CPU_ZERO(&cpus_[found]);
      CPU_SET(cpu, &cpus_[found]);
      ++found;
    }
    if (found < 2 || where_ == Where::kBusy) cpus_[1] = cpus_[0];
    Pin(0);
    if (where_ == Where::kBusy) {
      busy_.emplace([this] {
        Pin(0);
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  ~Placement() {
    if (where_ == Where::kFree) return;
    stop_ = true;
    busy_.reset();
    sched_setaffinity(0, sizeof(saved_), &saved_);
  }
  // Called by the reader.
  void PinReader() { Pin(1); }

 private:
  void Pin(int end) {
    if (where_ != Where::kFree) pthread_setaffinity_np(pthread_self(), sizeof(cpu_set_t), &cpus_[end]);
  }

  Where where_;
  cpu_set_t saved_{};
  cpu_set_t cpus_[2]{};
  std::atomic<bool> stop_ = false;
  std::optional<std::jthread> busy_;
};

void Pipe(benchmark::State& state, Where where) {
  Placement placement(where);
  auto [r, w] = base::io::Pipe();
  std::jthread reader([&placement, r = r] {
    placement.PinReader();
    char buf[kChunk.size()];
    while (!r->Read(buf).err) {
    }
  });
  for (auto _ : state) {
    if (w->Write(kChunk).err) state.SkipWithError("write failed");
  }
  (void)w->Close();
  reader.join();
  state.SetItemsProcessed(state.iterations());
}

template <bool kYield>
void Peer(benchmark::State& state, Where where) {
  Placement placement(where);
  HandOver<kYield> pipe;
  std::jthread reader([&] {
    placement.PinReader();
    char buf[kChunk.size()];
    while (pipe.Read(buf) != 0) {
    }
  });
  for (auto _ : state) pipe.Write(kChunk);
  pipe.Close();
  reader.join();
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  for (Where where : {Where::kFree, Where::kApart, Where::kBusy}) {
    const std::string place = kWhereNames[static_cast<int>(where)];
    auto add = [&](const char* name, void (*fn)(benchmark::State&, Where)) {
      benchmark::RegisterBenchmark((std::string(name) + "/" + place).c_str(), fn, where)
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
    };
    add("Pipe", Pipe);
    add("CondVar", Peer<false>);
    // Not beside a busy loop: there each hand-over takes milliseconds.
    if (where != Where::kBusy) add("Yielding", Peer<true>);
  }
  auto args = qkbench::Repeated(argc, argv, 5);
  int n = static_cast<int>(args.size()) - 1;
  return qkbench::RunWithSummary(n, args.data(), [](const qkbench::SummaryReporter& r) {
    for (const char* place : kWhereNames) {
      auto time = [&](const char* name) { return r.Time(std::string(name) + "/" + place + "/real_time"); };
      double pipe = time("Pipe"), cv = time("CondVar"), yielding = time("Yielding");
      if (pipe <= 0 || cv <= 0) continue;
      std::printf("%-5s: pipe %.2f us a hand-over, condition variable %.2f us (%.2fx)", place, pipe, cv, pipe / cv);
      if (yielding > 0) std::printf(", yielding %.2f us (%.2fx)", yielding, pipe / yielding);
      std::printf("\n");
    }
  });
}
