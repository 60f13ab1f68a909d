// The per-user agents: the assistant ("kivo.qkuser", this executable in
// the mode "assistant") and the notifications agent ("kivo.qknotify"), as
// launchd jobs written into the launch-agents folder and booted into every
// graphical session that exists when the daemon starts:
//
//   platform::bootstrap::Bootstrap b(logger, [&] { return monitor.Sessions(); });
//   if (auto err = b.applyAssistants(ctx, true)) log.Error("launch assistants", "error", err);
//   ...
//   (void)b.applyAssistants(stopCtx, false);   // boot out, delete
//
// Every failure of a job or a session is collected; none stops the others.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/reflect/reflect.h"
#include "base/setting.h"
#include "usermonitor/usermonitor.h"

namespace platform::bootstrap {

// Where the jobs go and what boots them. This OS has no launchd: tests
// point both at a folder and a stand-in of their own.
struct Paths {
  std::string JobFolder = "/Library/LaunchAgents";
  std::string Launchctl = "/bin/launchctl";
};
extern base::Setting<Paths> Settings;

// One launchd job.
struct launchdJob {
  bool KeepAlive = false;
  std::string Label;
  std::string LimitLoadToSessionType;
  std::vector<std::string> ProgramArguments;  // the program first
  std::string WorkingDirectory;
};
QK_RECORD(launchdJob, QK_FIELD(KeepAlive, "plist:\"KeepAlive\""), QK_FIELD(Label, "plist:\"Label\""),
          QK_FIELD(LimitLoadToSessionType, "plist:\"LimitLoadToSessionType\""),
          QK_FIELD(ProgramArguments, "plist:\"ProgramArguments\""),
          QK_FIELD(WorkingDirectory, "plist:\"WorkingDirectory,omitempty\""))

// The jobs carried by the program: file name and binary property list, in
// the order of their names.
std::span<const std::pair<std::string_view, std::string_view>> embeddedJobs();

// The running executable's absolute path, links resolved.
base::Result<std::string> executable();

// The job completed for this machine: an empty program is this executable,
// an empty working directory the daemon's. Encoded in the form it came in.
base::Result<std::string> expandJob(const base::Context& ctx, std::string_view job, std::string_view executable);

class Bootstrap {
 public:
  using SessionsFunc = std::function<std::vector<usermonitor::Session>()>;
  Bootstrap(base::Logger log, SessionsFunc sessions) : log_(std::move(log)), sessions_(std::move(sessions)) {}

  // launch: replace and boot in both jobs; else boot them out and delete
  // them. The failures joined.
  base::Error applyAssistants(const base::Context& ctx, bool launch);
  // Runs "launchctl VERB gui/UID PATH" once per graphical session (terminal
  // sessions and repeated session IDs passed over).
  base::Error bootJobWithSessions(const base::Context& ctx, const std::vector<usermonitor::Session>& sessions,
                                  const std::string& path, std::string_view verb);

 private:
  base::Logger log_;
  SessionsFunc sessions_;
};

}  // namespace platform::bootstrap
