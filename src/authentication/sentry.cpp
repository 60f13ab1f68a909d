/*
 * Decides whether requests may run, with an empty error meaning yes. Enforce stops at the first
 * step that settles the matter: exclusion, a local caller whose requests need no administrator, an
 * authenticated session, then passive authentication. A step that fails refuses the request
 * instead of falling through to the next, and refusals leave as HTTP 403. Checks on single
 * parameters are separate: they must be registered by name before EnforceParameter can pass them.
 */
#include "authentication/sentry.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "authentication/session.h"
#include "base/format.h"
#include "common/specification/runtime/core/errors.h"
#include "network/connection/connection.h"

namespace authentication {

namespace rt = ::common::specification::runtime;

namespace {

const base::Error errAuthorisationRequired = base::New("authorisation required");

}  // namespace

// Must stay below the plain error it wraps, since objects in one file are initialised in order of
// definition.
const base::Error ErrAuthorisationRequired = rt::NewHTTPError(403, errAuthorisationRequired);

namespace {

base::Error refuse(const base::Error& cause) { return rt::NewHTTPError(403, cause); }

// Whether the context forbids passive authentication.
bool passiveForbidden(const base::Context& ctx) {
  // Only a stored bool of false forbids. A missing value or one of another type permits, because
  // the pointer form of any_cast gives null on a mismatch instead of throwing.
  const std::any* v = ctx.Value<enforcerAllow>();
  if (v == nullptr) return false;
  const bool* allow = std::any_cast<bool>(v);
  return allow != nullptr && !*allow;
}

}  // namespace

// Takes "host:port" with a numeric host. Names are not resolved, so "localhost:80" is an error,
// not false.
base::Result<bool> isLoopback(std::string_view address) {
  auto fail = [&](std::string_view why) {
    return std::unexpected(base::Errorf("address %s: %s", address, why));
  };
  std::string_view host;
  std::string_view port;
  if (address.starts_with('[')) {
    size_t close = address.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in address");
    // The size test comes first so that "[::1]", which ends at the bracket, is not read past its
    // end.
    if (close + 1 >= address.size() || address[close + 1] != ':') return fail("missing port in address");
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
  } else {
    size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return fail("missing port in address");
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    // Splitting at the last colon turns an unbracketed "::1:80" into host "::1", and the colon
    // left over exposes it.
    if (host.find(':') != std::string_view::npos) return fail("too many colons in address");
  }
  // Emptiness needs its own test because all_of holds for an empty range.
  if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return fail("invalid port");
  // A zone ("fe80::1%eth0") is no part of the address.
  host = host.substr(0, host.find('%'));
  // inet_pton wants a terminated string, which a string_view does not promise.
  std::string h(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return fail("no IP address");
}

// Keeps plain pointers to auth and rights without owning them, so both must outlive the sentry.
Sentry::Sentry(base::Logger logger, Authenticator& auth, authorisation::Authorisation& rights,
               std::set<std::string> exclude)
    : logger_(std::move(logger)), auth_(&auth), rights_(&rights), exclude_(std::move(exclude)) {}

base::Error Sentry::Enforce(const base::Context& ctx, const std::vector<std::string>& names) const {
  // One name outside the excluded set sends the whole list through the checks. The empty test
  // matters because all_of would otherwise pass an empty list from any caller.
  if (!names.empty() &&
      std::all_of(names.begin(), names.end(), [&](const std::string& n) { return exclude_.contains(n); })) {
    logger_.Debug(ctx, "requests excluded from enforcement", "requests", names);
    return {};
  }

  auto local = isLocalConnection(ctx);
  if (!local) {
    if (ClientLine(ctx, logger_, "error while detecting local connection"))
      logger_.Error(ctx, "error while detecting local connection", "error", local.error());
    return refuse(local.error());
  }
  // Rules are consulted for local callers only; others need authentication whatever the rule says.
  if (*local) {
    auto administrator = requireAdministrator(ctx, names);
    if (!administrator) return refuse(administrator.error());
    if (!*administrator) {
      logger_.Debug(ctx, "universal requests excluded from enforcement", "requests", names);
      return {};
    }
  }

  auto authenticated = IsAuthenticated(ctx);
  if (!authenticated) {
    if (ClientLine(ctx, logger_, "is authenticated failed"))
      logger_.Error(ctx, "is authenticated failed", "error", authenticated.error());
    return refuse(authenticated.error());
  }
  if (*authenticated) return {};

  if (!passiveForbidden(ctx)) {
    auto passive = auth_->attemptPassiveAuthenticate(ctx);
    if (!passive) {
      if (ClientLine(ctx, logger_, "passive authenticate failed"))
        logger_.Error(ctx, "passive authenticate failed", "error", passive.error());
      return refuse(passive.error());
    }
    if (*passive) return {};
  }
  return ErrAuthorisationRequired;
}

base::Result<bool> Sentry::isLocalConnection(const base::Context& ctx) const {
  auto conn = QK_TRY(network::connection::Conn(ctx));
  if (!conn) {
    // Only the daemon's own requests come without a connection, and they
    // say so; a served request that lost its connection is not local.
    if (QK_TRY(network::connection::IsInternal(ctx))) {
      logger_.Debug(ctx, "assuming internal connection");
      return true;
    }
    if (ClientLine(ctx, logger_, "request without a connection is not local"))
      logger_.Warn(ctx, "request without a connection is not local");
    return false;
  }
  std::string network = conn->Network();
  // The prefix also covers "tcp4" and "tcp6". Locality is judged by LocalAddr(), not by the remote
  // address.
  if (network.starts_with("tcp")) {
    std::string local = conn->LocalAddr();
    if (local.empty()) {
      if (ClientLine(ctx, logger_, "tcp connection unresolved"))
        logger_.Warn(ctx, "tcp connection unresolved", "localaddr", local);
      return false;
    }
    return isLoopback(local);
  }
  if (isUnixSocket(*conn)) return true;
  logger_.Debug(ctx, "unknown connection type", "localaddr", conn->LocalAddr(), "remoteaddr", conn->RemoteAddr());
  return false;
}

base::Result<bool> Sentry::requireAdministrator(const base::Context& ctx,
                                                const std::vector<std::string>& names) const {
  // The first administrator rule ends the search, so names after it are not looked up; an unknown
  // name met before that is an error and refuses the whole list.
  for (const std::string& name : names) {
    auto rule = rights_->Rule(ctx, name);
    if (!rule) {
      if (ClientLine(ctx, logger_, "authorisation error"))
        logger_.Error(ctx, "authorisation error", "error", rule.error(), "request", name);
      return std::unexpected(rule.error());
    }
    if (!*rule) {
      if (ClientLine(ctx, logger_, "unknown request for authorisation"))
        logger_.Error(ctx, "unknown request for authorisation", "request", name);
      return std::unexpected(base::New("unknown request"));
    }
    if (**rule == ::specification::AuthorisationRule::kAdministrator) return true;
  }
  return false;
}

base::Result<std::string> Sentry::UserID(const base::Context& ctx) const {
  auto user = auth_->passivelyIdentify(ctx);
  if (!user) {
    if (ClientLine(ctx, logger_, "user id error")) logger_.Error(ctx, "user id error", "error", user.error());
    return std::unexpected(user.error());
  }
  if (*user) return **user;
  logger_.Debug(ctx, "user id required");
  return std::unexpected(ErrAuthorisationRequired);
}

base::Error Sentry::AddEnforceParameter(const std::string& name, EnforceByParameterFunc check) {
  // Without this test emplace would silently keep the earlier check and drop the new one.
  if (byParameter_.contains(name)) return base::Errorf("duplicate %q enforce", name);
  byParameter_.emplace(name, std::move(check));
  return {};
}

base::Error Sentry::EnforceParameter(const base::Context& ctx, const std::string& name,
                                     const std::any& value) const {
  auto it = byParameter_.find(name);
  // A parameter nobody registered a check for is refused, not let through.
  if (it == byParameter_.end()) return refuse(errAuthorisationRequired);
  if (base::Error err = it->second(ctx, name, value)) return refuse(err);
  return {};
}

}  // namespace authentication
