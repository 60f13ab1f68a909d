#include "base/io/pipe.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace base::io {

const Error ErrClosedPipe = New("io: read/write on closed pipe");

namespace detail {

struct PipeState {
  std::mutex write_mu;  // one write at a time, taken whole
  std::mutex mu;
  std::condition_variable cv;
  std::string_view pending;  // the bytes of the write under way not taken yet
  bool reader_closed = false;
  bool writer_closed = false;
  Error reader_err;  // what writes fail with once the reader closed
  Error writer_err;  // what reads end with once the writer closed
  // Counts changes of the state above, so that a waiter can watch for one
  // without the lock. It lies on a cache line of its own, as each end's
  // record below: a watcher's reads then do not take from the other end the
  // lines it writes (two processors apart, a hand-over took 2.7 times as long
  // with all of them on one line).
  alignas(64) std::atomic<uint64_t> version{0};

  // What one end learned of how soon the other answers it: how long its
  // waits watch for a change before they sleep, their count, and where it
  // waited last.
  struct Watch {
    int64_t ns = kMaxWatchNs;
    uint32_t waits = 0;
    std::atomic<int> cpu{-1};  // read by the other end without the lock
  };
  alignas(64) Watch reading;  // taken under mu by readers
  alignas(64) Watch writing;  // taken under mu by the writer of the write under way

  void changed() {
    version.fetch_add(1, std::memory_order_release);
    cv.notify_all();
  }

  // Waits under lock until pred holds. The other end usually answers within
  // a microsecond when it runs on another processor (a reader takes a write,
  // a writer hands the next), sooner than a sleeping thread is woken: watch
  // for a change a while before sleeping. Every write is a hand-over, so
  // this is what a stream through the pipe runs at.
  //
  // Watching never gives the processor away: with another program runnable
  // on the core, a yield hands it a whole time slice before the other end
  // runs (a hand-over then took milliseconds). And watching is waste where
  // the other end cannot answer soon. Where it last waited on this thread's
  // processor (it cannot run while this thread watches), this thread sleeps
  // at once. Where it computes or waits its turn elsewhere, each wait that
  // saw no change halves the next one's watch, down to a brief look, each
  // that saw one doubles it, and one wait in kWatchWholeEvery watches the
  // whole while, to learn when answers come quickly again.
  template <class Pred>
  void wait(std::unique_lock<std::mutex>& lock, Watch& w, const Watch& other, Pred pred) {
    if (pred()) return;
    const int here = sched_getcpu();
    w.cpu.store(here, std::memory_order_relaxed);
    if (here >= 0 && other.cpu.load(std::memory_order_relaxed) == here) return cv.wait(lock, pred);
    const int64_t budget = w.waits++ % kWatchWholeEvery == 0 ? kMaxWatchNs : w.ns;
    const uint64_t seen = version.load(std::memory_order_acquire);
    lock.unlock();
    const bool answered = watch(seen, budget);
    // The other end changed the state under the lock and lets go of it
    // within a few instructions: asked for at once, the lock would put this
    // thread to sleep until then (a hand-over took five times as long).
    for (int i = 0; answered && i < kLockTries && !lock.try_lock(); ++i) relax();
    if (!lock.owns_lock()) lock.lock();
    w.ns = answered ? std::min(kMaxWatchNs, w.ns * 2) : std::max(kMinWatchNs, w.ns / 2);
    cv.wait(lock, pred);
  }

 private:
  static constexpr int64_t kMinWatchNs = 500;
  static constexpr int64_t kMaxWatchNs = 20'000;
  static constexpr uint32_t kWatchWholeEvery = 32;
  static constexpr int kLockTries = 100;

  // Whether version moved from seen within about budget nanoseconds. The
  // clock is read from the 16th look on: most answers come sooner, and a
  // hand-over then costs no clock reading.
  bool watch(uint64_t seen, int64_t budget) {
    using clock = std::chrono::steady_clock;
    clock::time_point until;
    for (uint32_t i = 1;; ++i) {
      if (version.load(std::memory_order_acquire) != seen) return true;
      relax();
      if (i % 16 != 0) continue;
      const auto now = clock::now();
      if (i == 16) until = now + std::chrono::nanoseconds(budget);
      else if (now >= until) return false;
    }
  }

  // Tells the processor this is a wait loop (it then spends less power and
  // leaves a sibling thread more of the core).
  static void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
};

}  // namespace detail

PipeReader::~PipeReader() { (void)CloseWithError({}); }  // closing an end never fails

IOResult PipeReader::Read(std::span<char> p) {
  std::unique_lock lock(s_->mu);
  s_->wait(lock, s_->reading, s_->writing, [&] { return s_->reader_closed || s_->writer_closed || !s_->pending.empty(); });
  if (s_->reader_closed) return {0, ErrClosedPipe};
  if (!s_->pending.empty()) {
    size_t n = std::min(p.size(), s_->pending.size());
    std::memcpy(p.data(), s_->pending.data(), n);
    s_->pending.remove_prefix(n);
    if (s_->pending.empty()) s_->changed();
    return {n, {}};
  }
  return {0, s_->writer_err};
}

Error PipeReader::CloseWithError(Error err) {
  std::lock_guard lock(s_->mu);
  if (!s_->reader_closed) {
    s_->reader_closed = true;
    s_->reader_err = err ? err : ErrClosedPipe;
    s_->changed();
  }
  return {};
}

PipeWriter::~PipeWriter() { (void)CloseWithError({}); }  // closing an end never fails

IOResult PipeWriter::Write(std::string_view p) {
  std::lock_guard serial(s_->write_mu);
  std::unique_lock lock(s_->mu);
  if (s_->writer_closed) return {0, ErrClosedPipe};
  if (s_->reader_closed) return {0, s_->reader_err};
  if (p.empty()) return {};
  s_->pending = p;
  s_->changed();
  s_->wait(lock, s_->writing, s_->reading, [&] { return s_->pending.empty() || s_->reader_closed || s_->writer_closed; });
  size_t taken = p.size() - s_->pending.size();
  s_->pending = {};
  if (taken == p.size()) return {taken, {}};
  return {taken, s_->reader_closed ? s_->reader_err : ErrClosedPipe};
}

Error PipeWriter::CloseWithError(Error err) {
  std::lock_guard lock(s_->mu);
  if (!s_->writer_closed) {
    s_->writer_closed = true;
    s_->writer_err = err ? err : ErrEOF;
    s_->changed();
  }
  return {};
}

PipeEnds Pipe() {
  auto s = std::make_shared<detail::PipeState>();
  return {std::make_shared<PipeReader>(s), std::make_shared<PipeWriter>(s)};
}

}  // namespace base::io
