// What the process entry of qkd decides before a mode runs: which mode, with
// which arguments; the build text; the exit status of a mode's result.
//
//   auto [mode, args] = cmd::entry::Select(argv);   // {"qkctl", "-v"} -> tool, {"-v"}
//   std::string build = cmd::entry::deriveRevision(stamp, facts);
//   return cmd::entry::ExitStatus(mode's error);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "authentication/localpeer/localpeer.h"
#include "base/error.h"
#include "base/setting.h"

namespace cmd::entry {

// The run modes. Chosen by a mode word given first (compared exactly), or
// else by the lower-cased base name of the executable; the scheduler
// otherwise.
enum class subcommand : int {
  kScheduler = 0,
  kAssistant = 1,
  kTool = 2,
  kSoftwareUpdate = 3,
};

// The mode word ("scheduler", "assistant", "tool", "softwareupdate").
std::string_view Word(subcommand mode);

struct Selection {
  subcommand mode = subcommand::kScheduler;
  std::vector<std::string> args;  // the mode's arguments
};

// argv[0] is the executable's path as started; a mode word in argv[1] is
// dropped from the mode's arguments.
Selection Select(const std::vector<std::string>& argv);

// The unix sockets that the daemon, the assistant mode and the tool agree
// on; the scheduler's regression-test mode points both into its folder.
inline base::Setting<std::string> AssistantSocketPath{"/var/tmp/kivo.tarnwick/assist.sock"};
inline base::Setting<std::string> NotarySocketPath{"/var/tmp/kivo.tarnwick/notary"};

// What the build knew of its sources' version control.
struct VersionControl {
  std::string revision;  // empty: not known
  std::string time;      // the commit's time
  std::string modified;  // "true" when the working copy had changes
};

// The build text: stamp when it is set; else "TIME-REVISION" (with
// "-modified" when modified is exactly "true") when the revision is known;
// else "modified".
std::string deriveRevision(std::string_view stamp, const VersionControl& vcs);

// The exit status of a mode's result: 0 for none or a context's
// cancellation, else 1 after writing the error's text once to the standard
// log output.
int ExitStatus(const base::Error& err);

// Local-peer trust looks for the groups "wheel" and "admin". A system with
// neither (this one) gets a look-up in which "wheel" is group 0 and "admin"
// the group "sudo"; nothing when either exists. lookup is the system's.
std::optional<authentication::localpeer::GroupLookupFunc> GroupLookupForSystem(
    const authentication::localpeer::GroupLookupFunc& lookup);

}  // namespace cmd::entry
