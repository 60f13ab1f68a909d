// Test helper of the desktop programs: the daemon as scripts/run starts it,
// on a temporary folder with a stand-in machine whose administrator is this
// test's user, its notary at FOLDER/notary. Needs QK_QKD and the platform
// stand-in (qk_use_platform_standin).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/build_path_testing.h"
#include "base/exec/exec.h"
#include "base/exec/wait_testing.h"
#include "base/format.h"
#include "base/wait_testing.h"
#include "local/notary.h"

namespace local::testing {

// The constructor lays out the folder and machine, Start launches the daemon and Stop ends it, so
// a test may call Start and Stop in turn several times on the same folder. Start overwrites proc
// and logFd, so a running daemon has to be stopped before the next Start.
class Daemon {
 public:
  Daemon() {
    char tmpl[] = "/tmp/qk-local.XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
    dir = ::mkdtemp(tmpl);
    machine = dir + "/machine";
    run(QK_PLATFORM_MACHINE, {"init", machine});
    std::string accounts = base::Sprintf(
        "[{\"name\":\"%s\",\"uid\":%d,\"gid\":%d,\"home\":\"/\",\"groups\":[\"admin\"],\"environment\":[]}]",
        ::getpwuid(::getuid())->pw_name, ::getuid(), ::getgid());
    // The accounts travel on standard input into the machine that init has just made, so init must
    // come first.
    auto write = base::exec::Command(QK_PLATFORM_MACHINE, {"write", machine, "accounts.json"});
    write.Stdin = accounts;
    EXPECT_FALSE(write.Run());
    std::ofstream(machine + "/pam.d/login") << "account required pam_permit.so\n";
    std::ofstream(machine + "/pam.d/tarnwick") << "auth required pam_unix.so\naccount required pam_permit.so\n";
  }
  ~Daemon() {
    // The process has to be gone before its folder is removed. QK_KEEP keeps the folder when set
    // to any value, even an empty one.
    Stop(SIGKILL);
    if (::getenv("QK_KEEP") == nullptr) std::filesystem::remove_all(dir);
  }

  std::string NotaryPath() const { return dir + "/notary"; }

  // Starts qkd scheduler -x FOLDER with env added to this process's, and
  // waits (at most 60 s) until its notary answers.
  void Start(std::vector<std::string> env = {}) {
    // The counter gives each start a log of its own (qkd-1.log, then qkd-2.log), so a restart does
    // not truncate the earlier one.
    log = dir + "/qkd-" + std::to_string(++starts) + ".log";
    logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    proc = std::make_unique<base::exec::Cmd>(base::exec::Command(QK_QKD, {"scheduler", "-x", dir}));
    std::vector<std::string> all;
    for (char** e = environ; *e != nullptr; ++e) all.emplace_back(*e);
    all.insert(all.end(), env.begin(), env.end());
    proc->Env = all;
    proc->Stdout = base::exec::Redirect::kFile;
    proc->StdoutFile = logFd;
    proc->Stderr = base::exec::Redirect::kFile;
    proc->StderrFile = logFd;
    // A failed ASSERT only returns from Start; the calling test runs on unless it checks for the
    // failure.
    ASSERT_FALSE(proc->Start());
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      // A promise can be set only once, so each attempt makes a new one.
      std::promise<bool> answered;
      KIVOQKLNotary::sendNotary(NotaryPath(), {}, [&](std::optional<Dictionary> reply, base::Error err) {
        // An error, no reply or a reply without "url" counts as not ready yet and leads to another
        // attempt 100 ms later.
        answered.set_value(!err && reply && reply->contains("url"));
      });
      if (base::testing::Await(answered.get_future(), "the daemon's notary to answer")) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The log goes into the message because the destructor normally deletes the file.
    FAIL() << "the daemon's notary did not answer; its log:\n" << Log();
  }

  // Without a process this does nothing, so the destructor may call it after a test has already
  // stopped the daemon.
  void Stop(int sig) {
    if (!proc) return;
    (void)proc->Signal(sig);
    (void)base::exec::testing::WaitBounded(*proc, base::Sprintf("qkd to exit on signal %d", sig));
    ::close(logFd);
    proc.reset();
  }

  // Reads the log of the latest start; the text is empty before the first one.
  std::string Log() const {
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir, machine, log;

 private:
  static void run(const char* program, std::vector<std::string> args) {
    auto cmd = base::exec::Command(program, std::move(args));
    EXPECT_FALSE(cmd.Run());
  }

  std::unique_ptr<base::exec::Cmd> proc;
  int logFd = -1, starts = 0;
};

}  // namespace local::testing
