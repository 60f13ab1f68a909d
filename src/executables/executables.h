// External programs and inline scripts, started as a given user.
//
// Start turns one external record into a running process (its own
// environment, identity, root and working directory, output files) and
// gives the wait operation that reaps it and cleans up after it. The
// daemon's service, Executables, names every process it starts and
// announces its launch and its exit as broadcasts:
//
//   executables::Executables svc(bc, logger.WithGroup("executables"));
//   auto id = QK_TRY(svc.CreateProcess(ctx, external));   // "executables1"
//
// A started process is never tied to the request that started it: ending
// the request's context leaves it running.
//
// Test builds. A program of a test binary must never run anything of the
// machine itself: every test binary links an object that marks the build as
// a test build, and Start then refuses, before anything is started, a
// program that (links resolved) lies neither in the platform stand-in's
// folder (platform::external::UseStandIns) nor is the stand-in itself, and
// every program while no stand-in folder is set. The daemon links no such
// object.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "broadcast/broadcast.h"
#include "specification/enumerations.h"
#include "specification/interfaces.h"

namespace executables {

// "executables.didlaunch" (at once) and "executables.didexit" (deferred),
// with the process identifier under kSignature and, on exit, the success
// flag under kExitSuccess.
inline constexpr std::string_view kDidLaunch = "executables.didlaunch";
inline constexpr std::string_view kDidExit = "executables.didexit";
inline constexpr std::string_view kSignature = "executables.signature";
inline constexpr std::string_view kExitSuccess = "executables.exitsuccess";

// "test build: %q is outside the stand-in folder" and the like: a start
// refused by the test-build guard.
extern const base::Error ErrOutsideStandIn;

// The outcome of a wait: success only for a normal exit with status 0; the
// error says why not (a non-zero status, a signal, a failed wait).
struct Exit {
  bool success = false;
  base::Error err;
};

// A started process. Wait is called once; it blocks until the process has
// ended, then closes the output files and removes the inline script's
// folder.
class Started {
 public:
  virtual ~Started() = default;
  virtual const std::vector<std::string>& Args() const = 0;
  virtual pid_t Pid() const = 0;
  virtual Exit Wait() = 0;
};

// Prepares and starts the external's process. On failure nothing runs, the
// inline script's folder is gone and the output files are closed again.
base::Result<std::unique_ptr<Started>> Start(const base::Context& ctx,
                                             const std::shared_ptr<specification::External>& external,
                                             const base::Logger& logger);

// The script text in the encoding's bytes (none: UTF-8 without a byte-order
// mark); "unknown inline script encoding: %v" for a value outside the table.
base::Result<std::string> encodeAs(std::string_view text, std::optional<specification::Encoding> encoding);

// Process identifiers: the prefix followed by 1, 2, 3, ...
class Unique {
 public:
  explicit Unique(std::string prefix) : prefix_(std::move(prefix)) {}
  std::string Next();

 private:
  std::string prefix_;
  std::atomic<int64_t> counter_{0};
};

// The one operation the external-process service needs.
class WithCreateProcess {
 public:
  virtual ~WithCreateProcess() = default;
  virtual base::Result<std::string> CreateProcess(const base::Context& ctx,
                                                  const std::shared_ptr<specification::External>& external) = 0;
};

// The daemon's service: names each started process ("executables1", ...),
// posts kDidLaunch before CreateProcess returns and kDidExit, deferred, from
// the process's own waiting thread. It is the broadcaster of both.
class Executables final : public WithCreateProcess {
 public:
  Executables(broadcast::BroadcastController* bc, base::Logger logger);
  // Waits for the processes still running (their waiting threads).
  ~Executables() override;
  Executables(const Executables&) = delete;
  Executables& operator=(const Executables&) = delete;

  base::Result<std::string> CreateProcess(const base::Context& ctx,
                                          const std::shared_ptr<specification::External>& external) override;

 private:
  struct Waiter {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  broadcast::BroadcastController* broadcast_;
  base::Logger logger_;
  Unique unique_{"executables"};
  std::mutex mu_;
  std::list<std::shared_ptr<Waiter>> waiters_;
};

namespace detail {
// Whether this program is a test build (see the header's note).
bool TestBuild();
// The test-build guard for the program path (taken inside root when one is
// given); nothing outside a test build.
base::Error CheckStandIn(const std::string& program, const std::string& root);
// Removes dir and everything in it without following a link anywhere
// below it: the run-as user owns the folder and may swap its entries for
// links while this process (root) removes them.
base::Error RemoveAllNoFollow(const std::string& dir);
}  // namespace detail

}  // namespace executables
