/*
 * Turns signals into channel values in two hops: the handler writes the signal's number as one
 * byte to a pipe, and a reader thread in each registration moves the bytes from there to the
 * channel. Tables indexed by signal number, changed under gMu, say where a signal goes and whether
 * it is taken; the handler reads just the atomic one, without the lock. Handlers outlive their
 * registration, so a later Notify only points the table at its new pipe.
 */
#include "base/signal/signal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include "base/filepath.h"
#include "base/format.h"

namespace base::signal {
namespace {

constexpr int kMaxSignal = 65;

// The pipe each caught signal is written to, plus one: 0 means caught and
// dropped (zero-initialised before any handler can run).
std::array<std::atomic<int>, kMaxSignal> gPipes{};
// Which signals have our handler installed, and which are taken.
std::mutex gMu;
std::array<bool, kMaxSignal> gInstalled{};
std::array<bool, kMaxSignal> gTaken{};

void onSignal(int sig) {
  // The write below can change errno, and the handler may have interrupted code that is about to
  // read it.
  int saved = errno;
  if (sig > 0 && sig < kMaxSignal) {
    int fd = gPipes[sig].load() - 1;
    if (fd >= 0) {
      unsigned char b = static_cast<unsigned char>(sig);
      ssize_t n = ::write(fd, &b, 1);  // a full pipe drops the signal
      (void)n;
    }
  }
  errno = saved;
}

}  // namespace

Registration::Registration(std::vector<int> signals, size_t capacity, int readFd, int writeFd, int wakeFd)
    : signals_(std::move(signals)), c_(capacity), readFd_(readFd), writeFd_(writeFd), wakeFd_(wakeFd) {
  reader_ = std::jthread([this] { read(); });
}

Registration::~Registration() {
  {
    std::lock_guard lock(gMu);
    for (int sig : signals_) {
      gPipes[sig].store(0);
      gTaken[sig] = false;
    }
  }
  // An eventfd takes an eight-byte count; a non-zero one makes it readable, which wakes the poll
  // in read().
  uint64_t one = 1;
  ssize_t n = ::write(wakeFd_, &one, sizeof one);
  (void)n;
  if (reader_.joinable()) reader_.join();
  // The pipe stays open: a handler already running may still hold its
  // write end, and a closed or reused descriptor there would be worse than
  // two descriptors kept.
  ::close(wakeFd_);
}

void Registration::read() {
  std::array<pollfd, 2> fds{{{readFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}}};
  for (;;) {
    fds[0].revents = fds[1].revents = 0;
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      // poll is not resumed after a handler even with SA_RESTART, so an interrupted wait starts
      // over here.
      if (errno == EINTR) continue;
      return;
    }
    // Stopping comes before reading: bytes still in the pipe are then not delivered.
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    unsigned char buf[64];
    ssize_t n = ::read(readFd_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) c_.TrySend(buf[i]);
  }
}

Result<std::unique_ptr<Registration>> Notify(const std::vector<int>& signals, size_t capacity) {
  for (int sig : signals) {
    if (sig <= 0 || sig >= kMaxSignal) return std::unexpected(Errorf("signal %d: out of range", sig));
  }
  int p[2];
  // Non-blocking, so that a handler facing a full pipe gets an error instead of hanging the thread
  // it interrupted.
  if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(OsError("pipe", "", errno));
  int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    int e = errno;
    ::close(p[0]);
    ::close(p[1]);
    return std::unexpected(OsError("eventfd", "", e));
  }
  std::lock_guard lock(gMu);
  // The whole list is checked before a table changes, so a refusal leaves no signal half
  // registered.
  for (int sig : signals) {
    if (gTaken[sig]) {
      ::close(p[0]);
      ::close(p[1]);
      ::close(wake);
      return std::unexpected(Errorf("signal %s: already registered", Name(sig)));
    }
  }
  for (int sig : signals) {
    // Stored before sigaction, so that the handler's first run already finds the pipe.
    gPipes[sig].store(p[1] + 1);
    gTaken[sig] = true;
    if (gInstalled[sig]) continue;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (::sigaction(sig, &sa, nullptr) != 0) {
      int e = errno;
      for (int s : signals) {
        gPipes[s].store(0);
        gTaken[s] = false;
      }
      ::close(p[0]);
      ::close(p[1]);
      ::close(wake);
      return std::unexpected(OsError("sigaction", Name(sig), e));
    }
    gInstalled[sig] = true;
  }
  return std::unique_ptr<Registration>(new Registration(signals, capacity < 1 ? 1 : capacity, p[0], p[1], wake));
}

std::string Name(int sig) {
  const char* abbrev = ::sigabbrev_np(sig);
  if (abbrev == nullptr) return Sprintf("signal %d", sig);
  return std::string("SIG") + abbrev;
}

}  // namespace base::signal
