// Test helper: commands waited for within a bound. A command that has not
// ended by then is killed, and the case fails saying what it waited for,
// instead of the test hanging until the runner's time-out.
//
//   ASSERT_FALSE(cmd.Start());
//   (void)cmd.Signal(SIGTERM);
//   (void)base::exec::testing::WaitBounded(cmd, "qkd to stop on SIGTERM");
#pragma once

#include <future>
#include <string_view>

#include <gtest/gtest.h>

#include "base/exec/exec.h"
#include "base/wait_testing.h"

namespace base::exec::testing {

// Wait's outcome; past the bound the command is killed first.
inline Error WaitBounded(Cmd& cmd, std::string_view what,
                         std::chrono::milliseconds bound = base::testing::kWaitBound) {
  auto waited = std::async(std::launch::async, [&cmd] { return cmd.Wait(); });
  if (::testing::AssertionResult ended = base::testing::Ready(waited, what, bound); !ended) {
    ADD_FAILURE() << ended.message();
    (void)cmd.Kill();
  }
  return waited.get();
}

// Run (Start, then Wait) within the bound.
inline Error RunBounded(Cmd& cmd, std::string_view what,
                        std::chrono::milliseconds bound = base::testing::kWaitBound) {
  if (Error err = cmd.Start()) return err;
  return WaitBounded(cmd, what, bound);
}

// Output (standard output captured, and Run's error) within the bound.
inline Result<std::string> OutputBounded(Cmd& cmd, std::string_view what,
                                         std::chrono::milliseconds bound = base::testing::kWaitBound) {
  cmd.Stdout = Redirect::kCapture;
  if (Error err = RunBounded(cmd, what, bound)) return std::unexpected(err);
  return cmd.CapturedStdout();
}

}  // namespace base::exec::testing
