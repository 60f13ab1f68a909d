/*
 * Answers local processes over a unix-domain socket: one JSON request in, one reply out, with the
 * anchor, the URLs and, for an acceptable signing request, a client certificate named after the
 * peer's user. New binds the socket and starts the acceptor thread; accept hands admitted
 * connections to serve, whose handleConnection decodes, calls Notarise and writes the reply. rw_
 * guards the signing material, which may be replaced while requests run; stateMu_ guards closed_
 * and the per-user counts. Shutdown ends accepting, and the destructor also waits for connections
 * still being served.
 */
#include "authentication/notary/notary.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

#include "base/client_lines.h"
#include "base/filepath.h"
#include "base/io/io.h"
#include "base/json/json.h"
#include "base/json/stream.h"
#include "base/os.h"
#include "base/setting.h"
#include "base/url/url.h"
#include "environment/environment.h"
#include "network/servers/socketpath/socketpath.h"
#include "platform/peer.h"

namespace authentication::notary {

QK_DEFINE_RECORD(SignatureRequest)
QK_DEFINE_RECORD(SignatureReply)

namespace {

base::Setting<base::Duration> lifetimeSetting{kDefaultClientCertificateLifetime};
base::Setting<base::Duration> deadlineSetting{kDefaultConnectionDeadline};
// Out of descriptors, the pause before the next accept.
constexpr int kSpentPauseMs = 20;

const base::Error ErrMalformedPEM = base::New("malformed pem");
const base::Error ErrExpectCSR = base::New("expect certificate signature request");
const base::Error ErrTimeout = base::New("i/o timeout");
const base::Error ErrMalformedRequest = base::New("malformed request");

// Deadlines are counted on the steady clock, so setting the system's time neither cuts a
// connection short nor prolongs it.
int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One accepted connection, read and written until a deadline on the steady
// clock, for reading and writing together.
class conn : public base::io::Reader, public base::io::Writer {
 public:
  // The descriptor is only borrowed: serve closes it once the request has been handled.
  conn(int fd, int64_t deadlineNs) : fd_(fd), deadline_(deadlineNs) {}

  base::io::IOResult Read(std::span<char> p) override {
    // A recv of no bytes would return 0, which below means the end of the stream.
    if (p.empty()) return {};
    for (;;) {
      // The failure is kept as well as returned, so that handleConnection can tell a broken or
      // slow socket from bytes that make no request.
      if (base::Error err = wait(POLLIN)) return {0, readFailed_ = err};
      ssize_t n = ::recv(fd_, p.data(), p.size(), MSG_DONTWAIT);
      if (n > 0) {
        received_ += static_cast<size_t>(n);
        return {static_cast<size_t>(n), {}};
      }
      if (n == 0) return {0, base::io::ErrEOF};
      // Nothing to read after all, or a signal, leads back to wait, which checks the deadline
      // again; other errors end the read.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return {0, readFailed_ = base::MakeErrno(errno)};
    }
  }

  // Bytes read so far, and the failure of the socket itself (a time-out, an
  // error; not the peer's end) that ended reading.
  size_t Received() const { return received_; }
  const base::Error& ReadFailed() const { return readFailed_; }

  base::io::IOResult Write(std::string_view p) override {
    size_t done = 0;
    while (done < p.size()) {
      if (base::Error err = wait(POLLOUT)) return {done, err};
      // The socket may take only part of the text, hence the loop. MSG_NOSIGNAL turns a write to a
      // departed peer into an EPIPE error; without it SIGPIPE could end the whole process.
      ssize_t n = ::send(fd_, p.data() + done, p.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n >= 0) {
        done += static_cast<size_t>(n);
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return {done, base::MakeErrno(errno)};
      }
    }
    return {done, {}};
  }

 private:
  // Returns nothing once the socket is ready, or an error on time-out or failure. Readiness
  // includes a hang-up or socket error, which the following recv or send then reports.
  base::Error wait(short events) {
    for (;;) {
      int64_t left = deadline_ - steadyNs();
      if (left <= 0) return ErrTimeout;
      pollfd pfd{fd_, events, 0};
      // Rounded up to whole milliseconds: 1 ns left gives 1 ms, where rounding down would give 0
      // and make the loop spin until the deadline. The cap keeps the value within int; after a
      // capped or finished wait the loop works out the remaining time afresh.
      int ms = static_cast<int>(std::min<int64_t>((left + 999999) / 1000000, 1 << 30));
      int r = ::poll(&pfd, 1, ms);
      if (r > 0) return {};
      if (r < 0 && errno != EINTR) return base::MakeErrno(errno);
    }
  }

  int fd_;
  int64_t deadline_;
  size_t received_ = 0;
  base::Error readFailed_;
};

// The user at the other end of an accepted connection, as the kernel tells.
std::optional<uid_t> peerUid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // An answer of another length counts as no answer, so a partly filled structure is never read as
  // a user.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
  return cred.uid;
}

// Keys that are worth a certificate: RSA of 2048 bits or more, or EC on
// P-256 or a larger NIST curve. Anything weaker could be forged into the
// name of whoever it was issued to.
base::Error acceptableKey(const base::x509::PublicKey& key) {
  std::string alg = key.Algorithm();
  if (alg == "RSA" && key.Bits() >= 2048) return {};
  if (alg == "EC") {
    std::string curve = key.Curve();
    if (curve == "prime256v1" || curve == "secp384r1" || curve == "secp521r1") return {};
    return base::Errorf("unsupported public key: EC on %q", curve);
  }
  // Reached by short RSA keys, for example "unsupported public key: RSA of 1024 bits", and by
  // every algorithm other than RSA and EC, whatever its size.
  return base::Errorf("unsupported public key: %s of %d bits", alg, key.Bits());
}

}  // namespace

// Both settings are read at each use, the lifetime by sign and the deadline by serve, so a change
// applies to later certificates and connections and leaves earlier ones as they are.
base::Duration ClientCertificateLifetime() { return lifetimeSetting.Get(); }
void SetClientCertificateLifetime(base::Duration lifetime) { lifetimeSetting.Set(lifetime); }
base::Duration ConnectionDeadline() { return deadlineSetting.Get(); }
void SetConnectionDeadline(base::Duration deadline) { deadlineSetting.Set(deadline); }

// Each step that fails undoes the earlier ones as far as it must, and the thread starts last, when
// nothing can fail any more but the start itself.
base::Result<std::unique_ptr<Notary>> New(const base::Context& ctx, std::string path, base::Logger logger) {
  if (base::Error err = network::servers::socketpath::Setup(path)) return std::unexpected(err);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path)
    return std::unexpected(base::Errorf("listen unix %s: path too long", path));
  // The length test leaves room for the terminating zero, which the cleared structure already
  // holds: with the 108 bytes Linux gives sun_path, 107 characters fit and 108 are refused.
  std::memcpy(addr.sun_path, path.data(), path.size());

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(base::Errorf("listen unix %s: %w", path, base::MakeErrno(errno)));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    // The error is built before close, which may overwrite errno.
    base::Error err = base::Errorf("listen unix %s: %w", path, base::MakeErrno(errno));
    ::close(fd);
    return std::unexpected(err);
  }
  // Every local user may ask for a certificate naming themselves.
  if (::chmod(path.c_str(), 0766) != 0) {
    base::Error err = base::OsError("chmod", path, errno);
    if (::close(fd) != 0) logger.Error(ctx, "close listener failed", "error", base::MakeErrno(errno));
    (void)network::servers::socketpath::Cleanup(path);
    return std::unexpected(err);
  }
  // Wakes the acceptor out of poll. Shutdown writes to it once and no loop here reads it back, so
  // it stays readable and each later poll on it returns at once.
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    base::Error err = base::MakeErrno(errno);
    ::close(fd);
    (void)network::servers::socketpath::Cleanup(path);
    return std::unexpected(err);
  }
  std::unique_ptr<Notary> n(new Notary(ctx, std::move(path), std::move(logger), fd, wake));
  // The thread holds a bare pointer, which stays good because the object lives on the heap and its
  // destructor joins the thread before the members go.
  n->acceptor_ = std::jthread([n = n.get()] { n->accept(); });
  return n;
}

Notary::Notary(const base::Context& ctx, std::string path, base::Logger logger, int listener, int wake)
    : ctx_(ctx), logger_(std::move(logger)), listener_(listener), wake_(wake), addr_(std::move(path)) {}

// The order matters: once Shutdown has joined the acceptor no new connection can be added, so Join
// waits for a fixed set, and wake_ is closed when nobody polls it any longer.
Notary::~Notary() {
  (void)Shutdown();
  connections_.Join();
  ::close(wake_);
}

// The first call stops the acceptor and waits for it; connections already handed over go on. Later
// calls get the error at once, without waiting for the first to finish.
base::Error Notary::Shutdown() {
  {
    std::lock_guard lock(stateMu_);
    if (closed_) return base::New("use of closed network connection");
    closed_ = true;
  }
  uint64_t one = 1;
  base::Error err;
  if (::write(wake_, &one, sizeof one) != sizeof one) err = base::MakeErrno(errno);
  // Joined with stateMu_ released, since the acceptor takes that lock to count connections and
  // would otherwise never finish.
  if (acceptor_.joinable()) acceptor_.join();
  return err;
}

void Notary::accept() {
  logger_.Info(ctx_, "listening", "address", addr_);
  bool spent = false, failed = false;
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      logger_.Error(ctx_, "accept failed", "error", base::MakeErrno(errno));
      failed = true;
      break;
    }
    // Looked at before the listener, so a shutdown wins over connections still in the queue.
    if (fds[1].revents != 0) break;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      const int e = errno;
      // These concern a single attempt, such as a client that left the queue, and the next poll
      // simply starts over.
      if (e == EINTR || e == EAGAIN || e == ECONNABORTED) continue;
      if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
        // Out of descriptors or memory for now: the connection stays
        // queued and is taken after a pause (logged once a spell), never
        // the end of the notary.
        if (!spent) logger_.Error(ctx_, "accept failed", "error", base::MakeErrno(e));
        spent = true;
        pollfd w{wake_, POLLIN, 0};
        // Pausing on wake_ lets a shutdown cut the wait short. Going straight back to the main
        // poll would spin, because the queued connection keeps the listener readable.
        if (::poll(&w, 1, kSpentPauseMs) > 0) break;
        continue;
      }
      logger_.Error(ctx_, "accept failed", "error", base::MakeErrno(e));
      failed = true;
      break;
    }
    // A successful accept ends the spell, so the next shortage is logged again.
    spent = false;
    // Each user has a share of the connections served at once, so that no
    // one user can keep the others waiting: one over its share is closed at
    // once (its client may try again). Unknown peers share one account.
    std::optional<uid_t> uid = peerUid(fd);
    // Held in 64 bits so that -1 for unknown peers cannot coincide with a real user id, which is
    // unsigned.
    int64_t user = uid ? static_cast<int64_t>(*uid) : -1;
    bool over = false;
    {
      std::lock_guard lock(stateMu_);
      // A user's first connection creates the entry at 0. The test comes before the increment, so
      // the count stops exactly at kMaxConnectionsPerUser, and a refused connection is not
      // counted.
      size_t& served = inFlight_[user];
      over = served >= kMaxConnectionsPerUser;
      if (!over) served++;
    }
    if (over) {
      logger_.Debug(ctx_, "connection over its user's share closed", "uid", user);
      ::close(fd);
      continue;
    }
    // From here serve owns the descriptor and the place in the count, and gives both back.
    connections_.Go([this, fd, user] { serve(fd, user); });
  }
  ::close(listener_);
  // The socket's file goes only with the notary: a listener that failed
  // keeps its name until the daemon stops.
  for (pollfd w{wake_, POLLIN, 0}; failed && ::poll(&w, 1, -1) < 0 && errno == EINTR;) {
  }
  logger_.Info(ctx_, "cleaning up", "address", addr_);
  if (base::Error err = network::servers::socketpath::Cleanup(addr_))
    logger_.Error(ctx_, "clean up failed", "error", err);
}

// The deadline is set when serving starts and covers reading and writing together: of 5 s, a
// client that takes 4 s to send its request leaves 1 s for the reply.
void Notary::serve(int fd, int64_t user) {
  int64_t deadline = steadyNs() + ConnectionDeadline().Nanoseconds();
  // The limiter is asked only when there is an error, under the peer's user id or, for an unknown
  // peer, the empty name; it affects the log line alone.
  if (base::Error err = handleConnection(ctx_, fd, deadline);
      err && base::ClientLineLimit().Allow(user >= 0 ? "uid " + std::to_string(user) : "", logger_,
                                           "connection failed")) {
    logger_.Error(ctx_, "connection failed", "error", err);
  }
  if (::close(fd) != 0) logger_.Error(ctx_, "close connection failed", "error", base::MakeErrno(errno));
  std::lock_guard lock(stateMu_);
  // The place is given back after the descriptor is closed, so the count never falls below what
  // the user really holds open. Dropping entries at zero keeps the map to users with connections
  // being served.
  if (auto it = inFlight_.find(user); it != inFlight_.end() && --it->second == 0) inFlight_.erase(it);
}

base::Error Notary::handleConnection(const base::Context& ctx, int fd, int64_t deadlineNs) {
  auto c = std::make_shared<conn>(fd, deadlineNs);
  // The decoder reads through the connection, so the deadline holds for a request that arrives in
  // pieces, and kMaxRequestSize is passed as its bound.
  base::json::Decoder decoder(c, kMaxRequestSize);
  SignatureRequest request;
  if (base::Error err = decoder.Decode(request)) {
    // The socket failing, or a peer gone before it sent anything, is that
    // error; bytes that make no request are the peer's fault.
    if (c->ReadFailed() || c->Received() == 0) return err;
    return ErrMalformedRequest;
  }

  localpeer::CredentialsRef credentials;
  platform::SocketConn peer(fd);
  if (auto got = platform::ConnectionPeerCredentials(peer)) {
    credentials = *got;
  } else {
    logger_.Error(ctx, "peer credentials failed", "error", got.error());
  }

  SignatureReply reply = Notarise(ctx, request, credentials);
  std::string line = QK_TRY(base::json::Encode(reply));
  return c->Write(line).err;
}

// No text gives an empty request and no error: a client may ask for the anchor and the URLs alone.
// Otherwise the text must be PEM of the type "CERTIFICATE REQUEST".
base::Result<base::x509::CertificateRequest> decodeCSR(std::string_view text) {
  if (text.empty()) return base::x509::CertificateRequest();
  auto block = base::x509::DecodePEM(text);
  if (!block) return std::unexpected(ErrMalformedPEM);
  if (block->Type != "CERTIFICATE REQUEST") return std::unexpected(ErrExpectCSR);
  return base::x509::ParseCertificateRequest(block->Data);
}

// Builds a reply in every case. Status 0 stands for undecided until the end: a bad signing request
// makes it 400, a failed signing 500, and what is left becomes 200. Anchor and URLs are filled in
// even beside a 400.
SignatureReply Notary::Notarise(const base::Context& ctx, const SignatureRequest& request,
                                const localpeer::CredentialsRef& credentials) {
  SignatureReply reply;
  base::x509::CertificateRequest csr;
  // Every local user may send one: the lines count for the peer's user.
  auto clientLine = [&](std::string_view what) {
    return base::ClientLineLimit().Allow(credentials ? "uid " + credentials->Uid : "", logger_, what);
  };
  if (auto decoded = decodeCSR(request.CSR); !decoded) {
    if (clientLine("malformed certificate signature request")) {
      logger_.Warn(ctx, "malformed certificate signature request", "error", decoded.error());
    }
    reply.Status = 400;
  } else if (!decoded->Empty()) {
    // SHA-1 signatures pass: the signature only proves possession of the key.
    base::Error err = decoded->CheckSignature();
    // The key is judged only after the signature has verified, so the logged error names the first
    // thing that failed.
    if (!err) err = acceptableKey(decoded->GetPublicKey());
    if (err) {
      if (clientLine("invalid certificate signature request")) {
        logger_.Warn(ctx, "invalid certificate signature request", "error", err);
      }
      reply.Status = 400;
    } else {
      // Filled only when both checks passed; a request that failed either leaves csr empty, and
      // the signing step below is skipped.
      csr = std::move(*decoded);
    }
  }

  std::shared_ptr<const std::vector<std::string>> urls;
  base::x509::Certificate cert;
  base::x509::PrivateKey key;
  {
    // Certificate, key and anchor are copied under one lock, so they belong together even if
    // SetCertificate runs meanwhile. The signing itself happens outside the lock and does not hold
    // up the setters.
    std::shared_lock lock(rw_);
    urls = urls_;
    reply.Anchor = anchor_;
    cert = cert_;
    key = key_;
  }
  // Null until SetURL has been called; the reply then has no URLs.
  if (urls) reply.URL = *urls;

  // With no signing certificate set, a good request is still answered 200, with the Certificate
  // field left empty.
  if (!csr.Empty() && !cert.Empty()) {
    auto pem = sign(ctx, cert, key, csr, reply.URL, credentials);
    if (pem) {
      reply.Certificate = std::move(*pem);
    } else {
      logger_.Error(ctx, "certificate signing failed", "error", pem.error());
      if (reply.Status == 0) reply.Status = 500;
    }
  }
  if (reply.Status == 0) reply.Status = 200;
  return reply;
}

// Only the public key is taken from the client's request. The subject comes from the peer
// credentials, user id as common name and group ids as organisations, so a name the client wrote
// into its request has no effect.
base::Result<std::string> sign(const base::Context& ctx, const base::x509::Certificate& cert,
                               const base::x509::PrivateKey& key, const base::x509::CertificateRequest& request,
                               const std::vector<std::string>& urls, const localpeer::CredentialsRef& credentials) {
  base::x509::Template t;
  if (credentials) {
    t.Subject.CommonName = credentials->Uid;
    t.Subject.Organization = credentials->Gids;
  }
  for (const std::string& text : urls) {
    // One URL that does not parse fails the whole signing, which Notarise reports as 500.
    auto u = QK_TRY(base::url::Parse(text));
    t.URIs.push_back(u.String());
  }
  t.SerialNumber = QK_TRY(certificate::RandomSerialNumber());
  t.KeyUsage = base::x509::kKeyUsageDigitalSignature;
  t.ExtKeyUsage = {base::x509::ExtKeyUsage::kClientAuth};
  t.NotBefore = environment::Now(ctx);
  // Counted from the context's clock: with a lifetime of one hour, a certificate made at 12:00
  // runs out at 13:00.
  t.NotAfter = t.NotBefore.Add(ClientCertificateLifetime());
  auto der = QK_TRY(base::x509::CreateCertificate(t, &cert, request.GetPublicKey(), key));
  return base::x509::EncodePEM("CERTIFICATE", der);
}

base::Error Notary::SetCertificate(const certificate::TLSCertificateRef& cert) {
  if (!cert) {
    // A null reference withdraws the certificate: later requests get no anchor and nothing is
    // signed, while a signing already under way keeps its own copies.
    std::unique_lock lock(rw_);
    cert_ = {};
    key_ = {};
    anchor_.clear();
    return {};
  }
  // Parsing and encoding come before the lock, so a certificate that cannot be read leaves the
  // previous one in force and readers wait only for the assignments.
  auto leaf = QK_TRY(certificate::Certificate(cert));
  std::string anchor = leaf.Empty() ? "" : base::x509::EncodePEM("CERTIFICATE", leaf.Raw());
  std::unique_lock lock(rw_);
  cert_ = std::move(leaf);
  key_ = cert->PrivateKey;
  anchor_ = std::move(anchor);
  return {};
}

void Notary::SetURL(std::vector<std::string> urls) {
  // The list is published whole and never changed afterwards: a request that already took the old
  // pointer keeps that list alive and complete, and the lock covers just the swap of the pointer.
  auto shared = std::make_shared<const std::vector<std::string>>(std::move(urls));
  std::unique_lock lock(rw_);
  urls_ = std::move(shared);
}

}  // namespace authentication::notary
