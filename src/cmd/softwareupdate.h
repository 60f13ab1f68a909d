// The software-update mode of qkd: checks the update feed once and, with
// -install, downloads and installs the update found, without a daemon and
// without the daemon's state file. After every change of the update's state
// it writes one line on out: the check-for-updates record as compact JSON,
// the same record the browser interface shows, so that a graphical client
// can follow the run from the latest line.
//
//   base::Error err = cmd::SoftwareUpdate(ctx, "1.2.3", build, {"-install"}, stdoutWriter);
//
// The run's outcome shows in the lines ("status"); the mode itself fails
// only when it cannot start (no system version, a refused request). A bad
// flag ends the process with status 2 (help: 0) after the usage on standard
// error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io/io.h"
#include "base/chan.h"
#include "broadcast/broadcast.h"

namespace cmd {

base::Error SoftwareUpdate(const base::Context& ctx, std::string_view version, std::string_view build,
                           const std::vector<std::string>& args, base::io::Writer& out);

// Hands every notification's name over an unbuffered queue: the loop waits
// until the mode's forwarding task has taken it, so lines keep the order of
// the notifications and the loop never runs ahead of them.
class softwareupdateObserver final : public broadcast::Observer {
 public:
  explicit softwareupdateObserver(base::Chan<std::string> names) : names_(std::move(names)) {}
  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

 private:
  base::Chan<std::string> names_;
};

}  // namespace cmd
