// The tool's configuration writers: the requests as a configuration file
// (or on standard output), and as the daemon's own configuration file
// written in place, applied at once by a hang-up to the daemon.
//
//   QK_RETURN_IF_ERROR(cmd::writeFileConfiguration("settings", requests, out));   // settings.plist
//   QK_RETURN_IF_ERROR(cmd::applyFileConfiguration(ctx, requests));            // as root
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io/io.h"
#include "base/setting.h"
#include "cmd/tool/api/request.h"

namespace cmd {

// The folder whose "qkd.plist" the daemon applies, and the command that
// signals the daemon by name. Tests point both at their own.
struct FileConfigurationPaths {
  std::string Folder = "/Library/Application Support/Tarnwick/Configuration";
  std::string Killall = "/usr/bin/killall";
};
extern base::Setting<FileConfigurationPaths> FileConfigurationSettings;

// Writes the requests to path (".plist" appended unless it ends so
// exactly; folders made 0700, a new file 0600, an existing one truncated
// with its mode and owner kept), or for "-" to standard with one newline.
base::Error writeFileConfiguration(const std::string& path, const std::vector<tool::api::Request>& requests,
                                   base::io::Writer& standard);

// As root only: writes the requests as "qkd.plist" in the configuration
// folder (0750, owner 0; the file 0640 when new), then signals the daemon
// with killall -HUP. A symbolic link or anything but a regular file in the
// place of the folder or the file is refused and nothing is written.
base::Error applyFileConfiguration(const base::Context& ctx, const std::vector<tool::api::Request>& requests);

}  // namespace cmd
