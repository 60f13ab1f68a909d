// What a client session's metadata says about who the client is: whether it
// has authenticated, whom it has been identified as, and which method it is
// trying. Every operation reads and writes the metadata of the request's
// connection context; each single metadata access is locked there, and the
// test-then-set sequences of the authenticator rely on running on the run
// loop, one request at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "network/connection/metadata/metadata.h"

namespace authentication {

// The session is authenticated (bool true) as the user id (text).
inline constexpr std::string_view kMetadataAuthenticated = "authentication.authenticated";
inline constexpr std::string_view kMetadataAuthenticatedUserID = "authentication.authenticated.userid";
// The session's client is known as the user id (text), found by the method
// (text: "certificate", "local peer", or "authentication").
inline constexpr std::string_view kMetadataIdentifyUserID = "authentication.identify.userid";
inline constexpr std::string_view kMetadataIdentifyMethod = "authentication.identify.method";
// The method the client chose last (specification::AuthenticationMethods).
inline constexpr std::string_view kMetadataMethod = "authenticator.method";
// A PAM exchange (its record) or a PAM verification (the text "user") is
// running for the session.
inline constexpr std::string_view kMetadataPAM = "authenticator.pam";
inline constexpr std::string_view kPAMVerifying = "user";

// Whether the session is authenticated: only the boolean true counts.
base::Result<bool> IsAuthenticated(const base::Context& ctx);

// Records the session as authenticated (and identified) as userID.
base::Error authenticate(const base::Context& ctx, const std::string& userID);
// Records whom the client was identified as, and how.
base::Error identify(const base::Context& ctx, std::string_view method, const std::string& userID);

struct Identity {
  std::string UserID;
  std::string Method;
};
// The identified user, when both identification keys are present (a value
// that is no text reads as empty text).
base::Result<std::optional<Identity>> isIdentified(const base::Context& ctx);

// Forgets the authentication and the identification; "not authenticated"
// for a session that is not. The method and a running PAM stay.
base::Error deauthenticate(const base::Context& ctx);

// Removes the chosen method, then the running PAM exchange or verification,
// so that the client may choose again. A removed exchange record is released
// after the metadata lets go of it: its conversation ends there.
void allowReauthentication(network::connection::metadata::Metadata& md);

// Whether the request has rights: an authenticated session, or a listener
// set that grants default rights. A connection that cannot be found has none.
base::Result<bool> hasRights(const base::Context& ctx);

// After a failed explicit authentication: a connection without rights is
// closed. Errors "closer %T: %w" and "close: %w".
base::Error closeUnpriviledged(const base::Context& ctx, const base::Logger& logger);

// Whose share of the daemon's resources a request takes (turns on the run
// loop, event streams, sessions, editors): its connection's principal
// (base::http::Principal: the unix peer's user, or the user of a
// certificate the server signed, whether or not the session signed in), as
// the server's workers and body budget count it; else "uid " and the user
// its session authenticated as (a password proves a user too); else ""
// (every anonymous client together).
std::string Principal(const base::Context& ctx);

// The room of what every decode of a request builds together
// (base/budget.h): an administrator's for an authenticated session (its
// route's right, asked before, has authenticated whoever passively can), a
// user's for a principal that is a user (a unix peer, a certificate's
// user), else the room of the anonymous clients.
int64_t DecodeRoom(const base::Context& ctx);
// Whether a line that the request of ctx causes may be written now: every
// such line, at info level or louder, is counted for Principal(ctx) by
// base::ClientLineLimit (a few a second, then a count), kind being its
// message, so that one client refused as fast as it can ask never fills
// the log, and the first of each kind is still written.
bool ClientLine(const base::Context& ctx, const base::Logger& logger, std::string_view kind);
// The same for a line of signing the client in (base::SignInLineLimit):
// a certificate verified or associated, a user verified or authenticated.
bool SignInLine(const base::Context& ctx, const base::Logger& logger, std::string_view kind);

}  // namespace authentication
