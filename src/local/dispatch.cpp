/*
 * Runs posted functions on other threads and passes counted signals between threads. The serial
 * queue's one thread takes calls from a locked deque, while the concurrent queue hands each call
 * to a task group and keeps a timer for each delayed one. Posted functions and wakers run with no
 * lock of this code held, so they may call back into the same object.
 */
#include "local/dispatch.h"

#include <map>

#include "base/clock.h"
#include "base/tasks.h"

namespace local {

// thread_ is declared last, so run() finds the other members already constructed.
SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), thread_([this] { run(); }) {}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mu_);
    ending_ = true;
  }
  cv_.notify_one();
  thread_.join();
}

void SerialQueue::async(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(fn));
  }
  cv_.notify_one();
}

void SerialQueue::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return ending_ || !calls_.empty(); });
    // The deque is checked rather than ending_, so calls posted before the end still run.
    if (calls_.empty()) return;  // ending, and nothing left to run
    std::function<void()> fn = std::move(calls_.front());
    calls_.pop_front();
    lock.unlock();
    fn();
    lock.lock();
  }
}

struct ConcurrentQueue::Core {
  std::mutex mu;
  bool stopped = false;
  uint64_t nextTimer = 0;
  std::map<uint64_t, base::Timer> timers;  // delayed posts not yet due
  base::Tasks tasks;

  // The check and the Go share one lock, so no task can be added once stop() has set the flag and
  // gone on to Join.
  void async(std::function<void()> fn) {
    std::lock_guard lock(mu);
    if (!stopped) tasks.Go(std::move(fn));
  }
};

ConcurrentQueue::ConcurrentQueue(std::string label) : label_(std::move(label)), core_(std::make_shared<Core>()) {}

void ConcurrentQueue::async(std::function<void()> fn) { core_->async(std::move(fn)); }

void ConcurrentQueue::after(base::Duration delay, std::function<void()> fn) {
  // Held until the timer is stored: one that comes due at once waits here, and so erases its entry
  // after the insertion, not before.
  std::lock_guard lock(core_->mu);
  if (core_->stopped) return;
  uint64_t id = core_->nextTimer++;
  // The timer's call holds the core, not the queue: it may come due while
  // the queue stops, and then finds it stopped.
  core_->timers[id] = base::SystemClock()->AfterFunc(delay, [core = core_, id, fn = std::move(fn)]() mutable {
    {
      std::lock_guard lock(core->mu);
      core->timers.erase(id);
    }
    core->async(std::move(fn));
  });
}

void ConcurrentQueue::stop() {
  // Swapped out so that the timers are stopped without mu, which a timer's call takes itself.
  std::map<uint64_t, base::Timer> timers;
  {
    std::lock_guard lock(core_->mu);
    core_->stopped = true;
    timers.swap(core_->timers);
  }
  for (auto& [id, timer] : timers) timer.Stop();
  core_->tasks.Join();
}

void Semaphore::signal() {
  std::function<void()> waker;
  {
    std::lock_guard lock(mu_);
    ++count_;
    // Copied under the lock, since setWaker may replace it meanwhile.
    waker = waker_;
  }
  cv_.notify_one();
  if (waker) waker();
}

bool Semaphore::wait(base::Duration timeout) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout.ToChrono(), [this] { return count_ > 0; })) return false;
  --count_;
  return true;
}

bool Semaphore::tryWait() {
  std::lock_guard lock(mu_);
  if (count_ == 0) return false;
  --count_;
  return true;
}

void Semaphore::setWaker(std::function<void()> waker) {
  std::lock_guard lock(mu_);
  waker_ = std::move(waker);
}

}  // namespace local
