// The framework's queues: a serial queue (one owned thread runs the posted
// calls in order) and a concurrent queue with delayed posts (each call on a
// thread of its own, the delays on the system clock's timer thread).
//
//   local::SerialQueue callbacks("urlsession");
//   callbacks.async([] { ... });                  // in order, one at a time
//   local::ConcurrentQueue queue("kivo.local.session");
//   queue.after(5 * base::Second, [this] { retry(); });
//
// A queue's destructor ends it: a serial queue first runs what was posted;
// a concurrent queue drops its pending delayed posts and joins the calls
// running. Neither may be destroyed from one of its own calls.
//
// A semaphore counts signals; a waiter takes one:
//
//   local::Semaphore done;
//   start([&] { done.signal(); });
//   bool signalled = done.wait(5 * base::Second);
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/time.h"

namespace local {

class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void async(std::function<void()> fn);
  // Whether the calling thread is this queue's.
  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
  const std::string& label() const { return label_; }

 private:
  void run();

  std::string label_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> calls_;
  bool ending_ = false;
  std::thread thread_;
};

class ConcurrentQueue {
 public:
  explicit ConcurrentQueue(std::string label);
  ~ConcurrentQueue() { stop(); }
  ConcurrentQueue(const ConcurrentQueue&) = delete;
  ConcurrentQueue& operator=(const ConcurrentQueue&) = delete;

  // Runs fn on a thread of the queue; nothing once stopped.
  void async(std::function<void()> fn);
  // Runs fn on a thread of the queue once delay has passed.
  void after(base::Duration delay, std::function<void()> fn);
  // Drops the delayed posts, refuses new ones and joins the calls running.
  void stop();
  const std::string& label() const { return label_; }

 private:
  struct Core;
  std::string label_;
  std::shared_ptr<Core> core_;
};

// A counting semaphore that starts at zero. A waker, while set, is called
// after every signal (on the signalling thread): a waiter that runs an
// event loop meanwhile has it wake the loop.
class Semaphore {
 public:
  Semaphore() = default;
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void signal();
  // Takes a signal, waiting at most timeout for one; false when none came.
  bool wait(base::Duration timeout);
  // Takes a signal when one is there, without waiting.
  bool tryWait();
  void setWaker(std::function<void()> waker);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t count_ = 0;
  std::function<void()> waker_;
};

}  // namespace local
