// Requests that wait for the run loop, under load: an HTTP/1.1 server on
// loopback whose every request runs on the loop through the request wrapper,
// driven by 100 and then 1,000 concurrent kept-alive connections (one request
// in flight on each). The summary gives the throughput of 1,000 over that of
// 100 (goal: at least 0.8) and the most threads the process held while
// serving: those must be bounded by the server's settings, not by the number
// of waiting requests.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/http/http.h"
#include "internal/requests/requests.h"
#include "network/http/server.h"
#include "runloop/runloop.h"
#include "loopback.h"
#include "summary_reporter.h"

namespace {

using qkbench::Threads;

// The server and its loop, until Stop.
struct Served {
  Served() {
    std::tie(running, stopLoop) = base::WithCancel(base::Background());
    loopThread = std::jthread([this] { (void)rl.Run(running); });
    auto wrap = *internal::RunloopInputHandler(rl, "requests", base::Logger());
    base::http::Handler ok = [](base::http::ResponseWriter& w, base::http::Request&) { (void)w.Write("ok"); };
    network::http::ServerOptions opts;
    opts.handler = [wrap, ok](base::http::ResponseWriter& w, base::http::Request& r) { wrap(w, r, ok); };
    opts.read_header_timeout = 60 * base::Second;
    server = std::make_unique<network::http::Server>(std::move(opts));
    listener = *network::http::Listen("tcp4", "127.0.0.1:0");
    port = static_cast<uint16_t>(std::stoi(listener->Addr().substr(listener->Addr().rfind(':') + 1)));
    serving = std::async(std::launch::async, [this] { return server->Serve(listener); });
  }
  // Closes the connections, joins the server's threads, then the loop's.
  void Stop() {
    (void)server->Close();
    (void)serving.get();
    server.reset();
    stopLoop();
    loopThread.join();
  }
  base::Context running;
  base::CancelFunc stopLoop;
  runloop::RunLoop rl;
  std::jthread loopThread;
  std::unique_ptr<network::http::Server> server;
  std::shared_ptr<network::http::Listener> listener;
  uint16_t port = 0;
  std::future<base::Error> serving;
};

Served* served = nullptr;

Served& Server() {
  if (served == nullptr) served = new Served();
  return *served;
}

using qkbench::Dial;

constexpr std::string_view kRequest = "GET /x HTTP/1.1\r\nHost: bench\r\n\r\n";

// n connections, each sending its next request as soon as the answer to the
// last one is whole, for the benchmark's iterations; counts the answers.
void BM_Concurrent(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Served& s = Server();
  std::vector<pollfd> fds;
  std::vector<std::string> pending(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    int fd = Dial(s.port);
    if (fd < 0) {
      state.SkipWithError("connect failed");
      for (auto& p : fds) ::close(p.fd);
      return;
    }
    fds.push_back({fd, POLLIN, 0});
  }
  int64_t answers = 0;
  int most = 0;
  bool failed = false;
  for (auto _ : state) {
    for (auto& p : fds) (void)!::send(p.fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL);
    // A round: every connection has one request in flight; each answered
    // one gets its next at once, until the round's count is reached.
    int64_t goal = answers + static_cast<int64_t>(n) * 20;
    int64_t sent = answers + n;
    while (answers < goal && !failed) {
      int ready = ::poll(fds.data(), fds.size(), 30000);
      if (ready <= 0) {
        failed = true;
        break;
      }
      for (size_t i = 0; i < fds.size(); ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        char buf[4096];
        ssize_t r = ::recv(fds[i].fd, buf, sizeof buf, 0);
        if (r <= 0) {
          failed = true;
          break;
        }
        pending[i].append(buf, static_cast<size_t>(r));
        // Each answer is a head ending in a blank line and the body "ok".
        for (size_t end; (end = pending[i].find("\r\n\r\nok")) != std::string::npos;) {
          pending[i].erase(0, end + 6);
          answers++;
          if (sent < goal) {
            (void)!::send(fds[i].fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL);
            sent++;
          }
        }
      }
      most = std::max(most, Threads());
    }
    // The round's last answers: every connection idle again.
    while (sent > answers && !failed) {
      if (::poll(fds.data(), fds.size(), 30000) <= 0) failed = true;
      for (size_t i = 0; i < fds.size() && !failed; ++i) {
        if ((fds[i].revents & POLLIN) == 0) continue;
        char buf[4096];
        ssize_t r = ::recv(fds[i].fd, buf, sizeof buf, 0);
        if (r <= 0) failed = true;
        if (r > 0) pending[i].append(buf, static_cast<size_t>(r));
        for (size_t end; (end = pending[i].find("\r\n\r\nok")) != std::string::npos;) {
          pending[i].erase(0, end + 6);
          answers++;
        }
      }
    }
    if (failed) break;
  }
  for (auto& p : fds) ::close(p.fd);
  if (failed) state.SkipWithError("a connection failed or stalled");
  state.SetItemsProcessed(answers);
  state.counters["threads"] = most;
}

}  // namespace

int main(int argc, char** argv) {
  auto* b = benchmark::RegisterBenchmark("BM_Concurrent", BM_Concurrent)->Unit(benchmark::kMillisecond)->UseRealTime();
  b->Arg(100);
  if (!qkbench::Smoke()) b->Arg(1000);
  int status = qkbench::RunWithSummary(argc, argv, [](const qkbench::SummaryReporter& runs) {
    double small = runs.Counter("BM_Concurrent/100/real_time", "items_per_second");
    double large = runs.Counter("BM_Concurrent/1000/real_time", "items_per_second");
    std::printf("\nrequests waiting for the run loop:\n");
    for (auto [n, rate] : {std::pair{100, small}, std::pair{1000, large}}) {
      if (rate <= 0) continue;
      std::printf("  %5d connections: %8.0f requests/s, at most %.0f threads\n", n, rate,
                  runs.Counter("BM_Concurrent/" + std::to_string(n) + "/real_time", "threads"));
    }
    if (small > 0 && large > 0) std::printf("  1,000 / 100: %.2fx (goal: at least 0.80x)\n", large / small);
  });
  // Nothing of the server may outlive main: its threads end here.
  if (served != nullptr) {
    served->Stop();
    delete served;
  }
  return status;
}
