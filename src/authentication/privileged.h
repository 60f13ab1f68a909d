// Contexts for work the daemon does on its own behalf through its request
// handlers (the configuration file's requests): they carry an internal
// connection (marked as such) whose session is authenticated as a given
// user, so that the sentry lets every request through (an internal
// connection is local).
#pragma once

#include <string_view>
#include <utility>

#include "authentication/session.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"

namespace authentication {

// A cancellable child of ctx carrying a new internal connection (no network
// connection, no closer, no default rights) and, unless ctx carries
// metadata already, a fresh metadata record, in which the session is
// authenticated as userName. Logs "privileged" at info level with
// "username". May be called on any thread: it touches only that record.
base::Result<std::pair<base::Context, base::CancelFunc>> PrivilegedContext(const base::Context& ctx,
                                                                          std::string_view userName,
                                                                          const base::Logger& log);

}  // namespace authentication
