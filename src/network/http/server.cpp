// The server that server.h describes: its listeners, the TLS handshake,
// each connection's slots at the caps, and HTTP/1.1 between the poller and
// the pool. HTTP/2 sessions are h2.cpp's; the pool and the poller are
// workers.cpp's, the body budget budget.cpp's (server_internal.h joins them).
#include "network/http/server.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "base/clock.h"
#include "base/format.h"
#include "base/heap.h"
#include "base/http/adapter.h"
#include "base/http/share.h"
#include "base/net.h"
#include "base/os.h"
#include "base/strings.h"
#include "network/http/server_internal.h"

namespace network::http {

const base::Error ErrServerClosed = base::New("http: Server closed");
const base::Error ErrListenerClosed = base::New("use of closed network connection");
const base::Error ErrNoDescriptors = base::New("accept: out of descriptors");

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

// ---- Listener ---------------------------------------------------------------

class FdListener final : public Listener {
 public:
  FdListener(int fd, int wake, std::string network, std::string addr)
      : fd_(fd), wake_(wake), network_(std::move(network)), path_(std::move(addr)) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~FdListener() override {
    ::close(fd_);
    ::close(wake_);
  }

  base::Result<int> Accept() override {
    for (;;) {
      if (closed_) return std::unexpected(ErrListenerClosed);
      // What the backlog holds is taken without a wait; the wait is for an
      // empty one. Out of descriptors the caller makes room (the listener
      // stays, its backlog too), once a connection waits there: accept
      // takes a descriptor before it looks at the backlog.
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c >= 0) return c;
      const int e = errno;
      if (e == EINTR || e == ECONNABORTED) continue;
      if (closed_) return std::unexpected(ErrListenerClosed);
      const bool spent = e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
      if (pollfd queued{fd_, POLLIN, 0}; spent && ::poll(&queued, 1, 0) == 1) {
        return std::unexpected(base::Errorf("accept %s %s: %w: %w", network_, path_, ErrNoDescriptors,
                                            base::MakeErrno(e)));
      }
      if (e != EAGAIN && e != EWOULDBLOCK && !spent) {
        return std::unexpected(base::Errorf("accept %s %s: %w", network_, path_, base::MakeErrno(e)));
      }
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno != EINTR) {
        return std::unexpected(base::Errorf("accept %s %s: %w", network_, path_, base::MakeErrno(errno)));
      }
    }
  }

  base::Error Close() override {
    if (closed_.exchange(true)) return ErrListenerClosed;
    // Refuses new connections at once; the descriptor itself goes with the
    // object, so that a concurrent Accept never sees a reused number.
    ::shutdown(fd_, SHUT_RDWR);
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    return {};
  }

  std::string Network() const override { return network_; }
  std::string Addr() const override { return path_; }

 private:
  int fd_;
  int wake_;
  std::string network_;
  std::string path_;
  std::atomic<bool> closed_{false};
};

// ---- A connection as a Beast stream ------------------------------------------

}  // namespace

bool WaitReady(int fd, short events, const std::optional<SteadyTime>& deadline) {
  for (;;) {
    int timeout = -1;
    bool last = false;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      // Once the time is up, one look that waits for nothing: what is
      // there already still counts (a deadline of now reads without waiting).
      last = left.count() <= 0;
      timeout = last ? 0 : static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
    }
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, timeout);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      if (last) return false;
      continue;  // the deadline is checked again above
    }
    return true;
  }
}

bool FdStream::Pending() const { return ssl != nullptr && SSL_pending(ssl) > 0; }

std::size_t FdStream::ReadSome(char* p, std::size_t size, boost::system::error_code& ec) {
  ec = {};
  if (size == 0) return 0;
  for (;;) {
    if (ssl != nullptr) {
      ERR_clear_error();
      int r = SSL_read(ssl, p, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
      if (r > 0) return static_cast<std::size_t>(r);
      int e = SSL_get_error(ssl, r);
      short want = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
      if (want == 0) {
        if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && errno == 0)) {
          ec = boost::asio::error::eof;
        } else {
          ec = boost::asio::error::connection_reset;
        }
        return 0;
      }
      if (!WaitReady(fd, want, deadline)) {
        ec = boost::asio::error::timed_out;
        return 0;
      }
      continue;
    }
    if (!WaitReady(fd, POLLIN, deadline)) {
      ec = boost::asio::error::timed_out;
      return 0;
    }
    ssize_t r = ::recv(fd, p, size, 0);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r < 0) {
      ec = boost::system::error_code(errno, boost::system::system_category());
      return 0;
    }
    if (r == 0) ec = boost::asio::error::eof;
    return static_cast<std::size_t>(r);
  }
}

base::Error WriteAll(const FdStream& s, std::string_view data, const std::optional<SteadyTime>& deadline) {
  while (!data.empty()) {
    if (s.ssl != nullptr) {
      ERR_clear_error();
      int w = SSL_write(s.ssl, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30)));
      if (w > 0) {
        data.remove_prefix(static_cast<std::size_t>(w));
        continue;
      }
      int e = SSL_get_error(s.ssl, w);
      short want = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
      if (want == 0) return base::New("write: connection reset by peer");
      if (!WaitReady(s.fd, want, deadline)) return base::Errorf("write: %w", base::http::ErrDeadlineExceeded);
      continue;
    }
    if (!WaitReady(s.fd, POLLOUT, deadline)) return base::Errorf("write: %w", base::http::ErrDeadlineExceeded);
    ssize_t w = ::send(s.fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (w < 0) return base::Errorf("write: %w", base::MakeErrno(errno));
    data.remove_prefix(static_cast<std::size_t>(w));
  }
  return {};
}

WriteSomeResult WriteSome(const FdStream& s, std::string_view data) {
  WriteSomeResult out;
  while (out.n < data.size()) {
    std::string_view rest = data.substr(out.n);
    if (s.ssl != nullptr) {
      ERR_clear_error();
      int w = SSL_write(s.ssl, rest.data(), static_cast<int>(std::min<std::size_t>(rest.size(), 1 << 30)));
      if (w > 0) {
        out.n += static_cast<std::size_t>(w);
        continue;
      }
      int e = SSL_get_error(s.ssl, w);
      if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) {
        out.blocked = true;
      } else {
        out.err = base::New("write: connection reset by peer");
      }
      return out;
    }
    ssize_t w = ::send(s.fd, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      out.blocked = true;
      return out;
    }
    if (w < 0) {
      out.err = base::Errorf("write: %w", base::MakeErrno(errno));
      return out;
    }
    out.n += static_cast<std::size_t>(w);
  }
  return out;
}

std::optional<SteadyTime> After(base::Duration d) {
  if (d <= base::Duration()) return std::nullopt;
  return std::chrono::steady_clock::now() + std::chrono::nanoseconds(d.Nanoseconds());
}

std::optional<SteadyTime> Earlier(std::optional<SteadyTime> a, std::optional<SteadyTime> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// A wall-clock deadline as a steady one; the zero time clears.
std::optional<SteadyTime> SteadyFromWall(const base::Time& t) {
  if (t.IsZero()) return std::nullopt;
  base::Duration left = base::SystemClock()->Until(t);
  return std::chrono::steady_clock::now() + std::chrono::nanoseconds(left.Nanoseconds());
}

namespace {

// The user a peer's certificate names when it bears the signature of the
// certificate this server showed in the handshake (its common name, as the
// notary issues them); "" for any other certificate, or none: anyone can
// make one.
std::string SignedUser(SSL* ssl) {
  X509* own = SSL_get_certificate(ssl);
  X509* peer = SSL_get0_peer_certificate(ssl);
  EVP_PKEY* key = own != nullptr ? X509_get0_pubkey(own) : nullptr;
  bool signed_by = peer != nullptr && key != nullptr && X509_verify(peer, key) == 1;
  std::string user;
  if (signed_by) {
    char cn[256];
    int n = X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, cn, sizeof cn);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof cn) user.assign(cn, static_cast<std::size_t>(n));
  }
  ERR_clear_error();
  return user;
}

// Whether the first TLS record on fd (a client's hello) has come whole, by
// a look that reads nothing.
bool FirstRecordWhole(int fd) {
  unsigned char head[5];
  if (::recv(fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT) != static_cast<ssize_t>(sizeof head)) return false;
  int there = 0;
  if (head[0] != 0x16 || ::ioctl(fd, FIONREAD, &there) != 0) return false;
  return there >= static_cast<int>(sizeof head) + ((head[3] << 8) | head[4]);
}

bool BodyAllowed(int code, bool head) {
  if (head) return false;
  if (code >= 100 && code < 200) return false;
  return code != 204 && code != 304;
}

}  // namespace

base::Result<std::shared_ptr<Listener>> ListenUnix(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path || path.find('\0') != std::string::npos) {
    return std::unexpected(base::Errorf("listen unix %s: %w", path, base::MakeErrno(EINVAL)));
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(base::Errorf("listen unix %s: socket: %w", path, base::MakeErrno(errno)));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(base::Errorf("listen unix %s: bind: %w", path, base::MakeErrno(e)));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return std::unexpected(base::Errorf("listen unix %s: listen: %w", path, base::MakeErrno(e)));
  }
  int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    int e = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return std::unexpected(base::Errorf("listen unix %s: %w", path, base::MakeErrno(e)));
  }
  return std::make_shared<FdListener>(fd, wake, "unix", path);
}

namespace {

base::Result<sockaddr_storage> ResolveListen(const std::string& network, const std::string& host, int port,
                                             socklen_t& len) {
  sockaddr_storage ss{};
  auto v4 = [&](const in_addr& a) {
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    in->sin_family = AF_INET;
    in->sin_addr = a;
    in->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in);
    return ss;
  };
  auto v6 = [&](const in6_addr& a) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = a;
    in6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in6);
    return ss;
  };
  bool want4 = network != "tcp6", want6 = network != "tcp4";
  if (host.empty()) {
    if (network == "tcp4") return v4(in_addr{htonl(INADDR_ANY)});
    return v6(in6addr_any);
  }
  in_addr a4{};
  in6_addr a6{};
  if (::inet_pton(AF_INET, host.c_str(), &a4) == 1) {
    if (!want4) return std::unexpected(base::New("no suitable address found"));
    return v4(a4);
  }
  if (::inet_pton(AF_INET6, host.c_str(), &a6) == 1) {
    if (!want6) return std::unexpected(base::New("no suitable address found"));
    return v6(a6);
  }
  // "localhost" names the loopback address (RFC 6761), whatever the hosts
  // file says: some systems list it for IPv4 alone, and a "tcp6" listener
  // on localhost must still open on ::1.
  if (base::EqualFoldASCII(host, "localhost") || base::EqualFoldASCII(host, "localhost.")) {
    if (want4) return v4(in_addr{htonl(INADDR_LOOPBACK)});
    return v6(in6addr_loopback);
  }
  addrinfo hints{};
  hints.ai_family = network == "tcp4" ? AF_INET : network == "tcp6" ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res); rc != 0) {
    return std::unexpected(base::Errorf("lookup %s: %s", host, ::gai_strerror(rc)));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> hold(res, ::freeaddrinfo);
  const addrinfo* pick = nullptr;
  for (const addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && want4) {
      pick = ai;
      break;
    }
    if (ai->ai_family == AF_INET6 && want6 && pick == nullptr) pick = ai;
  }
  if (pick == nullptr) return std::unexpected(base::New("no suitable address found"));
  if (pick->ai_family == AF_INET) return v4(reinterpret_cast<const sockaddr_in*>(pick->ai_addr)->sin_addr);
  return v6(reinterpret_cast<const sockaddr_in6*>(pick->ai_addr)->sin6_addr);
}

}  // namespace

base::Result<std::shared_ptr<Listener>> Listen(const std::string& network, const std::string& address) {
  if (network == "unix") return ListenUnix(address);
  if (network != "tcp" && network != "tcp4" && network != "tcp6") {
    return std::unexpected(base::Errorf("listen %s: unknown network %s", network, network));
  }
  auto fail = [&](std::string_view step, base::Error err) {
    return std::unexpected(base::Errorf("listen %s %s: %s%w", network, address,
                                        step.empty() ? std::string() : std::string(step) + ": ", err));
  };
  std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return fail("", base::New("missing port in address"));
  std::string host = address.substr(0, colon);
  std::string port_text = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return fail("", base::New("too many colons in address"));
  }
  int port = 0;
  if (port_text.empty() || port_text.size() > 5 ||
      port_text.find_first_not_of("0123456789") != std::string::npos || (port = std::stoi(port_text)) > 65535) {
    return fail("", base::New("invalid port"));
  }
  socklen_t len = 0;
  auto ss = ResolveListen(network, host, port, len);
  if (!ss) return fail("", ss.error());
  int family = ss->ss_family;
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket", base::MakeErrno(errno));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (family == AF_INET6) {
    // "tcp" on an IPv6 address serves IPv4 clients too (mapped addresses).
    int v6only = network == "tcp6" ? 1 : 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&*ss), len) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    int e = errno;
    ::close(fd);
    return fail("bind", base::MakeErrno(e));
  }
  int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    int e = errno;
    ::close(fd);
    return fail("", base::MakeErrno(e));
  }
  return std::make_shared<FdListener>(fd, wake, network, base::LocalAddr(fd));
}

// ---- The server -------------------------------------------------------------

namespace {

enum class ConnState { kNew, kActive, kIdle, kClosed };

// What another thread may do to a connection.
struct Conn {
  int fd = -1;
  std::atomic<ConnState> state{ConnState::kNew};
  std::atomic<bool> finished{false};
  // Ends reads and writes from another thread; the descriptor stays ours.
  // Once the connection has closed it, the number may belong to someone
  // else: Hangup then does nothing.
  void Hangup() {
    std::lock_guard lock(m);
    if (open) ::shutdown(fd, SHUT_RDWR);
  }
  void CloseFd() {
    std::lock_guard lock(m);
    open = false;
    ::close(fd);
  }
  bool Open() {
    std::lock_guard lock(m);
    return open;
  }
  std::mutex m;
  bool open = true;
};

class ServedConnImpl final : public ServedConn {
 public:
  ServedConnImpl(std::shared_ptr<Conn> c, std::string network, std::shared_ptr<const base::http::ConnectionState> tls)
      : c_(std::move(c)), network_(std::move(network)), tls_(std::move(tls)) {}
  int Fd() const override { return c_->fd; }
  std::string Network() const override { return network_; }
  base::Error Close() override {
    c_->Hangup();
    return {};
  }
  std::shared_ptr<const base::http::ConnectionState> TLS() const override { return tls_; }

 private:
  std::shared_ptr<Conn> c_;
  std::string network_;
  std::shared_ptr<const base::http::ConnectionState> tls_;
};

// ---- TLS --------------------------------------------------------------------

std::string Der(X509* x) {
  int n = i2d_X509(x, nullptr);
  if (n <= 0) return "";
  std::string out(static_cast<std::size_t>(n), '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  i2d_X509(x, &p);
  return out;
}

std::shared_ptr<base::http::ConnectionState> StateOf(SSL* ssl) {
  auto st = std::make_shared<base::http::ConnectionState>();
  st->version = static_cast<uint16_t>(SSL_version(ssl));
  st->handshake_complete = SSL_is_init_finished(ssl) == 1;
  st->did_resume = SSL_session_reused(ssl) == 1;
  if (const SSL_CIPHER* c = SSL_get_current_cipher(ssl)) {
    st->cipher_suite = static_cast<uint16_t>(SSL_CIPHER_get_protocol_id(c));
  }
  if (const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) st->server_name = sni;
  const unsigned char* alpn = nullptr;
  unsigned int alpn_len = 0;
  SSL_get0_alpn_selected(ssl, &alpn, &alpn_len);
  st->negotiated_protocol.assign(reinterpret_cast<const char*>(alpn), alpn_len);
  // A server's view of the chain lacks the leaf: it comes first.
  if (X509* leaf = SSL_get0_peer_certificate(ssl)) {
    st->peer_certificates.push_back(Der(leaf));
    if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl)) {
      for (int i = 0; i < sk_X509_num(chain); ++i) st->peer_certificates.push_back(Der(sk_X509_value(chain, i)));
    }
  }
  return st;
}

int CertCallback(SSL* ssl, void* arg) {
  const auto* config = static_cast<const TLSConfig*>(arg);
  std::shared_ptr<const TLSCertificate> cert = config->get_certificate ? config->get_certificate() : nullptr;
  if (!cert || cert->chain.empty() || cert->key.Empty()) return 0;
  if (SSL_use_certificate(ssl, cert->chain[0].native()) != 1) return 0;
  if (SSL_use_PrivateKey(ssl, cert->key.native()) != 1) return 0;
  for (std::size_t i = 1; i < cert->chain.size(); ++i) {
    if (SSL_add1_chain_cert(ssl, cert->chain[i].native()) != 1) return 0;
  }
  return 1;
}

// Asked for, never required, never verified here: the handler decides
// what a presented certificate is worth.
int AcceptAnyPeer(int, X509_STORE_CTX*) { return 1; }

int SelectProtocol(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                   unsigned int inlen, void* arg) {
  const auto* config = static_cast<const TLSConfig*>(arg);
  for (const std::string& want : config->next_protos) {
    for (unsigned int i = 0; i < inlen;) {
      unsigned int n = in[i];
      if (i + 1 + n > inlen) break;
      if (n == want.size() && std::memcmp(in + i + 1, want.data(), n) == 0) {
        *out = in + i + 1;
        *outlen = static_cast<unsigned char>(n);
        return SSL_TLSEXT_ERR_OK;
      }
      i += 1 + n;
    }
  }
  return SSL_TLSEXT_ERR_NOACK;
}

SSL_CTX* NewServerContext(const TLSConfig& config) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // TLS 1.2 only with forward secrecy and AEAD; 1.3's suites are all so.
  SSL_CTX_set_cipher_list(ctx, "ECDHE+AESGCM:ECDHE+CHACHA20");
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &AcceptAnyPeer);
  SSL_CTX_set_cert_cb(ctx, &CertCallback, const_cast<TLSConfig*>(&config));
  SSL_CTX_set_alpn_select_cb(ctx, &SelectProtocol, const_cast<TLSConfig*>(&config));
  static const unsigned char kContext[] = "network-http";
  SSL_CTX_set_session_id_context(ctx, kContext, sizeof kContext - 1);
  return ctx;
}

// The socket beneath a TLS session, written with MSG_NOSIGNAL: a peer gone
// before our close_notify must not raise SIGPIPE in the process.
struct SocketBio {
  static int Write(BIO* b, const char* in, int n) {
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
    BIO_clear_retry_flags(b);
    ssize_t r = ::send(fd, in, static_cast<std::size_t>(n), MSG_NOSIGNAL);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(b);
    return static_cast<int>(r);
  }
  static int Read(BIO* b, char* out, int n) {
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
    BIO_clear_retry_flags(b);
    ssize_t r = ::recv(fd, out, static_cast<std::size_t>(n), 0);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(b);
    return static_cast<int>(r);
  }
  static long Ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }
  static int Create(BIO* b) {
    BIO_set_init(b, 1);
    return 1;
  }

  static BIO* New(int fd) {
    static BIO_METHOD* method = [] {
      BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket without SIGPIPE");
      BIO_meth_set_write(m, &Write);
      BIO_meth_set_read(m, &Read);
      BIO_meth_set_ctrl(m, &Ctrl);
      BIO_meth_set_create(m, &Create);
      return m;
    }();
    BIO* b = BIO_new(method);
    if (b != nullptr) BIO_set_data(b, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    return b;
  }
};

// A crowd of connections this large, once three quarters of it have gone,
// asks for the heap's free memory to go back to the system.
constexpr int64_t kTrimAfterConnections = 64;
// Out of descriptors, the longest an accept waits for a connection to end
// before it tries again.
constexpr auto kNoDescriptorsPause = std::chrono::milliseconds(20);

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  struct Connection;

  ServerOptions opts;
  std::mutex mu;
  std::condition_variable cv;
  bool shutting_down = false;
  std::vector<std::shared_ptr<Listener>> listeners;
  // The connections not yet finished, in the order of their accepts, and
  // those finished, still to be let go (Reap).
  std::list<std::shared_ptr<Connection>> conns, ended;
  std::vector<std::function<void()>> hooks;
  std::vector<std::thread> hook_threads;
  SSL_CTX* ssl_ctx = nullptr;
  // Connections wait on the poller between requests; requests run on the
  // pool. Both go before the connections' server does.
  std::unique_ptr<Poller> poller;
  std::unique_ptr<WorkerPool> pool;
  std::unique_ptr<BodyBudget> bodies;
  // The connection slots (mu held): the connections whose TLS handshake is
  // under way, oldest first, and the served ones by principal.
  std::list<Connection*> handshakes;
  std::unique_ptr<base::http::Shares> slots;
  // The connections open: what they held (their TLS and parsers' buffers,
  // some 50 KB each, and a body they were reading) goes back to the system
  // once most of a crowd is gone. Each counts out as it is freed, which may
  // be after the server.
  std::shared_ptr<base::heap::Gauge> open = std::make_shared<base::heap::Gauge>(kTrimAfterConnections);
  // Lets the ended connections go on the poller's thread soon after each
  // ends (kicked by MarkFinished), not at the next accept: after a burst
  // none may come, and they held their bodies and buffers till then.
  struct Reaper;
  std::shared_ptr<Watched> reaper;

  bool ShuttingDown() {
    std::lock_guard lock(mu);
    return shutting_down;
  }
  // Forgets the connections that have ended (called with mu held).
  void Reap() { ended.clear(); }
  // Lists a new connection (mu held).
  void Enlist(const std::shared_ptr<Connection>& c);
  // A new connection's handshake slot (mu held); at the cap, the connection
  // that gives way to it, for the caller to close (GiveWay) once mu is free.
  std::shared_ptr<Connection> StartHandshake(Connection& c);
  // A served slot for c, another connection's closed to make room at the cap
  // (ServerOptions::max_conns); false when none may be given (mu held).
  bool TakeSlot(Connection& c);
  // The connection of principal that gives way for c (or for a connection
  // not yet accepted, when c is null), if any may (mu held).
  Connection* GivingWay(std::string_view principal, const Connection* c);
  // Out of descriptors: closes the connection the rule gives up for a
  // newcomer whose principal is not known yet (mu held), unless the last
  // one so closed still holds its descriptor.
  void Shed();
  std::weak_ptr<Connection> shed;
  // c's slots given back; an ended connection's, or one that gives way
  // (mu held).
  void ReleaseSlots(Connection& c);
  // The handshake that goes first at their cap, out of their list (mu held).
  Connection& DropHandshake();
  // Closes o, which gives its served slot up for another (mu held).
  void TakeBack(Connection& o);

  ~Impl() {
    if (ssl_ctx != nullptr) SSL_CTX_free(ssl_ctx);
  }
};

// The response side of one request.
class ConnSink final : public base::http::ResponseSink {
 public:
  ConnSink(const FdStream& stream, bool head, bool http11, std::optional<SteadyTime> write_deadline)
      : stream_(stream), head_(head), http11_(http11), write_deadline_(write_deadline) {}

  bool close_after = false;  // the connection ends with this response

  base::Error SendHeader(int code, const base::http::Header& header) override {
    code_ = code;
    std::string out = base::Sprintf("HTTP/1.1 %03d %s\r\n", code, base::http::StatusText(code));
    base::http::Header h = header;
    bool allowed = BodyAllowed(code, head_);
    if (allowed && !h.Has("Content-Length")) {
      if (http11_) {
        chunked_ = true;
        h.Set("Transfer-Encoding", "chunked");
      } else {
        close_after = true;
      }
    }
    if (close_after) h.Set("Connection", "close");
    for (const auto& [key, values] : h) {
      for (const auto& v : values) out += key + ": " + v + "\r\n";
    }
    out += "\r\n";
    buf_ += out;
    if (code >= 100 && code < 200) return Flush();
    return {};
  }

  base::Error SendBody(std::string_view data) override {
    if (data.empty()) return {};
    if (chunked_) {
      buf_ += base::Sprintf("%x\r\n", data.size());
      buf_ += data;
      buf_ += "\r\n";
    } else {
      buf_ += data;
    }
    if (buf_.size() >= 4096) return Flush();
    return {};
  }

  base::Error Flush() override {
    if (buf_.empty()) return err_;
    if (err_) return err_;
    err_ = WriteAll(stream_, buf_, write_deadline_);
    buf_.clear();
    return err_;
  }

  // The body was read before the handler ran: nothing is left to wait for.
  base::Error SetReadDeadline(const base::http::Deadline&) override { return {}; }
  base::Error SetWriteDeadline(const base::http::Deadline& d) override {
    write_deadline_ = SteadyFromWall(d);
    return {};
  }
  base::Error ReleaseWorker() override {
    return WorkerPool::ReleaseCurrent() ? base::Error() : base::http::ErrNotSupported;
  }

  // Ends the response: the last chunk of a chunked body, then everything out.
  base::Error Finish() {
    if (chunked_ && !err_) buf_ += "0\r\n\r\n";
    return Flush();
  }

 private:
  const FdStream& stream_;
  bool head_;
  bool http11_;
  std::optional<SteadyTime> write_deadline_;
  bool chunked_ = false;
  int code_ = 0;
  std::string buf_;
  base::Error err_;
};

namespace {

using Parser = bhttp::request_parser<bhttp::buffer_body>;

// What a connection closing with its client's bytes unread (a body refused
// or past its cap) still reads and drops, at most, before it closes: enough
// for a client that writes a refused body whole before it reads the answer.
// Its time is kLingerTime.
constexpr int64_t kLingerBytes = 256 << 10;

// Body bytes one round of a connection on the poller takes at most, as much
// as an HTTP/2 round reads: a client that sends as fast as it is read never
// leaves its socket empty, and the rest waits for its next round, after the
// other connections' (the poller serves every one).
constexpr std::size_t kBodyBytesPerRound = 256 << 10;

void WritePlainError(const FdStream& s, int code, std::string_view text) {
  std::string body = std::string(text) + "\n";
  std::string out = base::Sprintf(
      "HTTP/1.1 %03d %s\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: %d\r\n\r\n",
      code, base::http::StatusText(code), body.size());
  (void)WriteAll(s, out + body, std::chrono::steady_clock::now() + std::chrono::seconds(5));
}

}  // namespace

// A connection between its socket and the pool. Between requests the poller
// drives it (the TLS handshake, a request's head read as it comes, every
// round of an HTTP/2 session); a request's handler runs as a task of the
// pool. Whoever drives it holds `drive`, except a request's task, which is
// alone by its phase (kBusy): the poller then only watches for a hang-up.
struct Server::Impl::Connection final : Conn, Watched, std::enable_shared_from_this<Connection> {
  enum class Phase { kHandshake, kHead, kBody, kBusy, kH2, kLinger, kEnded };

  explicit Connection(Impl& s) : srv(s) {}

  // Counts the connection out of the server's gauge (Impl::open) once all
  // it held is freed: as its first member it goes last, so that a trim the
  // count asks for finds that memory free.
  struct CountedOut {
    std::shared_ptr<base::heap::Gauge> gauge;
    ~CountedOut() {
      if (gauge) gauge->Add(-1);
    }
  } counted;
  Impl& srv;
  std::mutex drive;
  std::atomic<Phase> phase{Phase::kHead};
  FdStream stream{-1, std::nullopt, nullptr};
  base::Context conn_ctx;
  base::CancelFunc conn_cancel;
  // "unix" or "tcp" (empty: asked of the socket); the peer's address.
  std::string network, remote = "@";
  // The connection's principal (base::http::Principal), whose turn its
  // requests take on the pool: the peer's user on a unix socket, the user
  // of a certificate this server signed over TLS, else "" (every other
  // client together).
  std::string turn_key;
  std::shared_ptr<const base::http::ConnectionState> tls;
  std::optional<SteadyTime> handshake_deadline;
  // HTTP/1.1: the bytes read ahead, the request whose head is being read,
  // and its deadlines; its body, read whole before the request runs.
  beast::flat_buffer buffer;
  std::unique_ptr<Parser> parser;
  std::optional<SteadyTime> head_deadline, request_deadline;
  std::shared_ptr<BodyBuffer> body;
  bool body_read = false;  // the body, if any, is in body (else unread)
  // The request running: a hang-up of its client ends its context (and
  // every later one's: once hung up, always).
  std::mutex watch_mu;
  base::CancelFunc req_cancel;
  bool hungup = false;
  std::shared_ptr<H2Driver> h2;
  // After an answer that leaves the client's bytes unread: what may still
  // be discarded, and until when.
  int64_t linger_left = 0;
  std::optional<SteadyTime> linger_deadline;
  // A plain connection that speaks HTTP/2 from its first byte (tests only).
  bool h2_without_tls = false;
  // Its place in srv.conns while listed there (srv.mu held).
  std::list<std::shared_ptr<Connection>>::iterator at;
  bool listed = false;
  // Whether its client's hello came whole (its handshake is under way).
  std::atomic<bool> hello{false};
  // Its slots (srv.mu held): its place in srv.handshakes while its handshake
  // is under way; the principal its served slot counts for; whether its
  // slot was taken for another (it is closing).
  std::list<Connection*>::iterator handshake_at;
  bool handshaking = false;
  bool holds_slot = false;
  std::string slot_key;
  bool gave_way = false;
  // Whether it has standing at the cap: a request of it came whole (head
  // and body) and it owes no bytes of another; and when it last became
  // idle (for the least recently used).
  std::atomic<bool> proven{false};
  std::atomic<SteadyTime::rep> idle_since{0};

  // On the accepting thread: the connection's context, then the first wait.
  void Start();
  void Ready(uint32_t events) override;
  // Ends a connection whose handshake slot went to a newer one: here when
  // nothing drives it now (the poller then does nothing for it), else by
  // its driver, once its socket is hung up.
  void GiveWay() {
    if (std::unique_lock lock(drive, std::try_to_lock); lock.owns_lock()) {
      End();
      return;
    }
    Hangup();
  }

 private:
  void Wait(uint32_t events, std::optional<SteadyTime> deadline) {
    srv.poller->Watch(shared_from_this(), fd, events, deadline);
  }
  void Handshake(uint32_t events);
  // Its served slot, taken once its principal is known; false: it closes.
  bool Admit();
  void Idle() {
    state = ConnState::kIdle;
    idle_since = std::chrono::steady_clock::now().time_since_epoch().count();
  }
  void Served();
  void Head(uint32_t events);
  void StartBody();
  void Body(uint32_t events);
  void Run();
  void Request();
  void Refuse(int code, std::string_view text);
  void StartH2();
  void H2Round(uint32_t events);
  void Linger();
  void Drain(uint32_t events);
  void End();
  void MarkFinished() {
    std::lock_guard lock(srv.mu);
    // Let go by the reaper, not here: this may be its last holder. Asked
    // before it is finished: the server (and its poller) may go as soon as
    // it is.
    if (listed) {
      srv.ended.splice(srv.ended.end(), srv.conns, at);
      srv.poller->Kick(srv.reaper);
    }
    listed = false;
    finished = true;
    srv.cv.notify_all();
  }
};

struct Server::Impl::Reaper final : Watched {
  explicit Reaper(Impl& s) : srv(s) {}
  void Ready(uint32_t) override {
    std::list<std::shared_ptr<Connection>> going;
    {
      std::lock_guard lock(srv.mu);
      going.swap(srv.ended);
    }
    // Freed here, mu free: each counts out of the gauge as it goes.
  }
  Impl& srv;
};

void Server::Impl::Enlist(const std::shared_ptr<Connection>& c) {
  c->at = conns.insert(conns.end(), c);
  c->listed = true;
}

std::shared_ptr<Server::Impl::Connection> Server::Impl::StartHandshake(Connection& c) {
  std::shared_ptr<Connection> victim;
  const int cap = opts.max_handshakes > 0 ? opts.max_handshakes : opts.max_conns / 4;
  if (cap > 0 && static_cast<int>(handshakes.size()) >= cap) victim = DropHandshake().shared_from_this();
  c.handshake_at = handshakes.insert(handshakes.end(), &c);
  c.handshaking = true;
  return victim;
}

Server::Impl::Connection& Server::Impl::DropHandshake() {
  // The oldest whose hello has not come whole; when every one's has, the
  // oldest. A handshake past its hello has cost the key exchange and the
  // signature already and is a round trip from done: a flood of partial
  // hellos closes none of those (it would close a real client's between
  // its hello and its last message).
  auto it = std::find_if(handshakes.begin(), handshakes.end(), [](const Connection* o) { return !o->hello; });
  if (it == handshakes.end()) it = handshakes.begin();
  Connection& oldest = **it;
  handshakes.erase(it);
  oldest.handshaking = false;
  oldest.gave_way = true;
  return oldest;
}

void Server::Impl::TakeBack(Connection& o) {
  ReleaseSlots(o);
  o.gave_way = true;
  // Its own thread ends it once its socket says so.
  o.Hangup();
}

Server::Impl::Connection* Server::Impl::GivingWay(std::string_view principal, const Connection* c) {
  // Of the principal's connections that nothing running holds, the oldest
  // that owes bytes of a request or has sent none (conns is in the order of
  // their accepts), else the least recently used idle one.
  Connection* lru = nullptr;
  for (const auto& o : conns) {
    if (o.get() == c || !o->holds_slot || o->gave_way || o->slot_key != principal) continue;
    if (!o->proven) return o.get();
    if (o->state == ConnState::kIdle && (lru == nullptr || o->idle_since < lru->idle_since)) lru = o.get();
  }
  return lru;
}

bool Server::Impl::TakeSlot(Connection& c) {
  c.slot_key = c.turn_key;
  auto v = slots->Seek(c.slot_key, 1, [&](const std::string& from) {
    Connection* o = GivingWay(from, &c);
    if (o == nullptr) return false;
    TakeBack(*o);
    return true;
  });
  if (v.kind != base::http::Shares::kAdmit) return false;
  c.holds_slot = true;
  slots->Add(c.slot_key);
  return true;
}

void Server::Impl::Shed() {
  // One at a time: the accept waits for its descriptor.
  if (auto last = shed.lock(); last && !last->finished && last->Open()) return;
  // The principal holding most gives up what it would at the cap; when all
  // of its connections run requests, the next; when none may, the oldest
  // handshake (whose hello has not come whole first), as at their cap.
  std::map<std::string_view, int64_t> held;
  for (const auto& o : conns) {
    if (o->holds_slot && !o->gave_way) ++held[o->slot_key];
  }
  std::vector<std::pair<int64_t, std::string_view>> order;
  for (const auto& [key, n] : held) order.emplace_back(n, key);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [n, key] : order) {
    if (Connection* o = GivingWay(key, nullptr)) {
      TakeBack(*o);
      shed = o->weak_from_this();
      return;
    }
  }
  if (handshakes.empty()) return;
  Connection& oldest = DropHandshake();
  oldest.Hangup();
  shed = oldest.weak_from_this();
}

void Server::Impl::ReleaseSlots(Connection& c) {
  if (c.handshaking) {
    handshakes.erase(c.handshake_at);
    c.handshaking = false;
  }
  if (!c.holds_slot) return;
  c.holds_slot = false;
  slots->Remove(c.slot_key);
}

bool Server::Impl::Connection::Admit() {
  std::lock_guard lock(srv.mu);
  if (handshaking) {
    srv.handshakes.erase(handshake_at);
    handshaking = false;
  }
  // Its handshake slot went to a newer one meanwhile.
  if (gave_way) return false;
  return srv.TakeSlot(*this);
}

void Server::Impl::Connection::Start() {
  counted.gauge = srv.open;
  srv.open->Add(1);
  std::tie(conn_ctx, conn_cancel) = base::WithCancel(srv.opts.base_context);
  if (srv.opts.conn_context) conn_ctx = srv.opts.conn_context(conn_ctx, fd);
  stream.fd = fd;
  if (network.empty()) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    network = ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0 && ss.ss_family != AF_UNIX ? "tcp" : "unix";
  }
  if (ucred peer{}; network == "unix" && [&] {
        socklen_t len = sizeof peer;
        return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0;
      }()) {
    turn_key = "uid " + std::to_string(peer.uid);
    conn_ctx = base::http::WithPrincipal(conn_ctx, turn_key);
  }
  // Nothing waits on the socket itself: the poller does.
  if (int flags = ::fcntl(fd, F_GETFL); !(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::lock_guard lock(drive);
  if (srv.ssl_ctx == nullptr) {
    if (!Admit()) {
      End();
      return;
    }
    Served();
    if (h2_without_tls) {
      StartH2();
      return;
    }
    phase = Phase::kHead;
    Head(EPOLLIN);
    return;
  }
  phase = Phase::kHandshake;
  handshake_deadline = srv.opts.handshake_timeout > base::Duration()
                           ? After(srv.opts.handshake_timeout)
                           : Earlier(After(srv.opts.read_header_timeout), After(srv.opts.read_timeout));
  // No TLS session before the hello's first record is whole: a handshake
  // that never gets that far then costs an accept and a close, and the
  // backlog that such handshakes crowd empties as fast as it may.
  if (hello) {
    Handshake(EPOLLIN);
  } else {
    Wait(EPOLLIN, handshake_deadline);
  }
}

void Server::Impl::Connection::Ready(uint32_t events) {
  if (phase == Phase::kBusy) {
    if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
      std::lock_guard lock(watch_mu);
      hungup = true;
      if (req_cancel) req_cancel();
    }
    return;
  }
  std::lock_guard lock(drive);
  switch (phase.load()) {
    case Phase::kHandshake:
      Handshake(events);
      break;
    case Phase::kHead:
      Head(events);
      break;
    case Phase::kBody:
      Body(events);
      break;
    case Phase::kH2:
      H2Round(events);
      break;
    case Phase::kLinger:
      Drain(events);
      break;
    case Phase::kBusy:  // a request started meanwhile: an old wait's event
    case Phase::kEnded:
      break;
  }
}

void Server::Impl::Connection::Handshake(uint32_t events) {
  // Its time is over, or it gave way to a newer one (hung up) before its
  // session was made.
  if (events == 0 || (stream.ssl == nullptr && (events & (EPOLLHUP | EPOLLERR)))) {
    End();
    return;
  }
  if (stream.ssl == nullptr) {
    stream.ssl = SSL_new(srv.ssl_ctx);
    BIO* bio = stream.ssl != nullptr ? SocketBio::New(fd) : nullptr;
    if (bio == nullptr) {
      End();
      return;
    }
    SSL_set_bio(stream.ssl, bio, bio);
  }
  // Known before the hello is answered: the client may be one round trip
  // from done as soon as the answer leaves.
  if (!hello && FirstRecordWhole(fd)) hello = true;
  ERR_clear_error();
  int r = SSL_accept(stream.ssl);
  if (r == 1) {
    tls = StateOf(stream.ssl);
    // A client that shows a certificate this server signed (as its notary
    // does) is its user, and shares that user's turns however many
    // certificates it holds; the anonymous ones keep theirs. Any other
    // certificate costs nothing to make, so it is anonymous here. A unix
    // peer is its own user whatever it shows.
    if (turn_key.empty() && !tls->peer_certificates.empty()) {
      if (std::string user = SignedUser(stream.ssl); !user.empty()) {
        turn_key = "uid " + user;
        conn_ctx = base::http::WithPrincipal(conn_ctx, turn_key);
      }
    }
    if (!Admit()) {
      End();
      return;
    }
    Served();
    if (tls->negotiated_protocol == "h2") {
      StartH2();
    } else {
      phase = Phase::kHead;
      Head(EPOLLIN);
    }
    return;
  }
  int e = SSL_get_error(stream.ssl, r);
  uint32_t want = e == SSL_ERROR_WANT_READ    ? uint32_t{EPOLLIN}
                  : e == SSL_ERROR_WANT_WRITE ? uint32_t{EPOLLOUT}
                                              : 0u;
  if (want == 0) {
    End();
    return;
  }
  if (!hello && SSL_get_state(stream.ssl) != TLS_ST_BEFORE) hello = true;
  Wait(want, handshake_deadline);
}

void Server::Impl::Connection::Served() {
  if (network == "tcp") {
    // Set only now: a handshake that never finishes costs no more than its
    // accept.
    remote = base::RemoteAddr(fd);
    // Small answers go out at once, as every HTTP server's do.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A peer that vanished without a word (a machine gone to sleep, a
    // cable pulled) ends its connection: probes after a minute idle, a
    // few more 15 s apart. Long-lived answers (event streams) write
    // nothing for hours and would otherwise hold their worker for ever.
    int idle = 60, interval = 15, count = 4;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  }
  if (srv.opts.served_conn_context) {
    conn_ctx = srv.opts.served_conn_context(conn_ctx, std::make_shared<ServedConnImpl>(shared_from_this(), network, tls));
  }
}

void Server::Impl::Connection::Head(uint32_t events) {
  if (events == 0) {  // the head's time ran out
    End();
    return;
  }
  if (!parser) {
    if (srv.ShuttingDown()) {
      End();
      return;
    }
    parser = std::make_unique<Parser>();
    parser->header_limit(static_cast<std::uint32_t>(srv.opts.max_header_bytes));
    // base::http enforces its own cap. (No limit at all, boost::none, is
    // compared as smaller than any length by this Beast version.)
    parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    head_deadline = Earlier(After(srv.opts.read_header_timeout), After(srv.opts.read_timeout));
    request_deadline = After(srv.opts.read_timeout);
  }
  // What is there now; the rest is waited for on the poller.
  stream.deadline = std::chrono::steady_clock::now();
  boost::system::error_code ec;
  if (buffer.size() == 0) {
    // An idle connection until its first byte (Shutdown may close it).
    auto mb = buffer.prepare(4096);
    std::size_t n = stream.read_some(mb, ec);
    buffer.commit(n);
    if (ec == boost::asio::error::timed_out) {
      Wait(EPOLLIN, head_deadline);
      return;
    }
    if (ec || n == 0) {
      End();
      return;
    }
  }
  // Owing the rest of a head (then of its body), it has no standing at the
  // cap until its request runs.
  state = ConnState::kActive;
  proven = false;
  try {
    bhttp::read_header(stream, buffer, *parser, ec);
  } catch (const std::length_error&) {
    // The parser's fields hold a name or value of at most 64 KiB, whatever
    // the head's limit: a longer one is refused like an over-long head.
    Refuse(431, "431 Request Header Fields Too Large");
    return;
  }
  if (ec == boost::asio::error::timed_out) {
    Wait(EPOLLIN, head_deadline);
    return;
  }
  if (ec == bhttp::error::header_limit) {
    Refuse(431, "431 Request Header Fields Too Large");
    return;
  }
  if (ec) {
    if (ec != boost::asio::error::eof && ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
      Refuse(400, "400 Bad Request");
    } else {
      End();
    }
    return;
  }
  StartBody();
}

void Server::Impl::Connection::StartBody() {
  body.reset();
  body_read = parser->is_done();
  if (body_read) {
    Run();
    return;
  }
  auto& msg = parser->get();
  base::http::Header header;
  bool expect_continue = false;
  for (const auto& f : msg) {
    std::string_view name(f.name_string().data(), f.name_string().size());
    std::string_view value(f.value().data(), f.value().size());
    if (base::EqualFold(name, "Content-Length")) header.Add("Content-Length", std::string(value));
    if (base::EqualFold(name, "Expect") && base::EqualFold(value, "100-continue")) expect_continue = msg.version() >= 11;
  }
  const int64_t limit =
      BodyLimit(srv.opts, std::string_view(msg.target()), srv.bodies->Cap(srv.opts.max_body_bytes));
  std::optional<int64_t> declared = DeclaredLength(header, limit);
  if (!declared && header.Has("Content-Length")) {
    // Over the limit (or malformed): answered without reading it.
    Run();
    return;
  }
  // Ended by the budget for another principal's body: woken to refuse it.
  body = std::make_shared<BodyBuffer>(*srv.bodies, turn_key, limit, declared,
                                      [w = weak_from_this(), poller = srv.poller.get()] {
                                        if (auto self = w.lock()) poller->Kick(self);
                                      });
  if (expect_continue && !body->Full()) {
    // The client waits for this before it sends the body; a socket that
    // cannot take these few bytes at once belongs to no client worth one.
    constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    WriteSomeResult w = WriteSome(stream, kContinue);
    if (w.err || w.n != kContinue.size()) {
      End();
      return;
    }
  }
  phase = Phase::kBody;
  Body(EPOLLIN);
}

void Server::Impl::Connection::Body(uint32_t events) {
  if (events == 0) {  // the request's time ran out
    End();
    return;
  }
  // What is there now, a round's share at most; the rest is waited for on
  // the poller.
  const SteadyTime now = std::chrono::steady_clock::now();
  if (request_deadline && now >= *request_deadline) {
    End();
    return;
  }
  stream.deadline = now;
  for (std::size_t taken = 0; !parser->is_done() && !body->Full();) {
    if (taken >= kBodyBytesPerRound) {
      // TLS may hold bytes the socket no longer shows: kicked, not watched.
      srv.poller->Kick(shared_from_this());
      return;
    }
    std::span<char> room = body->Room();
    if (room.empty()) {
      // The budget holds no room for it: refused, unread.
      body.reset();
      Refuse(base::http::kStatusServiceUnavailable, "503 Service Unavailable");
      return;
    }
    parser->get().body().data = room.data();
    parser->get().body().size = room.size();
    boost::system::error_code ec;
    bhttp::read_some(stream, buffer, *parser, ec);
    const std::size_t got = room.size() - parser->get().body().size;
    body->Commit(got);
    taken += got;
    if (ec == bhttp::error::need_buffer) continue;
    if (ec == boost::asio::error::timed_out) {
      Wait(EPOLLIN, request_deadline);
      return;
    }
    if (ec == boost::asio::error::eof || ec == bhttp::error::partial_message) {
      End();
      return;
    }
    if (ec) {
      body.reset();
      Refuse(400, "400 Bad Request");
      return;
    }
  }
  // Whole, or past the limit, unless the budget ended it first; one past
  // the limit is answered without a handler, and the connection ends after
  // the answer.
  if (!body->Whole()) {
    body.reset();
    Refuse(base::http::kStatusServiceUnavailable, "503 Service Unavailable");
    return;
  }
  body_read = parser->is_done();
  if (!body_read) {
    const int64_t limit =
        BodyLimit(srv.opts, std::string_view(parser->get().target()), srv.bodies->Cap(srv.opts.max_body_bytes));
    body.reset();
    Refuse(base::http::kStatusRequestEntityTooLarge, TooLargeText(limit));
    return;
  }
  Run();
}

void Server::Impl::Connection::Run() {
  proven = true;
  phase = Phase::kBusy;
  srv.pool->Submit([self = shared_from_this()] { self->Request(); }, turn_key);
}

void Server::Impl::Connection::Refuse(int code, std::string_view text) {
  // The answer may wait for the socket: not on the poller.
  phase = Phase::kBusy;
  srv.pool->Submit(
      [self = shared_from_this(), code, text = std::string(text)] {
        WritePlainError(self->stream, code, text);
        std::lock_guard lock(self->drive);
        self->Linger();
      },
      turn_key);
}

void Server::Impl::Connection::Request() {
  auto& msg = parser->get();
  base::http::Incoming in;
  in.method = std::string(msg.method_string());
  in.target = std::string(msg.target());
  in.proto = msg.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  for (const auto& f : msg) {
    std::string name(f.name_string());
    std::string value(f.value());
    // Answered already, when the body was read.
    if (base::EqualFold(name, "Expect") && base::EqualFold(value, "100-continue")) continue;
    in.header.Add(name, value);
  }
  // A length declared past it is answered 413 here, unread.
  in.max_body_bytes = BodyLimit(srv.opts, in.target, srv.bodies->Cap(srv.opts.max_body_bytes));
  in.remote_addr = remote;
  in.tls = tls;
  auto [req_ctx, cancel] = base::WithCancel(conn_ctx);
  in.ctx = req_ctx;

  bool head = in.method == "HEAD";
  ConnSink sink(stream, head, msg.version() >= 11, After(srv.opts.write_timeout));
  // The body read whole, within the budget, before the request came here;
  // what it holds goes back when the request is done.
  std::shared_ptr<BodyBuffer> held = std::move(body);
  if (held) {
    in.body = held;
  } else {
    in.body = std::make_shared<base::io::StringReader>("");
  }
  bool keep_alive = msg.keep_alive();
  if (srv.ShuttingDown()) keep_alive = false;
  if (!keep_alive) sink.close_after = true;

  bool watch = false;
  {
    std::lock_guard lock(watch_mu);
    if (hungup) {
      cancel();
    } else {
      req_cancel = cancel;
      watch = true;
    }
  }
  if (watch) Wait(EPOLLRDHUP, std::nullopt);
  base::Error err = base::http::Serve(srv.opts.handler, std::move(in), sink);
  if (!err) err = sink.Finish();
  {
    std::lock_guard lock(watch_mu);
    req_cancel = nullptr;
  }
  cancel();
  // A body left unread (past the cap) ends the connection.
  bool close = err || sink.close_after || !body_read;
  held.reset();
  std::lock_guard lock(drive);
  if (close) {
    if (!err && !body_read) {
      Linger();
    } else {
      End();
    }
    return;
  }
  parser.reset();
  Idle();
  phase = Phase::kHead;
  Head(EPOLLIN);
}

void Server::Impl::Connection::StartH2() {
  phase = Phase::kH2;
  state = ConnState::kActive;
  Poller* poller = srv.poller.get();
  h2 = network::http::StartH2({.fd = fd,
                               .stream = &stream,
                               .conn_ctx = conn_ctx,
                               .tls = tls,
                               .remote_addr = remote,
                               .opts = &srv.opts,
                               .pool = srv.pool.get(),
                               .bodies = srv.bodies.get(),
                               .turn_key = turn_key,
                               .shutting_down = [s = &srv] { return s->ShuttingDown(); },
                               .set_idle =
                                   [this](bool idle) {
                                     if (idle) {
                                       Idle();
                                     } else {
                                       state = ConnState::kActive;
                                     }
                                   },
                               .set_proven = [this](bool p) { proven = p; },
                               .kick =
                                   [w = weak_from_this(), poller] {
                                     if (auto self = w.lock()) poller->Kick(self);
                                   },
                               // The session keeps the connection until it goes.
                               .finished = [self = shared_from_this()] { self->MarkFinished(); }});
  if (!h2) {
    End();
    return;
  }
  H2Round(EPOLLIN);
}

void Server::Impl::Connection::H2Round(uint32_t events) {
  H2Driver::Next next = h2->Step(events);
  if (next.done) {
    End();
    return;
  }
  Wait(next.events, next.deadline);
}

void Server::Impl::Connection::Linger() {
  // A close with the client's bytes still unread resets the connection: a
  // unix peer's read then fails before it reads the answer, and over TCP
  // the reset may destroy the answer in flight. So the answer ends with an
  // end of stream (TLS's close_notify first), and what the client still
  // sends is read and dropped, within a bound, on the poller, until it
  // closes too.
  if (phase == Phase::kEnded) return;
  if (stream.ssl != nullptr) {
    SSL_shutdown(stream.ssl);
    SSL_free(stream.ssl);
    stream.ssl = nullptr;
  }
  if (::shutdown(fd, SHUT_WR) != 0) {
    End();
    return;
  }
  phase = Phase::kLinger;
  linger_left = kLingerBytes;
  linger_deadline = std::chrono::steady_clock::now() + kLingerTime;
  Drain(EPOLLIN);
}

void Server::Impl::Connection::Drain(uint32_t events) {
  if (events == 0) {  // its time is over
    End();
    return;
  }
  char buf[16384];
  while (linger_left > 0) {
    // The bytes as they are on the wire: TLS records are dropped unread.
    ssize_t r = ::recv(fd, buf, static_cast<std::size_t>(std::min<int64_t>(linger_left, sizeof buf)), MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      Wait(EPOLLIN, linger_deadline);
      return;
    }
    if (r <= 0) break;  // the client closed too, or the connection failed
    linger_left -= r;
  }
  End();
}

void Server::Impl::Connection::End() {
  if (phase == Phase::kEnded) return;
  phase = Phase::kEnded;
  srv.poller->Forget(fd);
  // An HTTP/2 session's requests end; it goes when their handlers return.
  std::shared_ptr<H2Driver> session = std::move(h2);
  if (session) session->End();
  if (stream.ssl != nullptr) {
    // A close_notify if the socket takes it at once; never waits.
    if (tls) SSL_shutdown(stream.ssl);
    SSL_free(stream.ssl);
    stream.ssl = nullptr;
  }
  state = ConnState::kClosed;
  {
    std::lock_guard lock(srv.mu);
    srv.ReleaseSlots(*this);
  }
  if (conn_cancel) conn_cancel();
  conn_ctx = base::Context();
  CloseFd();
  if (!session) MarkFinished();
}

Server::Server(ServerOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->opts = std::move(options);
  // The configuration lives in opts for as long as the context refers to it.
  if (impl_->opts.tls) impl_->ssl_ctx = NewServerContext(*impl_->opts.tls);
  impl_->poller = std::make_unique<Poller>();
  impl_->pool = std::make_unique<WorkerPool>(impl_->opts.max_workers);
  impl_->bodies = std::make_unique<BodyBudget>(impl_->opts.max_buffered_bodies);
  impl_->slots = std::make_unique<base::http::Shares>(impl_->opts.max_conns);
  impl_->reaper = std::make_shared<Impl::Reaper>(*impl_);
}

Server::~Server() {
  (void)Close();
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait(lock, [&] {
    for (auto& c : impl_->conns) {
      if (!c->finished) return false;
    }
    return true;
  });
  impl_->Reap();
  auto hooks = std::move(impl_->hook_threads);
  lock.unlock();
  // Every connection has ended: the threads have nothing left to drive.
  impl_->poller.reset();
  impl_->pool.reset();
  for (auto& t : hooks) t.join();
}

base::Error Server::Serve(std::shared_ptr<Listener> listener) {
  Impl& s = *impl_;
  if (s.opts.tls && s.ssl_ctx == nullptr) return base::New("tls: cannot make the server's context");
  if (!s.poller->Ok()) return base::New("http: cannot wait for connections");
  {
    std::lock_guard lock(s.mu);
    if (s.shutting_down) return ErrServerClosed;
    s.listeners.push_back(listener);
  }
  // Once Serve returns, its listener is the caller's alone again: dropping it
  // frees the address for a successor while connections still finish.
  struct Release {
    Impl& s;
    const std::shared_ptr<Listener>& l;
    ~Release() {
      std::lock_guard lock(s.mu);
      std::erase(s.listeners, l);
    }
  } release{s, listener};
  for (;;) {
    auto fd = listener->Accept();
    if (!fd && base::Is(fd.error(), ErrNoDescriptors)) {
      // Room is made as at the cap of slots, never only waited for: a
      // crowd short of the cap, but past what the process may open, would
      // otherwise keep every newcomer out for as long as it stays. The
      // next accept waits for a connection to end, a moment at most (the
      // descriptors may be held by something else).
      std::unique_lock lock(s.mu);
      if (s.shutting_down) return ErrServerClosed;
      s.Reap();
      s.Shed();
      s.cv.wait_for(lock, kNoDescriptorsPause);
      continue;
    }
    if (!fd) {
      std::lock_guard lock(s.mu);
      if (s.shutting_down) return ErrServerClosed;
      return fd.error();
    }
    std::unique_lock lock(s.mu);
    s.Reap();
    if (s.shutting_down) {
      ::close(*fd);
      return ErrServerClosed;
    }
    auto c = std::make_shared<Impl::Connection>(s);
    c->fd = *fd;
    c->network = listener->Network() == "unix" ? "unix" : "tcp";
    // Nothing waits here, at any cap: the backlog behind would hand the
    // next slot to whoever queued first, attackers' handshakes included.
    // A handshake slot now; a served one once the principal is known.
    std::shared_ptr<Impl::Connection> gives_way;
    if (s.ssl_ctx != nullptr) {
      c->hello = FirstRecordWhole(c->fd);
      gives_way = s.StartHandshake(*c);
    }
    s.Enlist(c);
    lock.unlock();
    if (gives_way) gives_way->GiveWay();
    c->Start();
  }
}

size_t IdleConnectionsForTesting(Server& server) {
  Server::Impl& s = *server.impl_;
  std::lock_guard lock(s.mu);
  size_t idle = 0;
  for (const auto& c : s.conns) idle += c->state == ConnState::kIdle ? 1 : 0;
  return idle;
}

base::Error ServeH2WithoutTLSForTesting(Server& server, int fd) {
  Server::Impl& s = *server.impl_;
  if (s.ssl_ctx != nullptr || !s.poller->Ok()) {
    ::close(fd);
    return base::New("http: HTTP/2 without TLS needs a plain server");
  }
  auto c = std::make_shared<Server::Impl::Connection>(s);
  c->fd = fd;
  c->h2_without_tls = true;
  {
    std::lock_guard lock(s.mu);
    if (s.shutting_down) {
      ::close(fd);
      return ErrServerClosed;
    }
    s.Reap();
    s.Enlist(c);
  }
  c->Start();
  return {};
}

base::Error Server::StopAccepting() {
  Impl& s = *impl_;
  std::vector<base::Error> errs;
  std::lock_guard lock(s.mu);
  s.shutting_down = true;
  for (auto& l : s.listeners) {
    if (base::Error err = l->Close(); err && !base::Is(err, ErrListenerClosed)) errs.push_back(err);
  }
  for (auto& h : s.hooks) s.hook_threads.emplace_back(h);
  s.hooks.clear();
  // Connections waiting for a request close; HTTP/2 sessions say goodbye.
  for (auto& c : s.conns) {
    if (!c->finished) s.poller->Kick(c);
  }
  return base::Join(errs);
}

base::Error Server::Shutdown(const base::Context& ctx) {
  Impl& s = *impl_;
  std::vector<base::Error> errs;
  if (base::Error err = StopAccepting()) errs.push_back(err);
  for (;;) {
    {
      std::unique_lock lock(s.mu);
      bool any = false;
      for (auto& c : s.conns) {
        if (c->finished) continue;
        ConnState st = c->state;
        if (st == ConnState::kIdle || st == ConnState::kNew) {
          // A new connection that sent nothing yet counts as idle here.
          c->Hangup();
        }
        any = true;
      }
      s.Reap();
      if (!any) break;
      s.cv.wait_for(lock, std::chrono::milliseconds(20));
    }
    if (base::Error err = ctx.Err()) {
      errs.push_back(err);
      break;
    }
  }
  return base::Join(errs);
}

base::Error Server::Close() {
  Impl& s = *impl_;
  std::lock_guard lock(s.mu);
  s.shutting_down = true;
  std::vector<base::Error> errs;
  for (auto& l : s.listeners) {
    if (base::Error err = l->Close(); err && !base::Is(err, ErrListenerClosed)) errs.push_back(err);
  }
  for (auto& c : s.conns) {
    if (!c->finished) c->Hangup();
  }
  return base::Join(errs);
}

void Server::RegisterOnShutdown(std::function<void()> hook) {
  std::lock_guard lock(impl_->mu);
  impl_->hooks.push_back(std::move(hook));
}

}  // namespace network::http
