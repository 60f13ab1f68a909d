/*
 * Stores a request's connection, TLS state and metadata in its context under separate keys, and
 * reads them back with a check of the type held. The look-ups return copies or shared pointers, so
 * a caller cannot alter the stored Connection through them, while a change to a metadata object
 * shows in the contexts that share it. The Connection fields are read through
 * connectionFromContext and so fail alike. The session middleware goes from cookie to store
 * identifier to metadata, and begins a new session when one of these steps finds nothing.
 */
#include "network/connection/connection.h"

#include <cxxabi.h>

#include <cstdlib>

#include "base/client_lines.h"
#include "base/format.h"

namespace network::connection {

namespace {

using ConnKey = detail::contextKey<connectionContextKey::kConnection>;
using TLSKey = detail::contextKey<connectionContextKey::kTLS>;
using MetadataKey = detail::contextKey<connectionContextKey::kMetadata>;

const base::Error ErrRequiresConnection = base::New("requires connection");
const base::Error ErrRequiresMetadata = base::New("requires metadata");

// The name of the type held, for the "expected ...: %T" errors.
std::string TypeName(const std::any& v) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence std::free rather than delete. When it
  // fails, the raw type name serves instead, and freeing null does nothing. An int has the raw
  // name "i" and comes out as "int".
  char* name = abi::__cxa_demangle(v.type().name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name != nullptr ? name : v.type().name();
  std::free(name);
  return out;
}

// A missing key and an empty std::any both count as no connection. The pointer form of any_cast
// gives null on a mismatch instead of throwing, so a held 7 ends as "expected Connection: int".
base::Result<Connection> connectionFromContext(const base::Context& ctx) {
  const std::any* v = ctx.Value<ConnKey>();
  if (v == nullptr || !v->has_value()) return std::unexpected(ErrRequiresConnection);
  const auto* c = std::any_cast<Connection>(v);
  if (c == nullptr) return std::unexpected(base::Errorf("expected Connection: %s", TypeName(*v)));
  return *c;
}

}  // namespace

Connection New(std::shared_ptr<platform::Conn> c, std::vector<specification::AuthorisationRule> rights) {
  Connection out;
  // Taken from the outer object, and before c is moved from below. The cast yields null both for a
  // null c and for one that cannot close.
  out.closer = std::dynamic_pointer_cast<base::io::Closer>(c);
  if (auto wrapper = std::dynamic_pointer_cast<platform::hasNetConn>(c)) {
    // NetConn is asked once: of two nested wrappers, just the outer one is removed.
    out.conn = wrapper->NetConn();
  } else {
    out.conn = std::move(c);
  }
  out.defaultRights = std::move(rights);
  return out;
}

Connection Internal(std::vector<specification::AuthorisationRule> rights) {
  Connection out;
  out.defaultRights = std::move(rights);
  out.internal = true;
  return out;
}

base::Context ContextWithConnection(const base::Context& ctx, Connection c) {
  base::Context out = base::WithValue<ConnKey>(ctx, std::any(std::move(c)));
  // This tests whether the slot is present, not what it holds: a foreign value stays in place and
  // is reported by Metadata later.
  if (ctx.Value<MetadataKey>() == nullptr) {
    out = WithMetadata(out, std::make_shared<metadata::Metadata>());
  }
  return out;
}

base::Result<std::shared_ptr<platform::Conn>> Conn(const base::Context& ctx) {
  Connection c = QK_TRY(connectionFromContext(ctx));
  return c.conn;
}

base::Result<std::vector<specification::AuthorisationRule>> DefaultRights(const base::Context& ctx) {
  Connection c = QK_TRY(connectionFromContext(ctx));
  return c.defaultRights;
}

base::Result<bool> IsInternal(const base::Context& ctx) {
  Connection c = QK_TRY(connectionFromContext(ctx));
  return c.internal;
}

base::Result<std::shared_ptr<base::io::Closer>> CloseableConnection(const base::Context& ctx) {
  Connection c = QK_TRY(connectionFromContext(ctx));
  return c.closer;
}

// A caller has two things to test: the result for an error, then the pointer for null before using
// it.
base::Result<TLSState> TLS(const base::Context& ctx) {
  const std::any* v = ctx.Value<TLSKey>();
  if (v == nullptr || !v->has_value()) return TLSState();
  const auto* s = std::any_cast<TLSState>(v);
  if (s == nullptr) return std::unexpected(base::Errorf("expected TLS: %s", TypeName(*v)));
  return *s;
}

base::Result<metadata::MetadataRef> Metadata(const base::Context& ctx) {
  const std::any* v = ctx.Value<MetadataKey>();
  if (v == nullptr || !v->has_value()) return std::unexpected(ErrRequiresMetadata);
  const auto* m = std::any_cast<metadata::MetadataRef>(v);
  // A null reference is refused too, so callers may dereference a successful result at once, as
  // RequireKeptSession does.
  if (m == nullptr || *m == nullptr) return std::unexpected(base::Errorf("expected metadata: %s", TypeName(*v)));
  return *m;
}

base::Error RequireKeptSession(const base::Context& ctx) {
  metadata::MetadataRef m = QK_TRY(Metadata(ctx));
  return m->Kept() ? base::Error() : metadata::ErrTooManySessions;
}

base::Context WithMetadata(const base::Context& ctx, metadata::MetadataRef m) {
  return base::WithValue<MetadataKey>(ctx, std::any(std::move(m)));
}

base::Result<base::Context> Share(const base::Context& dst, const base::Context& src) {
  Connection c = QK_TRY(connectionFromContext(src));
  TLSState tls = QK_TRY(TLS(src));
  metadata::MetadataRef m = QK_TRY(Metadata(src));
  // When dst has no metadata, this adds a fresh object that WithMetadata replaces at the end, so
  // src's reference has to go in after this step.
  base::Context out = ContextWithConnection(dst, std::move(c));
  // Set even when src has no TLS state: the null then hides a state that dst carried, so the
  // result does not mix two clients.
  out = base::WithValue<TLSKey>(out, std::any(std::move(tls)));
  return WithMetadata(out, std::move(m));
}

base::http::Handler SetConnectionTLSFromRequest(base::http::Handler next) {
  return [next = std::move(next)](base::http::ResponseWriter& w, base::http::Request& r) {
    if (r.tls == nullptr) return next(w, r);
    // The conversion to TLSState fixes the type stored in the std::any, which TLS matches exactly.
    base::http::Request with = r.WithContext(base::WithValue<TLSKey>(r.Context(), std::any(TLSState(r.tls))));
    next(w, with);
  };
}

base::http::Handler SetConnectionMetadataWithCookie(std::shared_ptr<CookieStore> cookies, std::string name,
                                                    base::Logger logger, std::shared_ptr<metadata::Store> store,
                                                    base::http::Handler next) {
  // The session found (or made) for a request's head check is its
  // handler's too: its context comes on from the check, its cookie with
  // the check's header fields.
  struct sessionOfRequest {
    using Type = bool;
  };
  // The mark and the metadata enter the context together, so a context with the mark needs no
  // look-up. Just the mark's presence counts, not its value.
  auto withSession = [](const base::http::Request& r, metadata::MetadataRef m) {
    return r.WithContext(base::WithValue<sessionOfRequest>(WithMetadata(r.Context(), std::move(m)), true));
  };
  return [cookies = std::move(cookies), name = std::move(name), logger = std::move(logger),
          store = std::move(store), next = std::move(next),
          withSession](base::http::ResponseWriter& w, base::http::Request& r) {
    // Without this, a request whose head check began a session would arrive with its old cookie
    // and begin a second one.
    if (r.Context().Value<sessionOfRequest>() != nullptr) {
      next(w, r);
      return;
    }
    auto got = cookies->Get(r, name);
    std::shared_ptr<Session> session = got.session;
    if (session == nullptr) {
      // A store that gives no session at all: go on as for a client
      // without a cookie, with a new one.
      if (base::http::ClientLine(r.Context(), logger, "metadata session error"))
        logger.Error(r.Context(), "metadata session error", "error", base::Cut(got.err));
      session = std::make_shared<Session>();
      session->name = name;
    } else if (got.err) {
      // The request goes on with the session that came beside the error: a refused cookie costs
      // the client its old session, not its answer.
      logger.Debug(r.Context(), "metadata session discarded", "error", base::Cut(got.err));
    }

    // Two misses fall through to a new session: no identifier in the cookie, or one for which the
    // store gives null. A hit returns before Save, so the cookie is not sent again.
    if (auto it = session->values.find("m"); it != session->values.end()) {
      if (metadata::MetadataRef m = store->Get(r.Context(), it->second)) {
        base::http::Request with = withSession(r, std::move(m));
        next(w, with);
        return;
      }
    }

    auto m = std::make_shared<metadata::Metadata>();
    auto id = store->Set(r.Context(), m);
    // Tested before the general failure below, which would answer this case with a 500.
    if (!id && base::Is(id.error(), metadata::ErrTooManySessions)) {
      // No room for its principal's new session: a request that writes
      // nothing into its session (most do) runs on metadata of its own,
      // and no cookie. One whose effect lives in the session refuses
      // itself there (RequireKeptSession).
      if (base::http::ClientLine(r.Context(), logger, "session not kept")) {
        logger.Info(r.Context(), "session not kept", "error", id.error());
      }
      base::http::Request with = withSession(r, metadata::Metadata::NotKept());
      next(w, with);
      return;
    }
    if (!id) {
      if (base::http::ClientLine(r.Context(), logger, "metastore store failed"))
        logger.Error(r.Context(), "metastore store failed", "error", id.error());
      base::http::Error(w, "metadata error", 500);
      return;
    }
    // The identifier has to be in the session before Save writes it, replacing a stale one. Save
    // comes before next because the cookie is a header field and must be set before the handler
    // starts the body.
    session->values["m"] = *id;
    if (base::Error err = cookies->Save(r, w, *session)) {
      if (base::http::ClientLine(r.Context(), logger, "cookie failed")) logger.Error(r.Context(), "cookie failed", "error", err);
      base::http::Error(w, "cookie failed", 500);
      return;
    }
    base::http::Request with = withSession(r, std::move(m));
    next(w, with);
  };
}

}  // namespace network::connection
