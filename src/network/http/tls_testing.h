// Test helpers: a self-signed authority for the loopback names (as the
// daemon's own certificate is), with its PEM forms for clients; raw TLS
// clients and a TLS server.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/http/http.h"
#include "base/io/io.h"
#include "base/x509/x509.h"
#include "network/http/client.h"
#include "network/http/server.h"

namespace network::http::testing {

struct Authority {
  base::x509::Bytes der;
  base::x509::PrivateKey key;
  std::shared_ptr<const TLSCertificate> cert;  // for a server
  std::string pem;                             // for a client's trust
  std::string key_pem;                         // to present it as a client certificate

  static Authority Make(const std::string& name) { return Make(name, nullptr); }
  // A client's certificate that this authority signed.
  Authority Issue(const std::string& name) const { return Make(name, this); }

 private:
  static Authority Make(const std::string& name, const Authority* issuer) {
    namespace x509 = base::x509;
    Authority a;
    a.key = *x509::GenerateECKey("P-256");
    x509::Template t;
    t.SerialNumber = {1, 2, 3};
    t.Subject.CommonName = name;
    t.NotBefore = base::SystemClock()->Now().Add(-base::Hour);
    t.NotAfter = t.NotBefore.Add(48 * base::Hour);
    t.ExtKeyUsage = {x509::ExtKeyUsage::kServerAuth, x509::ExtKeyUsage::kClientAuth};
    t.BasicConstraintsValid = true;
    t.IsCA = issuer == nullptr;
    t.DNSNames = {"localhost"};
    t.IPAddresses = {"127.0.0.1", "::1"};
    if (issuer != nullptr) {
      x509::Certificate parent = *x509::ParseCertificate(issuer->der);
      a.der = *x509::CreateCertificate(t, &parent, a.key.Public(), issuer->key);
    } else {
      a.der = *x509::CreateCertificate(t, nullptr, a.key.Public(), a.key);
    }
    auto c = std::make_shared<TLSCertificate>();
    c->chain.push_back(*x509::ParseCertificate(a.der));
    c->key = a.key;
    a.cert = c;
    a.pem = x509::EncodePEM("CERTIFICATE", a.der);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, a.key.native(), nullptr, nullptr, 0, nullptr, nullptr);
    char* p = nullptr;
    long n = BIO_get_mem_data(bio, &p);
    a.key_pem.assign(p, static_cast<std::size_t>(n));
    BIO_free(bio);
    return a;
  }
};

// A raw client context for a test that speaks TLS itself: it trusts the
// authority whose certificate ca_pem holds and checks the server's
// certificate. The caller frees it.
inline SSL_CTX* NewClientContext(const std::string& ca_pem) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  BIO* bio = BIO_new_mem_buf(ca_pem.data(), static_cast<int>(ca_pem.size()));
  X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), ca);
  X509_free(ca);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  return ctx;
}

// A client's options: trust ca; HTTP/2 unless told otherwise; a client
// certificate when given.
inline TLSClientOptions Opts(std::string ca, bool http2 = true, std::string cert = "", std::string key = "") {
  TLSClientOptions o;
  o.ca_pem = std::move(ca);
  o.http2 = http2;
  o.cert_pem = std::move(cert);
  o.key_pem = std::move(key);
  return o;
}

// A GET and its whole body.
inline base::Result<std::pair<Response, std::string>> Get(const Client& c, const std::string& url) {
  auto req = QK_TRY(base::http::NewRequest("GET", url));
  Response resp = QK_TRY(c.Do(req));
  auto body = base::io::ReadAll(*resp.body);
  (void)resp.body->Close();
  if (!body) return std::unexpected(body.error());
  return std::pair{std::move(resp), std::move(*body)};
}

// What a request's head sent alone over TLS to a loopback URL
// ("https://127.0.0.1:PORT...") is answered, trusting ca_pem: what comes
// until the server ends the connection, or only the interim "100
// Continue" when that comes first (the server then waits for the body,
// which is never sent); "<no answer>" added when neither came within
// 10 s, "<no connection>" when the handshake failed.
inline std::string AnswerToAHead(const std::string& url, const std::string& ca_pem, const std::string& head) {
  const std::size_t colon = url.find(':', url.find("//") + 2);
  const int port = std::atoi(url.c_str() + colon + 1);
  SSL_CTX* tls = NewClientContext(ca_pem);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval bound{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  std::string out;
  SSL* ssl = SSL_new(tls);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && SSL_set_fd(ssl, fd) == 1 &&
      SSL_connect(ssl) == 1 && SSL_write(ssl, head.data(), static_cast<int>(head.size())) > 0) {
    char buf[4096];
    for (;;) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) out += "<no answer>";
        break;
      }
      out.append(buf, static_cast<std::size_t>(n));
      if (out.starts_with("HTTP/1.1 100 ") && out.find("\r\n\r\n") != std::string::npos) break;
    }
  } else {
    out = "<no connection>";
  }
  SSL_free(ssl);
  ::close(fd);
  SSL_CTX_free(tls);
  return out;
}

// An HTTP/2 frame, written by hand.
inline std::string Frame(uint8_t type, uint8_t flags, int32_t id, std::string_view payload) {
  std::string out;
  for (int shift : {16, 8, 0}) out += static_cast<char>((payload.size() >> shift) & 0xff);
  out += static_cast<char>(type);
  out += static_cast<char>(flags);
  for (int shift : {24, 16, 8, 0}) out += static_cast<char>((id >> shift) & 0xff);
  out += payload;
  return out;
}
// A header field of an HTTP/2 header block: a literal without indexing, no
// Huffman coding (short names and values).
inline std::string Field(std::string_view name, std::string_view value) {
  std::string out(1, '\0');
  out += static_cast<char>(name.size());
  out += name;
  out += static_cast<char>(value.size());
  out += value;
  return out;
}

// A TLS server on a TCP address, whose certificate the test may swap.
class TLSServed {
 public:
  // adjust, when given, changes the options last.
  TLSServed(base::http::Handler h, const Authority& a, std::string network = "tcp4",
            std::string address = "127.0.0.1:0", int max_workers = ServerOptions{}.max_workers,
            std::function<void(ServerOptions&)> adjust = {})
      : TLSServed(std::move(h), a.cert, std::move(network), std::move(address), max_workers, std::move(adjust)) {}
  TLSServed(base::http::Handler h, std::shared_ptr<const TLSCertificate> cert, std::string network = "tcp4",
            std::string address = "127.0.0.1:0", int max_workers = ServerOptions{}.max_workers,
            std::function<void(ServerOptions&)> adjust = {})
      : cert_(std::move(cert)) {
    auto ln = Listen(network, address);
    EXPECT_TRUE(ln) << ln.error().Message();
    listener_ = ln.value();  // throws without one: the case fails, not the binary
    auto cfg = std::make_shared<TLSConfig>();
    cfg->get_certificate = [this] {
      std::lock_guard lock(mu_);
      return cert_;
    };
    ServerOptions opts;
    opts.handler = std::move(h);
    opts.tls = cfg;
    opts.read_timeout = opts.read_header_timeout = opts.write_timeout = 5 * base::Second;
    opts.max_header_bytes = 64 << 10;
    opts.max_conns = 1024;
    opts.max_workers = max_workers;
    if (adjust) adjust(opts);
    server_ = std::make_unique<Server>(std::move(opts));
    serving_ = std::async(std::launch::async, [this] { return server_->Serve(listener_); });
  }
  ~TLSServed() {
    (void)server_->Close();
    if (serving_.valid()) (void)serving_.wait_for(std::chrono::seconds(10));
  }
  void SetCertificate(std::shared_ptr<const TLSCertificate> c) {
    std::lock_guard lock(mu_);
    cert_ = std::move(c);
  }
  std::string URL(std::string_view path) const { return "https://" + listener_->Addr() + std::string(path); }
  const Listener& listener() const { return *listener_; }
  Server& server() { return *server_; }

 private:
  std::mutex mu_;
  std::shared_ptr<const TLSCertificate> cert_;
  std::shared_ptr<Listener> listener_;
  std::unique_ptr<Server> server_;
  std::future<base::Error> serving_;
};

}  // namespace network::http::testing
