#include "base/client_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

namespace base {
namespace {

// The count lines a limiter writes, each as "principal lines".
struct Told {
  std::mutex mu;
  std::vector<std::string> lines;
  Logger logger{NewTextHandler([this](std::string_view line) -> Error {
    std::lock_guard lock(mu);
    std::string text(line);
    auto attr = [&](std::string_view key) {
      size_t at = text.find(std::string(key) + "=");
      if (at == std::string::npos) return std::string("?");
      at += key.size() + 1;
      // A quoted value ends at its closing quote.
      size_t end = text[at] == '"' ? text.find('"', at + 1) + 1 : text.find_first_of(" \n", at);
      return text.substr(at, end - at);
    };
    lines.push_back(attr("principal") + " " + attr("lines"));
    return {};
  })};
  std::vector<std::string> Take() {
    std::lock_guard lock(mu);
    return std::exchange(lines, {});
  }
};

struct Limited {
  std::shared_ptr<FakeClock> clock =
      std::make_shared<FakeClock>(Date(2026, Month::kMarch, 1, 0, 0, 0, 0, UTC()), FakeClock::Options{.monotonic = true});
  Told told;
  ClientLines lines{ClientLines::Options{.perSecond = 2, .clock = clock}};

  // How many of n lines of principal pass now.
  int Pass(std::string_view principal, int n) {
    int passed = 0;
    for (int i = 0; i < n; ++i) passed += lines.Allow(principal, told.logger);
    return passed;
  }
};

TEST(ClientLines, TwoASecondPerPrincipalThenOneCountOnceItStops) {
  Limited l;
  EXPECT_EQ(l.Pass("uid 501", 5), 2);
  // Another principal has its own lines; anonymous is one principal.
  EXPECT_EQ(l.Pass("", 3), 2);
  l.clock->Advance(500 * Millisecond);
  EXPECT_EQ(l.Pass("uid 501", 1), 0);  // the two of the last second are not a second old
  l.clock->Advance(500 * Millisecond);
  // A second after the first two: two more, and still no count while the
  // last left out is under a second old.
  EXPECT_EQ(l.Pass("uid 501", 3), 2);
  EXPECT_EQ(l.told.Take(), std::vector<std::string>{"anonymous 1"});
  l.clock->Advance(999 * Millisecond);
  EXPECT_TRUE(l.told.Take().empty());
  l.clock->Advance(Millisecond);
  EXPECT_EQ(l.told.Take(), std::vector<std::string>{"\"uid 501\" 5"});
  // Told once: a quiet principal writes again, and nothing more is told.
  EXPECT_EQ(l.Pass("uid 501", 2), 2);
  l.clock->Advance(5 * Second);
  EXPECT_TRUE(l.told.Take().empty());
}

TEST(ClientLines, AFloodThatNeverStopsIsToldEveryMinute) {
  Limited l;
  int passed = 0;
  // Ten lines every 100 ms for 130 s.
  for (int step = 0; step < 1300; ++step) {
    passed += l.Pass("", 10);
    l.clock->Advance(100 * Millisecond);
  }
  EXPECT_EQ(passed, 2 * 130);
  std::vector<std::string> told = l.told.Take();
  ASSERT_EQ(told.size(), 2u) << ::testing::PrintToString(told);
  // The first minute's lines left out, then the second's.
  EXPECT_EQ(told[0], "anonymous " + std::to_string(600 * 10 - 2 * 60));
  EXPECT_EQ(told[1], "anonymous " + std::to_string(600 * 10 - 2 * 60));
}

TEST(ClientLines, WhatIsUntoldAtTheEndIsTold) {
  Limited l;
  Told& told = l.told;
  {
    ClientLines lines(ClientLines::Options{.perSecond = 1, .clock = l.clock});
    EXPECT_TRUE(lines.Allow("uid 0", told.logger));
    EXPECT_FALSE(lines.Allow("uid 0", told.logger));
  }
  EXPECT_EQ(told.Take(), std::vector<std::string>{"\"uid 0\" 1"});
}

// A flood of one kind of line hides the first of no other: the first line
// of a kind is written whatever the count, once until the principal is
// quiet again, and counts as a line written.
TEST(ClientLines, TheFirstLineOfAKindIsWrittenWhateverTheCount) {
  Limited l;
  auto pass = [&](std::string_view kind, int n) {
    int passed = 0;
    for (int i = 0; i < n; ++i) passed += l.lines.Allow("uid 501", l.told.logger, kind);
    return passed;
  };
  EXPECT_EQ(l.Pass("uid 501", 5), 2);
  EXPECT_EQ(pass("connection failed", 3), 1);
  EXPECT_EQ(pass("malformed response", 2), 1);
  // While the flood goes on, a kind already written waits its turn.
  l.clock->Advance(500 * Millisecond);
  EXPECT_EQ(pass("connection failed", 1), 0);
  l.clock->Advance(500 * Millisecond);
  l.clock->Advance(500 * Millisecond);
  EXPECT_EQ(l.told.Take(), std::vector<std::string>{"\"uid 501\" 7"});
  // Quiet for a second: a new flood writes its first of each kind again.
  EXPECT_EQ(l.Pass("uid 501", 5), 2);
  EXPECT_EQ(pass("connection failed", 2), 1);
}

// A principal with nothing recent nor untold is forgotten once many are
// remembered: a thousand principals one line each, ten a second, leave a
// table of at most a few seconds' worth; one whose count is untold is kept,
// and its count told.
TEST(ClientLines, PrincipalsThatCameAndWentAreForgotten) {
  Limited l;
  EXPECT_EQ(l.Pass("uid 0", 3), 2);
  size_t most = 0;
  for (int i = 1; i <= 1000; ++i) {
    EXPECT_EQ(l.Pass("uid " + std::to_string(i), 1), 1);
    most = std::max(most, l.lines.Remembered());
    l.clock->Advance(100 * Millisecond);
    if (i == 10) {
      EXPECT_EQ(l.told.Take(), std::vector<std::string>{"\"uid 0\" 1"}) << "the untold count of a kept principal";
    }
  }
  EXPECT_LE(most, 100u) << "principals remembered at once";
  EXPECT_LT(l.lines.Remembered(), 100u);
}

}  // namespace
}  // namespace base
