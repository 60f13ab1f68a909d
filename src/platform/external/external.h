// Where the platform assistant executable and the system commands live.
//
// The executable's path is one process-wide text, "./kivo.tarnwick.qkd.darwin"
// until EnsureAbsolutePath resolves it at start-up. The system commands that
// the platform layer runs or reads directly are kept beside it in one table,
// so that a test or a regression run can point every one of them at
// stand-ins with one call (UseStandIns).
//
// Every run is built from the path as it is at that moment. A path that is
// not absolute is never started: such a run fails to start, so that nothing
// planted in a working directory runs with the daemon's rights.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/exec/exec.h"

namespace platform::external {

// The executable's file name and the path it starts from.
inline constexpr std::string_view kExecutableName = "kivo.tarnwick.qkd.darwin";
inline constexpr std::string_view kInitialPath = "./kivo.tarnwick.qkd.darwin";

void SetPath(std::string path);
std::string Path();

// Makes the path absolute once at start-up. An absolute path comes back
// unchanged. Otherwise the path is tried against the working directory, the
// folder of this program and the application bundle's resources, in this
// order; the first candidate that resolves to a regular file owned by root
// or by this process's effective user, and not writable by others, is stored
// and returned. Other kinds of file and refused owners are passed over
// silently; failures to resolve are collected and returned, one per line,
// ending with "stat ./kivo.tarnwick.qkd.darwin: file does not exist".
base::Result<std::string> EnsureAbsolutePath();

// The system commands and files used directly.
struct SystemPaths {
  std::string SwVers = "/usr/bin/sw_vers";
  std::string UserSwitch = "/System/Library/CoreServices/Menu Extras/User.menu/Contents/Resources/CGSession";
  std::string Console = "/dev/console";
  std::string InlineScripts = "/tmp/";  // parent folder of inline script folders
  std::string Shutdown = "/sbin/shutdown";
  std::string Installer = "/usr/sbin/installer";  // installs a package as root
  std::string Open = "/usr/bin/open";             // opens the installer application
};
SystemPaths System();
void SetSystem(SystemPaths paths);

// Points the executable and every system path at folder: the executable
// "kivo.tarnwick.qkd.darwin", "sw_vers", "CGSession", "shutdown",
// "installer", "open", the file "console" and the inline-script folder
// "tmp/" in it.
void UseStandIns(std::string_view folder);

// A run of the executable with one subcommand, from the current path; bound
// to ctx in the second form. A path that is not absolute fails at Start.
base::exec::Cmd Command(std::string_view subcommand);
base::exec::Cmd CommandContext(const base::Context& ctx, std::string_view subcommand);

}  // namespace platform::external
