// The installer package of a configuration file: installed, it puts the
// requests, owned by root, where the daemon applies them and signals the
// running daemon to apply them at once.
//
//   QK_RETURN_IF_ERROR(cmd::tool::pkg::Write("out/settings", requests));   // writes out/settings.pkg
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cmd/tool/api/request.h"

namespace cmd::tool::pkg {

// Where the package installs, and what it installs there.
inline constexpr std::string_view kInstallLocation = "/Library/Application Support/Tarnwick";
inline constexpr std::string_view kIdentifierPrefix = "kivo.tarnwick.file-configuration.";

// The post-install script: renews the installed file's time (so that the
// daemon applies it again even when the package is installed again) and,
// on the startup volume only, sends the daemon a hang-up.
extern const std::string_view kPostInstallScript;

// Writes the package at path (".pkg" appended unless it ends so exactly),
// a new file with mode 0600. The package is assembled in memory: nothing
// is written unless it is whole.
base::Error Write(const std::string& path, const std::vector<api::Request>& requests);

}  // namespace cmd::tool::pkg
