// Test helper: commands waited for within a bound. A command that has not
// ended by then is killed, and the case fails saying what it waited for,
// instead of the test hanging until the runner's time-out.
//
//   ASSERT_FALSE(cmd.Start());
//   (void)cmd.Signal(SIGTERM);
//   (void)base::exec::testing::WaitBounded(cmd, "qkd to stop on SIGTERM");
#pragma once

#include <future>
#include <source_location>
#include <string_view>

#include <gtest/gtest.h>

#include "base/exec/exec.h"
#include "base/wait_testing.h"

namespace base::exec::testing {

// Wait's outcome; past the bound the command is killed first.
inline Error WaitBounded(Cmd& cmd, std::string_view what,
                         std::chrono::milliseconds bound = base::testing::kWaitBound,
                         std::source_location at = std::source_location::current()) {
  auto waited = std::async(std::launch::async, [&cmd] { return cmd.Wait(); });
  if (::testing::AssertionResult ended = base::testing::Ready(waited, what, bound); !ended) {
    ADD_FAILURE_AT(at.file_name(), static_cast<int>(at.line())) << ended.message();
    (void)cmd.Kill();
  }
  return waited.get();
}

// Run (Start, then Wait) within the bound.
inline Error RunBounded(Cmd& cmd, std::string_view what,
                        std::chrono::milliseconds bound = base::testing::kWaitBound,
                        std::source_location at = std::source_location::current()) {
  if (Error err = cmd.Start()) return err;
  return WaitBounded(cmd, what, bound, at);
}

// Output (standard output captured, and Run's error) within the bound.
inline Result<std::string> OutputBounded(Cmd& cmd, std::string_view what,
                                         std::chrono::milliseconds bound = base::testing::kWaitBound,
                                         std::source_location at = std::source_location::current()) {
  cmd.Stdout = Redirect::kCapture;
  if (Error err = RunBounded(cmd, what, bound, at)) return std::unexpected(err);
  return cmd.CapturedStdout();
}

}  // namespace base::exec::testing
