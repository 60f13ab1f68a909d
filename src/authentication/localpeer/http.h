// The peer-credential pieces of HTTP plumbing: a server's connection hook
// that attaches each connection's peer credentials to its context, and a
// handler that lets through only the requests of one peer.
#pragma once

#include <functional>

#include "authentication/localpeer/localpeer.h"
#include "base/context.h"
#include "base/error.h"
#include "base/http/http.h"
#include "base/log.h"

namespace authentication::localpeer {

// Reads the peer credentials of the connection on fd (the server's accepted
// descriptor); callers use platform::ConnectionPeerCredentials on a
// platform::SocketConn.
using CredentialsFunc = std::function<base::Result<CredentialsRef>(int fd)>;
// A server's connection hook: the connection's context from the accepted
// descriptor.
using ConnContextFunc = std::function<base::Context(const base::Context& ctx, int fd)>;

// For every accepted connection: a context that already carries credentials
// is kept ("previously established credentials", debug); otherwise the
// credentials are read and stored (ContextWithCredentials; "established
// credentials", info), or, when they cannot be read, the connection stays
// without them ("credentials unavailable", warning), so that every request
// on it is unauthenticated.
ConnContextFunc WithCredentials(CredentialsFunc credentials, base::Logger logger);

// Passes a request on only when its connection's credentials are those of
// required (the same user and process, Credentials::IsEquivalent);
// otherwise logs "unauthorised request" (warning, "error", "credentials")
// and answers 401 "Unauthorized".
base::http::Handler RequireCredentials(CredentialsRef required, base::Logger logger, base::http::Handler next);

}  // namespace authentication::localpeer
