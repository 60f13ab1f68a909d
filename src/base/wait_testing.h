// Bounded waits for tests. Every wait in a test gives up after its own bound
// and fails its case saying what it waited for, so that a fault shows as a
// named failure within seconds, not as the test runner's time-out:
//
//   ASSERT_TRUE(base::testing::Ready(answered, "the request's answer"));
//   ASSERT_TRUE(base::testing::Eventually([&] { return s.Size() == 3; }, "three sessions"));
//   base::testing::ReadyOrEnd(served, "the handler's return");  // a thread the case must join
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <future>
#include <mutex>
#include <source_location>
#include <string_view>
#include <thread>

namespace base::testing {

// Far above what a loaded two-core machine needs for any one step of a
// test, and far below the test runner's time-out.
inline constexpr std::chrono::milliseconds kWaitBound = std::chrono::seconds(10);

inline ::testing::AssertionResult GaveUp(std::string_view what, std::chrono::milliseconds bound) {
  return ::testing::AssertionFailure() << "gave up after " << bound.count() << " ms waiting for " << what;
}

// Polls done() until it holds.
template <class Done>
::testing::AssertionResult Eventually(Done done, std::string_view what,
                                      std::chrono::milliseconds bound = kWaitBound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (done()) return ::testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() >= until) return GaveUp(what, bound);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// A future (or shared future) that becomes ready.
template <class Future>
::testing::AssertionResult Ready(const Future& f, std::string_view what,
                                 std::chrono::milliseconds bound = kWaitBound) {
  if (f.wait_for(bound) == std::future_status::ready) return ::testing::AssertionSuccess();
  return GaveUp(what, bound);
}

// Waits for a future whose end the case cannot do without: a thread of the
// case that never ends would hang the program in its clean-up (a future of
// std::async waits in its destructor), so past the bound the case fails
// saying what it waited for and the program ends at once.
template <class Future>
void ReadyOrEnd(const Future& f, std::string_view what, std::chrono::milliseconds bound = kWaitBound,
                std::source_location at = std::source_location::current()) {
  if (f.wait_for(bound) == std::future_status::ready) return;
  ADD_FAILURE_AT(at.file_name(), static_cast<int>(at.line()))
      << GaveUp(what, bound).message() << "; the test program ends here, its clean-up would hang";
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(1);
}

// The value of a future that the case cannot go on without (ReadyOrEnd).
template <class T>
T Await(std::future<T> f, std::string_view what, std::chrono::milliseconds bound = kWaitBound,
        std::source_location at = std::source_location::current()) {
  ReadyOrEnd(f, what, bound, at);
  return f.get();
}

// A condition variable's wait for pred, with lock held.
template <class Pred>
::testing::AssertionResult WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Pred pred,
                                   std::string_view what, std::chrono::milliseconds bound = kWaitBound) {
  if (cv.wait_for(lock, bound, pred)) return ::testing::AssertionSuccess();
  return GaveUp(what, bound);
}

}  // namespace base::testing
