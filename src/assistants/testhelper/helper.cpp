// Test helper: a process of its own for the assistant tests.
//
//   assistants_helper MACHINE serve DAEMON_SOCKET
//       a per-user assistant on the stand-in machine folder MACHINE, until
//       SIGTERM; exits 0 when Serve returned no error.
//   assistants_helper MACHINE listen SOCKET BYTES_FILE
//       listens at SOCKET and, for each connection, appends the number of
//       bytes it received before the peer hung up to BYTES_FILE.
//   assistants_helper MACHINE get SOCKET PATH AUTHORIZATION
//       sends GET PATH to SOCKET and prints the status code.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "assistants/assistant.h"
#include "authentication/localpeer/localpeer.h"
#include "base/http/http.h"
#include "network/http/server.h"
#include "platform/external/external.h"

namespace {

int Serve(const std::string& daemon) {
  // SIGTERM ends the run context; it is taken by a thread of its own, which
  // this function wakes and joins when Serve ends by itself.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::jthread waiter([term, cancel = cancel] {
    int sig = 0;
    sigwait(&term, &sig);
    cancel();
  });
  // This system has neither "wheel" nor "admin": the tests' daemon, which
  // runs as this helper's user, is trusted through that user's group.
  authentication::localpeer::SetGroupLookup(
      [](std::string_view) -> base::Result<std::string> { return std::to_string(::getgid()); });
  base::Logger logger(base::NewTextHandler(base::StderrWriter(), base::TextHandlerOptions{base::Level::kDebug}));
  base::SetDefaultLogger(logger);
  auto assistant = assistants::Assist(daemon, logger);
  base::Error err = assistant.Serve(ctx, assistants::AssistantMux(ctx, logger.WithGroup("mux")));
  // SIGTERM is blocked in the waiter too, so its sigwait takes this one (a
  // waiter that has already returned ignores it).
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  if (err) {
    std::fprintf(stderr, "serve: %s\n", err.Message().c_str());
    return 1;
  }
  std::fprintf(stderr, "served\n");
  return 0;
}

int Listen(const std::string& socket, const std::string& bytes_file) {
  auto ln = network::http::ListenUnix(socket);
  if (!ln) {
    std::fprintf(stderr, "%s\n", ln.error().Message().c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    auto fd = (*ln)->Accept();
    if (!fd) return 1;
    // The listener hands its connections over non-blocking: read as it
    // was, one would count what had come by the accept, not what came
    // before the peer hung up. A peer that never does is given 10 s.
    ::fcntl(*fd, F_SETFL, ::fcntl(*fd, F_GETFL) & ~O_NONBLOCK);
    timeval bound{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(*fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    size_t total = 0;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(*fd, buf, sizeof buf)) > 0) total += static_cast<size_t>(n);
    ::close(*fd);
    std::ofstream(bytes_file, std::ios::app) << total << "\n";
  }
}

int Get(const std::string& socket, const std::string& path, const std::string& auth) {
  auto req = base::http::NewRequest("GET", "http://." + path);
  if (!req) return 1;
  req->header.Set("Authorization", auth);
  auto resp = network::http::Client(socket).Do(*req);
  if (!resp) {
    std::fprintf(stderr, "%s\n", resp.error().Message().c_str());
    return 1;
  }
  (void)resp->body->Close();
  std::printf("%d\n", resp->status_code);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 64;
  platform::external::UseStandIns(argv[1]);
  std::string verb = argv[2];
  if (verb == "serve") return Serve(argv[3]);
  if (verb == "listen" && argc == 5) return Listen(argv[3], argv[4]);
  if (verb == "get" && argc == 6) return Get(argv[3], argv[4], argv[5]);
  return 64;
}
