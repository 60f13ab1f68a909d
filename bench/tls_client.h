// Benchmark helper: one RSA key with its self-signed certificate for
// 127.0.0.1, a raw OpenSSL client that trusts it and sends small GETs, so
// that servers measured against each other see the same client, and a bare
// TLS server of network/http presenting that certificate.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <future>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/x509/x509.h"
#include "network/http/server.h"

namespace qkbench {

struct Key {
  base::x509::PrivateKey key;
  base::x509::Certificate cert;
};

// Built on the first call and kept for the process, so the server presents the very certificate
// that the client's store holds.
inline const Key& TheKey() {
  static Key k = [] {
    Key out;
    out.key = *base::x509::GenerateRSAKey(2048);
    base::x509::Template t;
    t.SerialNumber = {7};
    t.Subject.CommonName = "bench";
    // Starting an hour back makes the certificate valid at once; ending 24 hours after that start
    // leaves 23 hours of use.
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

inline SSL_CTX* ClientContext() {
  static SSL_CTX* c = [] {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    // No session is cached here and Open sets none, so each connection pays for a full handshake.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), TheKey().cert.native());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    return ctx;
  }();
  return c;
}

// One client connection: Open must succeed before Get, which may then be called repeatedly while
// the server keeps the connection open. The object owns fd and ssl, and buf carries bytes read
// beyond one response over to the next Get.
struct Conn {
  int fd = -1;
  SSL* ssl = nullptr;
  std::string buf;
  std::string body;  // of the last response

  bool Open(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    ssl = SSL_new(ClientContext());
    SSL_set_fd(ssl, fd);
    return SSL_connect(ssl) == 1;
  }
  ~Conn() {
    // SSL_set_fd leaves the socket's ownership with the caller, so it is closed separately, after
    // the SSL object that uses it. The initial values let a partly opened connection be destroyed
    // too.
    if (ssl) SSL_free(ssl);
    if (fd >= 0) ::close(fd);
  }
  // One GET of path and its whole response (its body in body).
  bool Get(bool close, const std::string& path = "/") {
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + (close ? "Connection: close\r\n" : "") + "\r\n";
    if (SSL_write(ssl, req.data(), static_cast<int>(req.size())) <= 0) return false;
    char tmp[4096];
    std::size_t head_end;
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
      int n = SSL_read(ssl, tmp, sizeof tmp);
      if (n <= 0) return false;
      buf.append(tmp, static_cast<std::size_t>(n));
    }
    // Only these two spellings are recognised, and a match beyond head_end lies in the body, so it
    // does not count. The 16 below is the length of the name, colon and space.
    std::size_t cl = buf.find("Content-Length: ");
    if (cl == std::string::npos) cl = buf.find("content-length: ");
    if (cl == std::string::npos || cl > head_end) return false;
    std::size_t len = std::stoul(buf.substr(cl + 16));
    // The 4 is the blank line's "\r\n\r\n": with head_end 80 and a length of 5, the response takes
    // 89 bytes.
    while (buf.size() < head_end + 4 + len) {
      int n = SSL_read(ssl, tmp, sizeof tmp);
      if (n <= 0) return false;
      buf.append(tmp, static_cast<std::size_t>(n));
    }
    // A status other than 200 returns false, yet its response is still consumed, so the next Get
    // starts at a response boundary.
    bool ok = buf.compare(0, 12, "HTTP/1.1 200") == 0;
    body = buf.substr(head_end + 4, len);
    buf.erase(0, head_end + 4 + len);
    return ok;
  }
};

// A network/http TLS server on a loopback port that handler answers, served
// on a thread until it goes.
class BareServer {
 public:
  explicit BareServer(base::http::Handler handler) {
    listener_ = *network::http::Listen("tcp4", "127.0.0.1:0");
    auto cert = std::make_shared<network::http::TLSCertificate>();
    cert->chain = {TheKey().cert};
    cert->key = TheKey().key;
    auto tls = std::make_shared<network::http::TLSConfig>();
    tls->get_certificate = [cert] { return cert; };
    network::http::ServerOptions o;
    o.handler = std::move(handler);
    o.tls = tls;
    o.read_timeout = o.read_header_timeout = o.write_timeout = 5 * base::Second;
    server_ = std::make_unique<network::http::Server>(std::move(o));
    // The serving thread uses server_ and listener_, so both are set before it starts.
    serving_ = std::async(std::launch::async, [this] { return server_->Serve(listener_); });
    port = std::stoi(listener_->Addr().substr(listener_->Addr().rfind(':') + 1));
  }
  ~BareServer() {
    (void)server_->Close();
    // Serve has to return before the members it uses are destroyed, and closing the server first
    // is what ends it.
    serving_.wait();
  }
  int port = 0;

 private:
  std::shared_ptr<network::http::Listener> listener_;
  std::unique_ptr<network::http::Server> server_;
  std::future<base::Error> serving_;
};

}  // namespace qkbench
