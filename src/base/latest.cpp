/*
 * Runs work on one thread and keeps only the newest piece waiting. Hand stores a piece under mu_
 * and wakes run, which takes it out, runs it unlocked and then wakes whoever waits in Flush.
 */
#include "base/latest.h"

#include <utility>

namespace base {

// The thread starts using the other members at once, so thread_ stays declared last.
Latest::Latest() : thread_([this] { run(); }) {}

Latest::~Latest() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void Latest::Hand(std::function<void()> work) {
  {
    std::lock_guard lock(mu_);
    if (next_) dropped_.push_back(std::move(next_));
    next_ = std::move(work);
  }
  cv_.notify_all();
}

void Latest::Flush() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !next_ && !busy_; });
}

bool Latest::Flush(std::chrono::steady_clock::duration bound) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, bound, [&] { return !next_ && !busy_; });
}

bool Latest::Waiting() const {
  std::lock_guard lock(mu_);
  return static_cast<bool>(next_);
}

void Latest::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return next_ || stop_ || !dropped_.empty(); });
    std::vector<std::function<void()>> dropped = std::exchange(dropped_, {});
    // Reached with both empty only after stop_, so a piece still waiting at destruction runs
    // first.
    if (!next_ && dropped.empty()) return;
    std::function<void()> work = std::exchange(next_, nullptr);
    // Set before unlocking, or Flush would see an empty next_ and return while the piece runs.
    busy_ = true;
    lock.unlock();
    dropped.clear();
    if (work) work();
    // Let go before the lock is taken again: what it held may take time to
    // release, and nothing else needs it.
    work = nullptr;
    lock.lock();
    busy_ = false;
    cv_.notify_all();
  }
}

}  // namespace base
