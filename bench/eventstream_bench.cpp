// Event streams over the HTTPS server of network/http: subscribers on TLS
// connections that read every batch, fed 1,000 batches a second, with and
// without further subscribers that never read. Each run checks that every
// reading subscriber ends with the last batch's identifier, and reports the
// time Distribute takes (p50, p99); the summary gives the p99 with stalled
// readers as a multiple of the p99 without (goal: at most 2x).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/strconv.h"
#include "base/x509/x509.h"
#include "environment/environment.h"
#include "network/eventstream/eventstream.h"
#include "network/http/server.h"
#include "summary_reporter.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Key {
  base::x509::PrivateKey key;
  base::x509::Certificate cert;
};

const Key& TheKey() {
  static Key k = [] {
    Key out;
    out.key = *base::x509::GenerateECKey("P-256");
    base::x509::Template t;
    t.SerialNumber = {9};
    t.Subject.CommonName = "bench";
    t.NotBefore = base::SystemClock()->Now().Add(-base::Hour);
    t.NotAfter = t.NotBefore.Add(24 * base::Hour);
    t.BasicConstraintsValid = true;
    t.IsCA = true;
    t.IPAddresses = {"127.0.0.1"};
    out.cert = *base::x509::ParseCertificate(*base::x509::CreateCertificate(t, nullptr, out.key.Public(), out.key));
    return out;
  }();
  return k;
}

SSL_CTX* ClientContext() {
  static SSL_CTX* c = [] {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), TheKey().cert.native());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    return ctx;
  }();
  return c;
}

// The event stream behind a TLS listener on the loopback address.
class Server {
 public:
  Server() {
    listener_ = *network::http::Listen("tcp4", "127.0.0.1:0");
    auto cert = std::make_shared<network::http::TLSCertificate>();
    cert->chain = {TheKey().cert};
    cert->key = TheKey().key;
    auto tls = std::make_shared<network::http::TLSConfig>();
    tls->get_certificate = [cert] { return cert; };
    tls->next_protos = {"http/1.1"};
    network::http::ServerOptions o;
    // Each subscriber a principal of its own (as many users' clients
    // are): the anonymous share would refuse all but 32.
    es.principal = [](const base::http::Request& r) { return r.remote_addr; };
    o.handler = [this](base::http::ResponseWriter& w, base::http::Request& r) {
      es.Handler(w, r, [](base::http::ResponseWriter& w, base::http::Request&) { w.WriteHeader(404); });
    };
    o.tls = tls;
    server_ = std::make_unique<network::http::Server>(std::move(o));
    serving_ = std::async(std::launch::async, [this] { return server_->Serve(listener_); });
    port = std::stoi(listener_->Addr().substr(listener_->Addr().rfind(':') + 1));
  }
  ~Server() {
    (void)server_->Close();
    serving_.wait();
  }

  network::eventstream::EventStream es;
  int port = 0;

 private:
  std::shared_ptr<network::http::Listener> listener_;
  std::unique_ptr<network::http::Server> server_;
  std::future<base::Error> serving_;
};

// One subscriber: a TLS connection that asks for the stream and, unless it
// stalls, reads it on its own thread, keeping the last identifier seen.
class Subscriber {
 public:
  Subscriber(int port, bool stalled) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (stalled) {
      int small = 4096;
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    ssl_ = SSL_new(ClientContext());
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) return;
    const std::string req = "GET /observe HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
    if (SSL_write(ssl_, req.data(), static_cast<int>(req.size())) <= 0) return;
    ok_ = true;
    if (!stalled) reader_ = std::thread([this] { Read(); });
  }
  ~Subscriber() {
    ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    if (ssl_ != nullptr) SSL_free(ssl_);
    ::close(fd_);
  }
  bool ok() const { return ok_; }
  int64_t last() const { return last_.load(); }

 private:
  void Read() {
    std::string buf;
    char tmp[16384];
    for (;;) {
      int n = SSL_read(ssl_, tmp, sizeof tmp);
      if (n <= 0) return;
      buf.append(tmp, static_cast<size_t>(n));
      // Every complete line; the last "id:" wins.
      size_t start = 0, end;
      while ((end = buf.find('\n', start)) != std::string::npos) {
        std::string_view line(buf.data() + start, end - start);
        if (line.starts_with("id: ")) {
          if (auto id = base::ParseInt(line.substr(4), 36, 64)) last_.store(*id);
        }
        start = end + 1;
      }
      buf.erase(0, start);
    }
  }

  int fd_ = -1;
  SSL* ssl_ = nullptr;
  bool ok_ = false;
  std::atomic<int64_t> last_{0};
  std::thread reader_;
};

// Paced batches to `readers` reading subscribers and `stalled` ones that
// never read; Distribute's p50 and p99 in microseconds.
void BM_Distribute(benchmark::State& state) {
  const int readers = qkbench::Smoke() ? 4 : 100;
  const int stalled = state.range(0) == 0 ? 0 : (qkbench::Smoke() ? 1 : 10);
  const int batches = qkbench::Smoke() ? 50 : 2000;
  Server server;
  // A batch the stalled readers never take stays with them: nothing is
  // dropped for the deadline within the run.
  server.es.WriteTimeout.Set(10 * base::Minute);
  std::list<Subscriber> subs;
  for (int i = 0; i < readers + stalled; ++i) {
    if (!subs.emplace_back(server.port, i >= readers).ok()) {
      state.SkipWithError("subscriber failed to connect");
      return;
    }
  }
  const auto opened = Clock::now() + std::chrono::seconds(30);
  while (server.es.Pending().size() < subs.size() && Clock::now() < opened) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (server.es.Pending().size() < subs.size()) {
    state.SkipWithError("not every subscriber's stream opened within 30 s");
    return;
  }

  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back("scheduler.variable" + std::to_string(i));
  const base::Context ctx = base::Background();
  std::vector<double> micros;
  micros.reserve(static_cast<size_t>(batches));
  for (auto _ : state) {
    micros.clear();
    auto next = Clock::now();
    for (int b = 0; b < batches; ++b) {
      std::this_thread::sleep_until(next);
      next += std::chrono::milliseconds(1);
      // A few names change per cycle, as in the daemon.
      std::vector<std::string> batch(names.begin() + b % 17, names.begin() + b % 17 + 3);
      auto t0 = Clock::now();
      server.es.Distribute(ctx, batch);
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
  }
  // A last batch at a time of its own, later than any before: every reading
  // subscriber must end with its identifier.
  const int64_t last = base::SystemClock()->Now().UnixMilli() + 1000;
  server.es.Distribute(base::WithValue<environment::ctxKey>(ctx, std::any(base::UnixMilli(last))), {names[0]});
  auto reached = [&] {
    int n = 0, i = 0;
    for (const Subscriber& s : subs) {
      if (i++ < readers && s.last() == last) ++n;
    }
    return n;
  };
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (reached() < readers && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const int atLast = reached();
  if (atLast != readers) state.SkipWithError("a reading subscriber missed the last batch");
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.counters["readers_at_last_id"] = atLast;
}

BENCHMARK(BM_Distribute)->Arg(0)->Name("Distribute/none_stalled")->Iterations(1)->UseRealTime();
BENCHMARK(BM_Distribute)->Arg(1)->Name("Distribute/ten_stalled")->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // A subscriber that the server dropped must not end the run.
  std::signal(SIGPIPE, SIG_IGN);
  return qkbench::RunWithSummary(argc, argv, [](const qkbench::SummaryReporter& r) {
    double none = r.Counter("Distribute/none_stalled/0/iterations:1/real_time", "p99_us");
    double ten = r.Counter("Distribute/ten_stalled/1/iterations:1/real_time", "p99_us");
    if (none <= 0 || ten <= 0) return;
    std::printf("Distribute p99 with stalled readers %.2fx of none stalled (goal <= 2x)\n", ten / none);
  });
}
