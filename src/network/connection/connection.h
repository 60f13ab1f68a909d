// The connection a request arrived on, its TLS state and its client
// session's metadata, carried in the request's context.
//
// A server puts the connection into each accepted connection's context
// (ContextWithConnection, which also adds a fresh metadata object); the two
// middlewares of every socket then add the request's TLS state and swap in
// the session's metadata, found through the "qk" cookie:
//
//   auto cookies = QK_TRY(network::connection::NewCookieStore());
//   handler = network::connection::SetConnectionTLSFromRequest(
//       network::connection::SetConnectionMetadataWithCookie(cookies, "qk", logger, capped, handler));
//   ...
//   auto md = QK_TRY(network::connection::Metadata(r.Context()));
//   md->Set("authentication.user", std::string("ann"));
#pragma once

#include <any>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/http/http.h"
#include "base/io/io.h"
#include "base/log.h"
#include "network/connection/metadata/metadata.h"
#include "network/connection/session.h"
#include "platform/peer.h"
#include "specification/enumerations.h"

namespace network::connection {

struct Connection {
  // The connection beneath TLS (addresses, peer credentials); null for
  // internal connections.
  std::shared_ptr<platform::Conn> conn;
  // The accepted connection itself: closing it ends the TLS session and the
  // connection. May be null.
  std::shared_ptr<base::io::Closer> closer;
  // The default rights of the listener set that accepted the connection.
  std::vector<specification::AuthorisationRule> defaultRights;
  // The daemon's own requests (made by Internal): no network connection,
  // and local by that mark alone. A served request never has it.
  bool internal = false;
};

// The context's values, one key type per slot. The values are held as
// std::any so that a value of a foreign type is reported rather than
// misread; tests put such values with WithValue.
enum class connectionContextKey { kConnection = 0, kTLS = 1, kMetadata = 2 };
namespace detail {
template <connectionContextKey K>
struct contextKey {
  using Type = std::any;
};
}  // namespace detail

using TLSState = std::shared_ptr<const base::http::ConnectionState>;

// A Connection for c: c is the closer (when it can close); the network
// connection is the one beneath c when c wraps another (platform::hasNetConn),
// else c itself. c may be null.
Connection New(std::shared_ptr<platform::Conn> c, std::vector<specification::AuthorisationRule> rights);

// The connection of the daemon's own requests: no network connection, the
// internal mark, the given default rights.
Connection Internal(std::vector<specification::AuthorisationRule> rights = {});

// ctx with the connection, and with a new empty metadata object unless ctx
// carries metadata already.
base::Context ContextWithConnection(const base::Context& ctx, Connection c);

// Errors of the look-ups: "requires connection", "expected Connection: %T",
// "expected TLS: %T", "requires metadata", "expected metadata: %T".
base::Result<std::shared_ptr<platform::Conn>> Conn(const base::Context& ctx);
base::Result<std::vector<specification::AuthorisationRule>> DefaultRights(const base::Context& ctx);
// Whether the connection carries the internal mark.
base::Result<bool> IsInternal(const base::Context& ctx);
// The connection's closer; an absent closer is null and no error.
base::Result<std::shared_ptr<base::io::Closer>> CloseableConnection(const base::Context& ctx);
// The TLS state; a context without one gives null and no error.
base::Result<TLSState> TLS(const base::Context& ctx);
base::Result<metadata::MetadataRef> Metadata(const base::Context& ctx);
// metadata::ErrTooManySessions when the context's metadata is a request's
// own that no store keeps (metadata::Metadata::NotKept): an operation whose
// effect is to outlive its request asks this first, so that its client is
// never told it succeeded on a session nobody keeps.
base::Error RequireKeptSession(const base::Context& ctx);
base::Context WithMetadata(const base::Context& ctx, metadata::MetadataRef m);

// A copy of dst that carries src's connection, TLS state and metadata, so
// that work done in dst acts for src's connection and client.
base::Result<base::Context> Share(const base::Context& dst, const base::Context& src);

// The TLS state middleware: a request that came over TLS carries its state
// in its context.
base::http::Handler SetConnectionTLSFromRequest(base::http::Handler next);

// The session middleware: the request continues with the metadata of its
// cookie session, a new one (and a new cookie) when the cookie is missing,
// undecodable or its identifier unknown. When the store has no room for
// the new session (metadata::ErrTooManySessions), the request continues on
// metadata of its own that is not kept, without a cookie, and a line
// ("session not kept", counted by base::ClientLineLimit) says so. A request
// whose context comes on from its head check (base::http::PassHead) keeps
// the session found for the check, and its cookie goes with the check's
// header fields. See session.h for the cookie.
base::http::Handler SetConnectionMetadataWithCookie(std::shared_ptr<CookieStore> cookies, std::string name,
                                                    base::Logger logger, std::shared_ptr<metadata::Store> store,
                                                    base::http::Handler next);

}  // namespace network::connection
