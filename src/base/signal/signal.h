// Signals delivered as values on a channel, the way the daemon's tasks wait
// for them:
//
//   auto hup = QK_TRY(base::signal::Notify({SIGHUP}, 1));
//   while (auto sig = hup->Receive(ctx)) Restart();
//
// The handler that Notify installs only writes the signal's number to a
// pipe (the one thing a handler may safely do); a thread of the
// registration's own reads the pipe and offers each signal to the channel
// without waiting, so a signal that finds the channel full is dropped, and
// hang-ups that arrive while one waits merge into it. Until Notify runs, a
// signal keeps the system's default action.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"

namespace base::signal {

class Registration {
 public:
  // Ends the reading thread. The handlers stay installed and from now on
  // drop what they catch: a later signal neither ends the process nor
  // reaches anyone.
  ~Registration();
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  // The next signal caught, or ctx's error.
  Result<int> Receive(const Context& ctx) { return c_.Receive(ctx); }

 private:
  friend Result<std::unique_ptr<Registration>> Notify(const std::vector<int>& signals, size_t capacity);
  Registration(std::vector<int> signals, size_t capacity, int readFd, int writeFd, int wakeFd);
  void read();

  std::vector<int> signals_;
  Chan<int> c_;
  int readFd_;
  // Held, never used: the pipe's write end stays open for a handler that
  // may still be writing (see the destructor).
  [[maybe_unused]] int writeFd_;
  int wakeFd_;  // an eventfd that tells the reader to stop
  std::jthread reader_;
};

// Catches signals (each caught by one registration at a time: a second
// registration of a signal fails) into a channel of capacity (at least 1).
Result<std::unique_ptr<Registration>> Notify(const std::vector<int>& signals, size_t capacity);

// "SIGTERM", "SIGHUP", ... ("signal 42" for a number without a name).
std::string Name(int sig);

}  // namespace base::signal
