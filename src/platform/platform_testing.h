// Test helpers of the platform bridge: a simulated machine run by the
// platform stand-in, a log that keeps its records, and a broadcast controller
// on a running loop. A test binary that uses the machine is declared with
// qk_use_platform_standin(<target>) in its CMakeLists.txt.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/exec/exec.h"
#include "base/log.h"
#include "broadcast/broadcast.h"
#include "broadcast/looped_testing.h"
#include "platform/external/external.h"
#include "runloop/runloop.h"

namespace platform::testing {

// Whether cond holds within 20 seconds, asking every few milliseconds.
using broadcast::testing::Eventually;

// A fresh machine folder made by "platform-machine init", with the platform
// path table pointed at it; the table and the folder are put back and removed
// at the end.
class StandInMachine {
 public:
  StandInMachine();
  ~StandInMachine();
  StandInMachine(const StandInMachine&) = delete;
  StandInMachine& operator=(const StandInMachine&) = delete;

  const std::string& dir() const { return dir_; }
  std::string File(std::string_view name) const;

  // Runs "platform-machine VERB DIR args...".
  base::Error Tool(std::vector<std::string> args) const;
  // Runs "platform-machine VERB DIR" with text on its input.
  base::Error ToolWithInput(std::vector<std::string> args, std::string input) const;

  // The journal, one JSON text per line.
  std::vector<std::string> Journal() const;
  // The journal lines that hold needle.
  std::vector<std::string> JournalWith(std::string_view needle) const;
  // Waits (20 seconds at most) until count journal lines hold needle.
  bool AwaitJournal(std::string_view needle, size_t count = 1) const;

 private:
  std::string dir_;
  std::string oldPath_;
  external::SystemPaths oldSystem_;
};

// A log handler that keeps every record: attributes flattened to
// "group.key" texts, the logger's own attributes included.
class LogCapture : public base::Handler {
 public:
  struct Line {
    base::Level level;
    std::string message;
    std::map<std::string, std::string> attrs;
  };

  LogCapture();

  bool Enabled(const base::Context&, base::Level) const override;
  base::Error Handle(const base::Context&, const base::Record& r) override;
  std::shared_ptr<base::Handler> WithAttrs(std::vector<base::Attr> attrs) const override;
  std::shared_ptr<base::Handler> WithGroup(std::string name) const override;

  std::vector<Line> Lines() const;
  // The records with this message.
  std::vector<Line> With(std::string_view message) const;
  // Waits (20 seconds at most) for count records with this message.
  bool Await(std::string_view message, size_t count = 1) const;

 private:
  struct State {
    mutable std::mutex mu;
    std::vector<Line> lines;
    // Where each message's records lie in lines: waits poll With every few
    // milliseconds while a daemon of thousands of events logs beside them.
    std::map<std::string, std::vector<size_t>, std::less<>> byMessage;
  };
  std::shared_ptr<State> state_;
  std::map<std::string, std::string> fixed_;
  std::string prefix_;
};

// A broadcast controller whose deferred posts a running loop delivers, and
// an observer that records what reaches it; its log is kept.
class LoopedBroadcasts : public broadcast::testing::Looped {
 public:
  LoopedBroadcasts();

  broadcast::BroadcastController* controller() { return &Looped::controller(); }
  // Observes everything broadcaster posts (on the loop, as observers must).
  void Observe(broadcast::Broadcaster b);
  // Makes a stream record on the loop thread and observes it in the same
  // cycle, so that not even its first lines' broadcasts are missed.
  template <class F>
  auto StartObserved(F make) -> decltype(make()) {
    decltype(make()) out;
    OnLoop([&] {
      out = make();
      if (out) Looped::Observe(out->get());
    });
    return out;
  }
};

}  // namespace platform::testing
