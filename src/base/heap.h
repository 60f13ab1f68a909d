// The process's heap: the allocator's settings, and giving back to the
// system what the heap holds free.
//
// glibc's allocator keeps what is freed for the next allocation: after a
// burst (bodies of many megabytes, thousands of connections, a large
// document decoded) the process keeps its peak for good unless it is asked
// to give the free memory back. Whatever frees a large share of what the
// process holds asks for that here (ReturnMemory), and one trimmer serves
// every such ask.
#pragma once

#include <cstdint>
#include <mutex>

namespace base::heap {

// Sets the allocator for the whole process: a few heaps for every thread,
// and buffers of a mebibyte and more mapped on their own. Called once at
// start-up, before any thread.
void Configure();

// Gives what the heap holds free back to the system: at once, or, when the
// last trim was under a second ago (a trim walks the whole heap), once that
// second is over, so that what the last of a burst freed goes back too.
void ReturnMemory();

// A count of what holds memory (connections, threads, bytes): once it
// falls to a quarter of a peak of at least `least` since the last time, it
// asks for the trim (ReturnMemory), and its peak starts again from there.
class Gauge {
 public:
  explicit Gauge(int64_t least) : least_(least) {}
  Gauge(const Gauge&) = delete;
  Gauge& operator=(const Gauge&) = delete;
  // n more (or fewer, when negative).
  void Add(int64_t n);

 private:
  const int64_t least_;
  std::mutex mu_;
  int64_t now_ = 0, peak_ = 0;
};

// What a trim runs (the allocator's trim); the last one back. For tests.
using TrimFunc = void (*)();
TrimFunc SetTrimForTesting(TrimFunc trim);
// What each ReturnMemory calls first, on the asking thread, before the trim
// it asks for runs (at once or later); null: nothing. The last one back.
// For tests that look at what was free when a trim was asked for.
TrimFunc SetAskForTesting(TrimFunc ask);

}  // namespace base::heap
