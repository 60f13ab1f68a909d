// The HTTPS server of network/http against a plain Beast TLS server with the
// same key and TLS settings in the same run, both driven by one raw OpenSSL
// client: full handshakes that each carry one small GET, and small GETs on
// one kept-alive connection. The summary gives our throughput as a share of
// the peer's (goals: 0.9 for handshakes, which RSA dominates on both sides,
// and 0.5 for requests).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <future>
#include <list>
#include <thread>

#include "base/clock.h"
#include "base/x509/x509.h"
#include "network/http/server.h"
#include "summary_reporter.h"
#include "tls_client.h"

namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using qkbench::Conn;
using qkbench::TheKey;

// ---- Ours ------------------------------------------------------------------

class Ours : public qkbench::BareServer {
 public:
  Ours() : BareServer([](base::http::ResponseWriter& w, base::http::Request&) { (void)w.Write("ok"); }) {}
};

// ---- The peer: Beast over Asio's TLS, a thread per connection ------------------

class Peer {
 public:
  Peer() : ctx_(asio::ssl::context::tls_server), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    SSL_CTX* c = ctx_.native_handle();
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(c, "ECDHE+AESGCM:ECDHE+CHACHA20");
    SSL_CTX_use_certificate(c, TheKey().cert.native());
    SSL_CTX_use_PrivateKey(c, TheKey().key.native());
    port = acceptor_.local_endpoint().port();
    accept_ = std::thread([this] {
      for (;;) {
        boost::system::error_code ec;
        tcp::socket s(io_);
        acceptor_.accept(s, ec);
        if (ec || stop_) return;
        conns_.emplace_back([this, s = std::move(s)]() mutable { Serve(std::move(s)); });
      }
    });
  }
  ~Peer() {
    stop_ = true;
    // Wakes the accept with a connection of our own.
    {
      tcp::socket s(io_);
      boost::system::error_code ec;
      s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
    }
    accept_.join();
    for (auto& t : conns_) t.join();
  }
  int port = 0;

 private:
  void Serve(tcp::socket s) {
    boost::system::error_code ec;
    s.set_option(tcp::no_delay(true), ec);
    asio::ssl::stream<tcp::socket> tls(std::move(s), ctx_);
    tls.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    boost::beast::flat_buffer buf;
    for (;;) {
      bhttp::request<bhttp::string_body> req;
      bhttp::read(tls, buf, req, ec);
      if (ec) break;
      bhttp::response<bhttp::string_body> res{bhttp::status::ok, req.version()};
      res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
      res.body() = "ok";
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      bhttp::write(tls, res, ec);
      if (ec || !req.keep_alive()) break;
    }
    tls.shutdown(ec);
  }

  asio::io_context io_;
  asio::ssl::context ctx_;
  tcp::acceptor acceptor_;
  std::thread accept_;
  std::list<std::thread> conns_;
  std::atomic<bool> stop_{false};
};

template <class Server>
void BM_Handshake(benchmark::State& state) {
  Server s;
  for (auto _ : state) {
    Conn c;
    if (!c.Open(s.port) || !c.Get(true)) {
      state.SkipWithError("handshake or request failed");
      break;
    }
  }
}

template <class Server>
void BM_KeptAliveGet(benchmark::State& state) {
  Server s;
  Conn c;
  if (!c.Open(s.port)) {
    state.SkipWithError("connect failed");
    return;
  }
  for (auto _ : state) {
    if (!c.Get(false)) {
      state.SkipWithError("request failed");
      break;
    }
  }
}

BENCHMARK(BM_Handshake<Ours>)->Name("Handshake/ours")->UseRealTime();
BENCHMARK(BM_Handshake<Peer>)->Name("Handshake/beast")->UseRealTime();
BENCHMARK(BM_KeptAliveGet<Ours>)->Name("KeptAliveGet/ours")->UseRealTime();
BENCHMARK(BM_KeptAliveGet<Peer>)->Name("KeptAliveGet/beast")->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return qkbench::RunWithSummary(argc, argv, [](const qkbench::SummaryReporter& r) {
    auto ratio = [&](const char* what, double goal) {
      double ours = r.Time(std::string(what) + "/ours/real_time");
      double peer = r.Time(std::string(what) + "/beast/real_time");
      if (ours <= 0 || peer <= 0) return;
      std::printf("%-13s ours/beast throughput %.2fx (goal >= %.1fx)\n", what, peer / ours, goal);
    };
    ratio("Handshake", 0.9);
    ratio("KeptAliveGet", 0.5);
  });
}
