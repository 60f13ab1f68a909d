// Clients that take what others need, against an in-process server of
// network/http (each attack bounded in count and time), and what is left to
// everyone else: the process's memory and threads, and the latency of
// another principal's ping.
//
// - zero window: HTTP/2 connections whose client never opens its
//   flow-control window (h2load -w 0), each stream asking for a 750 KB
//   answer; resident memory during the attack and after it.
// - released workers: 256 requests that release their worker (event
//   streams) and then end; threads at the peak and once they went.
// - uploads: 64 concurrent uploads of 32 MiB, each refused after its body
//   was read (as a 403 is); resident memory at the peak and 10 s after, and
//   the latency of another principal's kept-alive ping meanwhile.
// - turns: 100, then 1,000 connections of one principal keep a request of
//   40 ms on the run loop each in flight; a ping of another principal (a
//   unix socket) answers within how long.
// - stalled readers: 20 clients of one principal ask for an 8 MiB answer
//   made on the run loop and never read it (small receive buffers, a write
//   deadline of 5 s), again as each is dropped; a ping of another principal
//   answers within how long.
// - handshakes: 200 anonymous TLS clients (RSA-2048, as the daemon's
//   certificate) each upload 2 MiB at 1 MB/s on a new connection per
//   upload (the body budget ends most of them, and they reconnect), or
//   reconnect for each GET as fast as they may, and so again with the cap
//   of handshakes under way below the crowd (at it the oldest goes);
//   another client's fresh request (its own connection and handshake)
//   answers within how long, and how many of them are answered at all,
//   and what the poller's thread and the accepting thread spend of each
//   second, with the machine's cores, the handshake threads and the cap of
//   handshakes under way stated.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "base/exec/exec.h"
#include "base/http/http.h"
#include "base/io/io.h"
#include "internal/requests/requests.h"
#include "network/http/server.h"
#include "runloop/runloop.h"
#include "loopback.h"
#include "summary_reporter.h"
#include "tls_client.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

using qkbench::Threads;

// Resident memory in MB.
double RSS() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

// Samples the resident memory every 50 ms until stopped; the highest.
class PeakRSS {
 public:
  PeakRSS() : thread_([this](std::stop_token stop) {
    while (!stop.stop_requested()) {
      double now = RSS();
      double seen = peak_.load();
      while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(50ms);
    }
  }) {}
  double Stop() {
    thread_.request_stop();
    thread_.join();
    return peak_.load();
  }

 private:
  std::atomic<double> peak_{0};
  std::jthread thread_;
};

// This process's environment for a peer program, without the libraries
// preloaded into this one: a clock library preloaded to fake the date
// (scripts/test-clocks) deadlocks h2load's allocator (jemalloc) as it
// starts, and the peer has no need of a faked clock.
std::vector<std::string> PeerEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("LD_PRELOAD=")) env.emplace_back(*e);
  }
  return env;
}

int DialTCP(int port) { return qkbench::Dial(static_cast<uint16_t>(port)); }

int DialUnix(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), path.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until the text arrived, the peer closed or 30 s passed; whether it
// arrived.
bool ReadUntil(int fd, std::string& got, std::string_view text) {
  auto until = steady::now() + 30s;
  char buf[16384];
  while (got.find(text) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (steady::now() > until || ::poll(&p, 1, 1000) < 0) return false;
    if (!(p.revents & (POLLIN | POLLHUP))) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// A plain server on a TCP port and a unix socket, served until it goes.
struct Plain {
  explicit Plain(network::http::ServerOptions opts) {
    opts.read_timeout = opts.read_header_timeout = 30 * base::Second;
    if (opts.write_timeout == base::Duration()) opts.write_timeout = 30 * base::Second;
    server = std::make_unique<network::http::Server>(std::move(opts));
    tcp = *network::http::Listen("tcp4", "127.0.0.1:0");
    port = std::stoi(tcp->Addr().substr(tcp->Addr().rfind(':') + 1));
    path = (std::filesystem::temp_directory_path() / ("qk-hostile-" + std::to_string(::getpid()))).string();
    std::filesystem::remove(path);
    local = *network::http::ListenUnix(path);
    servingTCP = std::async(std::launch::async, [this] { return server->Serve(tcp); });
    servingLocal = std::async(std::launch::async, [this] { return server->Serve(local); });
  }
  ~Plain() {
    (void)server->Close();
    servingTCP.wait();
    servingLocal.wait();
    server.reset();
    std::filesystem::remove(path);
  }
  std::unique_ptr<network::http::Server> server;
  std::shared_ptr<network::http::Listener> tcp, local;
  int port = 0;
  std::string path;
  std::future<base::Error> servingTCP, servingLocal;
};

// ---- zero window --------------------------------------------------------------

void BM_ZeroWindow(benchmark::State& state) {
  const int conns = qkbench::Smoke() ? 2 : 30, streams = qkbench::Smoke() ? 10 : 100;
  const std::string answer(750 << 10, 'x');
  double idle = 0, peak = 0, after = 0;
  for (auto _ : state) {
    qkbench::BareServer server([&](base::http::ResponseWriter& w, base::http::Request&) { (void)w.Write(answer); });
    idle = RSS();
    PeakRSS sampler;
    // Bounded in time (-D) and count; the client never opens a window.
    base::exec::Cmd h2load = base::exec::Command(
        "/usr/bin/h2load", {"-w", "0", "-c", std::to_string(conns), "-m", std::to_string(streams), "-n",
                            std::to_string(conns * streams), "-D", qkbench::Smoke() ? "3" : "20",
                            "https://127.0.0.1:" + std::to_string(server.port) + "/pending"});
    h2load.Env = PeerEnvironment();
    // It ends unsatisfied: its streams were reset.
    (void)h2load.Run();
    peak = sampler.Stop();
    std::this_thread::sleep_for(2s);
    after = RSS();
  }
  state.counters["rss_idle_MB"] = idle;
  state.counters["rss_peak_MB"] = peak;
  state.counters["rss_after_MB"] = after;
}

// ---- released workers ------------------------------------------------------------

void BM_ReleasedWorkers(benchmark::State& state) {
  const int n = qkbench::Smoke() ? 16 : 256;
  int idle = 0, peak = 0, after = 0;
  for (auto _ : state) {
    std::promise<void> end;
    std::shared_future<void> ended = end.get_future().share();
    Plain served({.handler = [&](base::http::ResponseWriter& w, base::http::Request& r) {
      if (r.url.path == "/stream") {
        (void)w.Write("open\n");
        (void)w.Flush();
        (void)w.ReleaseWorker();
        ended.wait();
      }
      (void)w.Write("ok");
    }});
    idle = Threads();
    std::vector<int> fds;
    for (int i = 0; i < n; ++i) {
      int fd = DialTCP(served.port);
      if (fd < 0) break;
      std::string req = "GET /stream HTTP/1.1\r\nHost: b\r\n\r\n", got;
      (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
      ReadUntil(fd, got, "open\n");
      fds.push_back(fd);
    }
    peak = Threads();
    end.set_value();
    for (int fd : fds) ::close(fd);
    // Workers idle for 10 s leave as well.
    auto until = steady::now() + (qkbench::Smoke() ? 2s : 15s);
    while (steady::now() < until && Threads() > idle + 4) std::this_thread::sleep_for(100ms);
    after = Threads();
  }
  state.counters["threads_idle"] = idle;
  state.counters["threads_peak"] = peak;
  state.counters["threads_after"] = after;
}

// ---- uploads ------------------------------------------------------------------------

void BM_Uploads(benchmark::State& state) {
  const int n = qkbench::Smoke() ? 4 : 64;
  const size_t size = qkbench::Smoke() ? (1 << 20) : (32 << 20);
  double idle = 0, peak = 0, after = 0, ping_median = 0, ping_worst = 0;
  int refused = 0;
  for (auto _ : state) {
    Plain served({.handler = [](base::http::ResponseWriter& w, base::http::Request& r) {
      // Read whole, as the API's decoder does, then refused.
      (void)base::io::ReadAll(*r.body);
      base::http::Error(w, "Forbidden", 403);
    }});
    idle = RSS();
    PeakRSS sampler;
    const std::string chunk(1 << 20, 'u');
    std::vector<std::future<bool>> uploads;
    for (int i = 0; i < n; ++i) {
      uploads.push_back(std::async(std::launch::async, [&] {
        int fd = DialTCP(served.port);
        if (fd < 0) return false;
        std::string head = "POST /upload HTTP/1.1\r\nHost: b\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
        (void)!::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        for (size_t sent = 0; sent < size; sent += chunk.size()) {
          if (::send(fd, chunk.data(), std::min(chunk.size(), size - sent), MSG_NOSIGNAL) <= 0) break;
        }
        std::string got;
        ReadUntil(fd, got, "\r\n\r\n");
        ::close(fd);
        return got.starts_with("HTTP/1.1 503");
      }));
    }
    // Another principal pings on its kept-alive connection meanwhile: the
    // bodies are read on the same poller as its requests' heads.
    std::vector<double> pings;
    std::atomic<bool> uploaded{false};
    std::jthread pinger([&] {
      int fd = DialUnix(served.path);
      const std::string req = "GET /ping HTTP/1.1\r\nHost: b\r\n\r\n";
      while (fd >= 0 && !uploaded) {
        auto start = steady::now();
        std::string got;
        (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        if (!ReadUntil(fd, got, "Forbidden\n")) break;
        pings.push_back(std::chrono::duration<double, std::milli>(steady::now() - start).count());
        std::this_thread::sleep_for(20ms);
      }
      if (fd >= 0) ::close(fd);
    });
    refused = 0;
    for (auto& u : uploads) refused += u.get();
    uploaded = true;
    pinger.join();
    std::sort(pings.begin(), pings.end());
    ping_median = pings.empty() ? -1 : pings[pings.size() / 2];
    ping_worst = pings.empty() ? -1 : pings.back();
    peak = sampler.Stop();
    std::this_thread::sleep_for(qkbench::Smoke() ? 1s : 10s);
    after = RSS();
  }
  state.counters["rss_idle_MB"] = idle;
  state.counters["rss_peak_MB"] = peak;
  state.counters["rss_after_MB"] = after;
  state.counters["refused_503"] = refused;
  state.counters["ping_median_ms"] = ping_median;
  state.counters["ping_worst_ms"] = ping_worst;
}

// ---- turns ------------------------------------------------------------------------------

// A run loop on its own thread, serving requests in turns per principal: a
// unix peer is one, every TCP client together another.
struct Loop {
  Loop() {
    auto [ctx, cancel] = base::WithCancel(base::Background());
    stop = cancel;
    wrap = *internal::RunloopInputHandler(rl, "requests", base::Logger(), [](const base::http::Request& r) {
      return r.remote_addr.starts_with("127.") ? std::string() : std::string("uid");
    });
    thread = std::jthread([this, ctx = ctx] { (void)rl.Run(ctx); });
  }
  ~Loop() {
    stop();
    thread.join();
  }
  // work, served on the loop.
  base::http::Handler Serving(base::http::Handler work) {
    return [wrap = wrap, work = std::move(work)](base::http::ResponseWriter& w, base::http::Request& r) {
      wrap(w, r, work);
    };
  }
  runloop::RunLoop rl;
  base::CancelFunc stop;
  common::specification::runtime::web::CommonHandlerFunc wrap;
  std::jthread thread;
};

// A ping on the unix socket (another principal): its time in ms.
double Ping(const std::string& path) {
  int fd = DialUnix(path);
  auto start = steady::now();
  std::string got, req = "GET /ping HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n";
  (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  ReadUntil(fd, got, "\r\n\r\nok");
  ::close(fd);
  return std::chrono::duration<double, std::milli>(steady::now() - start).count();
}

void BM_Turns(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  double worst = 0, median = 0;
  for (auto _ : state) {
    {
      Loop loop;
      base::http::Handler work = [](base::http::ResponseWriter& w, base::http::Request& r) {
        if (r.url.path == "/heavy") {
          auto until = steady::now() + 40ms;
          while (steady::now() < until) {
          }
        }
        (void)w.Write("ok");
      };
      Plain served({.handler = loop.Serving(work)});
      std::atomic<bool> stop{false};
      // Each connection sends its next request once its last was answered.
      std::jthread attack([&] {
        std::vector<pollfd> fds;
        std::vector<std::string> got(static_cast<size_t>(n));
        const std::string req = "GET /heavy HTTP/1.1\r\nHost: b\r\n\r\n";
        for (int i = 0; i < n; ++i) {
          int fd = DialTCP(served.port);
          if (fd < 0) break;
          (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
          fds.push_back({fd, POLLIN, 0});
        }
        while (!stop) {
          if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
          for (size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            char buf[4096];
            ssize_t r = ::recv(fds[i].fd, buf, sizeof buf, 0);
            if (r <= 0) continue;
            got[i].append(buf, static_cast<size_t>(r));
            for (size_t end; (end = got[i].find("\r\n\r\nok")) != std::string::npos;) {
              got[i].erase(0, end + 6);
              (void)!::send(fds[i].fd, req.data(), req.size(), MSG_NOSIGNAL);
            }
          }
        }
        for (auto& p : fds) ::close(p.fd);
      });
      // The attack's queue fills (each connection sends its first request
      // as it opens; the loop spins for as long as the attack runs).
      std::this_thread::sleep_for(qkbench::Smoke() ? 200ms : 1s);
      std::vector<double> pings;
      for (int i = 0; i < (qkbench::Smoke() ? 3 : 20); ++i) {
        pings.push_back(Ping(served.path));
        std::this_thread::sleep_for(100ms);
      }
      stop = true;
      attack.join();
      std::sort(pings.begin(), pings.end());
      worst = pings.back();
      median = pings[pings.size() / 2];
    }
  }
  state.counters["ping_median_ms"] = median;
  state.counters["ping_worst_ms"] = worst;
}

// ---- stalled readers --------------------------------------------------------------------

void BM_StalledReaders(benchmark::State& state) {
  const int n = qkbench::Smoke() ? 4 : 20;
  const auto attack = qkbench::Smoke() ? 3s : 12s;
  double worst = 0, median = 0;
  int stalled = 0;
  for (auto _ : state) {
    {
      Loop loop;
      // More than the kernel's socket buffers hold (4 MiB at most here).
      const std::string big(8 << 20, 'p');
      base::http::Handler work = [&big](base::http::ResponseWriter& w, base::http::Request& r) {
        (void)w.Write(r.url.path == "/big" ? std::string_view(big) : std::string_view("ok"));
      };
      Plain served({.handler = loop.Serving(work), .write_timeout = 5 * base::Second});
      std::atomic<bool> stop{false};
      std::atomic<int> asked{0};
      // Each reader asks, reads nothing, and asks again on a new connection
      // once the server gave up on it.
      std::vector<std::jthread> readers;
      for (int i = 0; i < n; ++i) {
        readers.emplace_back([&] {
          while (!stop) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int small = 4096;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(served.port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
              ::close(fd);
              break;
            }
            std::string req = "GET /big HTTP/1.1\r\nHost: b\r\n\r\n";
            (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
            asked++;
            // Until the server hangs up, or gave up on it (its write
            // deadline: what it had sent keeps the hang-up behind it).
            for (auto gone = steady::now() + 6s; !stop && steady::now() < gone;) {
              pollfd p{fd, POLLRDHUP, 0};
              if (::poll(&p, 1, 100) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) break;
            }
            ::close(fd);
          }
        });
      }
      std::this_thread::sleep_for(1s);  // the answers fill the sockets
      std::vector<double> pings;
      for (auto until = steady::now() + attack; steady::now() < until;) {
        pings.push_back(Ping(served.path));
        std::this_thread::sleep_for(100ms);
      }
      stop = true;
      readers.clear();
      std::sort(pings.begin(), pings.end());
      worst = pings.back();
      median = pings[pings.size() / 2];
      stalled = asked.load();
    }
  }
  state.counters["ping_median_ms"] = median;
  state.counters["ping_worst_ms"] = worst;
  state.counters["stalled_requests"] = stalled;
}

// ---- handshakes ---------------------------------------------------------------------------

// A thread's processor time so far, in seconds.
double ThreadSeconds(pthread_t thread) {
  clockid_t clock;
  timespec t{};
  if (::pthread_getcpuclockid(thread, &clock) != 0 || ::clock_gettime(clock, &t) != 0) return 0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One upload of size bytes at 1 MB/s on a connection of its own, until it
// is sent or the server ends it; whether the server answered.
bool PacedUpload(int port, std::size_t size, const std::atomic<bool>& stop) {
  qkbench::Conn c;
  if (!c.Open(port)) return false;
  const std::string head = "POST /api/keepalive/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                           std::to_string(size) + "\r\n\r\n";
  if (SSL_write(c.ssl, head.data(), static_cast<int>(head.size())) <= 0) return false;
  static const std::string chunk(64 << 10, 'u');
  const auto start = steady::now();
  for (std::size_t sent = 0; sent < size && !stop;) {
    const int n = static_cast<int>(std::min(chunk.size(), size - sent));
    if (SSL_write(c.ssl, chunk.data(), n) <= 0) return false;  // ended for another's body
    sent += static_cast<std::size_t>(n);
    std::this_thread::sleep_until(start + std::chrono::microseconds(sent));  // 1 byte a microsecond
  }
  if (stop) return false;  // the answer is not waited for
  char buf[512];
  return SSL_read(c.ssl, buf, sizeof buf) > 0;
}

void BM_Handshakes(benchmark::State& state) {
  const bool uploads = state.range(0) == 0;
  const bool past_cap = state.range(0) == 2;
  // A client whose upload the server ended writes to a closed socket.
  std::signal(SIGPIPE, SIG_IGN);
  const int n = qkbench::Smoke() ? 8 : 200;
  // The crowd spends every core it is given for as long as it runs: the
  // smoke run's is only long enough for a few fresh requests among it.
  const auto attack = qkbench::Smoke() ? 200ms : 10s;
  constexpr int kMaxConns = 1024;  // the handshakes' cap: a quarter of it
  // Past the cap: a third of the crowd.
  const int cap = past_cap ? n / 3 : kMaxConns / 4;
  double worst = 0, median = 0, poller_share = 0, accept_share = 0, answered = 0;
  int64_t handshakes = 0;
  for (auto _ : state) {
    auto cert = std::make_shared<network::http::TLSCertificate>();
    cert->chain = {qkbench::TheKey().cert};
    cert->key = qkbench::TheKey().key;
    auto tls = std::make_shared<network::http::TLSConfig>();
    tls->get_certificate = [cert] { return cert; };
    network::http::ServerOptions o;
    o.handler = [](base::http::ResponseWriter& w, base::http::Request&) {
      w.Header().Set("Content-Length", "2");
      (void)w.Write("ok");
    };
    o.tls = tls;
    o.read_timeout = o.read_header_timeout = o.write_timeout = 5 * base::Second;
    o.max_conns = kMaxConns;
    o.max_handshakes = cap;
    network::http::Server server(std::move(o));
    auto listener = *network::http::Listen("tcp4", "127.0.0.1:0");
    const int port = std::stoi(listener->Addr().substr(listener->Addr().rfind(':') + 1));
    std::promise<pthread_t> accepting;
    auto serving = std::async(std::launch::async, [&] {
      accepting.set_value(::pthread_self());
      return server.Serve(listener);
    });
    const pthread_t acceptor = accepting.get_future().get();

    std::atomic<bool> stop{false};
    std::atomic<int64_t> done{0};
    std::vector<std::jthread> crowd;
    for (int i = 0; i < n; ++i) {
      crowd.emplace_back([&] {
        while (!stop) {
          if (uploads) {
            (void)PacedUpload(port, 2 << 20, stop);
            ++done;
            continue;
          }
          qkbench::Conn c;
          if (c.Open(port) && c.Get(/*close=*/true)) ++done;
        }
      });
    }
    std::this_thread::sleep_for(qkbench::Smoke() ? 50ms : 1s);  // the crowd at full pace
    const double poller0 = network::http::PollerTimeForTesting(server).Seconds();
    const double accept0 = ThreadSeconds(acceptor);
    const int64_t done0 = done;
    const auto start = steady::now();
    std::vector<double> pings;
    for (auto until = start + attack; steady::now() < until;) {
      auto t0 = steady::now();
      qkbench::Conn c;
      bool ok = c.Open(port) && c.Get(/*close=*/true);
      pings.push_back(ok ? std::chrono::duration<double, std::milli>(steady::now() - t0).count() : 1e6);
      answered += ok ? 1 : 0;
      std::this_thread::sleep_for(50ms);
    }
    const double elapsed = std::chrono::duration<double>(steady::now() - start).count();
    poller_share = (network::http::PollerTimeForTesting(server).Seconds() - poller0) / elapsed;
    accept_share = (ThreadSeconds(acceptor) - accept0) / elapsed;
    handshakes = done - done0;
    stop = true;
    crowd.clear();
    (void)server.Close();
    serving.wait();
    std::sort(pings.begin(), pings.end());
    worst = pings.back();
    median = pings[pings.size() / 2];
    answered = 100 * answered / static_cast<double>(pings.size());
    state.counters["handshakes_per_s"] = static_cast<double>(handshakes) / elapsed;
  }
  state.counters["ping_median_ms"] = median;
  state.counters["ping_worst_ms"] = worst;
  state.counters["poller_cpu_per_s"] = poller_share;
  state.counters["accept_cpu_per_s"] = accept_share;
  state.counters["cores"] = std::thread::hardware_concurrency();
  state.counters["handshake_cap"] = cap;
  state.counters["fresh_answered_pct"] = answered;
  state.counters["clients"] = n;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("BM_ZeroWindow", BM_ZeroWindow)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("BM_ReleasedWorkers", BM_ReleasedWorkers)
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("BM_Uploads", BM_Uploads)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
  auto* turns = benchmark::RegisterBenchmark("BM_Turns", BM_Turns)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
  turns->Arg(qkbench::Smoke() ? 10 : 100);
  if (!qkbench::Smoke()) turns->Arg(1000);
  benchmark::RegisterBenchmark("BM_StalledReaders", BM_StalledReaders)
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("BM_Handshakes", BM_Handshakes)
      ->Arg(0)
      ->Arg(1)
      ->Arg(2)
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kSecond);
  return qkbench::RunWithSummary(argc, argv, [](const qkbench::SummaryReporter& runs) {
    auto c = [&](const std::string& name, const std::string& counter) {
      return runs.Counter(name + "/iterations:1/real_time", counter);
    };
    std::printf("\nhostile clients:\n");
    std::printf("  zero-window HTTP/2 streams: RSS %.0f MB idle, %.0f MB at most, %.0f MB after (goal: idle + 100)\n",
                c("BM_ZeroWindow", "rss_idle_MB"), c("BM_ZeroWindow", "rss_peak_MB"), c("BM_ZeroWindow", "rss_after_MB"));
    std::printf("  released workers: %.0f threads idle, %.0f at the peak, %.0f after (goal: idle + 4)\n",
                c("BM_ReleasedWorkers", "threads_idle"), c("BM_ReleasedWorkers", "threads_peak"),
                c("BM_ReleasedWorkers", "threads_after"));
    std::printf("  uploads: RSS %.0f MB idle, %.0f MB at most (goal: idle + 200), %.0f MB 10 s after (goal: idle + 30); "
                "%.0f refused 503; another principal's kept-alive ping meanwhile: median %.0f ms, worst %.0f ms "
                "(goal: 200)\n",
                c("BM_Uploads", "rss_idle_MB"), c("BM_Uploads", "rss_peak_MB"), c("BM_Uploads", "rss_after_MB"),
                c("BM_Uploads", "refused_503"), c("BM_Uploads", "ping_median_ms"), c("BM_Uploads", "ping_worst_ms"));
    for (const char* n : {"10", "100", "1000"}) {
      std::string name = std::string("BM_Turns/") + n;
      if (c(name, "ping_worst_ms") <= 0) continue;
      std::printf("  another principal's ping beside %s connections: median %.0f ms, worst %.0f ms (goal: 200)\n", n,
                  c(name, "ping_median_ms"), c(name, "ping_worst_ms"));
    }
    std::printf("  another principal's ping beside %.0f answers to stalled readers: median %.0f ms, worst %.0f ms "
                "(goal: 200)\n",
                c("BM_StalledReaders", "stalled_requests"), c("BM_StalledReaders", "ping_median_ms"),
                c("BM_StalledReaders", "ping_worst_ms"));
    for (const char* arg : {"0", "1", "2"}) {
      const std::string name = std::string("BM_Handshakes/") + arg;
      std::printf("  another client's fresh TLS request beside %.0f anonymous clients %s (%.0f connections a second; "
                  "%.0f cores, as many handshake threads, at most %.0f handshakes under way): median %.0f ms, worst "
                  "%.0f ms (goal: 200), %.0f%% of them answered; the poller's thread %.3f s of each second, the "
                  "accepting thread's %.3f s\n",
                  c(name, "clients"),
                  arg[0] == '0'   ? "uploading 2 MiB at 1 MB/s, a connection each"
                  : arg[0] == '1' ? "reconnecting for each GET"
                                  : "reconnecting for each GET, three times the cap of handshakes",
                  c(name, "handshakes_per_s"), c(name, "cores"), c(name, "handshake_cap"), c(name, "ping_median_ms"),
                  c(name, "ping_worst_ms"), c(name, "fresh_answered_pct"), c(name, "poller_cpu_per_s"),
                  c(name, "accept_cpu_per_s"));
    }
  });
}
