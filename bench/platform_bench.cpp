// Cost of one run of the platform assistant: the one-shot "idletime" run
// through the process runner (context-bound, output captured, exit status and
// processor times read), beside a bare posix_spawn and waitpid of the same
// stand-in with its output read from a pipe. Goal: the runner takes at most
// 1.25 times the bare spawn's time; "runner/bare" reports the ratio measured
// within one benchmark, run after run alternately.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/build_path_testing.h"
#include "base/exec/exec.h"
#include "platform/external/external.h"

extern char** environ;

namespace {

// A machine folder for the whole program, the path table pointed at it.
class Machine {
 public:
  Machine() {
    dir_ = (std::filesystem::temp_directory_path() / ("qk-bench-machine-" + std::to_string(::getpid()))).string();
    auto init = base::exec::Command(QK_PLATFORM_MACHINE, {"init", dir_});
    if (base::Error err = init.Run()) {
      std::fprintf(stderr, "platform-machine init: %s\n", err.Message().c_str());
      std::exit(1);
    }
    platform::external::UseStandIns(dir_);
  }
  ~Machine() { std::filesystem::remove_all(dir_); }
  std::string exe() const { return dir_ + "/kivo.tarnwick.qkd.darwin"; }

 private:
  std::string dir_;
};

Machine& TheMachine() {
  static Machine m;
  return m;
}

bool RunnerIdleTime() {
  auto out = platform::external::CommandContext(base::Background(), "idletime").Output();
  return out && !out->empty();
}

bool BareIdleTime(const std::string& exe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  std::string arg0 = exe, arg1 = "idletime";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  if (rc == 0) ::waitpid(pid, &status, 0);
  return rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && !out.empty();
}

void BM_IdleTimeThroughRunner(benchmark::State& state) {
  TheMachine();
  for (auto _ : state) {
    if (!RunnerIdleTime()) state.SkipWithError("idletime failed");
  }
}
BENCHMARK(BM_IdleTimeThroughRunner)->Unit(benchmark::kMicrosecond);

void BM_IdleTimeBareSpawn(benchmark::State& state) {
  std::string exe = TheMachine().exe();
  for (auto _ : state) {
    if (!BareIdleTime(exe)) state.SkipWithError("idletime failed");
  }
}
BENCHMARK(BM_IdleTimeBareSpawn)->Unit(benchmark::kMicrosecond);

// Both, alternately, so that the ratio sees the same machine load.
void BM_IdleTimeRatio(benchmark::State& state) {
  std::string exe = TheMachine().exe();
  std::chrono::nanoseconds runner{0}, bare{0};
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    bool a = RunnerIdleTime();
    auto t1 = std::chrono::steady_clock::now();
    bool b = BareIdleTime(exe);
    auto t2 = std::chrono::steady_clock::now();
    if (!a || !b) state.SkipWithError("idletime failed");
    runner += t1 - t0;
    bare += t2 - t1;
  }
  if (bare.count() > 0) state.counters["runner/bare"] = double(runner.count()) / double(bare.count());
}
BENCHMARK(BM_IdleTimeRatio)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
