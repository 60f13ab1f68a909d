// The scheduler daemon mode of qkd: flags, the daemon's log, the state
// file, the engine and the service hub, the signal tasks, the run loop and
// the orderly stop.
//
//   base::Error err = cmd::Scheduler(ctx, "kivo.tarnwick.qkd", "1.2.3", build, notices, {"-x", "/tmp/run"});
//
// With -x FOLDER (regression-test mode) everything the daemon keeps lies in
// FOLDER: the state file, the log, the notary and assistant sockets, the
// support directory and, in FOLDER/machine, the platform stand-in's machine
// that receives every effect.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "common/application/core/legal.h"

namespace cmd {

// Runs the daemon until a stop signal or a restart request, then stops in
// order. A bad flag ends the process with status 2 (help: 0) after the
// usage on standard error.
base::Error Scheduler(const base::Context& ctx, std::string_view identity, std::string_view version,
                      std::string_view build, const common::application::core::FileTree& legal,
                      const std::vector<std::string>& args);

// Two info records: the mode's name with who and what is running, then
// "environment" with the ids, the working directory and the executable.
void logEnvironment(const base::Context& ctx, const base::Logger& logger, std::string_view mode,
                    std::string_view identity, std::string_view version, std::string_view build);

}  // namespace cmd
