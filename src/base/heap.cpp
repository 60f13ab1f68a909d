#include "base/heap.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace base::heap {

namespace {

void TrimHeap() { malloc_trim(0); }
std::atomic<TrimFunc> trimming{&TrimHeap};
std::atomic<TrimFunc> asking{nullptr};

// Trims the heap at most once a second; a trim asked for within that second
// runs at its end, on a thread that lives while trims are asked for.
class Trimmer {
 public:
  ~Trimmer() {
    std::unique_lock lock(mu_);
    stop_ = true;
    cv_.notify_all();
    std::thread t = std::move(thread_);
    lock.unlock();
    if (t.joinable()) t.join();
  }

  void Ask() {
    using namespace std::chrono_literals;
    std::unique_lock lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    if (!pending_ && now - last_ >= 1s) {
      last_ = now;
      lock.unlock();
      trimming.load()();
      return;
    }
    pending_ = true;
    if (!running_) {
      // The last thread left (it holds no lock any more): joined, and one
      // anew.
      if (thread_.joinable()) thread_.join();
      running_ = true;
      thread_ = std::thread([this] { run(); });
    }
    cv_.notify_all();
  }

 private:
  void run() {
    using namespace std::chrono_literals;
    std::unique_lock lock(mu_);
    while (!stop_) {
      if (!pending_) {
        // Nothing asked for a while: the thread leaves (joined by the next
        // Ask that needs one, or at exit).
        if (cv_.wait_for(lock, 10s, [&] { return stop_ || pending_; })) continue;
        running_ = false;
        return;
      }
      if (cv_.wait_until(lock, last_ + 1s, [&] { return stop_; })) return;
      last_ = std::chrono::steady_clock::now();
      pending_ = false;
      lock.unlock();
      trimming.load()();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::chrono::steady_clock::time_point last_{};
  bool pending_ = false;
  bool running_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

void Configure() {
  // A few heaps serve every thread: the servers' sixty-four workers each
  // kept a heap of its own of what its requests had freed (a quarter of a
  // gigabyte under one client's load).
  mallopt(M_ARENA_MAX, 4);
  // Buffers of a mebibyte and more (bodies, answers) are mapped and
  // unmapped on their own: the allocator's own threshold otherwise rises to
  // the largest buffer freed, after which buffers of that size stay in the
  // heap, and a burst of large uploads kept its gigabytes.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

void ReturnMemory() {
  if (TrimFunc ask = asking.load()) ask();
  static Trimmer trimmer;
  trimmer.Ask();
}

void Gauge::Add(int64_t n) {
  bool trim = false;
  {
    std::lock_guard lock(mu_);
    now_ = std::max<int64_t>(now_ + n, 0);
    peak_ = std::max(peak_, now_);
    if (n < 0 && peak_ >= least_ && now_ <= peak_ / 4) {
      peak_ = now_;
      trim = true;
    }
  }
  if (trim) ReturnMemory();
}

TrimFunc SetTrimForTesting(TrimFunc trim) { return trimming.exchange(trim); }

TrimFunc SetAskForTesting(TrimFunc ask) { return asking.exchange(ask); }

}  // namespace base::heap
