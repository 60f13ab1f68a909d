// Test helper: an HTTPS server on 127.0.0.1 with a certificate issued by a
// test CA made for the run, answering from a table of routes, one thread per
// connection. A route may hold its connection until the server stops (a
// silent or stalling peer). The CA's PEM file is written to a temporary
// folder for the client to trust.
#pragma once

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/x509/x509.h"

namespace sources::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using TLSStream = asio::ssl::stream<tcp::socket>;

// The accept thread and the connection threads share mu_, which guards the flags, the routes, the
// requests and the growing list of threads. The port and the CA file's path are set before the
// first thread starts and then stay as they are, so URL and CAFile read them without the lock.
class HTTPSServer {
 public:
  struct Request {
    std::string target;
    std::string accept;
    std::string userAgent;
  };
  // Answers one request on the stream.
  using Route = std::function<void(HTTPSServer&, TLSStream&)>;

  // The certificates come first because serve hands tls_ to each handshake. Port 0 lets the system
  // pick a free port, so port_ can only be read after bind. The accept thread starts last, once
  // everything it uses is in place.
  HTTPSServer() : tls_(asio::ssl::context::tls_server) {
    makeCertificates();
    acceptor_.open(tcp::v4());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accepter_ = std::thread([this] { acceptLoop(); });
  }

  ~HTTPSServer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    // Frees the routes waiting in Hold or Gate; their threads would otherwise never end and the
    // joins below would block.
    cv_.notify_all();
    // Wakes the blocked accept.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    // Only acceptLoop adds to connections_, so once it has ended the list can be walked without
    // the lock.
    accepter_.join();
    for (auto& t : connections_) t.join();
    std::filesystem::remove_all(dir_);
  }

  void Handle(const std::string& target, Route route) {
    std::lock_guard lock(mu_);
    routes_[target] = std::move(route);
  }

  std::string URL(const std::string& target) const { return "https://127.0.0.1:" + std::to_string(port_) + target; }
  const std::string& CAFile() const { return caFile_; }
  std::vector<Request> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

  // Writes a whole response: status line, the fields, Content-Length (unless
  // given) and the body.
  static void Respond(TLSStream& s, int status, const std::string& body,
                      const std::vector<std::string>& fields = {}) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\n";
    bool length = false;
    for (const std::string& f : fields) {
      head += f + "\r\n";
      // A prefix match, case included. Without either field the length is computed: the body "abc"
      // gets "Content-Length: 3".
      length = length || f.rfind("Content-Length:", 0) == 0 || f.rfind("Transfer-Encoding:", 0) == 0;
    }
    if (!length) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    boost::system::error_code ec;
    asio::write(s, asio::buffer(head + "\r\n" + body), ec);
  }

  // Blocks the connection until the server stops.
  void Hold() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return stopping_; });
  }
  // Blocks the connection until Open (or the server stops).
  void Gate() {
    std::unique_lock lock(mu_);
    // open_ is never set back, so after one Open later calls pass straight through.
    cv_.wait(lock, [&] { return stopping_ || open_; });
  }
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  void makeCertificates() {
    auto caKey = *base::x509::GenerateECKey("prime256v1");
    base::Time now = base::Background().Clock().Now();
    base::x509::Template ca;
    ca.SerialNumber = {1};
    ca.Subject.CommonName = "fetch test CA";
    ca.NotBefore = now.Add(-base::Hour);
    ca.NotAfter = now.Add(24 * base::Hour);
    ca.KeyUsage = base::x509::kKeyUsageCertSign | base::x509::kKeyUsageDigitalSignature;
    ca.BasicConstraintsValid = true;
    ca.IsCA = true;
    // No issuer: the CA signs itself. Its key stays local to this function; only its certificate
    // is written out.
    auto caCert = *base::x509::ParseCertificate(*base::x509::CreateCertificate(ca, nullptr, caKey.Public(), caKey));
    key_ = *base::x509::GenerateECKey("prime256v1");
    base::x509::Template leaf;
    leaf.SerialNumber = {2};
    leaf.Subject.CommonName = "127.0.0.1";
    leaf.NotBefore = now.Add(-base::Hour);
    leaf.NotAfter = now.Add(24 * base::Hour);
    leaf.KeyUsage = base::x509::kKeyUsageDigitalSignature;
    leaf.ExtKeyUsage = {base::x509::ExtKeyUsage::kServerAuth};
    leaf.DNSNames = {"localhost"};
    // URL names the host by address, so the client's check needs the address among the
    // certificate's alternative names.
    leaf.IPAddresses = {"127.0.0.1"};
    cert_ = *base::x509::ParseCertificate(*base::x509::CreateCertificate(leaf, &caCert, key_.Public(), caKey));
    EXPECT_EQ(SSL_CTX_use_certificate(tls_.native_handle(), cert_.native()), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey(tls_.native_handle(), key_.native()), 1);

    char tmpl[] = "/tmp/fetch-test-XXXXXX";
    // mkdtemp writes the folder's name over the X's, so tmpl must be a writable array.
    dir_ = ::mkdtemp(tmpl);
    caFile_ = dir_ + "/ca.pem";
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // constructor returns.
    std::ofstream(caFile_) << base::x509::EncodePEM("CERTIFICATE", caCert.Raw());
  }

  void acceptLoop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      std::lock_guard lock(mu_);
      // Checked under the lock that the destructor sets the flag with: a connection accepted while
      // stopping is dropped, and no thread is added after it.
      if (ec || stopping_) return;
      connections_.emplace_back([this, socket = std::move(socket)]() mutable { serve(std::move(socket)); });
    }
  }

  void serve(tcp::socket socket) {
    TLSStream s(std::move(socket), tls_);
    boost::system::error_code ec;
    s.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> req;
    beast::http::read(s, buffer, req, ec);
    if (ec) return;
    // Copied under the lock and called outside it: Hold and Gate lock mu_ themselves, and one
    // thread can't lock a std::mutex twice.
    Route route;
    {
      std::lock_guard lock(mu_);
      std::string target(req.target());
      // Recorded before the lookup, so requests answered with 404 count too. A failed handshake
      // never gets here.
      requests_.push_back({target, std::string(req[beast::http::field::accept]),
                           std::string(req[beast::http::field::user_agent])});
      if (auto it = routes_.find(target); it != routes_.end()) route = it->second;
    }
    if (route) {
      route(*this, s);
    } else {
      Respond(s, 404, "");
    }
    // No orderly TLS close: a client that gave up would never answer it.
    s.lowest_layer().close(ec);
  }

  // Declared before acceptor_, which is built on it. Nothing runs it: the calls made here are
  // blocking ones.
  asio::io_context io_;
  asio::ssl::context tls_;
  tcp::acceptor acceptor_{io_};
  unsigned short port_ = 0;
  base::x509::PrivateKey key_;
  base::x509::Certificate cert_;
  std::string dir_;
  std::string caFile_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool open_ = false;
  std::map<std::string, Route> routes_;
  std::vector<Request> requests_;
  std::thread accepter_;
  std::vector<std::thread> connections_;
};

}  // namespace sources::testing
