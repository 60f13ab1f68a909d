/*
 * Ties a peer's identity to HTTP in two stages that share nothing but the context. The hook from
 * WithCredentials runs for a connection and stores what it read; the handler from
 * RequireCredentials takes it back out of each request's context and compares. A request whose
 * context carries no credentials therefore reaches the comparison as null and is answered 401.
 */
#include "authentication/localpeer/http.h"

#include "base/http/http.h"
#include "base/http/status.h"

namespace authentication::localpeer {

ConnContextFunc WithCredentials(CredentialsFunc credentials, base::Logger logger) {
  return [credentials = std::move(credentials), logger = std::move(logger)](const base::Context& ctx, int fd) {
    if (CredentialsRef have = HasCredentials(ctx)) {
      logger.Debug(ctx, "previously established credentials", "credentials", LogValueOf(have));
      return ctx;
    }
    auto got = credentials(fd);
    if (!got) {
      logger.Warn(ctx, "credentials unavailable", "error", got.error());
      return ctx;
    }
    logger.Info(ctx, "established credentials", "credentials", LogValueOf(*got));
    return ContextWithCredentials(ctx, *got);
  };
}

base::http::Handler RequireCredentials(CredentialsRef required, base::Logger logger, base::http::Handler next) {
  return [required = std::move(required), logger = std::move(logger), next = std::move(next)](
             base::http::ResponseWriter& w, base::http::Request& r) {
    CredentialsRef have = HasCredentials(r.Context());
    // A null required turns every request away. A null have needs no test of its own, since
    // IsEquivalent answers it with an error.
    base::Error err = required ? required->IsEquivalent(have) : base::New("nil credentials");
    if (err) {
      // ClientLine decides only whether the line is logged; the 401 below is sent either way.
      if (base::http::ClientLine(r.Context(), logger, "unauthorised request"))
        logger.Warn(r.Context(), "unauthorised request", "error", err, "credentials", LogValueOf(have));
      base::http::Error(w, base::http::StatusText(base::http::kStatusUnauthorized), base::http::kStatusUnauthorized);
      return;
    }
    next(w, r);
  };
}

}  // namespace authentication::localpeer
