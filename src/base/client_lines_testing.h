// For a test program whose cases look at the lines a client causes, but not
// at their bound: every line goes through, for the whole program. A case
// that tests the bound puts its own limiter in place for its length.
//
//   QK_UNBOUNDED_CLIENT_LINES();   // once, at namespace scope of one test file
//   base::testing::ClientLinesInPlace limit(2, clock);  // in a case
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "base/client_lines.h"

namespace base::testing {

class UnboundedClientLines : public ::testing::Environment {
 public:
  void SetUp() override {
    lines_ = std::make_unique<ClientLines>(ClientLines::Options{.perSecond = 10000, .clock = nullptr});
    was_ = SetClientLineLimitForTesting(lines_.get());
  }
  void TearDown() override {
    SetClientLineLimitForTesting(was_);
    lines_.reset();
  }

 private:
  std::unique_ptr<ClientLines> lines_;
  ClientLines* was_ = nullptr;
};

// A limiter of perSecond lines on clock, in the process's place while it
// lives.
class ClientLinesInPlace {
 public:
  ClientLinesInPlace(int perSecond, std::shared_ptr<Clock> clock)
      : lines_(ClientLines::Options{.perSecond = perSecond, .clock = std::move(clock)}),
        was_(SetClientLineLimitForTesting(&lines_)) {}
  ~ClientLinesInPlace() { SetClientLineLimitForTesting(was_); }
  ClientLinesInPlace(const ClientLinesInPlace&) = delete;
  ClientLinesInPlace& operator=(const ClientLinesInPlace&) = delete;

 private:
  ClientLines lines_;
  ClientLines* was_;
};

}  // namespace base::testing

#define QK_UNBOUNDED_CLIENT_LINES()                                                  \
  [[maybe_unused]] static ::testing::Environment* const qk_unbounded_client_lines = \
      ::testing::AddGlobalTestEnvironment(new ::base::testing::UnboundedClientLines)
