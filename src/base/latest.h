// A thread of its own that runs the latest work handed to it: at most one
// piece waits while another runs, and a newer one replaces it unrun. For
// work whose newest piece makes the older ones moot (a whole file written
// again, a whole list sent again), so that a burst of changes costs one
// more run, not one per change.
//
//   base::Latest writer;
//   writer.Hand([bytes] { write(bytes); });   // returns at once
//   writer.Flush();                           // until nothing waits or runs
//
// What waits when the worker goes is run before its thread ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace base {

class Latest {
 public:
  Latest();
  ~Latest();
  Latest(const Latest&) = delete;
  Latest& operator=(const Latest&) = delete;

  // Makes work the one waiting, in place of any that waited. Any thread.
  void Hand(std::function<void()> work);
  // Waits until nothing waits and nothing runs. Any thread but the worker's.
  void Flush();
  // The same for at most bound: whether it came to that.
  bool Flush(std::chrono::steady_clock::duration bound);
  // Whether a piece waits; from a running piece: whether a newer one came.
  bool Waiting() const;

 private:
  void run();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::function<void()> next_;
  // What newer pieces replaced: let go on the worker's thread, not the
  // caller's (what they hold may take time to free).
  std::vector<std::function<void()>> dropped_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace base
