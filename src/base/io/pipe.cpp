#include "base/io/pipe.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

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
  // without the lock.
  std::atomic<uint64_t> version{0};

  void changed() {
    version.fetch_add(1, std::memory_order_release);
    cv.notify_all();
  }

  // Waits under lock until pred holds. The other end usually answers within
  // microseconds (a reader takes a write, a writer hands the next), far
  // sooner than a sleeping thread wakes: watch for a change a little while
  // before sleeping. Every write is a hand-over, so this is what a stream
  // through the pipe runs at.
  template <class Pred>
  void wait(std::unique_lock<std::mutex>& lock, Pred pred) {
    constexpr int kRounds = 64;
    for (int round = 0; round < kRounds && !pred(); ++round) {
      uint64_t seen = version.load(std::memory_order_acquire);
      lock.unlock();
      // Yielding rather than spinning hands the processor to the other end
      // when the machine is busy, and costs little when it is idle.
      for (int i = 0; i < 4 && version.load(std::memory_order_acquire) == seen; ++i) std::this_thread::yield();
      lock.lock();
    }
    cv.wait(lock, pred);
  }
};

}  // namespace detail

PipeReader::~PipeReader() { (void)CloseWithError({}); }  // closing an end never fails

IOResult PipeReader::Read(std::span<char> p) {
  std::unique_lock lock(s_->mu);
  s_->wait(lock, [&] { return s_->reader_closed || s_->writer_closed || !s_->pending.empty(); });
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
  s_->wait(lock, [&] { return s_->pending.empty() || s_->reader_closed || s_->writer_closed; });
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
