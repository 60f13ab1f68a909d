// Who the client of a request is. The authenticator keeps nothing of its
// own: what it learns lives in the session's metadata (session.h), so every
// request presenting one session cookie shares one state.
//
// A client authenticates by PAM (an exchange of prompts and replies over
// several requests), by a client certificate the key store knows, or as a
// local peer that is an authority (a unix-socket client in the "wheel" or
// "admin" group, or the daemon itself); the last two end with a PAM
// verification of the user's account. Every method ends with the check that
// the user is in "admin".
//
//   authentication::Authenticator auth(logger.WithGroup("authenticator"), keyStore);
//   auto required = QK_TRY(auth.Authenticate(ctx, AuthenticationMethods::kPAM));   // true
//   auto prompts = QK_TRY(auth.Exchange(ctx, {}));                                  // the first batch
//   auto next = QK_TRY(auth.Exchange(ctx, {"alice", "secret"}));                    // ... "success"
//
// Runs on the run loop, one request at a time (the test-then-set steps on
// "authenticator.pam" need it). A PAM verification, and a request's wait on
// an exchange, last at most PAMLimit() and give the loop back meanwhile
// (runloop::WithoutLoop) when the request holds it on loan.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "authentication/certificate.h"
#include "authentication/session.h"
#include "authentication/specification/enumerations.h"
#include "authentication/specification/inmemory/records.h"
#include "base/context.h"
#include "base/error.h"
#include "base/http/http.h"
#include "base/log.h"
#include "base/time.h"
#include "platform/peer.h"

namespace authentication {

using AuthenticationMethods = specification::AuthenticationMethods;
using MessagePtr = std::shared_ptr<specification::inmemory::AuthenticationMessage>;

// How long PAM may take: a verification of a user's account,
// and a request's wait to hand replies to an exchange or for its next batch.
// A setting: tests shorten it.
base::Duration PAMLimit();
void SetPAMLimit(base::Duration limit);

// Whether c is a unix-domain connection.
bool isUnixSocket(const platform::Conn& c);

class Authenticator {
 public:
  // The key store is the hub's and outlives the authenticator.
  Authenticator(base::Logger logger, Certificate& certificate);
  ~Authenticator() { Stop(); }

  // The daemon's stop: every verification of a user under way ends now
  // (its program stopped; it said neither yes nor no), and so do later
  // ones, so that no request waits for one.
  void Stop() { stop_(); }

  // What the connection offers, always in this order: PAM; certificate when
  // the client's certificate stands for a user; local peer on a unix socket
  // (authority or not).
  base::Result<std::vector<AuthenticationMethods>> Methods(const base::Context& ctx);

  // Chooses a method: PAM answers true (the exchange follows); certificate
  // and local peer authenticate at once and answer nothing. Errors "already
  // authenticated", "duplicate method request", "unknown method" and those
  // of the methods; after a failure a connection without rights is closed.
  base::Result<std::optional<bool>> Authenticate(const base::Context& ctx, AuthenticationMethods method);

  // One step of the PAM exchange: no replies starts it (or cancels the
  // running one), replies answer the last batch; answers the next batch.
  // Errors "method is required", "expect method: %T", "unexpected method",
  // "expect exchange: %T", "unexpected replies". A conversation that does
  // not answer within PAMLimit() is cancelled and answers "denied".
  base::Result<std::vector<MessagePtr>> Exchange(const base::Context& ctx, const std::vector<std::string>& replies);

  // Always "invalid request".
  base::Error Converse(const base::Context& ctx);
  base::Error Deauthenticate(const base::Context& ctx) { return deauthenticate(ctx); }
  // Empties the key store (every user's associations); the session stays
  // authenticated. "authentication required" for a session that is not.
  base::Error Reset(const base::Context& ctx);
  std::string String() const { return "authenticator"; }

  // For the sentry. Passive attempts never close the connection and never
  // touch the chosen method; nothing is attempted without rights. While
  // another request of the session verifies its user, the attempt waits for
  // that outcome (the loop given back) and takes it when it is a success.
  base::Result<bool> attemptPassiveAuthenticate(const base::Context& ctx);
  // The identified user: recorded already, or found now from the client's
  // certificate or the unix-socket peer (no authority test, no PAM).
  base::Result<std::optional<std::string>> passivelyIdentify(const base::Context& ctx);

 private:
  base::Error authenticateCertificate(const base::Context& ctx, network::connection::metadata::Metadata& md);
  base::Error authenticateLocalPeer(const base::Context& ctx, network::connection::metadata::Metadata& md);
  base::Error authenticateUserID(const base::Context& ctx, network::connection::metadata::Metadata& md,
                                 const std::string& userID);
  Certificate::Match certificateUser(const base::Context& ctx, const base::http::ConnectionState& tls);
  base::Error requireMethod(network::connection::metadata::Metadata& md, AuthenticationMethods expected);
  base::Result<std::vector<MessagePtr>> exchangePAM(const base::Context& ctx,
                                                    network::connection::metadata::Metadata& md,
                                                    const std::vector<std::string>& replies);
  base::Error authenticateAndAssociateCertificate(const base::Context& ctx, const std::string& userID);
  base::Error associateCertificate(const base::Context& ctx, const std::string& userID);

  base::Logger logger_;
  Certificate* certificate_;
  // What every verification runs under, besides its own bound.
  base::Context stopping_;
  base::CancelFunc stop_;
};

}  // namespace authentication
