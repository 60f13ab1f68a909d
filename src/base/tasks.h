// A group of owned threads: the owner starts them with Go and joins them all
// with Join (or by going away). Threads that have finished are joined by the
// next Go, so that a long-lived owner does not pile up ended threads.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace base {

class Tasks {
 public:
  Tasks() = default;
  ~Tasks() { Join(); }
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;

  // Runs fn on a new thread.
  void Go(std::function<void()> fn);
  // Waits for every thread started so far. The owner makes them end first
  // (a context it cancels, a channel it closes).
  void Join();
  // Threads that have not finished yet.
  size_t Running() const;

 private:
  struct task;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<task>> tasks_;
};

}  // namespace base
