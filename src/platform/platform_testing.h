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
  StandInMachine() : oldPath_(external::Path()), oldSystem_(external::System()) {
    static int serial = 0;
    dir_ = (std::filesystem::temp_directory_path() /
            ("qk-machine-" + std::to_string(::getpid()) + "-" + std::to_string(++serial)))
               .string();
    std::filesystem::remove_all(dir_);
    base::Error err = Tool({"init"});
    EXPECT_FALSE(err) << err.Message();
    external::UseStandIns(dir_);
  }
  ~StandInMachine() {
    external::SetPath(oldPath_);
    external::SetSystem(oldSystem_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  StandInMachine(const StandInMachine&) = delete;
  StandInMachine& operator=(const StandInMachine&) = delete;

  const std::string& dir() const { return dir_; }
  std::string File(std::string_view name) const { return dir_ + "/" + std::string(name); }

  // Runs "platform-machine VERB DIR args...".
  base::Error Tool(std::vector<std::string> args) const {
    args.insert(args.begin() + 1, dir_);
    auto cmd = base::exec::Command(QK_PLATFORM_MACHINE, std::move(args));
    cmd.Stderr = base::exec::Redirect::kCapture;
    base::Error err = cmd.Run();
    return err ? base::Errorf("%w: %s", err, cmd.CapturedStderr()) : err;
  }
  // Runs "platform-machine VERB DIR" with text on its input.
  base::Error ToolWithInput(std::vector<std::string> args, std::string input) const {
    args.insert(args.begin() + 1, dir_);
    auto cmd = base::exec::Command(QK_PLATFORM_MACHINE, std::move(args));
    cmd.Stdin = std::move(input);
    return cmd.Run();
  }

  // The journal, one JSON text per line.
  std::vector<std::string> Journal() const {
    auto out = base::exec::Command(QK_PLATFORM_MACHINE, {"journal", dir_}).Output();
    std::vector<std::string> lines;
    if (!out) return lines;
    size_t start = 0;
    for (size_t nl; (nl = out->find('\n', start)) != std::string::npos; start = nl + 1) {
      lines.push_back(out->substr(start, nl - start));
    }
    return lines;
  }
  // The journal lines that hold needle.
  std::vector<std::string> JournalWith(std::string_view needle) const {
    std::vector<std::string> out;
    for (auto& l : Journal()) {
      if (l.find(needle) != std::string::npos) out.push_back(l);
    }
    return out;
  }
  // Waits (20 seconds at most) until count journal lines hold needle.
  bool AwaitJournal(std::string_view needle, size_t count = 1) const {
    return Eventually([&] { return JournalWith(needle).size() >= count; });
  }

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

  LogCapture() : state_(std::make_shared<State>()) {}

  bool Enabled(const base::Context&, base::Level) const override { return true; }
  base::Error Handle(const base::Context&, const base::Record& r) override {
    Line line{r.level, r.message, fixed_};
    for (const base::Attr& a : r.attrs) line.attrs[prefix_ + a.key] = a.value.Text();
    std::lock_guard lock(state_->mu);
    state_->lines.push_back(std::move(line));
    return {};
  }
  std::shared_ptr<base::Handler> WithAttrs(std::vector<base::Attr> attrs) const override {
    auto h = std::make_shared<LogCapture>(*this);
    for (const auto& a : attrs) h->fixed_[prefix_ + a.key] = a.value.Text();
    return h;
  }
  std::shared_ptr<base::Handler> WithGroup(std::string name) const override {
    auto h = std::make_shared<LogCapture>(*this);
    h->prefix_ += name + ".";
    return h;
  }

  std::vector<Line> Lines() const {
    std::lock_guard lock(state_->mu);
    return state_->lines;
  }
  // The records with this message.
  std::vector<Line> With(std::string_view message) const {
    std::vector<Line> out;
    for (auto& l : Lines()) {
      if (l.message == message) out.push_back(l);
    }
    return out;
  }
  // Waits (20 seconds at most) for count records with this message.
  bool Await(std::string_view message, size_t count = 1) const {
    return Eventually([&] { return With(message).size() >= count; });
  }

 private:
  struct State {
    mutable std::mutex mu;
    std::vector<Line> lines;
  };
  std::shared_ptr<State> state_;
  std::map<std::string, std::string> fixed_;
  std::string prefix_;
};

// A broadcast controller whose deferred posts a running loop delivers, and
// an observer that records what reaches it; its log is kept.
class LoopedBroadcasts : public broadcast::testing::Looped {
 public:
  LoopedBroadcasts() : Looped(base::Logger(std::make_shared<LogCapture>())) {}

  broadcast::BroadcastController* controller() { return &Looped::controller(); }
  // Observes everything broadcaster posts (on the loop, as observers must).
  void Observe(broadcast::Broadcaster b) {
    OnLoop([&] { Looped::Observe(b); });
  }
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
