// Test helper: a scripted server of the framed protocol. It accepts
// connections on a unix socket or on loopback TCP, speaks TLS with a test
// authority's certificate (selecting the application protocol "qk"), reads
// frames and hands each message to the test's script, which answers with
// whatever frames it wants written.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "cmd/tool/net/qk/message.h"
#include "network/http/tls_testing.h"

namespace cmd::tool::net::qk::testing {

using Dict = std::map<std::string, base::reflect::Any>;
using List = std::vector<base::reflect::Any>;

inline Message Reply(int64_t id, Dict contents) {
  Message m;
  m.ID = id;
  m.Contents = std::move(contents);
  m.Reply = true;
  return m;
}

inline Message PeerRequest(int64_t id, Dict contents) {
  Message m;
  m.ID = id;
  m.Contents = std::move(contents);
  return m;
}

// The operation name of a request ("" for anything else).
inline std::string RequestName(const Message& m) {
  const auto* d = m.Contents.As<Dict>();
  if (d == nullptr || !d->contains("request")) return "";
  const auto* s = d->at("request").As<std::string>();
  return s ? *s : "";
}

class ScriptedServer {
 public:
  // What the script writes in answer to one message: frames in order.
  struct Out {
    Out() = default;
    Out(std::vector<Message> m, std::string r = "") : messages(std::move(m)), raw(std::move(r)) {}
    std::vector<Message> messages;
    std::string raw;  // bytes written after the messages
  };
  using Script = std::function<Out(const Message&)>;

  // On a unix socket at path.
  ScriptedServer(const std::string& path, const network::http::testing::Authority& a, Script script)
      : script_(std::move(script)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ::unlink(path.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    address_ = path;
    start(a);
  }
  // On loopback TCP, an ephemeral port.
  ScriptedServer(const network::http::testing::Authority& a, Script script) : script_(std::move(script)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    address_ = base::Sprintf("127.0.0.1:%d", ntohs(addr.sin_port));
    start(a);
  }
  ~ScriptedServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }

  // Ask every client for a certificate (any is accepted).
  void AskForCertificate() { askCertificate_ = true; }

  const std::string& Address() const { return address_; }
  std::vector<Message> Received() {
    std::lock_guard lock(mu_);
    return received_;
  }
  std::string ALPN() {
    std::lock_guard lock(mu_);
    return alpn_;
  }
  bool SawCertificate() {
    std::lock_guard lock(mu_);
    return sawCertificate_;
  }
  // Handshakes that failed, and bytes of application data read.
  int FailedHandshakes() const { return failedHandshakes_; }
  size_t BytesRead() const { return bytesRead_; }

 private:
  void start(const network::http::testing::Authority& a) {
    // A client that has gone makes a write fail, not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(::listen(fd_, 8), 0);
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, a.cert->chain[0].native());
    SSL_CTX_use_PrivateKey(ctx_, a.key.native());
    SSL_CTX_set_alpn_select_cb(
        ctx_,
        [](SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned inlen,
           void* arg) {
          auto* self = static_cast<ScriptedServer*>(arg);
          std::lock_guard lock(self->mu_);
          self->alpn_.assign(reinterpret_cast<const char*>(in), inlen);
          if (inlen >= 3 && in[0] == 2 && in[1] == 'q' && in[2] == 'k') {
            *out = in + 1;
            *outlen = 2;
            return SSL_TLSEXT_ERR_OK;
          }
          return SSL_TLSEXT_ERR_ALERT_FATAL;
        },
        this);
    thread_ = std::thread([this] { serve(); });
  }

  void serve() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      SSL* ssl = SSL_new(ctx_);
      if (askCertificate_) {
        SSL_set_verify(ssl, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
      }
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) != 1) {
        failedHandshakes_++;
      } else {
        {
          std::lock_guard lock(mu_);
          X509* peer = SSL_get_peer_certificate(ssl);
          sawCertificate_ = peer != nullptr;
          X509_free(peer);
        }
        converse(ssl);
      }
      SSL_free(ssl);
      ::close(c);
    }
  }

  bool readFull(SSL* ssl, char* p, size_t n) {
    while (n > 0) {
      int got = SSL_read(ssl, p, static_cast<int>(n));
      if (got <= 0) return false;
      bytesRead_ += static_cast<size_t>(got);
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }

  void converse(SSL* ssl) {
    for (;;) {
      std::string frame(kHeaderSize, '\0');
      if (!readFull(ssl, frame.data(), kHeaderSize)) return;
      auto total = MessageSize(frame);
      if (!total) return;
      frame.resize(*total);
      if (!readFull(ssl, frame.data() + kHeaderSize, frame.size() - kHeaderSize)) return;
      auto m = NewMessageBytes(frame);
      if (!m) return;
      {
        std::lock_guard lock(mu_);
        received_.push_back(*m);
      }
      Out out = script_(*m);
      for (const Message& r : out.messages) {
        std::string b = r.Bytes().value();
        SSL_write(ssl, b.data(), static_cast<int>(b.size()));
      }
      if (!out.raw.empty()) SSL_write(ssl, out.raw.data(), static_cast<int>(out.raw.size()));
    }
  }

  Script script_;
  int fd_ = -1;
  std::string address_;
  SSL_CTX* ctx_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_ = false;
  std::atomic<bool> askCertificate_ = false;
  std::atomic<int> failedHandshakes_ = 0;
  std::atomic<size_t> bytesRead_ = 0;
  std::mutex mu_;
  std::vector<Message> received_;
  std::string alpn_;
  bool sawCertificate_ = false;
};

}  // namespace cmd::tool::net::qk::testing
