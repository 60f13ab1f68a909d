// Test helpers: the daemon's assistant service on a short temporary socket,
// and per-user assistant processes (the assistants_helper program) on
// stand-in machines of their own. A test binary that uses them is declared
// with qk_use_assistant_helper(<target>) in its CMakeLists.txt.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "assistants/assistants.h"
#include "authentication/localpeer/localpeer.h"
#include "base/build_path_testing.h"
#include "base/exec/exec.h"
#include "base/exec/wait_testing.h"
#include "platform/platform_testing.h"

namespace assistants::testing {

// A folder of its own for sockets: short, so that socket paths fit.
class Folder {
 public:
  explicit Folder(std::string name = "") {
    static int serial = 0;
    path_ = "/tmp/qk-as" + std::to_string(::getpid()) + "-" + std::to_string(++serial) + name;
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// The daemon's service on a temporary socket, its broadcasts recorded.
class Service {
 public:
  explicit Service(std::string socket) : socket_(std::move(socket)) {
    auto c = New(base::Background(), bc_.controller(), socket_, logger_);
    EXPECT_TRUE(c) << c.error().Message();
    if (c) controller_ = std::move(*c);
    bc_.Observe(controller_.get());
  }
  ~Service() {
    if (controller_) (void)controller_->Shutdown(base::Background());
  }
  Controller& operator*() { return *controller_; }
  Controller* operator->() { return controller_.get(); }
  platform::testing::LoopedBroadcasts& broadcasts() { return bc_; }
  platform::testing::LogCapture& log() { return log_; }
  const std::string& socket() const { return socket_; }
  std::vector<std::string> Names() { return bc_.Names(); }
  // Waits (20 seconds at most) until every profile ID is registered.
  bool Registered(const std::vector<std::string>& ids) {
    return platform::testing::Eventually([&] {
      auto got = controller_->AssistantSignatures();
      return std::all_of(ids.begin(), ids.end(),
                         [&](const std::string& id) { return std::find(got.begin(), got.end(), id) != got.end(); });
    });
  }

 private:
  std::string socket_;
  platform::testing::LogCapture log_;
  base::Logger logger_{std::shared_ptr<base::Handler>(&log_, [](base::Handler*) {})};
  platform::testing::LoopedBroadcasts bc_;
  std::unique_ptr<Controller> controller_;
};

// A per-user assistant process on a stand-in machine of its own: its
// effects go to that machine's journal.
class AssistantProcess {
 public:
  explicit AssistantProcess(const std::string& daemon_socket) {
    cmd_ = base::exec::Command(QK_ASSISTANT_HELPER, {machine_.dir(), "serve", daemon_socket});
    cmd_.Stderr = base::exec::Redirect::kCapture;
    base::Error err = cmd_.Start();
    EXPECT_FALSE(err) << err.Message();
  }
  ~AssistantProcess() {
    if (!stopped_) {
      (void)cmd_.Kill();
      (void)cmd_.Wait();
    }
  }
  AssistantProcess(const AssistantProcess&) = delete;
  AssistantProcess& operator=(const AssistantProcess&) = delete;
  std::string ID() const { return std::to_string(::geteuid()) + "." + std::to_string(cmd_.Pid()); }
  platform::testing::StandInMachine& machine() { return machine_; }
  // SIGTERM, then the exit; gives the exit's error.
  base::Error Terminate() {
    stopped_ = true;
    (void)cmd_.Signal(SIGTERM);
    return base::exec::testing::WaitBounded(cmd_, "the assistant to exit on SIGTERM");
  }
  void Kill() {
    stopped_ = true;
    (void)cmd_.Kill();
    (void)cmd_.Wait();
  }
  std::string Log() const { return cmd_.CapturedStderr(); }

 private:
  platform::testing::StandInMachine machine_;
  base::exec::Cmd cmd_;
  bool stopped_ = false;
};

// While it lives, the helpers are trusted the way the daemon trusts an
// administrator's process: through the group "wheel", taken as root's.
class TrustHelpers {
 public:
  TrustHelpers() {
    authentication::localpeer::SetGroupLookup([](std::string_view) -> base::Result<std::string> { return "0"; });
  }
  ~TrustHelpers() { authentication::localpeer::SetGroupLookup(nullptr); }
  TrustHelpers(const TrustHelpers&) = delete;
  TrustHelpers& operator=(const TrustHelpers&) = delete;
};

}  // namespace assistants::testing
