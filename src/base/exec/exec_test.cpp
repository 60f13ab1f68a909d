/*
 * Runs real system programs through Cmd and checks the error text, captured output, process state
 * and limits that come back. Most tests build a command, set its fields or take its pipes before
 * Start or Run, then compare what Wait reports; the last one checks LookPath alone against a
 * temporary directory. An Error that tests true is a failure, so ASSERT_FALSE around Start, Run or
 * Close means the call succeeded. Some tests change state of the whole process, such as the
 * environment, the descriptor limit and the working directory; the last two are put back because
 * later tests and their children would inherit them.
 */
#include "base/exec/exec.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <fstream>
#include <filesystem>
#include <sstream>
#include <cstring>

#include <thread>

#include "base/filepath.h"

namespace base::exec {
namespace {

// A failed read becomes a text that no test expects, so it shows up as a mismatch and not as empty
// output.
std::string ReadAll(Pipe& p) { return io::ReadAll(p).value_or("<read error>"); }

TEST(ExecTest, ExitStatusAndSignalTexts) {
  struct Case {
    const char* script;
    const char* want;  // empty: success
    // What ExitCode gives: -1 for the two scripts that end by a signal, since they have no exit
    // status.
    int code;
  } cases[] = {
      {"exit 0", "", 0},
      {"exit 2", "exit status 2", 2},
      {"kill -9 $$", "signal: killed", -1},
      {"kill -15 $$", "signal: terminated", -1},
  };
  for (const auto& c : cases) {
    auto cmd = Command("/bin/sh", {"-c", c.script});
    Error err = cmd.Run();
    EXPECT_EQ(err ? err.Message() : "", c.want) << c.script;
    ASSERT_TRUE(cmd.State());
    EXPECT_EQ(cmd.State()->ExitCode(), c.code) << c.script;
    if (err) {
      EXPECT_NE(As<ExitError>(err), nullptr);
    }
  }
}

TEST(ExecTest, EnvironmentIsExactlyTheGivenVariablesOrInherited) {
  auto exact = Command("/usr/bin/env");
  exact.Env = std::vector<std::string>{"kivo_user=alice", "kivo_group=admin"};
  EXPECT_EQ(exact.Output().value_or("fail"), "kivo_user=alice\nkivo_group=admin\n");

  setenv("QK_EXEC_TEST_INHERITED", "yes", 1);
  auto inherited = Command("/usr/bin/env");
  auto out = inherited.Output();
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_NE(out->find("QK_EXEC_TEST_INHERITED=yes\n"), std::string::npos);
}

TEST(ExecTest, StdinBytesAndCapturedOutputDoNotDeadlock) {
  // 1,048,576 bytes plus "end" exceeds a pipe's usual capacity, so cat blocks on its output unless
  // that is drained while its input is still being fed. The tail shows that the last bytes arrive
  // too.
  std::string big(1 << 20, 'x');
  big += "end";
  auto cat = Command("/bin/cat");
  cat.Stdin = big;
  auto out = cat.Output();
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(*out, big);

  auto both = Command("/bin/sh", {"-c", "echo out; echo err >&2"});
  EXPECT_EQ(both.CombinedOutput().value_or("fail"), "out\nerr\n");
  auto split = Command("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"});
  split.Stdout = Redirect::kCapture;
  split.Stderr = Redirect::kCapture;
  EXPECT_EQ(split.Run().Message(), "exit status 3");
  EXPECT_EQ(split.CapturedStdout(), "out\n");
  EXPECT_EQ(split.CapturedStderr(), "err\n");
}

TEST(ExecTest, ChildInheritsOnlyItsThreeDescriptors) {
  // dup clears the close-on-exec flag on the copy, so a plain fork and exec would pass this
  // descriptor on. The script looks for its number under the shell's own pid and exits 1 if it is
  // there.
  int leaked = ::dup(1);  // not close-on-exec
  ASSERT_GE(leaked, 3);
  auto cmd = Command("/bin/sh", {"-c", "test -e /proc/$$/fd/" + std::to_string(leaked) + " && exit 1; exit 0"});
  EXPECT_FALSE(cmd.Run());
  ::close(leaked);
}

// The soft and hard descriptor limits a child reads in /proc/self/limits.
std::pair<std::string, std::string> ChildFiles(Cmd cmd) {
  auto out = cmd.Output();
  EXPECT_TRUE(out.has_value()) << out.error().Message();
  std::string text = out.value_or("");
  // The label holds spaces itself, so it is skipped before the columns are split; the next two
  // words are the soft and the hard limit.
  size_t at = text.find("Max open files");
  if (at == std::string::npos) return {"<none>", "<none>"};
  std::istringstream line(text.substr(at + std::strlen("Max open files"), text.find('\n', at) - at));
  std::string soft, hard;
  line >> soft >> hard;
  return {soft, hard};
}

// The daemon raises its own soft limit to the hard one; what it starts gets
// the limit it was given, and never more than the hard one.
TEST(ExecTest, ChildrenStartWithTheDescriptorLimitSet) {
  rlimit given{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &given), 0);
  // With an infinite hard limit, the "+ 1" in the last case would wrap round to 0.
  if (given.rlim_max == RLIM_INFINITY || given.rlim_max < 64) GTEST_SKIP() << "needs a finite hard limit";
  rlimit raised = given;
  raised.rlim_cur = given.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
  // A destructor does this so that the limits are restored even when an ASSERT leaves the test
  // early.
  struct Restore {
    rlimit was;
    ~Restore() {
      SetChildDescriptorLimit(std::nullopt);
      ::setrlimit(RLIMIT_NOFILE, &was);
    }
  } restore{given};
  const std::string hard = std::to_string(given.rlim_max);
  struct Case {
    const char* name;
    std::optional<uint64_t> set;
    std::string soft;
  };
  // With a hard limit of 4096, the three cases expect soft limits of 4096, 2048 and, for a request
  // of 4097, 4096 again.
  const uint64_t lower = given.rlim_max / 2;
  for (const Case& c : {Case{"none set: this process's own", std::nullopt, hard},
                        Case{"below the raised one", lower, std::to_string(lower)},
                        Case{"past the hard limit: the hard one", uint64_t{given.rlim_max} + 1, hard}}) {
    SCOPED_TRACE(c.name);
    SetChildDescriptorLimit(c.set);
    EXPECT_EQ(ChildFiles(Command("/bin/cat", {"/proc/self/limits"})), std::make_pair(c.soft, hard));
    // In an identity of its own too (here the same one).
    Cmd as = Command("/bin/cat", {"/proc/self/limits"});
    // NoSetGroups matters here: setting supplementary groups needs privilege, while taking on
    // one's own user and group does not.
    as.Credential = Credential{.Uid = ::getuid(), .Gid = ::getgid(), .Groups = {}, .NoSetGroups = true};
    EXPECT_EQ(ChildFiles(std::move(as)), std::make_pair(c.soft, hard));
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    EXPECT_EQ(own.rlim_cur, given.rlim_max) << "this process's own limit changed";
  }
}

TEST(ExecTest, ContextEndKillsTheProcess) {
  auto [ctx, cancel] = WithCancel(Background());
  auto cmd = CommandContext(ctx, "/bin/cat");
  auto in = cmd.StdinPipe();  // kept open: cat waits for input forever
  ASSERT_TRUE(in);
  ASSERT_FALSE(cmd.Start());
  // Cancelling from a second thread lets the context end while this one may already be blocked in
  // Wait.
  std::thread canceller([cancel = cancel] { cancel(); });
  Error err = cmd.Wait();
  canceller.join();
  // The signal is reported, not the context's error, which is kept for a process that still exited
  // 0.
  EXPECT_EQ(err.Message(), "signal: killed");

  // A context that has already ended refuses to start anything.
  auto late = CommandContext(ctx, "/bin/true");
  EXPECT_TRUE(Is(late.Start(), Canceled));
  EXPECT_EQ(late.Pid(), 0);
}

TEST(ExecTest, KillBeforeAndAfterTheWait) {
  // A process that exited but was not reaped can still be "killed".
  auto cmd = Command("/bin/true");
  auto out = cmd.StdoutPipe();
  ASSERT_TRUE(out);
  ASSERT_FALSE(cmd.Start());
  EXPECT_EQ(ReadAll(**out), "");  // end of output: the process has exited
  EXPECT_FALSE(cmd.Kill());
  Error err = cmd.Wait();
  // Either result is right: standard output can close shortly before the exit is complete, so the
  // SIGKILL may still land.
  EXPECT_TRUE(!err || As<ExitError>(err)) << err.Message();
  EXPECT_EQ(cmd.Kill(), ErrProcessDone);
  EXPECT_EQ(cmd.Wait(), ErrWaitCalled);
}

TEST(ExecTest, PipesOutliveTheWait) {
  auto cmd = Command("/bin/sh", {"-c", "echo one; echo two >&2"});
  auto out = cmd.StdoutPipe();
  auto err = cmd.StderrPipe();
  ASSERT_TRUE(out && err);
  // Nobody reads during Run. That works because a few bytes fit in the pipes; output beyond their
  // capacity would block the child, and Run with it.
  ASSERT_FALSE(cmd.Run());
  EXPECT_EQ(ReadAll(**out), "one\n");
  EXPECT_EQ(ReadAll(**err), "two\n");
  EXPECT_FALSE((*out)->Close());
  EXPECT_EQ((*out)->Close(), ErrFileClosed);
}

TEST(ExecTest, WritingToAGoneChildIsAnError) {
  auto cmd = Command("/bin/true");
  auto in = cmd.StdinPipe();
  ASSERT_TRUE(in);
  ASSERT_FALSE(cmd.Run());
  Error err = (*in)->Write(std::string(1 << 17, 'x')).err;  // more than a pipe holds
  EXPECT_EQ(err.Message(), "write |1: broken pipe");
}

// The script copies standard input to descriptor 3 because a shell without job control gives
// background commands /dev/null as input. The shell exits at once, but cat still holds the
// captured output open, so the end of output never comes and only the 50 ms delay lets Wait
// return.
TEST(ExecTest, WaitDelayBoundsOutputHeldOpenByAGrandchild) {
  // The shell leaves a cat behind that keeps standard output open until its
  // input (our pipe) closes.
  auto cmd = Command("/bin/sh", {"-c", "exec 3<&0; cat <&3 3<&- & exit 0"});
  auto in = cmd.StdinPipe();
  ASSERT_TRUE(in);
  cmd.Stdout = Redirect::kCapture;
  cmd.WaitDelay = 50 * Millisecond;
  ASSERT_FALSE(cmd.Start());
  EXPECT_EQ(cmd.Wait(), ErrWaitDelay);
  EXPECT_FALSE((*in)->Close());  // lets the grandchild go
}

TEST(ExecTest, StartFailures) {
  auto missing = Command("/nonexistent/tool");
  Error err = missing.Run();
  EXPECT_EQ(err.Message(), "fork/exec /nonexistent/tool: no such file or directory");
  EXPECT_TRUE(IsNotExist(err));

  auto prepared = Command("/bin/true");
  prepared.Err = New("cannot find it");
  EXPECT_EQ(prepared.Run().Message(), "cannot find it");

  auto twice = Command("/bin/true");
  ASSERT_FALSE(twice.Start());
  // The refused second Start leaves the running process alone: the Wait below still reaps it
  // successfully.
  EXPECT_EQ(twice.Start(), ErrAlreadyStarted);
  EXPECT_FALSE(twice.Wait());
  EXPECT_EQ(Command("/bin/true").Wait(), ErrNotStarted);

  // A NUL byte anywhere the system reads a C string: nothing starts.
  const std::string nul(1, '\0');
  struct Cut {
    std::string path;
    std::vector<std::string> args;
    std::string dir;
    std::vector<std::string> env;
  };
  const Cut cuts[] = {
      {"/bin/true" + nul + "x", {}, "", {}},
      {"/bin/echo", {"a" + nul + "b"}, "", {}},
      {"/bin/true", {}, "/" + nul + "tmp", {}},
      {"/bin/true", {}, "", {"A=1" + nul + "B=2"}},
  };
  for (const auto& c : cuts) {
    auto cmd = Command(c.path, c.args);
    cmd.Dir = c.dir;
    // An empty list leaves Env absent, so those cases inherit the environment.
    if (!c.env.empty()) cmd.Env = c.env;
    // Cut at the NUL, the first path would name /bin/true and run. The message keeps the whole
    // path, NUL included.
    EXPECT_EQ(cmd.Start().Message(), "fork/exec " + c.path + ": invalid argument");
    EXPECT_EQ(cmd.Wait(), ErrNotStarted);
  }
  auto rooted = Command("/bin/true");
  rooted.Chroot = "/" + nul + "x";
  EXPECT_EQ(rooted.Start().Message(), "fork/exec /bin/true: invalid argument");
  EXPECT_TRUE(Is(LookPath("/bin/true" + nul + "x", "").error(), ErrNotFound));
  EXPECT_TRUE(Is(LookPath("true" + nul + "x", "/bin").error(), ErrNotFound));
}

TEST(LookPath, SearchesOnlyAbsoluteEntries) {
  std::string dir = ::testing::TempDir() + "qk-lookpath-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir + "/bin");
  std::ofstream(dir + "/bin/tool") << "#!/bin/false\n";
  std::filesystem::permissions(dir + "/bin/tool", std::filesystem::perms(0755));
  std::ofstream(dir + "/bin/plain") << "";
  struct Case {
    std::string file, path, want;  // want: the found path, or "" for not found
  } cases[] = {
      {"tool", "/nonexistent:" + dir + "/bin", dir + "/bin/tool"},
      {"plain", dir + "/bin", ""},  // not executable
      {"tool", "bin", ""},          // relative entries never count
      {"tool", "", ""},
      {dir + "/bin/tool", "", dir + "/bin/tool"},
      {dir + "/bin/missing", "/bin", ""},
  };
  std::string cwd = std::filesystem::current_path();
  // From here the relative entry "bin" does lead to an executable tool, so that case fails only
  // because relative entries are skipped.
  std::filesystem::current_path(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " in " + c.path);
    auto got = LookPath(c.file, c.path);
    if (c.want.empty()) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(Is(got.error(), ErrNotFound));
    } else {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    }
  }
  std::filesystem::current_path(cwd);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace base::exec
