// Sets of listening HTTPS sockets, each known by a unique ID and served with
// the daemon's one server certificate.
//
//   auto set = network::servers::New(bc, keeper, "listen.sockets", logger.WithGroup("sockets"));
//   set->Handle("GET /api/{name...}", api);
//   QK_RETURN_IF_ERROR(set->SetNetwork(ctx, "a.tcp", specification::ProtocolFamily::kIPv6,
//                                      std::string("localhost"), std::nullopt, std::nullopt, nullptr, {}, {}));
//
// Every socket speaks TLS 1.2 or later with "h2" and "http/1.1", asks for a
// client certificate without requiring or checking one, and hands each
// request through the connection context's middleware (TLS state, then the
// "qk" session cookie and its metadata) to the set's router. The set runs on
// the run loop and takes no lock; each socket guards its URLs, state and
// certificate with its own.
#pragma once

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/http/http.h"
#include "base/log.h"
#include "base/reflect/reflect.h"
#include "base/time.h"
#include "broadcast/broadcast.h"
#include "certificate/certificate.h"
#include "persistence/persistence.h"
#include "specification/enumerations.h"
#include "specification/inmemory/records_fwd.h"
#include "specification/interfaces.h"
#include "specification/scalars.h"

namespace network::http {
class Server;
class Listener;
struct ServerOptions;
struct TLSCertificate;
}  // namespace network::http
namespace network::connection {
class CookieStore;
}
namespace network::connection::metadata {
class Store;
}

namespace network::servers {

// How long an orderly stop of a socket may take before its connections are
// dropped. A setting: tests shorten it.
base::Duration StopTimeout();
void SetStopTimeout(base::Duration d);

// The connections each socket serves at once and the handshakes under way
// beside them, sized to the descriptors the process may open: 1,024 and
// 256 where they fit, else what fits beside a reserve for files, the
// notary's connections, the assistants and child processes (an eighth of
// the descriptors, 128 at least), a fifth of it for handshakes. Past the
// descriptors, sockets shed connections as their caps would.
struct ConnectionLimits {
  int64_t descriptors = 0;  // the soft limit (0: not asked)
  int connections = 1024;
  int handshakes = 256;
};
ConnectionLimits LimitsFor(int64_t descriptors);
// At the daemon's start: raises the soft limit of descriptors to the hard
// one, and sizes every socket served from now on to it.
ConnectionLimits FitToDescriptors();
ConnectionLimits Limits();

// What every socket's server starts from: its limits and time-outs (the
// TLS, the handler and the body caps are each socket's own).
network::http::ServerOptions SocketServerOptions();

// The description of one socket: a network socket, or a local (unix)
// socket, which is neither encoded nor stored.
struct Signature {
  bool isLocal = false;
  std::string localAddress;
  specification::ProtocolFamily ProtocolFamily;
  std::optional<std::string> Interface;
  std::optional<specification::Port> Port;
  std::optional<std::string> Service;
  std::shared_ptr<specification::inmemory::SSL> SSL;
  std::vector<std::string> BonjourDomains;
  std::vector<specification::SocketOptions> Options;

  // The network ("unix", "tcp4", "tcp6" or "tcp") and address to listen on.
  std::pair<std::string, std::string> Address() const;
  // Whether other (the running socket's) describes the same socket: lists
  // compared without order.
  bool Equal(const Signature* other) const;
};
QK_RECORD(Signature,
          QK_FIELD(ProtocolFamily, "json:\"protocol family\" plist:\"protocol family\" xml:\"protocolfamily\""),
          QK_FIELD(Interface, "json:\"interface,omitempty\" plist:\"interface,omitempty\" xml:\"interface,omitempty\""),
          QK_FIELD(Port, "json:\"port,omitempty\" plist:\"port,omitempty\" xml:\"port,omitempty\""),
          QK_FIELD(Service, "json:\"service,omitempty\" plist:\"service,omitempty\" xml:\"service,omitempty\""),
          QK_FIELD(SSL, "json:\"ssl,omitempty\" plist:\"SSL,omitempty\" xml:\"ssl,omitempty\""),
          QK_FIELD(BonjourDomains, "json:\"bonjour domains,omitempty\" plist:\"Bonjour domains,omitempty\" "
                                   "xml:\"bonjourdomains,omitempty\""),
          QK_FIELD(Options, "json:\"options,omitempty\" plist:\"options,omitempty\" xml:\"options,omitempty\""))

bool sslEqual(const specification::inmemory::SSL* a, const specification::inmemory::SSL* b);

// The URLs of a listener's address for its application protocols: "https"
// for "h2" and every "http/..." protocol, the protocol's own text otherwise;
// one per distinct scheme, in byte order.
std::vector<std::string> urlsForProtocols(const std::vector<std::string>& protocols, const std::string& address);

// The store record "qkc.servers": unique ID to signature.
using propertyList = std::map<std::string, Signature>;

// One running socket.
class server {
 public:
  server(specification::UniqueID id, Signature signature, base::Logger log,
         std::shared_ptr<const network::http::TLSCertificate> cert);
  ~server();

  // Opens the listener, builds the server and starts the serving task.
  // head, when given, checks each request's head before its body is read
  // (network::http::ServerOptions::head_check), behind the same middleware.
  base::Error serve(const base::Context& ctx, std::vector<specification::AuthorisationRule> rights,
                    base::http::Handler handler, std::function<int64_t(std::string_view path)> body_cap = {},
                    base::http::Handler head = {});
  void setCertificate(std::shared_ptr<const network::http::TLSCertificate> cert);
  std::shared_ptr<const network::http::TLSCertificate> getCertificate() const;
  // Stops accepting and lets the address go, waiting for no connection: the
  // serving task ends (a local socket's file is removed with it). Safe on
  // the loop while one of the socket's own requests waits for it.
  void stopAccepting();
  // An orderly shutdown within the stop time-out, then a forced close.
  base::Error cleanUp(const base::Context& ctx);
  std::pair<specification::SocketState, std::vector<std::string>> socketStatus() const;

  const specification::UniqueID& id() const { return id_; }
  const Signature& signature() const { return signature_; }

 private:
  void serving();

  specification::UniqueID id_;
  Signature signature_;
  base::Logger log_;
  mutable std::shared_mutex m_;
  std::vector<std::string> urls_;
  specification::SocketState state_ = specification::SocketState::kPreparing;
  std::shared_ptr<const network::http::TLSCertificate> cert_;
  std::shared_ptr<network::http::Listener> listener_;
  std::unique_ptr<network::http::Server> srv_;
  std::shared_ptr<network::connection::CookieStore> cookieStore_;
  std::shared_ptr<network::connection::metadata::Store> metadataStore_;
  std::thread task_;
};

class Servers final : public broadcast::Observer, public persistence::PropertyListStore {
 public:
  // See New. bc and the keeper outlive the set, which never moves.
  Servers(broadcast::BroadcastController& bc, certificate::HasCertificate& certificates, std::string domain,
          base::Logger log);
  // Stops every socket still running and waits for every stop.
  ~Servers() override;
  Servers(const Servers&) = delete;
  Servers& operator=(const Servers&) = delete;

  void SetDefaultRights(std::vector<specification::AuthorisationRule> rights) { rights_ = std::move(rights); }
  // Registers h on the set's router, wrapped by RecoveryHandler. A refused
  // pattern is a programming error: it is logged at error level.
  void Handle(std::string_view pattern, base::http::Handler h);
  // Registers the head check of a pattern registered with Handle: every
  // request the pattern routes that has a body is first handed to head,
  // with its head alone (base::http::InHeadCheck), before any byte of its
  // body is read. An answer head writes is the request's (a refusal, its
  // body unread); one it does not write lets the body be read and h run.
  // A request the router answers itself (404, 405, a redirect) is answered
  // so at its head; one whose pattern has no head check goes on to its
  // body. Wrapped by RecoveryHandler, which logs "served" for a head it
  // answered alone.
  void HandleHead(std::string_view pattern, base::http::Handler head);
  // The most body bytes the handlers under a path prefix ("/api/") take:
  // the sockets read no more of a body for them than one byte past it
  // (network::http::ServerOptions::body_cap), the longest prefix deciding.
  // Set before the sockets open.
  void LimitBodies(std::string prefix, int64_t cap);

  base::Error SetNetwork(const base::Context& ctx, const specification::UniqueID& id,
                         specification::ProtocolFamily family, std::optional<std::string> iface,
                         std::optional<specification::Port> port, std::optional<std::string> service,
                         const std::shared_ptr<specification::SSL>& ssl, std::vector<std::string> domains,
                         std::vector<specification::SocketOptions> options);
  base::Error SetLocal(const base::Context& ctx, const specification::UniqueID& id, const std::string& path);
  // Removes the socket at once; its connections finish off the loop (a
  // failure to stop them is logged as "socket stop").
  base::Error Remove(const base::Context& ctx, const specification::UniqueID& id);
  base::Error RemoveAll(const base::Context& ctx);
  // The daemon's stop: every socket stops taking connections, its running
  // requests get until ctx ends (at most the stop time-out) to finish, then
  // its connections are dropped; returns once every handler has returned,
  // so that nothing a handler uses need outlive the call. The record stays
  // as it was: nothing is posted. Also what the destructor does.
  void Stop(const base::Context& ctx);
  base::Result<std::vector<std::shared_ptr<specification::inmemory::Socket>>> Sockets(const base::Context& ctx);

  base::Result<base::reflect::Any> CreatePropertyList(const base::Context& ctx) override;
  base::Error RestoreFromPropertyList(const base::Context& ctx, const base::reflect::Any& value) override;

  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

  void ServeHTTP(base::http::ResponseWriter& w, base::http::Request& r);
  // The head check of a request (HandleHead).
  void ServeHead(base::http::ResponseWriter& w, base::http::Request& r);

  // The set as broadcaster.
  broadcast::Broadcaster Self() const { return dynamic_cast<const void*>(this); }

 private:
  base::Error addOrReplace(const base::Context& ctx, const specification::UniqueID& id, Signature sig);
  // Stops a detached socket: it stops accepting at once, and its
  // connections get the stop time-out to finish on a thread of the set's.
  // The loop never waits for a connection, which may be waiting for it.
  void stopLater(std::shared_ptr<server> s, const base::Context& ctx);
  std::vector<std::shared_ptr<server>> all() const;
  base::Error rotateServerCertificates(const base::Context& ctx);

  broadcast::BroadcastController& broadcast_;
  base::Logger log_;
  certificate::HasCertificate& certificates_;
  std::string domain_;
  std::vector<specification::AuthorisationRule> rights_;
  std::unique_ptr<base::http::ServeMux> mux_;
  // The head checks by pattern, read by the sockets' workers.
  mutable std::shared_mutex heads_mu_;
  std::map<std::string, base::http::Handler, std::less<>> heads_;
  // Copied by each socket as it opens.
  std::map<std::string, int64_t, std::less<>> body_caps_;  // path prefix: cap
  std::map<specification::UniqueID, std::shared_ptr<server>> servers_;
  std::vector<std::future<void>> stopping_;  // joined by the destructor
};

// A set with an empty router, no sockets and no default rights, observing
// the keeper's "certificates.didchange".
std::unique_ptr<Servers> New(broadcast::BroadcastController& bc, certificate::HasCertificate& certificates,
                             std::string domain, base::Logger log);

}  // namespace network::servers
