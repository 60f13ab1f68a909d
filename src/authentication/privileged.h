// Contexts for work the daemon does on its own behalf through its request
// handlers (the configuration file's requests): they carry an internal
// connection whose metadata marks it authenticated for a given user, so that
// the handlers treat them like a signed-in client.
#pragma once

#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"

namespace authentication {

// The metadata keys that mark a connection authenticated.
inline constexpr std::string_view kMetadataAuthenticated = "authentication.authenticated";
inline constexpr std::string_view kMetadataAuthenticatedUserID = "authentication.authenticated.userid";
inline constexpr std::string_view kMetadataIdentifyUserID = "authentication.identify.userid";
inline constexpr std::string_view kMetadataIdentifyMethod = "authentication.identify.method";

// A child of ctx carrying a new internal connection (no network connection,
// no closer, no default rights) whose metadata marks it authenticated as
// userName: the four keys above hold true (bool), the name, the name
// (std::string) and "authentication". Logs "privileged" at info level with
// "username". The cancel function ends the child.
base::Result<std::pair<base::Context, base::CancelFunc>> PrivilegedContext(const base::Context& ctx,
                                                                          std::string_view userName,
                                                                          const base::Logger& log);

}  // namespace authentication
