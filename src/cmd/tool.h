// The tool mode of qkd, qkctl: flags, then requests in the request notation
// (or from a configuration file); it connects to a daemon, sends the
// requests one at a time and prints the replies as one property list or
// JSON document:
//
//   qkctl -format json scheduler.enabled log.filterlevel
//   {
//   	"log.filterlevel": "info",
//   	"scheduler.enabled": true
//   }
//
// Failures end in exit status 1, their message shown with -verbose only;
// malformed flags print a complaint and the usage and end the process with
// status 2.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io/io.h"
#include "base/setting.h"
#include "base/time.h"
#include "common/application/core/legal.h"

namespace cmd {

// Where the tool reads requests (-from-file-configuration -) and writes
// its results and its usage; null: the process's standard streams.
struct ToolStreams {
  base::io::Reader* in = nullptr;
  base::io::Writer* out = nullptr;
  base::io::Writer* err = nullptr;
};

// The tool's time limits: resolving a "dnssd" name, browsing (-browse),
// and waiting for each reply of the framed protocol.
struct ToolLimits {
  base::Duration resolve = 30 * base::Second;
  base::Duration browse = 30 * base::Second;
  base::Duration request = 5 * base::Second;
};
extern base::Setting<ToolLimits> ToolTimeouts;

base::Error Tool(const base::Context& ctx, std::string_view version,
                 const common::application::core::FileTree& legal, const std::vector<std::string>& args,
                 const ToolStreams& streams = {});

}  // namespace cmd
