/*
 * Keeps a client's sign-in state as entries in the metadata of its connection, and derives from
 * them who a request counts for and what it may use. Authentication writes both the authenticated
 * and the identify entries, while identification writes only the latter. Readers treat a missing
 * or wrongly typed entry as not set, so absence is a normal state and only a context without
 * metadata is an error. Log limits and decode room build on the principal, and a failed sign-in
 * uses the rights check to decide whether the connection stays open.
 */
#include "authentication/session.h"

#include <any>
#include <memory>

#include "base/budget.h"
#include "base/client_lines.h"
#include "base/format.h"
#include "base/http/http.h"
#include "authentication/authenticator.h"
#include "network/connection/connection.h"

namespace authentication {

namespace {

// The pointer form of any_cast yields null for another type instead of throwing, so a missing
// value and one that is no std::string both read as "".
std::string textOf(const std::optional<std::any>& v) {
  if (!v) return "";
  const auto* s = std::any_cast<std::string>(&*v);
  return s ? *s : "";
}

}  // namespace

base::Result<bool> IsAuthenticated(const base::Context& ctx) {
  auto md = QK_TRY(network::connection::Metadata(ctx));
  auto v = md->Value(kMetadataAuthenticated);
  if (!v) return false;
  const bool* b = std::any_cast<bool>(&*v);
  return b != nullptr && *b;
}

std::string Principal(const base::Context& ctx) {
  // The connection's own principal wins over the session's user, so signing in does not move such
  // a client to a different share.
  if (std::string p = base::http::Principal(ctx); !p.empty()) return p;
  if (auto md = network::connection::Metadata(ctx); md && IsAuthenticated(ctx).value_or(false)) {
    std::string user = textOf((*md)->Value(kMetadataAuthenticatedUserID));
    // A session authenticated as "501" becomes "uid 501". An empty user must not become a bare
    // "uid ", which would be a principal of its own, so it falls through to the anonymous "".
    if (!user.empty()) return "uid " + user;
  }
  return "";
}

int64_t DecodeRoom(const base::Context& ctx) {
  // Authentication is tested first because an authenticated session also has a principal and would
  // otherwise get only the user's room. A failed lookup counts as not authenticated.
  if (IsAuthenticated(ctx).value_or(false)) return base::kAdministratorRoom;
  return Principal(ctx).empty() ? base::kAnonymousRoom : base::kUserRoom;
}

bool ClientLine(const base::Context& ctx, const base::Logger& logger, std::string_view kind) {
  return base::ClientLineLimit().Allow(Principal(ctx), logger, kind);
}

bool SignInLine(const base::Context& ctx, const base::Logger& logger, std::string_view kind) {
  return base::SignInLineLimit().Allow(Principal(ctx), logger, kind);
}

base::Error authenticate(const base::Context& ctx, const std::string& userID) {
  auto md = QK_TRY(network::connection::Metadata(ctx));
  md->Set(std::string(kMetadataAuthenticated), true);
  md->Set(std::string(kMetadataAuthenticatedUserID), userID);
  // The conversion to std::string matters: a bare literal would be held as a character pointer,
  // which textOf reads as "".
  md->Set(std::string(kMetadataIdentifyMethod), std::string("authentication"));
  md->Set(std::string(kMetadataIdentifyUserID), userID);
  return {};
}

base::Error identify(const base::Context& ctx, std::string_view method, const std::string& userID) {
  auto md = QK_TRY(network::connection::Metadata(ctx));
  md->Set(std::string(kMetadataIdentifyMethod), std::string(method));
  md->Set(std::string(kMetadataIdentifyUserID), userID);
  return {};
}

base::Result<std::optional<Identity>> isIdentified(const base::Context& ctx) {
  auto md = QK_TRY(network::connection::Metadata(ctx));
  auto uid = md->Value(kMetadataIdentifyUserID);
  auto method = md->Value(kMetadataIdentifyMethod);
  // Both entries are required; with one missing the result is an empty optional, not an error.
  if (!uid || !method) return std::optional<Identity>();
  return std::optional<Identity>(Identity{textOf(uid), textOf(method)});
}

base::Error deauthenticate(const base::Context& ctx) {
  bool authenticated = QK_TRY(IsAuthenticated(ctx));
  // A session that was only identified stops here too, and keeps its identification.
  if (!authenticated) return base::New("not authenticated");
  auto md = QK_TRY(network::connection::Metadata(ctx));
  md->Remove(kMetadataAuthenticated);
  md->Remove(kMetadataAuthenticatedUserID);
  md->Remove(kMetadataIdentifyUserID);
  md->Remove(kMetadataIdentifyMethod);
  return {};
}

void allowReauthentication(network::connection::metadata::Metadata& md) {
  md.Remove(kMetadataMethod);
  // Held past the removal: dropping an exchange ends its conversation and
  // joins its thread, which must not happen under the metadata's lock.
  std::optional<std::any> running = md.Value(kMetadataPAM);
  md.Remove(kMetadataPAM);
}

base::Result<bool> hasRights(const base::Context& ctx) {
  bool authenticated = QK_TRY(IsAuthenticated(ctx));
  if (authenticated) return true;
  auto rights = network::connection::DefaultRights(ctx);
  return rights && !rights->empty();
}

base::Error closeUnpriviledged(const base::Context& ctx, const base::Logger& logger) {
  auto rights = hasRights(ctx);
  if (!rights) {
    if (ClientLine(ctx, logger, "has rights check failed"))
      logger.Error(ctx, "has rights check failed", "error", rights.error());
    return {};
  }
  if (*rights) {
    if (ClientLine(ctx, logger, "authentication failed, connection limited to default rights"))
      logger.Info(ctx, "authentication failed, connection limited to default rights");
    return {};
  }
  if (ClientLine(ctx, logger, "authentication failed, closing connection"))
    logger.Info(ctx, "authentication failed, closing connection");
  auto closer = network::connection::CloseableConnection(ctx);
  // On failure there is no closer whose type could be named, so the text takes a fixed "<nil>" in
  // that place.
  if (!closer) return base::Errorf("closer %s: %w", "<nil>", closer.error());
  // A null closer means there is nothing to close, which counts as success.
  if (!*closer) return {};
  if (base::Error err = (*closer)->Close()) return base::Errorf("close: %w", err);
  return {};
}

}  // namespace authentication
