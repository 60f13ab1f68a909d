/*
 * Keeps a set of listening TLS sockets, keyed by id, in step with the configuration, and serves
 * one shared router on them. Setting or restoring a socket builds a Signature and hands it to
 * addOrReplace, which leaves an equal socket running and otherwise starts a new server with its
 * own listener, HTTP server and thread. A request meets the head check of its pattern first and
 * then the router, both wrapped by RecoveryHandler. Removing a socket ends its accepting at once
 * and drains its connections on a separate thread. A changed certificate is swapped into the
 * running sockets without a restart. Body caps are copied when a socket starts, so they must be
 * set before it.
 */
#include "network/servers/servers.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <set>

#include "base/exec/exec.h"
#include "base/format.h"
#include "base/net.h"
#include "base/os.h"
#include "internal/copies/copies.h"
#include "internal/propertylist.h"
#include "network/connection/connection.h"
#include "network/connection/metadata/metadata.h"
#include "network/http/server.h"
#include "network/servers/recovery.h"
#include "network/servers/socketpath/socketpath.h"
#include "platform/peer.h"
#include "specification/inmemory/records.h"

namespace network::servers {

QK_DEFINE_RECORD(Signature)

namespace {

// Atomic because cleanUp reads it on the threads that stopLater starts, while SetStopTimeout may
// be running on another.
std::atomic<int64_t> stopTimeoutNs{(5 * base::Second).Nanoseconds()};

// Used twice: offered to clients during the TLS handshake, and turned into the socket's URLs by
// urlsForProtocols.
const std::vector<std::string> kProtocols = {"h2", "http/1.1"};
constexpr int kSessions = 100;
constexpr base::Duration kSessionIdle = base::Hour;
constexpr base::Duration kTimeout = 5 * base::Second;
// Connections served at once, and those whose TLS handshake is under way
// beside them: well under the first, so that handshakes that never finish
// (a few bytes of a hello and nothing more) neither hold every slot nor,
// closed oldest first at their cap, keep a client's real handshake from
// finishing. A handshake on loopback or a network takes milliseconds; its
// own deadline, so that the request head still has its whole time after it.
// Both at most: fewer when the descriptors do not hold them.
constexpr int kConnections = 1024;
constexpr int kHandshakes = 256;
constexpr base::Duration kHandshakeTimeout = 3 * base::Second;
// Descriptors kept for everything but the sockets' connections.
constexpr int64_t kReserveDescriptors = 128;

// Guards limits, which FitToDescriptors replaces and Limits copies out. Until the first fit,
// Limits gives the type's defaults.
std::mutex limitsMu;
ConnectionLimits limits;

// Two unset values are equal, a set and an unset one differ, and the values are compared only when
// both are there.
template <class T>
bool SameOptional(const std::optional<T>& a, const std::optional<T>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;
}

// Same length, and every item of a occurs in b.
template <class T>
bool SameItems(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  return std::all_of(a.begin(), a.end(), [&](const T& x) { return std::find(b.begin(), b.end(), x) != b.end(); });
}

// Parses the DER entries in their order; a single one that fails to parse fails the whole
// conversion, so no partial chain is handed to a socket.
base::Result<std::shared_ptr<const network::http::TLSCertificate>> Convert(const certificate::TLSCertificateRef& c) {
  if (!c || c->Certificate.empty()) return std::unexpected(base::New("no server certificate"));
  auto out = std::make_shared<network::http::TLSCertificate>();
  for (const auto& der : c->Certificate) out->chain.push_back(QK_TRY(base::x509::ParseCertificate(der)));
  out->key = c->PrivateKey;
  return std::shared_ptr<const network::http::TLSCertificate>(std::move(out));
}

// The socket beneath TLS: its addresses are read once, while it is open.
class netConn final : public platform::Conn {
 public:
  // Borrows fd and does not close it; that is left to the ServedConn. The addresses are kept as
  // text because a closed descriptor can no longer be asked, and its number may by then belong to
  // another connection.
  netConn(int fd, std::string network) : fd_(fd), network_(std::move(network)) {
    local_ = base::LocalAddr(fd);
    remote_ = base::RemoteAddr(fd);
  }
  std::string Network() const override { return network_; }
  base::Result<int> Fd() const override { return fd_; }
  std::string LocalAddr() const override { return local_; }
  std::string RemoteAddr() const override { return remote_; }

 private:
  int fd_;
  std::string network_, local_, remote_;
};

// The accepted TLS connection: closing it ends the session and the socket.
class tlsConn final : public platform::Conn, public platform::hasNetConn, public base::io::Closer {
 public:
  explicit tlsConn(std::shared_ptr<network::http::ServedConn> c)
      : c_(std::move(c)), net_(std::make_shared<netConn>(c_->Fd(), c_->Network())) {}
  std::string Network() const override { return c_->Network(); }
  base::Result<int> Fd() const override { return c_->Fd(); }
  std::string LocalAddr() const override { return net_->LocalAddr(); }
  std::string RemoteAddr() const override { return net_->RemoteAddr(); }
  std::shared_ptr<platform::Conn> NetConn() const override { return net_; }
  base::Error Close() override { return c_->Close(); }

 private:
  // Declared before net_ on purpose: members are initialised in this order, and net_ is built from
  // c_.
  std::shared_ptr<network::http::ServedConn> c_;
  std::shared_ptr<platform::Conn> net_;
};

}  // namespace

// Splits the descriptors between served connections and handshakes. With 1024, the reserve is 128
// and room is 896, which gives 179 handshakes and 717 connections. With room for 1280 or more, the
// type's default limits are returned as they are.
ConnectionLimits LimitsFor(int64_t descriptors) {
  ConnectionLimits out{.descriptors = descriptors};
  const int64_t reserve = std::max(kReserveDescriptors, descriptors / 8);
  // Half of the descriptors is the floor, for small limits: with 100, taking off the reserve of
  // 128 would leave -28, so room is 50, split into 10 handshakes and 40 connections.
  const int64_t room = std::max(descriptors - reserve, descriptors / 2);
  if (room >= kConnections + kHandshakes) return out;
  // One fifth is the share that 256 has of 1280, so the proportion holds when scaled down. The
  // lower bound of 1 keeps both limits usable with very few descriptors.
  out.handshakes = static_cast<int>(std::max<int64_t>(room / 5, 1));
  out.connections = static_cast<int>(std::max<int64_t>(room - out.handshakes, 1));
  return out;
}

ConnectionLimits FitToDescriptors() {
  rlimit r{};
  // What the process was given (at the first call, before any raise) is
  // what every program it starts gets.
  static std::once_flag given;
  // Must come before the raise below, or the children would be given the raised limit. It runs
  // once, since a second call would read the limit that the first call had already raised.
  std::call_once(given, [] {
    rlimit at{};
    if (::getrlimit(RLIMIT_NOFILE, &at) == 0 && at.rlim_cur != RLIM_INFINITY) {
      base::exec::SetChildDescriptorLimit(static_cast<uint64_t>(at.rlim_cur));
    }
  });
  // A process may raise its soft limit up to the hard one without privilege. When setrlimit fails,
  // r keeps the values read, and the limits are sized for what is really available.
  if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    rlimit raised = r;
    raised.rlim_cur = r.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) r = raised;
  }
  const int64_t descriptors =
      r.rlim_cur == RLIM_INFINITY ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(r.rlim_cur);
  std::lock_guard lock(limitsMu);
  limits = LimitsFor(descriptors);
  return limits;
}

ConnectionLimits Limits() {
  std::lock_guard lock(limitsMu);
  return limits;
}

base::Duration StopTimeout() { return base::Duration(stopTimeoutNs.load()); }
void SetStopTimeout(base::Duration d) { stopTimeoutNs.store(d.Nanoseconds()); }

// ---- Signature ---------------------------------------------------------------

std::pair<std::string, std::string> Signature::Address() const {
  // A local socket is named by its path alone; its network fields play no part.
  if (isLocal) return {"unix", localAddress};
  std::string network = "tcp";
  if (ProtocolFamily == specification::ProtocolFamily::kIPv4) network = "tcp4";
  if (ProtocolFamily == specification::ProtocolFamily::kIPv6) network = "tcp6";
  // Without a port, "0" lets the system choose one; serve takes the URLs from the listener's
  // address and not from this text. With kIPv4, no interface and port 8443, the result is "tcp4"
  // and ":8443".
  std::string port = Port ? std::to_string(Port->value) : "0";
  return {network, base::JoinHostPort(Interface.value_or(""), port)};
}

// Decides in addOrReplace whether a socket may keep running. Two local sockets are equal when
// their paths are, and a local one never equals a network one.
bool Signature::Equal(const Signature* other) const {
  if (other == this) return true;
  if (other == nullptr) return false;
  if (isLocal != other->isLocal) return false;
  if (isLocal) return localAddress == other->localAddress;
  return ProtocolFamily == other->ProtocolFamily && SameOptional(Interface, other->Interface) &&
         SameOptional(Port, other->Port) && SameOptional(Service, other->Service) &&
         sslEqual(SSL.get(), other->SSL.get()) && SameItems(BonjourDomains, other->BonjourDomains) &&
         SameItems(Options, other->Options);
}

// Compares the contents, since two configurations hold separate objects even when they say the
// same. Two null pointers are equal; one null is not equal to a record.
bool sslEqual(const specification::inmemory::SSL* a, const specification::inmemory::SSL* b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  if (a->PrivateKeychain != b->PrivateKeychain || !SameOptional(a->PrivatePeerName, b->PrivatePeerName) ||
      !SameOptional(a->PrivateLevel, b->PrivateLevel)) {
    return false;
  }
  if (a->PrivateAllow.has_value() != b->PrivateAllow.has_value()) return false;
  if (!a->PrivateAllow) return true;
  // Checked in both directions, because equal lengths are not enough with duplicates: every item
  // of {x, x} occurs in {x, y}, but y does not occur in {x, x}. The order of the items does not
  // matter.
  return SameItems(*a->PrivateAllow, *b->PrivateAllow) && SameItems(*b->PrivateAllow, *a->PrivateAllow);
}

// The set merges protocols that share a scheme: "h2" and "http/1.1" both become "https" and give
// one URL. Another name is used as the scheme itself, and the result is sorted by scheme.
std::vector<std::string> urlsForProtocols(const std::vector<std::string>& protocols, const std::string& address) {
  std::set<std::string> schemes;
  for (const std::string& p : protocols) schemes.insert(p == "h2" || p.starts_with("http/") ? "https" : p);
  std::vector<std::string> out;
  for (const std::string& s : schemes) out.push_back(s + "://" + address);
  return out;
}

// ---- One socket ------------------------------------------------------------------

network::http::ServerOptions SocketServerOptions() {
  network::http::ServerOptions opts;
  opts.read_timeout = opts.read_header_timeout = opts.write_timeout = kTimeout;
  opts.max_header_bytes = 64 << 10;
  // Read when the socket starts: a later FitToDescriptors changes the sizes of sockets started
  // after it, not of this one.
  const ConnectionLimits sized = Limits();
  opts.max_conns = sized.connections;
  opts.max_handshakes = sized.handshakes;
  opts.handshake_timeout = kHandshakeTimeout;
  opts.max_h2_streams = 100;
  // The socket's threads: requests beyond these wait for a worker in turn.
  opts.max_workers = 64;
  return opts;
}

server::server(specification::UniqueID id, Signature signature, base::Logger log,
               std::shared_ptr<const network::http::TLSCertificate> cert)
    : id_(std::move(id)), signature_(std::move(signature)), log_(std::move(log)), cert_(std::move(cert)) {}

// Close makes Serve return, so the join can finish. The thread uses srv_, listener_ and log_, so
// it has to end before the members are destroyed; destroying a thread that is still joinable would
// also terminate the process.
server::~server() {
  if (srv_) (void)srv_->Close();
  if (task_.joinable()) task_.join();
}

// Sets the socket up in full and starts its thread as the last step, so an error return leaves no
// thread and no HTTP server behind. The failures after Listen close the listener first.
base::Error server::serve(const base::Context& ctx, std::vector<specification::AuthorisationRule> rights,
                          base::http::Handler handler, std::function<int64_t(std::string_view path)> body_cap,
                          base::http::Handler head) {
  auto [network, address] = signature_.Address();
  if (network == "unix") QK_RETURN_IF_ERROR(socketpath::Setup(address));

  auto tls = std::make_shared<network::http::TLSConfig>();
  tls->next_protos = kProtocols;
  // The certificate is fetched through a callback and not stored in the configuration, which is
  // what lets setCertificate act on a running socket.
  tls->get_certificate = [this] { return getCertificate(); };

  listener_ = QK_TRY(network::http::Listen(network, address));
  if (network == "unix" && ::chmod(address.c_str(), 0766) != 0) {
    base::Error err = base::Errorf("chmod %s: %w", address, base::MakeErrno(errno));
    (void)listener_->Close();
    return err;
  }

  metadataStore_ = std::make_shared<network::connection::metadata::CappedStore>(kSessions, kSessionIdle);
  auto cookies = network::connection::NewCookieStore();
  if (!cookies) {
    (void)listener_->Close();
    return cookies.error();
  }
  cookieStore_ = *cookies;

  network::http::ServerOptions opts = SocketServerOptions();
  opts.base_context = ctx;
  opts.tls = tls;
  opts.body_cap = std::move(body_cap);
  // rights is copied into the callback, so the connections of this socket carry the rules as they
  // stood when it started.
  opts.served_conn_context = [rights](const base::Context& c, std::shared_ptr<network::http::ServedConn> conn) {
    return network::connection::ContextWithConnection(
        c, network::connection::New(std::make_shared<tlsConn>(std::move(conn)), rights));
  };
  // The outer wrapper runs first: the TLS connection is set from the request, then the session
  // metadata is found by cookie, then the handler runs.
  opts.handler = network::connection::SetConnectionTLSFromRequest(network::connection::SetConnectionMetadataWithCookie(
      cookieStore_, "qk", log_.WithGroup("cookies"), metadataStore_, std::move(handler)));
  if (head) {
    // Wrapped like the handler and over the same two stores, so a head check and the handler after
    // it look up the same session.
    opts.head_check = network::connection::SetConnectionTLSFromRequest(network::connection::SetConnectionMetadataWithCookie(
        cookieStore_, "qk", log_.WithGroup("cookies"), metadataStore_, std::move(head)));
  }
  srv_ = std::make_unique<network::http::Server>(std::move(opts));

  {
    // Set before the thread starts: serving reads the URLs for its first log line, and the final
    // state it writes must not be overwritten from here.
    std::unique_lock lock(m_);
    urls_ = urlsForProtocols(kProtocols, listener_->Addr());
    state_ = specification::SocketState::kListening;
  }
  task_ = std::thread([this] { serving(); });
  return {};
}

// The body of task_, which runs until the listener or the server is closed. Those two endings are
// the expected ones and are not logged as errors. However Serve ends, the URLs are cleared and a
// local socket's path is cleaned up, so whoever joins task_ finds both done.
void server::serving() {
  std::vector<std::string> urls = socketStatus().second;
  log_.Info("listening", "urls", urls);
  base::Error err = srv_->Serve(listener_);
  if (err && !base::Is(err, network::http::ErrServerClosed) && !base::Is(err, network::http::ErrListenerClosed)) {
    log_.Error("server error", "error", err);
  }
  {
    std::unique_lock lock(m_);
    urls_.clear();
    state_ = specification::SocketState::kError;
  }
  if (signature_.isLocal) {
    log_.Info("cleaning up", "address", signature_.localAddress);
    if (base::Error e = socketpath::Cleanup(signature_.localAddress)) log_.Error("socket clean-up failed", "error", e);
  }
}

// Replaces the pointer and leaves the old certificate untouched: a handshake that already took it
// through getCertificate holds its own reference and finishes with it.
void server::setCertificate(std::shared_ptr<const network::http::TLSCertificate> cert) {
  std::unique_lock lock(m_);
  cert_ = std::move(cert);
}

std::shared_ptr<const network::http::TLSCertificate> server::getCertificate() const {
  std::shared_lock lock(m_);
  return cert_;
}

// Returns once the serving thread has ended, so the address and a local socket's path are free for
// a successor. The listener is dropped after the join because that thread uses it. Connections
// already accepted are left to cleanUp. A second call finds nothing to join, which matters because
// Stop and stopLater both call it.
void server::stopAccepting() {
  if (srv_) (void)srv_->StopAccepting();
  if (task_.joinable()) task_.join();
  listener_.reset();
}

// Gives the open connections until StopTimeout to finish, then closes them.
base::Error server::cleanUp(const base::Context& ctx) {
  base::Error err;
  if (srv_) {
    auto [deadline, cancel] = base::WithTimeout(ctx, StopTimeout());
    err = srv_->Shutdown(deadline);
    // Running out of time is not reported as such: the result of Close takes its place. Another
    // failure of Shutdown is returned. The check must come before cancel, which would itself make
    // deadline.Err() non-empty.
    if (err && deadline.Err()) err = srv_->Close();
    cancel();
  }
  if (task_.joinable()) task_.join();
  return err;
}

std::pair<specification::SocketState, std::vector<std::string>> server::socketStatus() const {
  std::shared_lock lock(m_);
  return {state_, urls_};
}

// ---- The set -------------------------------------------------------------------

Servers::Servers(broadcast::BroadcastController& bc, certificate::HasCertificate& certificates, std::string domain,
                 base::Logger log)
    : broadcast_(bc),
      log_(std::move(log)),
      certificates_(certificates),
      domain_(std::move(domain)),
      mux_(std::make_unique<base::http::ServeMux>()) {}

Servers::~Servers() {
  // Comes first, so that no certificate change is delivered to a set that is being taken down.
  broadcast_.RemoveObservationsBy(this);
  Stop(base::Background());
}

// Works in two passes: every socket stops accepting before the draining starts, and the drains
// then run side by side, so their timeouts overlap instead of adding up.
void Servers::Stop(const base::Context& ctx) {
  for (auto& [id, s] : servers_) s->stopAccepting();
  for (auto& [id, s] : servers_) stopLater(std::move(s), ctx);
  servers_.clear();
  stopping_.clear();  // each future waits for its stop
}

// Ends the accepting on the caller's thread and leaves the slow part to a thread of its own. The
// future must be kept: one made by std::async blocks in its destructor until the work is done, so
// dropping it here would make the caller wait.
void Servers::stopLater(std::shared_ptr<server> s, const base::Context& ctx) {
  s->stopAccepting();
  // Forgets the stops that have finished, so the list does not grow with each replaced socket.
  // Ready futures are destroyed without a wait.
  std::erase_if(stopping_, [](const std::future<void>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  stopping_.push_back(std::async(std::launch::async, [s = std::move(s), log = log_, ctx]() mutable {
    if (base::Error err = s->cleanUp(ctx)) log.Error("socket stop", "id", s->id().value, "error", err);
    s.reset();  // the server goes on this thread too: its destructor joins
  }));
}

std::unique_ptr<Servers> New(broadcast::BroadcastController& bc, certificate::HasCertificate& certificates,
                             std::string domain, base::Logger log) {
  auto s = std::make_unique<Servers>(bc, certificates, std::move(domain), std::move(log));
  // The cast to const void* gives the address of the complete object, whichever base the reference
  // names. BroadcasterDidNotify compares with the same cast, so the two must stay alike.
  bc.AddObserver(s.get(), dynamic_cast<const void*>(&certificates), {"certificates.didchange"});
  return s;
}

// A pattern that the router refuses is logged and left out; the caller gets no error.
void Servers::Handle(std::string_view pattern, base::http::Handler h) {
  base::http::Handler wrapped = RecoveryHandler(std::move(h), log_.WithGroup("access"), log_.WithGroup("error"));
  if (base::Error err = mux_->Handle(pattern, std::move(wrapped))) {
    log_.Error("refused pattern", "pattern", std::string(pattern), "error", err);
  }
}

// The pattern must be written exactly as the one given to Handle, since ServeHead looks it up by
// the text the router returns. The first check registered for a pattern stays.
void Servers::HandleHead(std::string_view pattern, base::http::Handler head) {
  base::http::Handler wrapped =
      RecoveryHandler(std::move(head), log_.WithGroup("access"), log_.WithGroup("error"), /*answeredOnly=*/true);
  std::unique_lock lock(heads_mu_);
  if (!heads_.emplace(std::string(pattern), std::move(wrapped)).second) {
    log_.Error("refused head check", "pattern", std::string(pattern), "error", "registered twice");
  }
}

// Runs the check registered for the request's pattern, if there is one, and then passes the head
// on. The router is asked for its match first, so checks follow the same matching rules as the
// handlers.
void Servers::ServeHead(base::http::ResponseWriter& w, base::http::Request& r) {
  auto [handler, pattern] = mux_->HandlerFor(r);
  if (pattern.empty()) {
    // Not found, a method the path does not take, a redirect: the
    // router's own answers, which read no body.
    mux_->ServeHTTP(w, r);
    return;
  }
  base::http::Handler head;
  {
    std::shared_lock lock(heads_mu_);
    // The handler is copied out so that the lock is released before it runs; a slow check then
    // does not hold up HandleHead.
    if (auto it = heads_.find(pattern); it != heads_.end()) head = it->second;
  }
  if (head) head(w, r);
  base::http::PassHead(r);
}

void Servers::LimitBodies(std::string prefix, int64_t cap) { body_caps_[std::move(prefix)] = cap; }

void Servers::ServeHTTP(base::http::ResponseWriter& w, base::http::Request& r) { mux_->ServeHTTP(w, r); }

base::Error Servers::SetNetwork(const base::Context& ctx, const specification::UniqueID& id,
                                specification::ProtocolFamily family, std::optional<std::string> iface,
                                std::optional<specification::Port> port, std::optional<std::string> service,
                                const std::shared_ptr<specification::SSL>& ssl, std::vector<std::string> domains,
                                std::vector<specification::SocketOptions> options) {
  Signature sig;
  // Converted before anything else, so a bad SSL record returns here with the present socket still
  // running.
  sig.SSL = QK_TRY(internal::InMemorySSL(ssl));
  sig.ProtocolFamily = family;
  sig.Interface = std::move(iface);
  sig.Port = port;
  sig.Service = std::move(service);
  sig.BonjourDomains = std::move(domains);
  sig.Options = std::move(options);
  return addOrReplace(ctx, id, std::move(sig));
}

base::Error Servers::SetLocal(const base::Context& ctx, const specification::UniqueID& id, const std::string& path) {
  Signature sig;
  sig.isLocal = true;
  sig.localAddress = path;
  return addOrReplace(ctx, id, std::move(sig));
}

// Starts the socket for id, or does nothing when an equal one is running, which keeps its
// connections open.
base::Error Servers::addOrReplace(const base::Context& ctx, const specification::UniqueID& id, Signature sig) {
  if (auto it = servers_.find(id); it != servers_.end()) {
    if (sig.Equal(&it->second->signature())) return {};
    // The old socket has to go first, as both may use the same address; Remove returns after its
    // accepting has ended, while its connections may still be draining.
    QK_RETURN_IF_ERROR(Remove(ctx, id));
  }
  certificate::TLSCertificateRef raw = QK_TRY(certificates_.SelfSignedCertificate(ctx));
  auto cert = QK_TRY(Convert(raw));
  auto s = std::make_shared<server>(id, std::move(sig), log_.WithGroup(id.value), std::move(cert));
  // Holding this is sound because the destructor of Servers waits for the stops, and with them for
  // the servers that call these handlers.
  auto handler = [this](base::http::ResponseWriter& w, base::http::Request& r) { ServeHTTP(w, r); };
  // The caps as they stand now, the socket's own.
  auto body_cap = [caps = body_caps_](std::string_view path) -> int64_t {
    // A prefix sorts before what it begins: from the back, the longest first.
    for (auto it = caps.rbegin(); it != caps.rend(); ++it) {
      // With caps for "/api/" and "/api/files/", the path "/api/files/x" meets "/api/files/" first
      // and takes its cap, while "/api/x" falls through to "/api/".
      if (path.starts_with(it->first)) return it->second;
    }
    return 0;
  };
  auto head = [this](base::http::ResponseWriter& w, base::http::Request& r) { ServeHead(w, r); };
  QK_RETURN_IF_ERROR(s->serve(ctx, rights_, std::move(handler), std::move(body_cap), std::move(head)));
  // Stored after serve has succeeded, so the map holds no socket that failed to start.
  servers_[id] = std::move(s);
  broadcast_.Post(ctx, Self(), "api.servers.didset");
  return {};
}

base::Error Servers::Remove(const base::Context& ctx, const specification::UniqueID& id) {
  auto it = servers_.find(id);
  if (it == servers_.end()) return base::Errorf("unknown id: %q", id.value);
  std::shared_ptr<server> s = std::move(it->second);
  servers_.erase(it);
  // Drained with a background context: the end of the caller's own context must not cut the
  // remaining connections short.
  stopLater(std::move(s), base::Background());
  broadcast_.Post(ctx, Self(), "api.servers.didremove");
  return {};
}

base::Error Servers::RemoveAll(const base::Context& ctx) {
  std::vector<base::Error> errs;
  // Goes through the copy from all(), since Remove erases from servers_. An error is collected and
  // the rest are still removed.
  for (const auto& s : all()) {
    if (base::Error err = Remove(ctx, s->id())) errs.push_back(base::Errorf("server[%q]: %w", s->id().value, err));
  }
  return base::Join(errs);
}

std::vector<std::shared_ptr<server>> Servers::all() const {
  std::vector<std::shared_ptr<server>> out;
  for (const auto& [id, s] : servers_) out.push_back(s);  // the map keeps byte order
  return out;
}

base::Result<std::vector<std::shared_ptr<specification::inmemory::Socket>>> Servers::Sockets(
    const base::Context& ctx) {
  std::vector<std::shared_ptr<specification::inmemory::Socket>> out;
  for (const auto& s : all()) {
    const Signature& sig = s->signature();
    auto sock = std::make_shared<specification::inmemory::Socket>();
    sock->PrivateUniqueID = s->id();
    sock->PrivateInterface = sig.Interface;
    sock->PrivatePort = sig.Port;
    sock->PrivateService = sig.Service;
    sock->PrivateSSL = sig.SSL;
    sock->PrivateProtocolFamily = sig.ProtocolFamily;
    sock->PrivateBonjourDomains = sig.BonjourDomains;
    sock->PrivateOptions = sig.Options;
    // Fills in what the signature left unset. The time-out, state and URLs are set after it, so
    // they stand whatever the defaults put there.
    QK_RETURN_IF_ERROR(sock->ExpandDefaults_(ctx));
    sock->PrivateTimeOut = specification::TimeOut(30);
    // Both come from one locked read, so a listening state is not paired with URLs that were
    // already cleared.
    auto [state, urls] = s->socketStatus();
    sock->PrivateState = state;
    if (state == specification::SocketState::kListening) {
      sock->PrivateURLs = std::move(urls);
    } else {
      sock->PrivateURLs.reset();
    }
    out.push_back(std::move(sock));
  }
  return out;
}

base::Result<base::reflect::Any> Servers::CreatePropertyList(const base::Context&) {
  propertyList pl;
  for (const auto& s : all()) {
    // One local socket fails the whole list, rather than being silently left out of what is
    // stored.
    if (s->signature().isLocal) return std::unexpected(base::Errorf("can not store local servers: %q", s->id().value));
    // The state file's writer reads it on its own thread: nothing of it is
    // shared with the server.
    Signature copy = s->signature();
    // Copying a Signature copies just the pointer to its SSL record, so the record is cloned as
    // well.
    if (copy.SSL) copy.SSL = std::make_shared<specification::inmemory::SSL>(*copy.SSL);
    pl.emplace(s->id().value, std::move(copy));
  }
  return base::reflect::Any(std::move(pl));
}

namespace {

// A socket configured without a protocol family is stored with an empty
// "protocol family": such a record reads as unset, as it was written.
base::reflect::Any withoutEmptyFamilies(const base::reflect::Any& value) {
  // A value of another shape is returned unchanged and left for UnmarshalPropertyList to judge;
  // the same goes for a record that is not a map.
  const auto* sockets = value.As<std::map<std::string, base::reflect::Any>>();
  if (sockets == nullptr) return value;
  auto out = *sockets;
  for (auto& [id, record] : out) {
    auto* fields = record.As<std::map<std::string, base::reflect::Any>>();
    if (fields == nullptr) continue;
    auto family = fields->find("protocol family");
    if (family == fields->end()) continue;
    if (const auto* text = family->second.As<std::string>(); text != nullptr && text->empty()) fields->erase(family);
  }
  return base::reflect::Any(std::move(out));
}

}  // namespace

// Makes the running set match the list. With a and b running and b and c listed, c is started, b
// stays if its signature is equal, and a is removed at the end. The list is decoded first, so a
// malformed one changes nothing.
base::Error Servers::RestoreFromPropertyList(const base::Context& ctx, const base::reflect::Any& value) {
  propertyList pl;
  QK_RETURN_IF_ERROR(internal::UnmarshalPropertyList(withoutEmptyFamilies(value), pl));
  std::vector<specification::UniqueID> missing;
  // Collected before the loop below adds to servers_, and as ids, since Remove erases from the map
  // being walked here.
  for (const auto& [id, s] : servers_) {
    if (!pl.contains(id.value)) missing.push_back(id);
  }
  std::vector<base::Error> errs;
  for (auto& [id, sig] : pl) {
    sig.isLocal = false;
    // One socket that fails to start does not stop the others; the errors are joined at the end.
    if (base::Error err = addOrReplace(ctx, specification::UniqueID(id), std::move(sig))) errs.push_back(err);
  }
  for (const auto& id : missing) {
    if (base::Error err = Remove(ctx, id)) errs.push_back(err);
  }
  return base::Join(errs);
}

base::Error Servers::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                          broadcast::Broadcaster broadcaster, std::string_view name,
                                          const broadcast::Info&) {
  // Both the sender and the name must match; anything else is answered with an error instead of
  // being ignored.
  if (broadcaster == dynamic_cast<const void*>(&certificates_) && name == "certificates.didchange") {
    return rotateServerCertificates(ctx);
  }
  return broadcast::ErrUnexpectedNotification;
}

// Fetches and converts the certificate once and shares it among the sockets. If either step fails,
// they all go on with the one they have.
base::Error Servers::rotateServerCertificates(const base::Context& ctx) {
  certificate::TLSCertificateRef raw = QK_TRY(certificates_.SelfSignedCertificate(ctx));
  auto cert = QK_TRY(Convert(raw));
  for (const auto& s : all()) s->setCertificate(cert);
  return {};
}

}  // namespace network::servers
