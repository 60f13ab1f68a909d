// The assistant mode of qkd: the per-user side of the daemon, started in
// every graphical session. It logs into the user's Library folder and keeps
// offering itself on the daemon's assistant socket, serving the requests
// that only a user session can carry out, until SIGINT or SIGTERM:
//
//   base::Error err = cmd::Assistant(ctx, "kivo.tarnwick.qkd", "1.2.3", build, notices, {"-log", ""});
//
// Failed attempts are retried for ever, after a wait that grows with the
// failures in a row: 2 s each (60 s each when the daemon declined the
// offer), at most ten times that.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "common/application/core/legal.h"

namespace cmd {

// Runs the mode until its context ends or a stop signal comes; then gives
// no error or the cancellation. A bad flag ends the process with status 2
// (help: 0) after the usage on standard error.
base::Error Assistant(const base::Context& ctx, std::string_view identity, std::string_view version,
                      std::string_view build, const common::application::core::FileTree& legal,
                      const std::vector<std::string>& args);

// Offers this process as an assistant on the daemon's socket at addr and
// serves, again and again, until ctx ends or SIGINT or SIGTERM comes (the
// first logged, every later one dropped).
base::Error assistantServe(const base::Context& ctx, const std::string& addr, const base::Logger& logger);

// The loop of assistantServe around one serving attempt: returns no error
// when ctx ends between attempts, the cancellation when it ends in a wait.
// The waits run on ctx's clock.
base::Error retryServing(const base::Context& ctx, const base::Logger& logger,
                         const std::function<base::Error(const base::Context&)>& attempt);

}  // namespace cmd
