// Running child processes.
//
// A base::exec::Cmd describes one program run: the program path, its argument
// list, its environment (exactly the given variables, or inherited), its
// standard input (nothing, bytes, or a pipe the caller writes) and where its
// standard output and error go (discarded, captured, or a pipe the caller
// reads). Start spawns it, Wait reaps it and reports how it ended:
//
//   auto cmd = base::exec::CommandContext(ctx, "/usr/bin/tool", {"status"});
//   cmd.Env = std::vector<std::string>{"kivo_user=alice"};
//   auto out = cmd.Output();                  // "exit status 2" on failure
//
// Rules every run follows:
//   - the child inherits no descriptor but its three standard ones, default
//     signal dispositions and an empty signal mask;
//   - once SetChildDescriptorLimit was called, the child starts with that
//     soft limit of descriptors, whatever this process raised its own to;
//   - a command bound to a context is killed (SIGKILL) when the context ends;
//   - the first Start ignores SIGPIPE in this process (when it was left at
//     its default), so that writing to a child that has gone away is an error
//     (EPIPE), not the end of the daemon;
//   - pipes handed to the caller (StdinPipe, StdoutPipe, StderrPipe) belong
//     to the caller: Wait never closes them, so a reader may go on reading
//     after Wait has returned and owns what it reads from;
//   - output captured by the command itself (Redirect::kCapture) and bytes
//     given as standard input are copied by the command's own threads; Wait
//     joins them, at most WaitDelay (when set) after the process has ended,
//     then closes their pipes and reports ErrWaitDelay.
//
// Kill and Wait may be called from different threads; everything else
// belongs to one thread at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io/io.h"
#include "base/time.h"

struct rlimit;

namespace base::exec {

// "os: process already finished": the process was already waited for.
extern const Error ErrProcessDone;
// "exec: not started", "exec: already started", "exec: Wait was already called".
extern const Error ErrNotStarted;
extern const Error ErrAlreadyStarted;
extern const Error ErrWaitCalled;
// "exec: WaitDelay expired before I/O complete".
extern const Error ErrWaitDelay;
// "file already closed": a pipe end closed twice.
extern const Error ErrFileClosed;

// How a reaped process ended, with the processor time it used.
struct ProcessState {
  pid_t pid = 0;
  int status = 0;  // the raw wait status
  Duration user_time;
  Duration system_time;

  bool Exited() const;
  // The exit status, or -1 when a signal ended the process.
  int ExitCode() const;
  // The signal that ended the process, if one did.
  std::optional<int> Signal() const;
  bool Success() const { return Exited() && ExitCode() == 0; }
  // "exit status 2", "signal: killed".
  std::string String() const;
};

// A process that ended unsuccessfully. Its message is the state's text.
struct ExitError : ErrorImpl {
  explicit ExitError(ProcessState state) : state(state) {}
  ProcessState state;
  std::string Message() const override { return state.String(); }
};

// One end of a pipe between this process and a child, owned by whoever holds
// the handle; the descriptor is closed by Close or by the last handle. A
// base::io stream: reads end with base::io::ErrEOF.
class Pipe final : public io::Reader, public io::Writer, public io::Closer {
 public:
  explicit Pipe(int fd) : fd_(fd) {}
  ~Pipe() override;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  // Reads what is there, up to p.size() bytes; ErrEOF at the end.
  io::IOResult Read(std::span<char> p) override;
  // Writes every byte, or fails ("write |1: broken pipe" once the reader
  // has gone).
  io::IOResult Write(std::string_view p) override;
  // ErrFileClosed the second time.
  Error Close() override;
  int fd() const { return fd_; }

 private:
  int fd_;
};
using PipePtr = std::shared_ptr<Pipe>;

enum class Redirect {
  kDiscard,  // /dev/null
  kCapture,  // kept by the command: CapturedStdout(), CapturedStderr()
  kPipe,     // set by StdoutPipe / StderrPipe
  kStdout,   // standard error only: the same destination as standard output
  kFile,     // a descriptor the caller opened and keeps: StdoutFile / StderrFile
};

// The identity a child takes on before it runs its program.
struct Credential {
  uint32_t Uid = 0;
  uint32_t Gid = 0;
  std::vector<uint32_t> Groups;  // the supplementary groups
  bool NoSetGroups = false;      // keep this process's supplementary groups
};

// "exec: \"name\": executable file not found in $PATH".
extern const Error ErrNotFound;

// The program file that file names, found through the search path (a PATH value, its
// entries separated by ":"): a name holding "/" is taken as it is when it
// names an executable regular file; another name is tried in every absolute
// entry in order (relative entries are skipped, so a name never resolves
// against the working directory). Fails with ErrNotFound wrapped as
// `exec: "name": ...`.
Result<std::string> LookPath(std::string_view file, std::string_view search_path);

class Cmd {
 public:
  Cmd();
  ~Cmd();
  Cmd(Cmd&&) noexcept;
  Cmd& operator=(Cmd&&) noexcept;

  std::string Path;                              // the program, used as given
  std::vector<std::string> Args;                 // the argument list, Args[0] first
  std::optional<std::vector<std::string>> Env;   // "NAME=value" each; absent: inherited
  std::string Dir;                               // empty: this process's
  std::optional<std::string> Stdin;              // bytes for standard input; absent: empty input
  Redirect Stdout = Redirect::kDiscard;
  Redirect Stderr = Redirect::kDiscard;
  Duration WaitDelay;                            // zero: wait for the I/O as long as it takes
  int StdoutFile = -1;                           // with Redirect::kFile; never closed by the command
  int StderrFile = -1;
  // A new root directory for the child (Dir and Path are then taken inside
  // it); empty: none.
  std::string Chroot;
  // Absent: this process's identity. In the child, in this order: the new
  // root, the supplementary groups, the group, the user, the directory.
  std::optional<exec::Credential> Credential;
  Error Err;                                     // a preparation failure; Start returns it

  // A pipe to the child's standard input (the caller writes and closes it).
  // Only before Start, and not with Stdin set.
  Result<PipePtr> StdinPipe();
  // Pipes from the child's standard output or error (the caller reads them).
  Result<PipePtr> StdoutPipe();
  Result<PipePtr> StderrPipe();

  Error Start();
  // Reaps the process; an ExitError when it failed, the context's error when
  // the context ended a process that then exited 0.
  Error Wait();
  Error Run();
  // Runs with standard output captured and gives it.
  Result<std::string> Output();
  // Runs with standard output and error captured together and gives them.
  Result<std::string> CombinedOutput();

  // Sends SIGKILL to the started process; ErrProcessDone once it was waited for.
  Error Kill();
  // Sends sig; ErrProcessDone once the process was waited for.
  Error Signal(int sig);

  // 0 before Start.
  pid_t Pid() const;
  // Set once Wait has reaped the process.
  const std::optional<ProcessState>& State() const;
  const std::string& CapturedStdout() const;
  const std::string& CapturedStderr() const;

  struct Impl;

 private:
  // fork and exec for what posix_spawn cannot do (a new root, an identity,
  // a descriptor limit, when files is set); gives the errno of the failed
  // step (0 on success, pid set).
  int ForkExec(pid_t& pid, int in, int out, int err, char* const* argv, char* const* envp, const ::rlimit* files);
  friend Cmd CommandContext(const Context& ctx, std::string path, std::vector<std::string> args);
  std::unique_ptr<Impl> s_;
};

// The soft RLIMIT_NOFILE every child starts with from now on (capped at
// the hard limit the child inherits): the limit this process was given,
// before it raised its own. A program built on select() breaks past
// descriptor 1,023, and what starts such programs keeps the soft limit
// they were written for. None (the default): children inherit this
// process's.
void SetChildDescriptorLimit(std::optional<uint64_t> soft);
// The limit set, if any.
std::optional<uint64_t> ChildDescriptorLimit();

// A command that runs path with the arguments (Args = path, args...).
Cmd Command(std::string path, std::vector<std::string> args = {});
// The same, bound to ctx: the process is killed when ctx ends, and Start
// fails with ctx's error once it has ended.
Cmd CommandContext(const Context& ctx, std::string path, std::vector<std::string> args = {});

}  // namespace base::exec
