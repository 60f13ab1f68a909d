/*
 * Runs a small HTTPS server on a loopback port, so that update tests can script the answers and
 * inspect the requests. One thread accepts connections and gives each its own thread, which
 * records a single request, looks up the route for its target, and writes the answer. An answer
 * can be held, or cut part way, until Release is called or the server stops. Routes, requests and
 * the two flags are shared under one mutex, with a condition variable to wake held answers. The
 * FeedServer methods only forward to the inner class.
 */
#include "softwareupdate/feed_testing.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "network/http/tls_testing.h"

namespace softwareupdate::testing {

class FeedServer::Server {
 public:
  Server() : tls_(boost::asio::ssl::context::tls_server) {
    // Certificate and key have to be in place before the accepting thread starts, as connections
    // use tls_ without a lock.
    makeCertificates();
    acceptor_.open(tcp::v4());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    // Port 0 lets the system pick a free one, so tests can run side by side; the number is read
    // back below.
    acceptor_.bind(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accepter_ = std::thread([this] { acceptLoop(); });
  }
  ~Server() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    // Joined first, since only this thread adds connections; afterwards the vector can be walked
    // without mu_. The directory goes last.
    accepter_.join();
    for (auto& t : connections_) t.join();
    std::filesystem::remove_all(dir_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // A second route for the same target replaces the first.
  void Handle(const std::string& target, Route route) {
    std::lock_guard lock(mu_);
    routes_[target] = std::move(route);
  }
  void Handle(const std::string& target, Answer answer) {
    Handle(target, [answer](const Request&) { return answer; });
  }

  std::string URL(const std::string& target) const { return "https://127.0.0.1:" + std::to_string(port_) + target; }
  const std::string& CAFile() const { return caFile_; }
  // Returns a copy, so that the caller can read it while more requests arrive.
  std::vector<Request> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Lets every held answer go on.
  void Release() {
    {
      std::lock_guard lock(mu_);
      // Never set back: answers that would be held later go out at once.
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  using tcp = boost::asio::ip::tcp;
  using TLSStream = boost::asio::ssl::stream<tcp::socket>;

  void makeCertificates() {
    authority_ = network::http::testing::Authority::Make("update test authority");
    // The authority's own certificate serves as the server's, so a client that trusts CAFile
    // accepts it directly.
    EXPECT_EQ(SSL_CTX_use_certificate(tls_.native_handle(), authority_.cert->chain.front().native()), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey(tls_.native_handle(), authority_.key.native()), 1);
    // A writable array, because mkdtemp replaces the six X characters in place.
    char tmpl[] = "/tmp/update-feed-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    caFile_ = dir_ + "/ca.pem";
    std::ofstream(caFile_) << authority_.pem;
  }

  void acceptLoop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      // Held while the thread is added, so no connection starts once stopping_ has been seen.
      std::lock_guard lock(mu_);
      if (ec || stopping_) return;
      connections_.emplace_back([this, socket = std::move(socket)]() mutable { serve(std::move(socket)); });
    }
  }

  // Waits for Release; false when the server stops first.
  bool wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return stopping_ || released_; });
    return !stopping_;
  }

  void serve(tcp::socket socket) {
    namespace http = boost::beast::http;
    TLSStream s(std::move(socket), tls_);
    boost::system::error_code ec;
    s.handshake(boost::asio::ssl::stream_base::server, ec);
    if (ec) return;
    boost::beast::flat_buffer buffer;
    // One request per connection: the answer says "Connection: close".
    http::request<http::string_body> req;
    http::read(s, buffer, req, ec);
    if (ec) return;
    Request r{std::string(req.target()), {}};
    for (const auto& f : req) {
      std::string name(f.name_string());
      // Lower case lets a test look up "if-modified-since" however the client spelled it. A
      // repeated field keeps its last value.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.fields[name] = std::string(f.value());
    }
    // Copied out and called without mu_, so a route may itself call Handle or Requests. The
    // request is recorded first and is visible even while its answer is held.
    Route route;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(r);
      if (auto it = routes_.find(r.target); it != routes_.end()) route = it->second;
    }
    Answer a = route ? route(r) : Answer(404);
    if (a.hold && !wait()) return;
    std::string head = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nConnection: close\r\n";
    bool length = false;
    for (const std::string& f : a.fields) {
      head += f + "\r\n";
      length = length || f.rfind("Content-Length:", 0) == 0;
    }
    // Announces the whole body even when it is cut. With 100 bytes and a cut at 40, the client is
    // promised 100 and gets 40 before the close, or the other 60 after Release if holdAfterCut is
    // set. A length given by the test wins.
    if (!length) head += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
    head += "\r\n";
    // A cut beyond the end sends the whole body.
    size_t first = a.cut ? std::min(*a.cut, a.body.size()) : a.body.size();
    boost::asio::write(s, boost::asio::buffer(head), ec);
    if (!ec) boost::asio::write(s, boost::asio::buffer(a.body.data(), first), ec);
    if (!ec && a.cut && a.holdAfterCut && wait()) boost::asio::write(s, boost::asio::buffer(a.body.data() + first, a.body.size() - first), ec);
    // No orderly TLS close: a client that gave up would never answer it.
    s.lowest_layer().close(ec);
  }

  // Declared before acceptor_, which is built from it.
  boost::asio::io_context io_;
  boost::asio::ssl::context tls_;
  tcp::acceptor acceptor_{io_};
  unsigned short port_ = 0;
  network::http::testing::Authority authority_;
  std::string dir_;
  std::string caFile_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool released_ = false;
  std::map<std::string, Route> routes_;
  std::vector<Request> requests_;
  std::thread accepter_;
  std::vector<std::thread> connections_;
};

FeedServer::FeedServer() : server_(std::make_unique<Server>()) {}
// Defined here because destroying the unique_ptr needs the complete Server type.
FeedServer::~FeedServer() = default;

void FeedServer::Handle(const std::string& target, Route route) { server_->Handle(target, std::move(route)); }
void FeedServer::Handle(const std::string& target, Answer answer) { server_->Handle(target, std::move(answer)); }
std::string FeedServer::URL(const std::string& target) const { return server_->URL(target); }
const std::string& FeedServer::CAFile() const { return server_->CAFile(); }
std::vector<FeedServer::Request> FeedServer::Requests() { return server_->Requests(); }
void FeedServer::Release() { server_->Release(); }

}  // namespace softwareupdate::testing
