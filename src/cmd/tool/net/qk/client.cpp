/*
 * Connects to the daemon over a Unix or TCP socket, wraps the socket in TLS and exchanges framed
 * messages. A Client runs three threads: listen cuts the incoming bytes into messages, route
 * passes replies to whoever waits for their ID and peer requests to the observer or the running
 * conversation, and broadcast writes the queued outgoing messages. Auth drives a conversation on
 * the caller's thread on top of these queues. A failure goes through error, which closes the
 * connection; Close ends and joins the threads. The reply table, keyed by message ID, links
 * SendMessage to routeReply.
 */
#include "cmd/tool/net/qk/client.h"

#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "base/format.h"
#include "base/net.h"
#include "base/os.h"
#include "internal/safecast/safecast.h"
#include "platform/peer.h"

namespace cmd::tool::net::qk {

base::Setting<std::string> DefaultSocketPath{"/var/tmp/kivo.tarnwick/qkd"};

namespace {

const base::Error ErrClosedClient = base::New("use of closed client");

// The text of OpenSSL's last failure, or of errno for a system call.
std::string sslText() {
  // ERR_get_error takes the oldest entry off this thread's error queue. The rest is cleared below,
  // so that a later failure is not explained by this one.
  unsigned long e = ERR_get_error();
  if (e == 0) return "tls: connection failed";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return base::Sprintf("tls: %s", buf);
}

struct sslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};

}  // namespace

// A TLS client stream over a socket it owns. Reads and writes may run on
// two threads at once: each call into the TLS library holds the lock, and
// waits for the socket happen outside it (the socket is non-blocking).
class tlsConn {
 public:
  tlsConn(int fd, SSL_CTX* ctx) : fd_(fd), ctx_(ctx) {}
  ~tlsConn() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    ::close(fd_);
  }

  // Prepares the stream but exchanges nothing with the server. The handshake runs inside the first
  // read or write, so a refused certificate or a name mismatch shows up there. After an error here
  // the destructor still releases what was made.
  base::Error init(ClientCertificateFunc certificate, const std::string& verifyHost) {
    certificate_ = std::move(certificate);
    ssl_ = SSL_new(ctx_.get());
    if (ssl_ == nullptr) return base::New(sslText());
    SSL_set_fd(ssl_, fd_);
    SSL_set_connect_state(ssl_);
    static const unsigned char kALPN[] = {2, 'q', 'k'};
    // ALPN wants each protocol name behind its length, here 2 and "qk". Unlike the calls around
    // it, this one returns 0 on success.
    if (SSL_set_alpn_protos(ssl_, kALPN, sizeof kALPN) != 0) return base::New(sslText());
    SSL_set_cert_cb(ssl_, &tlsConn::certificateCallback, this);
    if (!verifyHost.empty()) {
      // An address is compared with the certificate's IP entries, a name with its host names. Only
      // a name is also sent to the server, since that TLS extension does not carry addresses. With
      // verifyHost empty neither check is set up.
      if (auto ip = base::IP::Parse(verifyHost)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), verifyHost.c_str()) != 1) return base::New(sslText());
      } else {
        if (SSL_set1_host(ssl_, verifyHost.c_str()) != 1 || SSL_set_tlsext_host_name(ssl_, verifyHost.c_str()) != 1) {
          return base::New(sslText());
        }
      }
    }
    int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) < 0) return base::MakeErrno(errno);
    return {};
  }

  // Reads exactly n bytes.
  base::Error ReadFull(char* p, size_t n) {
    while (n > 0) {
      size_t got = 0;
      QK_RETURN_IF_ERROR(io([&] { return SSL_read_ex(ssl_, p, n, &got); }, "read"));
      p += got;
      n -= got;
    }
    return {};
  }

  // Writes all of b; the count written.
  base::Result<size_t> Write(std::string_view b) {
    size_t done = 0;
    while (done < b.size()) {
      size_t wrote = 0;
      // When the library asks to wait, io repeats this same call with buffer and length unchanged,
      // as SSL_write_ex requires; done moves only after a success.
      if (base::Error err = io([&] { return SSL_write_ex(ssl_, b.data() + done, b.size() - done, &wrote); }, "write")) {
        if (done == 0) return std::unexpected(err);
        // After a partial write the count is returned in place of the error, and broadcast notices
        // that it differs from the frame's size.
        return done;
      }
      done += wrote;
    }
    return done;
  }

  // Ends both directions: every wait on the socket returns. The descriptor
  // stays until the stream is destroyed, so that no other file takes its
  // number while a thread may still use it.
  base::Error Close() {
    // The exchange lets one caller shut the socket down. Others get this error, whose text
    // Client::Close and Client::error compare to tell a repeated close from a real failure.
    bool was = closed_.exchange(true);
    if (was) return base::New("use of closed network connection");
    if (::shutdown(fd_, SHUT_RDWR) != 0 && errno != ENOTCONN) return base::MakeErrno(errno);
    return {};
  }

  int fd() const { return fd_; }

 private:
  // Runs one TLS call until it succeeds or fails for good. call must return 1 on success, as the
  // _ex functions do, and it runs again after each wait, so it must be repeatable.
  template <class F>
  base::Error io(F call, std::string_view op) {
    for (;;) {
      if (closed_) return base::Errorf("%s: use of closed network connection", op);
      int rc, code;
      std::string failure;
      {
        std::lock_guard lock(mu_);
        // SSL_get_error also looks at this thread's error queue, where an old entry would turn a
        // plain wait into a failure. errno is zeroed so that a system error can be told from the
        // end of the stream.
        ERR_clear_error();
        errno = 0;
        rc = call();
        code = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, rc);
        // An error from the certificate function aborts the handshake and comes back as a general
        // TLS failure, so its own text is preferred.
        if (code == SSL_ERROR_SSL) failure = certificateError_ ? certificateError_.Message() : sslText();
        if (code == SSL_ERROR_SYSCALL) failure = errno != 0 ? base::MakeErrno(errno).Message() : "EOF";
      }
      switch (code) {
        case SSL_ERROR_NONE: return {};
        case SSL_ERROR_WANT_READ: wait(POLLIN); continue;
        case SSL_ERROR_WANT_WRITE: wait(POLLOUT); continue;
        case SSL_ERROR_ZERO_RETURN: return base::New("EOF");
        default:
          if (closed_) return base::Errorf("%s: use of closed network connection", op);
          if (failure == "EOF") return base::New("EOF");
          return base::Errorf("%s: %s", op, failure.empty() ? sslText() : failure);
      }
    }
  }

  // Waits for the socket, but not for long: the other thread's call into
  // the TLS library may have read what this one waits for (a handshake
  // that a read and a write drive together), and then no readiness comes.
  void wait(short events) {
    pollfd p{fd_, events, 0};
    (void)::poll(&p, 1, kRetry);
  }
  static constexpr int kRetry = 50;  // milliseconds

  // The library calls this during the handshake, inside io with mu_ held, so certificate_ must not
  // use this stream. Returning 1 continues, without a certificate if none was set; 0 aborts the
  // handshake.
  static int certificateCallback(SSL* ssl, void* arg) {
    auto* self = static_cast<tlsConn*>(arg);
    if (!self->certificate_) return 1;
    auto cert = self->certificate_();
    if (!cert) {
      self->certificateError_ = cert.error();
      return 0;
    }
    if (!*cert || (*cert)->chain.empty()) return 1;
    const auto& c = **cert;
    // The first entry is the client's own certificate and must fit the key; the others are added
    // as its chain. SSL_add1_chain_cert takes its own reference, so the caller's entries stay
    // valid.
    if (SSL_use_certificate(ssl, c.chain[0].native()) != 1 || SSL_use_PrivateKey(ssl, c.key.native()) != 1) return 0;
    for (size_t i = 1; i < c.chain.size(); i++) {
      if (SSL_add1_chain_cert(ssl, c.chain[i].native()) != 1) return 0;
    }
    return 1;
  }

  int fd_;
  std::unique_ptr<SSL_CTX, sslCtxFree> ctx_;
  SSL* ssl_ = nullptr;
  std::mutex mu_;
  std::atomic<bool> closed_ = false;
  ClientCertificateFunc certificate_;
  base::Error certificateError_;
};

namespace {

// The TLS settings: version 1.2 or later; for TCP the server's chain is
// verified against caFile's authorities (or the system's).
base::Result<SSL_CTX*> newContext(bool verify, const std::string& caFile) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return std::unexpected(base::New(sslText()));
  std::unique_ptr<SSL_CTX, sslCtxFree> owned(ctx);
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) return std::unexpected(base::New(sslText()));
  if (verify) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    int ok = caFile.empty() ? SSL_CTX_set_default_verify_paths(ctx)
                            : SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr);
    if (ok != 1) {
      if (caFile.empty()) return std::unexpected(base::New(sslText()));
      return std::unexpected(base::Errorf("certificate authorities %q: %s", caFile, sslText()));
    }
  } else {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  }
  return owned.release();
}

// "host:port" or "[v6 host]:port".
base::Result<std::pair<std::string, std::string>> splitHostPort(std::string_view address) {
  // Splits at the last colon: "[2001:db8::1]:4242" gives the host 2001:db8::1 and the port 4242.
  // Without brackets, "2001:db8::1:4242" leaves colons in the host and is refused, since where the
  // address ends would be unclear.
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected(base::New("missing port in address"));
  std::string_view host = address.substr(0, colon), port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::unexpected(base::New("too many colons in address"));
  }
  if (port.empty()) return std::unexpected(base::New("missing port in address"));
  return std::pair{std::string(host), std::string(port)};
}

// Owns fd from the call on: it is closed here if the context cannot be made, and by tlsConn's
// destructor in later failures.
base::Result<std::unique_ptr<Client>> start(int fd, bool verify, ClientCertificateFunc certificate,
                                            const TLSOptions& tls, const std::string& host) {
  auto ctx = newContext(verify, tls.caFile);
  if (!ctx) {
    ::close(fd);
    return std::unexpected(ctx.error());
  }
  auto conn = std::make_unique<tlsConn>(fd, *ctx);
  QK_RETURN_IF_ERROR(conn->init(std::move(certificate), verify ? (tls.serverName.empty() ? host : tls.serverName) : ""));
  return NewClient(std::move(conn));
}

}  // namespace

base::Result<std::unique_ptr<Client>> DialUnix(std::string_view path, ClientCertificateFunc certificate) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // An equal length is refused too, so that the zeroed addr keeps at least one zero byte after the
  // path.
  if (path.size() >= sizeof addr.sun_path) {
    return std::unexpected(base::Errorf("dial unix %s: %s", path, "socket path too long"));
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(base::Errorf("dial unix %s: socket: %w", path, base::MakeErrno(errno)));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    base::Error err = base::MakeErrno(errno);
    ::close(fd);
    return std::unexpected(base::Errorf("dial unix %s: connect: %w", path, err));
  }
  // Credentials must go to the daemon (root) or to a server of this very
  // user: anyone may bind a socket in a shared folder.
  platform::SocketConn sc(fd);
  auto cred = platform::ConnectionPeerCredentials(sc);
  if (!cred) {
    ::close(fd);
    return std::unexpected(cred.error());
  }
  const std::string& uid = (*cred)->Uid;
  // Decided before start, so no TLS data has gone out yet. The IDs are compared as decimal text:
  // for user 1000, a peer "0" or "1000" passes and "1001" is refused.
  if (uid != "0" && uid != std::to_string(::getuid())) {
    ::close(fd);
    return std::unexpected(base::Errorf("untrusted peer uid %s", uid));
  }
  return start(fd, false, std::move(certificate), {}, "");
}

base::Result<std::unique_ptr<Client>> DialTCP(std::string_view address, ClientCertificateFunc certificate,
                                              const TLSOptions& tls) {
  auto hp = splitHostPort(address);
  if (!hp) return std::unexpected(base::Errorf("dial tcp %s: %w", address, hp.error()));
  auto [host, port] = *hp;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0) {
    return std::unexpected(base::Errorf("dial tcp %s: lookup %s: %s", address, host, ::gai_strerror(rc)));
  }
  int fd = -1;
  base::Error last;
  // Tries the addresses in the resolver's order and keeps the first that connects. fd goes back to
  // -1 after a failed attempt, because the check below takes that as the sign that none did.
  for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last = base::MakeErrno(errno);
      continue;
    }
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    last = base::MakeErrno(errno);
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(res);
  if (fd < 0) return std::unexpected(base::Errorf("dial tcp %s: connect: %w", address, last));
  return start(fd, true, std::move(certificate), tls, host);
}

base::Result<std::unique_ptr<Client>> Dial(std::string_view address, ClientCertificateFunc certificate,
                                           const TLSOptions& tls) {
  // Only a leading slash marks a Unix path; a relative path would go to DialTCP. tls has no effect
  // on Unix sockets.
  if (address.empty()) return DialUnix(DefaultSocketPath.Get(), std::move(certificate));
  if (address.front() == '/') return DialUnix(address, std::move(certificate));
  return DialTCP(address, std::move(certificate), tls);
}

base::Result<std::unique_ptr<Client>> NewClient(std::unique_ptr<tlsConn> conn) {
  return std::unique_ptr<Client>(new Client(std::move(conn)));
}

Client::Client(std::unique_ptr<tlsConn> conn) : conn_(std::move(conn)) {
  std::tie(ctx_, cancel_) = base::WithCancel(base::Background());
  listen_ = std::thread([this] { listen(); });
  route_ = std::thread([this] { route(); });
  broadcast_ = std::thread([this] { broadcast(); });
}

Client::~Client() { (void)Close(); }

// The order matters: the shutdown wakes a read or write on the socket, cancel_ wakes waits on the
// channels, and only then can the joins return. Hand-off threads come last, because route_ is the
// one that adds them. A second call does nothing and returns no error. It must not run on one of
// the client's own threads, which would then join itself.
base::Error Client::Close() {
  base::Error err;
  std::call_once(closeOnce_, [&] {
    closed_ = true;
    err = conn_->Close();
    if (err && err.Message() == "use of closed network connection") err = {};  // closed by the error path
    cancel_();
    listen_.join();
    route_.join();
    broadcast_.join();
    std::vector<handOff> left;
    {
      std::lock_guard lock(handOffMutex_);
      left.swap(handOffs_);
    }
    for (auto& h : left) h.thread.join();
  });
  return err;
}

LogFunc Client::Log() const {
  std::lock_guard lock(logMutex_);
  return log_;
}

void Client::SetLog(LogFunc log) {
  std::lock_guard lock(logMutex_);
  log_ = std::move(log);
}

void Client::SetTrace(std::optional<base::Chan<qk::Trace>> trace) {
  std::lock_guard lock(logMutex_);
  trace_ = std::move(trace);
}

std::optional<base::Chan<qk::Trace>> Client::trace() const {
  std::lock_guard lock(logMutex_);
  return trace_;
}

void Client::logLine(const std::string& line) const {
  if (LogFunc log = Log()) log(line);
}

template <class... A>
void Client::logPrintf(std::string_view format, const A&... args) const {
  if (!Log()) return;
  logLine(base::Sprintf(format, args...));
}

base::Error Client::Send(std::string_view name, const std::optional<Parameters>& parameters,
                         std::optional<base::Chan<Message>> reply) {
  std::map<std::string, base::reflect::Any> contents;
  contents["request"] = std::string(name);
  if (parameters) contents["parameters"] = *parameters;
  Message m;
  m.Contents = std::move(contents);
  auto sent = SendMessage(std::move(m), std::move(reply));
  return sent ? base::Error() : sent.error();
}

// Numbers the message, registers who gets the reply and queues it for broadcast; success means
// queued, not written. The returned message carries the ID given here, which replaces one set by
// the caller.
base::Result<Message> Client::SendMessage(Message m, std::optional<base::Chan<Message>> reply) {
  // Held to the end, so that messages enter out_ in the order of their IDs.
  std::lock_guard send(sendMutex_);
  if (closed()) return std::unexpected(ErrClosedClient);
  m.ID = ++sendID_;
  std::unique_lock replies(replyMutex_, std::defer_lock);
  if (reply) {
    replies.lock();
    if (reply_.contains(m.ID)) {
      base::Error err = base::New("duplicate sending message ID");
      error(err);
      return std::unexpected(err);
    }
    // Registered before sending: the reply may arrive as soon as broadcast has written the
    // message, and routeReply drops a reply that has no entry.
    reply_.emplace(m.ID, *reply);
  }
  if (base::Error err = out_.Send(ctx_, m)) {
    if (reply) reply_.erase(m.ID);
    return std::unexpected(ErrClosedClient);
  }
  return m;
}

// A framing error is final, since after it the start of the next message is unknown. When a
// channel send ends with ctx_, the thread leaves without reporting.
void Client::listen() {
  auto fail = [&](base::Error err) {
    logPrintf("[Listen] Error: %+v", err);
    error(err);
  };
  for (;;) {
    std::string frame(kHeaderSize, '\0');
    if (base::Error err = conn_->ReadFull(frame.data(), kHeaderSize)) return fail(err);
    auto total = MessageSize(frame);
    if (!total) return fail(total.error());
    // The size comes from the peer. Checking the upper limit before resize bounds the allocation,
    // and the lower limit keeps the subtraction below from wrapping around.
    if (*total > kMaxFrameSize) return fail(base::New("frame too large"));
    auto length = internal::safecast::Cast<int64_t>(*total);
    if (!length) return fail(length.error());
    if (*length < static_cast<int64_t>(kHeaderSize)) return fail(base::New("short message"));
    frame.resize(static_cast<size_t>(*length));
    if (base::Error err = conn_->ReadFull(frame.data() + kHeaderSize, frame.size() - kHeaderSize)) return fail(err);
    auto m = NewMessageBytes(frame);
    if (!m) return fail(m.error());
    if (auto t = trace()) {
      if (t->Send(ctx_, qk::Trace{false, *m})) return;
    }
    if (in_.Send(ctx_, std::move(*m))) return;
  }
}

void Client::route() {
  while (auto m = in_.Receive(ctx_)) {
    if (m->Reply) {
      routeReply(std::move(*m));
    } else {
      routeRequest(std::move(*m));
    }
  }
}

void Client::broadcast() {
  auto fail = [&](base::Error err) {
    logPrintf("[Broadcast] Error: %+v", err);
    error(err);
  };
  while (auto m = out_.Receive(ctx_)) {
    if (auto t = trace()) {
      if (t->Send(ctx_, qk::Trace{true, *m})) return;
    }
    auto frame = m->Bytes();
    if (!frame) return fail(frame.error());
    auto n = conn_->Write(*frame);
    if (!n) return fail(n.error());
    if (*n != frame->size()) return fail(base::New("mismatched byte length sent"));
  }
}

void Client::routeReply(Message m) {
  std::lock_guard lock(replyMutex_);
  auto it = reply_.find(m.ID);
  if (it == reply_.end()) {
    logPrintf("[routeReply] Discarded: %+v\n", m);
    return;
  }
  // A conversation's replies join the peer's requests in one queue, so that
  // it sees them in the order they arrived.
  if (authRunning_ && it->second == request_) {
    reply_.erase(it);
    // TrySend keeps the router from waiting. A full queue closes the connection, because the
    // conversation cannot go on with a message missing.
    if (!request_.TrySend(std::move(m))) error(base::Errorf("more than %d peer requests waiting", kPeerRequestQueue));
    return;
  }
  // A short-lived thread hands the reply over, so that routing never waits
  // for the receiver; Close ends and joins it.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([this, queue = it->second, m = std::move(m), done]() mutable {
    (void)queue.Send(ctx_, std::move(m));
    *done = true;
  });
  reply_.erase(it);
  std::lock_guard hands(handOffMutex_);
  // Finished threads are joined here, when a later reply comes, so the list does not grow with the
  // number of replies. done is set after the send, so these joins are short.
  std::erase_if(handOffs_, [](handOff& h) {
    if (!*h.done) return false;
    h.thread.join();
    return true;
  });
  handOffs_.push_back({std::move(t), std::move(done)});
}

void Client::routeRequest(Message m) {
  const auto* contents = m.Contents.As<Parameters>();
  const std::string* name = nullptr;
  if (contents != nullptr) {
    if (auto it = contents->find("request"); it != contents->end()) name = it->second.As<std::string>();
  }
  if (name == nullptr) return error(base::New("malformed auth reply"));
  if (*name == "observer.observe") {
    const Parameters* params = nullptr;
    if (auto it = contents->find("parameters"); it != contents->end()) params = it->second.As<Parameters>();
    const std::string* variable = nullptr;
    if (params != nullptr) {
      if (auto it = params->find("variable"); it != params->end()) variable = it->second.As<std::string>();
    }
    if (variable == nullptr) return error(base::New("malformed auth reply"));
    if (!observer_.TrySend(*variable)) logPrintf("[routeRequest] Discarded: %+v", m);
    return;
  }
  // Outside Auth nobody reads request_, so requests arriving then are dropped rather than left for
  // a later conversation.
  if (!authRunning_) {
    logPrintf("[routeRequest] Discarded: %+v", m);
    return;
  }
  if (!request_.TrySend(m)) error(base::Errorf("more than %d peer requests waiting", kPeerRequestQueue));
}

// Runs on the thread that met the failure, so it must not wait: it offers the error with TrySend
// and leaves joining to Close. The shutdown wakes listen, while route and broadcast stay on their
// channels until Close cancels ctx_.
void Client::error(base::Error err) {
  // Sends fail from here on, before anyone hears of the failure.
  closed_ = true;
  if (!Error.TrySend(err)) logPrintf("[error] net/qk Error channel not ready; closing because of err: %+v", err);
  base::Error closeErr = conn_->Close();
  if (closeErr && closeErr.Message() != "use of closed network connection" && !Error.TrySend(closeErr)) {
    logPrintf("[error] net/qk Error channel not ready; Close() error: %+v", closeErr);
  }
}

base::Error Client::Auth(qk::Auth& conversation) {
  auth_ = &conversation;
  auto started = conversation.Start(*this, Log());
  // A conversation with nothing to send ends without an error, but the client is not marked as
  // authenticated.
  if (!started.first) return {};

  // The conversation's events: the client's errors, and in one queue in
  // their order of arrival the peer's requests and the replies to the
  // conversation's own messages.
  struct event {
    std::optional<Message> message;
    base::Error err;
  };
  base::Chan<event> events;
  auto [actx, stop] = base::WithCancel(ctx_);
  // Set before the first message is sent, or routing would drop the daemon's early requests.
  authRunning_ = true;
  std::vector<std::jthread> forwarders;
  // While Auth runs, this thread takes what arrives on Error, so a failure in listen or broadcast
  // ends the conversation instead of leaving it waiting.
  forwarders.emplace_back([&, actx = actx] {
    while (auto e = Error.Receive(actx)) {
      if (events.Send(actx, event{std::nullopt, *e})) return;
    }
  });
  forwarders.emplace_back([&, actx = actx] {
    while (auto m = request_.Receive(actx)) {
      if (events.Send(actx, event{std::move(*m), {}})) return;
    }
  });
  // stop has to come before clear, which joins the forwarders and would otherwise block. request_
  // is emptied last, so that leftovers do not reach the next conversation.
  auto finish = [&](base::Error err) {
    stop();
    forwarders.clear();
    authRunning_ = false;
    while (request_.TryReceive()) {
    }
    return err;
  };

  std::optional<Message> next = std::move(started.first);
  for (;;) {
    if (next) {
      std::optional<base::Chan<Message>> queue;
      // Only the conversation's own requests expect a reply. Naming request_ as their queue is
      // what lets routeReply recognise them.
      if (!next->Reply) queue = request_;
      if (auto sent = SendMessage(std::move(*next), queue); !sent) {
        error(sent.error());
        return finish(sent.error());
      }
      next.reset();
    }
    // The outcome is served before anything else.
    if (auto outcome = started.complete.TryReceive()) return finish(*outcome);
    if (started.complete.Closed()) {
      authenticated_ = true;
      return finish({});
    }
    auto e = events.Receive(actx);
    if (!e) return finish(closed() ? ErrClosedClient : e.error());
    if (e->err) return finish(e->err);
    // May give nothing to send, as for an acknowledgement; the loop then checks the outcome and
    // waits for the next event.
    next = conversation.Next(*e->message);
  }
}

}  // namespace cmd::tool::net::qk
