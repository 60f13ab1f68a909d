// The scheduler's steps for the per-user agents: booted in at start-up,
// booted out and deleted at the stop. Neither step's failure stops the
// daemon; both are logged in the group "bootstrap".
#pragma once

#include <optional>

#include "base/context.h"
#include "base/log.h"
#include "platform/bootstrap/bootstrap.h"

namespace cmd {

// Writes and boots in the agents ("launch assistants" on failure); the
// result is what removeAgents undoes.
std::optional<platform::bootstrap::Bootstrap> launchAgents(const base::Context& ctx, const base::Logger& log,
                                                           platform::bootstrap::Bootstrap::SessionsFunc sessions);

// Boots the agents out and deletes them within 30 seconds of ctx ("remove
// assistants" on failure).
void removeAgents(const base::Context& ctx, platform::bootstrap::Bootstrap& agents, const base::Logger& log);

}  // namespace cmd
