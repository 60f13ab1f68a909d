/*
 * Builds a context that already counts as logged in: the internal connection is attached first,
 * the session on it authenticated next, and the cancellable child made last, so a failed
 * authentication returns before there is anything to cancel.
 */
#include "authentication/privileged.h"

#include <string>

#include "network/connection/connection.h"

namespace authentication {

base::Result<std::pair<base::Context, base::CancelFunc>> PrivilegedContext(const base::Context& ctx,
                                                                          std::string_view userName,
                                                                          const base::Logger& log) {
  base::Context internal = network::connection::ContextWithConnection(ctx, network::connection::Internal());
  QK_RETURN_IF_ERROR(authenticate(internal, std::string(userName)));
  log.Info(ctx, "privileged", "username", userName);
  auto [child, cancel] = base::WithCancel(internal);
  return std::pair{child, cancel};
}

}  // namespace authentication
