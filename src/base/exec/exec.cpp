/*
 * Starts a program with chosen streams, folder, environment, root, identity and descriptor limit,
 * then waits for it and gathers its result. Start readies three descriptors, launches the child
 * through posix_spawn or ForkExec, and runs threads that feed its input or collect its output into
 * Impl's buffers. Wait reaps the child, stops the context watch and joins those threads, so
 * captured text is settled when it returns. A Cmd runs once: pipes are requested before Start, and
 * Wait follows it once. Proc is shared with the context callback, so it can outlive the Cmd.
 */
#include "base/exec/exec.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <grp.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/filepath.h"
#include "base/os.h"

extern char** environ;

namespace base::exec {

const Error ErrProcessDone = New("os: process already finished");
const Error ErrNotStarted = New("exec: not started");
const Error ErrAlreadyStarted = New("exec: already started");
const Error ErrWaitCalled = New("exec: Wait was already called");
const Error ErrWaitDelay = New("exec: WaitDelay expired before I/O complete");
const Error ErrFileClosed = New("file already closed");
const Error ErrNotFound = New("executable file not found in $PATH");

namespace {

// Called through syscall(): the C library's header lacks C linkage here.
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int PidfdSendSignal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

// Resetting the variable makes a repeated call on it harmless: the system soon hands the same
// number to another file.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// In nanoseconds: 1 s and 500000 us give 1500000000.
Duration FromTimeval(const timeval& tv) { return Duration(tv.tv_sec * 1000000000LL + tv.tv_usec * 1000LL); }

// Children must not die of writes to a closed pipe; neither may we.
void IgnoreSigpipeOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction old{};
    // Only the default action is replaced, so a handler the program has installed stays in force.
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
      struct sigaction ign{};
      ign.sa_handler = SIG_IGN;
      sigemptyset(&ign.sa_mask);
      sigaction(SIGPIPE, &ign, nullptr);
    }
  });
}

// The process behind a started command. Signals go through the pidfd, so a
// signal never reaches another process that reused the id after the reap.
struct Proc {
  // Held both while signalling and while closing pidfd, so that Signal cannot use a descriptor
  // number that Reaped has just given up.
  std::mutex mu;
  pid_t pid = 0;
  int pidfd = -1;
  bool done = false;

  Error Signal(int sig) {
    std::lock_guard lock(mu);
    if (done) return ErrProcessDone;
    int rc = pidfd >= 0 ? PidfdSendSignal(pidfd, sig) : ::kill(pid, sig);
    // ESRCH arises when the child has been reaped but Reaped has not run yet; callers see the same
    // error as after it.
    if (rc != 0) return errno == ESRCH ? ErrProcessDone : Errorf("os: %w", MakeErrno(errno));
    return Error();
  }
  void Reaped() {
    std::lock_guard lock(mu);
    done = true;
    CloseFd(pidfd);
  }
};

}  // namespace

struct Cmd::Impl {
  std::optional<Context> ctx;
  std::shared_ptr<Proc> proc = std::make_shared<Proc>();
  bool started = false;
  bool waited = false;
  // Child ends of the caller's pipes, made before Start.
  int childIn = -1, childOut = -1, childErr = -1;
  bool stdinPipe = false;
  std::optional<ProcessState> state;
  // The reader threads append here without a lock, so the text may be read only after JoinIo has
  // joined them.
  std::string outBuf, errBuf;

  // The command's own copying threads.
  std::vector<std::thread> io;
  // An eventfd polled by the copying threads. No thread reads it, so after one write it stays
  // readable and stops them all.
  int abortFd = -1;
  std::mutex ioMu;
  std::condition_variable ioCv;
  int ioRunning = 0;

  std::function<bool()> stopWatch;
  // Shared with the context callback, like proc, because the callback may still be running when
  // this Impl is gone.
  std::shared_ptr<std::atomic<bool>> killedByCtx = std::make_shared<std::atomic<bool>>(false);

  ~Impl() {
    if (started && !waited) {
      // Nobody will wait: do not leave a zombie or a stray thread behind.
      (void)proc->Signal(SIGKILL);
      int status = 0;
      while (::waitpid(proc->pid, &status, 0) < 0 && errno == EINTR) {
      }
      proc->Reaped();
      if (stopWatch) stopWatch();
      // The threads use this object's buffers and descriptors, so they must end before the members
      // are destroyed.
      JoinIo(Duration());
    }
    CloseFd(childIn);
    CloseFd(childOut);
    CloseFd(childErr);
    CloseFd(abortFd);
  }

  void IoDone() {
    std::lock_guard lock(ioMu);
    --ioRunning;
    ioCv.notify_all();
  }

  // Joins the copying threads, cutting them short after delay (when set).
  // Gives whether they had to be cut short.
  bool JoinIo(Duration delay) {
    bool cut = false;
    // A zero delay skips the timed wait and goes straight to the joins, which last until the pipes
    // end. That can be later than the child's exit when a process it started still holds an end.
    if (delay > Duration()) {
      std::unique_lock lock(ioMu);
      if (!ioCv.wait_for(lock, delay.ToChrono(), [&] { return ioRunning == 0; })) {
        cut = true;
        uint64_t one = 1;
        (void)!::write(abortFd, &one, sizeof one);
      }
    }
    for (auto& t : io) {
      if (t.joinable()) t.join();
    }
    io.clear();
    return cut;
  }

  // Copies everything from fd into out until the end or an abort.
  void StartReader(int fd, std::string* out) {
    {
      // Counted before the thread exists; counting inside it would let JoinIo see zero and take a
      // thread that has not begun for a finished one.
      std::lock_guard lock(ioMu);
      ++ioRunning;
    }
    io.emplace_back([this, fd, out] {
      char buf[16384];
      pollfd fds[2] = {{fd, POLLIN, 0}, {abortFd, POLLIN, 0}};
      for (;;) {
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        // The abort is looked at before the data, so a process that keeps writing cannot hold the
        // thread; output still in the pipe is then dropped.
        if (n < 0 || (fds[1].revents & POLLIN)) break;
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero means that every write end is closed, in the child and in whatever inherited it.
        if (r <= 0) break;
        out->append(buf, static_cast<size_t>(r));
      }
      ::close(fd);
      IoDone();
    });
  }

  // Writes data to fd, then closes it; a reader that has gone ends it early.
  void StartWriter(int fd, std::string data) {
    {
      std::lock_guard lock(ioMu);
      ++ioRunning;
    }
    io.emplace_back([this, fd, data = std::move(data)] {
      size_t off = 0;
      pollfd fds[2] = {{fd, POLLOUT, 0}, {abortFd, POLLIN, 0}};
      while (off < data.size()) {
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fds[1].revents & POLLIN)) break;
        ssize_t w = ::write(fd, data.data() + off, data.size() - off);
        if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (w < 0) break;  // EPIPE: the child does not read its input
        // The descriptor does not block, so a write may be partial: if 65536 of 100000 bytes fit,
        // off becomes 65536 and the loop polls until there is room for the rest.
        off += static_cast<size_t>(w);
      }
      ::close(fd);
      IoDone();
    });
  }
};

// ProcessState

bool ProcessState::Exited() const { return WIFEXITED(status); }
// -1 stands for a child ended by a signal, so it cannot be confused with an exit code, which is 0
// to 255.
int ProcessState::ExitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
std::optional<int> ProcessState::Signal() const {
  if (WIFSIGNALED(status)) return WTERMSIG(status);
  return std::nullopt;
}
std::string ProcessState::String() const {
  if (WIFEXITED(status)) return Sprintf("exit status %d", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    std::string name = strsignal(WTERMSIG(status));
    // The system's name begins with a capital: "Killed" becomes "signal: killed".
    if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    std::string s = "signal: " + name;
    if (WCOREDUMP(status)) s += " (core dumped)";
    return s;
  }
  return Sprintf("wait status %d", status);
}

// Pipe

Pipe::~Pipe() {
  if (fd_ >= 0) ::close(fd_);
}

io::IOResult Pipe::Read(std::span<char> p) {
  if (fd_ < 0) return {0, ErrFileClosed};
  // Reading into an empty span would return 0, which the loop below takes for the end of the
  // stream.
  if (p.empty()) return {};
  for (;;) {
    ssize_t r = ::read(fd_, p.data(), p.size());
    if (r > 0) return {static_cast<size_t>(r), Error()};
    if (r == 0) return {0, io::ErrEOF};
    if (errno != EINTR) return {0, Errorf("read |0: %w", MakeErrno(errno))};
  }
}

io::IOResult Pipe::Write(std::string_view p) {
  if (fd_ < 0) return {0, ErrFileClosed};
  size_t done = 0;
  while (done < p.size()) {
    ssize_t w = ::write(fd_, p.data() + done, p.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      // The count says how much went through before the failure, so a caller can tell a partial
      // write from none.
      return {done, Errorf("write |1: %w", MakeErrno(errno))};
    }
    done += static_cast<size_t>(w);
  }
  return {done, Error()};
}

Error Pipe::Close() {
  if (fd_ < 0) return ErrFileClosed;
  int rc = ::close(fd_);
  // Cleared whatever close returned, so neither a second Close nor the destructor closes the
  // number again. An interrupted close counts as done, because Linux has already released the
  // descriptor.
  fd_ = -1;
  if (rc != 0 && errno != EINTR) return Errorf("close |0: %w", MakeErrno(errno));
  return Error();
}

// Cmd

Cmd::Cmd() : s_(std::make_unique<Impl>()) {}
Cmd::~Cmd() = default;
Cmd::Cmd(Cmd&&) noexcept = default;
Cmd& Cmd::operator=(Cmd&&) noexcept = default;

namespace {

// A pipe with both ends close-on-exec; the child's end is dup2-ed in place.
Error MakePipe(int fds[2]) {
  // Without close-on-exec, another command started meanwhile would inherit the ends, and a reader
  // would not see the end of the stream until that command exited too. The dup2 onto 0, 1 or 2
  // drops the flag for the child's copy.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Errorf("pipe: %w", MakeErrno(errno));
  return Error();
}

}  // namespace

Result<PipePtr> Cmd::StdinPipe() {
  if (s_->started) return std::unexpected(New("exec: StdinPipe after process started"));
  if (Stdin || s_->stdinPipe) return std::unexpected(New("exec: Stdin already set"));
  int fds[2];
  QK_RETURN_IF_ERROR(MakePipe(fds));
  // Impl owns the child's end until Start closes it, or until destruction if Start is never
  // called. The caller owns the other end and has to close it before the child sees the end of its
  // input.
  s_->childIn = fds[0];
  s_->stdinPipe = true;
  return std::make_shared<Pipe>(fds[1]);
}

Result<PipePtr> Cmd::StdoutPipe() {
  if (s_->started) return std::unexpected(New("exec: StdoutPipe after process started"));
  if (Stdout != Redirect::kDiscard) return std::unexpected(New("exec: Stdout already set"));
  int fds[2];
  QK_RETURN_IF_ERROR(MakePipe(fds));
  s_->childOut = fds[1];
  // This also makes a second StdoutPipe, or a later Output, fail instead of replacing the pipe.
  Stdout = Redirect::kPipe;
  return std::make_shared<Pipe>(fds[0]);
}

Result<PipePtr> Cmd::StderrPipe() {
  if (s_->started) return std::unexpected(New("exec: StderrPipe after process started"));
  if (Stderr != Redirect::kDiscard) return std::unexpected(New("exec: Stderr already set"));
  int fds[2];
  QK_RETURN_IF_ERROR(MakePipe(fds));
  s_->childErr = fds[1];
  Stderr = Redirect::kPipe;
  return std::make_shared<Pipe>(fds[0]);
}

Error Cmd::Start() {
  Impl& s = *s_;
  if (Err) return Err;
  if (s.started) return ErrAlreadyStarted;
  if (s.ctx) {
    if (Error err = s.ctx->Err()) return err;
  }
  if (Path.empty()) return New("exec: no command");
  // The system reads each of these only up to a NUL byte: a program, folder,
  // argument or variable holding one would start something else.
  {
    auto holdsNul = [](std::string_view t) { return t.find('\0') != std::string_view::npos; };
    bool cut = holdsNul(Path) || holdsNul(Dir) || holdsNul(Chroot) || std::ranges::any_of(Args, holdsNul) ||
               (Env && std::ranges::any_of(*Env, holdsNul));
    if (cut) return OsError("fork/exec", Path, EINVAL);
  }
  IgnoreSigpipeOnce();

  // Descriptors the child gets (in) and the ones we keep for our threads.
  int in = -1, out = -1, err = -1;
  int keepIn = -1, keepOut = -1, keepErr = -1;
  // Files given by the caller are lent to the child and stay open here.
  auto theirs = [&](int fd) { return fd >= 0 && (fd == StdoutFile || fd == StderrFile); };
  auto cleanup = [&] {
    if (in != s.childIn) CloseFd(in);
    if (out != s.childOut && !theirs(out)) CloseFd(out);
    if (err != s.childErr && err != out && !theirs(err)) CloseFd(err);
    CloseFd(keepIn);
    CloseFd(keepOut);
    CloseFd(keepErr);
    CloseFd(s.childIn);
    CloseFd(s.childOut);
    CloseFd(s.childErr);
  };
  auto devNull = [&](int flags, int& fd) -> Error {
    fd = ::open("/dev/null", flags | O_CLOEXEC);
    return fd < 0 ? OsError("open", "/dev/null", errno) : Error();
  };
  // Our end is non-blocking so that a copying thread returns to poll, where it notices an abort,
  // instead of being stuck in a large write. The two ends have separate status flags, so the
  // child's end still blocks as programs expect.
  auto ownPipe = [&](int& childEnd, int& ourEnd, bool childReads) -> Error {
    int fds[2];
    QK_RETURN_IF_ERROR(MakePipe(fds));
    childEnd = childReads ? fds[0] : fds[1];
    ourEnd = childReads ? fds[1] : fds[0];
    ::fcntl(ourEnd, F_SETFL, ::fcntl(ourEnd, F_GETFL) | O_NONBLOCK);
    return Error();
  };

  Error prep;
  if (s.stdinPipe) {
    in = s.childIn;
  } else if (Stdin) {
    prep = ownPipe(in, keepIn, true);
  } else {
    prep = devNull(O_RDONLY, in);
  }
  if (!prep) {
    switch (Stdout) {
      case Redirect::kDiscard:
      // Standard output cannot be sent to itself, so this choice discards it.
      case Redirect::kStdout:
        prep = devNull(O_WRONLY, out);
        break;
      case Redirect::kCapture:
        prep = ownPipe(out, keepOut, false);
        break;
      case Redirect::kPipe:
        out = s.childOut;
        break;
      case Redirect::kFile:
        out = StdoutFile;
        if (out < 0) prep = New("exec: Stdout file not set");
        break;
    }
  }
  if (!prep) {
    switch (Stderr) {
      case Redirect::kDiscard:
        prep = devNull(O_WRONLY, err);
        break;
      case Redirect::kCapture:
        prep = ownPipe(err, keepErr, false);
        break;
      case Redirect::kPipe:
        err = s.childErr;
        break;
      case Redirect::kStdout:
        // Both streams then share one descriptor, which is why stdout is settled first. With
        // Stdout captured, the two texts arrive in one pipe in the order they were written.
        err = out;
        break;
      case Redirect::kFile:
        err = StderrFile;
        if (err < 0) prep = New("exec: Stderr file not set");
        break;
    }
  }
  if (prep) {
    cleanup();
    return prep;
  }

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  // The actions run in the order added. The closing of everything from 3 up comes last, since
  // before the dup2 calls it would close their sources.
  posix_spawn_file_actions_adddup2(&fa, in, 0);
  posix_spawn_file_actions_adddup2(&fa, out, 1);
  posix_spawn_file_actions_adddup2(&fa, err, 2);
  // The folder changes before the exec, so a relative Path is looked up from Dir and not from our
  // working directory.
  if (!Dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, Dir.c_str());
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // Ignored signals stay ignored across an exec. The child would otherwise inherit the SIGPIPE
  // setting made by IgnoreSigpipeOnce, and any signals blocked in this thread.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  // The pointers reach into Args, Path and Env, so those strings must stay unchanged until the
  // child has been launched.
  for (auto& a : Args) argv.push_back(a.data());
  if (argv.empty()) argv.push_back(Path.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // Without Env the child gets our environment; an Env that is set but empty gives it none at all.
  char** envpp = environ;
  if (Env) {
    for (auto& e : *Env) envp.push_back(e.data());
    envp.push_back(nullptr);
    envpp = envp.data();
  }

  pid_t pid = 0;
  int rc = 0;
  // The descriptor limit the child is to have, when it differs from ours.
  std::optional<rlimit> files;
  if (auto soft = ChildDescriptorLimit()) {
    rlimit own{};
    if (::getrlimit(RLIMIT_NOFILE, &own) == 0) {
      rlimit want = own;
      // Only the soft limit changes, and never past the hard one: a wish for 4096 under a hard
      // limit of 1024 gives 1024. When the result equals our own limit, files stays empty and
      // posix_spawn can still be used.
      want.rlim_cur = std::min<rlim_t>(static_cast<rlim_t>(*soft), own.rlim_max);
      if (want.rlim_cur != own.rlim_cur) files = want;
    }
  }
  if (Chroot.empty() && !Credential && !files) {
    rc = posix_spawn(&pid, Path.c_str(), &fa, &attr, argv.data(), envpp);
  } else {
    // posix_spawn cannot change the root, the identity or a limit.
    rc = ForkExec(pid, in, out, err, argv.data(), envpp, files ? &*files : nullptr);
  }
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The child has its copies now (or never will).
  if (in != s.childIn) CloseFd(in);
  if (out != s.childOut && !theirs(out)) CloseFd(out);
  if (err != s.childErr && err != out && !theirs(err)) CloseFd(err);
  CloseFd(s.childIn);
  CloseFd(s.childOut);
  CloseFd(s.childErr);
  if (rc != 0) {
    cleanup();
    return OsError("fork/exec", Path, rc);
  }

  s.started = true;
  s.proc->pid = pid;
  s.proc->pidfd = PidfdOpen(pid);
  // Made before the threads below, which copy the number into their poll sets when they begin.
  s.abortFd = ::eventfd(0, EFD_CLOEXEC);
  // The input is moved into the thread, so Stdin no longer holds the text after this.
  if (keepIn >= 0) s.StartWriter(std::exchange(keepIn, -1), std::move(*Stdin));
  if (keepOut >= 0) s.StartReader(std::exchange(keepOut, -1), &s.outBuf);
  if (keepErr >= 0) s.StartReader(std::exchange(keepErr, -1), &s.errBuf);
  if (s.ctx) {
    s.stopWatch = AfterFunc(*s.ctx, [proc = s.proc, killed = s.killedByCtx] {
      // Set only if the signal was delivered; a child that had already finished keeps its own
      // outcome.
      if (!proc->Signal(SIGKILL)) *killed = true;
    });
  }
  return Error();
}

int Cmd::ForkExec(pid_t& pid, int in, int out, int err, char* const* argv, char* const* envp, const rlimit* files) {
  // Everything the child needs is made here: between fork and exec only
  // system calls run (this process has other threads).
  std::vector<gid_t> groups;
  bool setGroups = false;
  uid_t uid = 0;
  gid_t gid = 0;
  if (Credential) {
    uid = Credential->Uid;
    gid = Credential->Gid;
    setGroups = !Credential->NoSetGroups;
    groups.assign(Credential->Groups.begin(), Credential->Groups.end());
  }
  const char* root = Chroot.empty() ? nullptr : Chroot.c_str();
  const char* dir = Dir.empty() ? nullptr : Dir.c_str();
  const char* path = Path.c_str();
  bool identity = Credential.has_value();

  // The child writes its errno here when a step fails. A successful exec closes the write end
  // instead, so the parent reads nothing and knows that the program is running.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  sigset_t all, old;
  sigfillset(&all);
  // Blocked across the fork so that none of this process's handlers can run in the child before
  // their actions are reset there.
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t child = ::fork();
  if (child == 0) {
    auto fail = [&](int e) {
      (void)!::write(report[1], &e, sizeof e);
      ::_exit(127);
    };
    ::close(report[0]);
    // The kernel refuses this for SIGKILL and SIGSTOP, whose actions cannot change, so the result
    // is ignored.
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction dfl{};
      dfl.sa_handler = SIG_DFL;
      ::sigaction(sig, &dfl, nullptr);
    }
    // Standard descriptors first moved clear of 0 to 2, then put in place.
    int fds[3] = {in, out, err};
    // With out at 0, putting in onto 0 first would overwrite out before it was copied. Moving low
    // numbers away also means dup2 never gets two equal numbers, in which case it would leave
    // close-on-exec set.
    for (int& fd : fds) {
      if (fd < 3) {
        int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (moved < 0) fail(errno);
        fd = moved;
      }
    }
    for (int i = 0; i < 3; ++i) {
      if (::dup2(fds[i], i) < 0) fail(errno);
    }
    // Nothing else crosses the exec (the report pipe closes with it).
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      // Taken when the system call or its flag is not supported. Descriptors are marked rather
      // than closed, because the steps below may still have to report a failure.
      for (int fd = 3; fd < 65536; ++fd) {
        if (fd != report[1]) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      }
    }
    if (root && ::chroot(root) != 0) fail(errno);
    // Groups come before the user, and both after chroot: once setuid has given up root, the other
    // calls would be refused.
    if (identity) {
      if (setGroups && ::setgroups(groups.size(), groups.data()) != 0) fail(errno);
      if (::setgid(gid) != 0) fail(errno);
      if (::setuid(uid) != 0) fail(errno);
    }
    // After chroot and setuid, so Dir is a path inside the new root and is entered with the
    // child's own rights.
    if (dir && ::chdir(dir) != 0) fail(errno);
    if (files && ::setrlimit(RLIMIT_NOFILE, files) != 0) fail(errno);
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::execve(path, argv, envp);
    fail(errno);
  }
  // Saved first, because the calls that follow may overwrite errno. Our copy of the write end must
  // be closed before the read below, or the read would never see the end of the pipe.
  int forkErr = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(report[1]);
  if (child < 0) {
    ::close(report[0]);
    return forkErr;
  }
  int childErr = 0;
  ssize_t n;
  while ((n = ::read(report[0], &childErr, sizeof childErr)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  // The child has reported a failure and is exiting, so it is reaped here; the caller gets an
  // error number and no process id.
  if (n > 0) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return childErr ? childErr : EIO;
  }
  pid = child;
  return 0;
}

Error Cmd::Wait() {
  Impl& s = *s_;
  if (!s.started) return ErrNotStarted;
  if (s.waited) return ErrWaitCalled;
  // Set before the wait, so that even a failed one is not repeated by a second Wait or by the
  // destructor.
  s.waited = true;

  int status = 0;
  rusage ru{};
  pid_t r;
  while ((r = ::wait4(s.proc->pid, &status, 0, &ru)) < 0 && errno == EINTR) {
  }
  Error err;
  if (r < 0) {
    err = Errorf("wait: %w", MakeErrno(errno));
    // The child cannot be waited for, so later signals are refused as for a finished one.
    s.proc->Reaped();
  } else {
    s.proc->Reaped();
    s.state = ProcessState{s.proc->pid, status, FromTimeval(ru.ru_utime), FromTimeval(ru.ru_stime)};
    if (!s.state->Success()) err = MakeError<ExitError>(*s.state);
  }
  if (s.stopWatch) {
    s.stopWatch();
    s.stopWatch = nullptr;
    // A child that ended with status 0 even though the context's kill was delivered is reported
    // with the context's error. Any other failure keeps its ExitError.
    if (!err && *s.killedByCtx) err = s.ctx->Err();
  }
  // A cut in the output is reported only when nothing else went wrong, so the child's own failure
  // is not hidden.
  if (s.JoinIo(WaitDelay) && !err) err = ErrWaitDelay;
  return err;
}

Error Cmd::Run() {
  QK_RETURN_IF_ERROR(Start());
  return Wait();
}

Result<std::string> Cmd::Output() {
  if (Stdout != Redirect::kDiscard) return std::unexpected(New("exec: Stdout already set"));
  Stdout = Redirect::kCapture;
  QK_RETURN_IF_ERROR(Run());
  // On success the text leaves the buffer, so CapturedStdout no longer has it. After a failed run
  // it remains there for the caller to inspect.
  return std::move(s_->outBuf);
}

Result<std::string> Cmd::CombinedOutput() {
  if (Stdout != Redirect::kDiscard) return std::unexpected(New("exec: Stdout already set"));
  if (Stderr != Redirect::kDiscard) return std::unexpected(New("exec: Stderr already set"));
  Stdout = Redirect::kCapture;
  Stderr = Redirect::kStdout;
  QK_RETURN_IF_ERROR(Run());
  return std::move(s_->outBuf);
}

Error Cmd::Kill() { return Signal(SIGKILL); }

Error Cmd::Signal(int sig) {
  if (!s_->started) return ErrNotStarted;
  return s_->proc->Signal(sig);
}

// The id is kept after the child is reaped, when the system may have given it to another process;
// use Signal rather than kill with it.
pid_t Cmd::Pid() const { return s_->started ? s_->proc->pid : 0; }
const std::optional<ProcessState>& Cmd::State() const { return s_->state; }
const std::string& Cmd::CapturedStdout() const { return s_->outBuf; }
const std::string& Cmd::CapturedStderr() const { return s_->errBuf; }

namespace {

bool IsExecutableFile(const std::string& given) {
  auto path = SyscallPath("stat", given);  // a NUL byte would name another file
  struct stat st{};
  if (!path || ::stat(path->c_str(), &st) != 0) return false;
  // Folders carry execute bits as well, hence the test for a regular file. Any one of the three
  // bits is enough, so the exec itself may still be refused to this user.
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

}  // namespace

Result<std::string> LookPath(std::string_view file, std::string_view search_path) {
  std::string name(file);
  // A name with a slash is a path already, and the search path is not consulted.
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return name;
    return std::unexpected(Errorf("exec: %q: %w", name, ErrNotFound));
  }
  if (!name.empty()) {
    size_t start = 0;
    for (;;) {
      size_t colon = search_path.find(':', start);
      // "/usr/bin::bin" gives "/usr/bin", an empty entry and "bin", of which the first alone is
      // searched. A trailing colon yields one more empty entry, as start may equal the length.
      std::string_view entry = search_path.substr(start, colon == std::string_view::npos ? colon : colon - start);
      // An empty or relative entry would resolve against the working
      // directory: never.
      if (!entry.empty() && entry.front() == '/') {
        std::string candidate = filepath::Join({entry, name});
        if (IsExecutableFile(candidate)) return candidate;
      }
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
  }
  return std::unexpected(Errorf("exec: %q: %w", name, ErrNotFound));
}

namespace {
// kNone: none set.
constexpr uint64_t kNone = ~uint64_t{0};
std::atomic<uint64_t> childFiles{kNone};
}  // namespace

void SetChildDescriptorLimit(std::optional<uint64_t> soft) {
  // A requested limit equal to the marker is lowered by one, so it is not mistaken for having
  // none; Start caps it at the hard limit in any case.
  childFiles.store(soft ? std::min(*soft, kNone - 1) : kNone);
}

std::optional<uint64_t> ChildDescriptorLimit() {
  const uint64_t soft = childFiles.load();
  return soft == kNone ? std::nullopt : std::optional<uint64_t>(soft);
}

Cmd Command(std::string path, std::vector<std::string> args) {
  Cmd c;
  c.Args.reserve(args.size() + 1);
  // The path doubles as the program's own name in Args, so it is copied here before being moved
  // into Path.
  c.Args.push_back(path);
  for (auto& a : args) c.Args.push_back(std::move(a));
  c.Path = std::move(path);
  return c;
}

Cmd CommandContext(const Context& ctx, std::string path, std::vector<std::string> args) {
  Cmd c = Command(std::move(path), std::move(args));
  c.s_->ctx = ctx;
  return c;
}

}  // namespace base::exec
