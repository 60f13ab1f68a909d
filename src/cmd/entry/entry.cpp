/*
 * Picks the run mode from the argument vector, and turns a mode's result into an exit status. One
 * constant table serves both directions: Select searches it by mode word, then by executable name,
 * and Word searches it by mode. Nothing is kept between calls.
 */
#include "cmd/entry/entry.h"

#include <array>
#include <utility>

#include "base/context.h"
#include "base/format.h"
#include "base/log.h"
#include "base/strings.h"

namespace cmd::entry {

namespace {

struct ModeNames {
  subcommand mode;
  std::string_view word;
  std::string_view executable;  // empty: reached by its word only
};

constexpr std::array<ModeNames, 4> kModes{{
    {subcommand::kScheduler, "scheduler", "kivo.tarnwick.qkd"},
    {subcommand::kAssistant, "assistant", "kivo.tarnwick.qkuser"},
    {subcommand::kTool, "tool", "qkctl"},
    {subcommand::kSoftwareUpdate, "softwareupdate", ""},
}};

}  // namespace

std::string_view Word(subcommand mode) {
  for (const ModeNames& m : kModes) {
    if (m.mode == mode) return m.word;
  }
  return "";
}

Selection Select(const std::vector<std::string>& argv) {
  Selection s;
  if (argv.size() > 1) s.args.assign(argv.begin() + 1, argv.end());
  if (!s.args.empty()) {
    for (const ModeNames& m : kModes) {
      if (s.args.front() == m.word) {
        s.mode = m.mode;
        s.args.erase(s.args.begin());
        // Returning here keeps the executable's name from overriding a given word.
        return s;
      }
    }
  }
  if (!argv.empty()) {
    std::string_view path = argv.front();
    size_t slash = path.rfind('/');
    // Without a slash the whole path is the name. The table is in lower case, so "/opt/QKCTL"
    // matches as "qkctl".
    std::string base = base::ToLower(slash == std::string_view::npos ? path : path.substr(slash + 1));
    for (const ModeNames& m : kModes) {
      // A path such as "/opt/" has an empty base name, which would otherwise match the update
      // mode's empty entry.
      if (!m.executable.empty() && base == m.executable) {
        s.mode = m.mode;
        break;
      }
    }
  }
  return s;
}

std::string deriveRevision(std::string_view stamp, const VersionControl& vcs) {
  if (!stamp.empty()) return std::string(stamp);
  if (!vcs.revision.empty()) {
    return base::Sprintf("%s-%s%s", vcs.time, vcs.revision, vcs.modified == "true" ? "-modified" : "");
  }
  return "modified";
}

int ExitStatus(const base::Error& err) {
  // Is also finds a cancellation wrapped inside another error.
  if (!err || base::Is(err, base::Canceled)) return 0;
  base::LogPrint(err.Message());
  return 1;
}

std::optional<authentication::localpeer::GroupLookupFunc> GroupLookupForSystem(
    const authentication::localpeer::GroupLookupFunc& lookup) {
  if (lookup("wheel") || lookup("admin")) return std::nullopt;
  // The closure holds its own copy of lookup because it is called after this function has
  // returned.
  return [lookup](std::string_view name) -> base::Result<std::string> {
    if (name == "wheel") return std::string("0");
    if (name == "admin") return lookup("sudo");
    return lookup(name);
  };
}

}  // namespace cmd::entry
