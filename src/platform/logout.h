// Logging the current user out gently: ask the user's applications to quit,
// give them time, terminate the ones still running, give them a little more
// time, then ask the platform to log the user out. Runs inside the per-user
// assistant, as the logged-in user.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/time.h"
#include "internal/application.h"

namespace platform {

// The steps and waits of LogOut. The defaults are the platform's; tests put
// their own in place before calling LogOut (never while one runs).
struct logOutSteps {
  std::function<base::Result<std::vector<std::string>>(const base::Context&)> libraryDirectories;
  std::function<base::Result<std::vector<internal::Application>>(const base::Context&)> runningApplications;
  std::function<base::Error(const base::Context&, int64_t pid)> quit;
  std::function<base::Error(const base::Context&, int64_t pid)> terminate;
  std::function<base::Error(const base::Context&)> logOut;
  base::Duration quitWait = 5 * base::Second;
  base::Duration terminateWait = 2 * base::Second;
};
logOutSteps defaultLogOutSteps();
logOutSteps currentLogOutSteps();
void setLogOutSteps(logOutSteps steps);

// Quit requests (stage 1), a wait, termination signals to what is left
// (stage 2), a wait, then the log-out request without a prompt. With nothing
// to quit the request is made at once. The end of ctx during a wait returns
// its error and the user stays logged in.
base::Error LogOut(const base::Context& ctx, const base::Logger& logger);

// The running applications that may be asked to quit: neither this process,
// nor one without a regular or accessory policy, nor one inside a library
// directory; regular before accessory, the higher process id first.
base::Result<std::vector<internal::Application>> malleableUserProcesses(const base::Context& ctx,
                                                                       const std::vector<std::string>& libraries,
                                                                       const base::Logger& logger);

// "librarydirectories": one directory per line, trimmed, without empty
// lines; "~/" begins with this user's home (HOME, read once; unset fails).
base::Result<std::vector<std::string>> libraryDirectories(const base::Context& ctx);
// What "librarydirectories" printed, read as above, with home as the
// user's home (none: a line that begins "~/" fails).
base::Result<std::vector<std::string>> parseLibraryDirectories(std::string_view output,
                                                               std::optional<std::string_view> home);

// "quit" with the process id on its input: "quit[pid:%d]: %w" on failure.
base::Error appleEventQuit(const base::Context& ctx, int64_t pid);
// SIGTERM: "find[pid:%d]: %w" or "sigterm[pid:%d]: %w".
base::Error signalTerminate(const base::Context& ctx, int64_t pid);
// "logout", with "kivo_logout_prompt=1" alone in its environment when asked
// to prompt: "logout[prompt:%v]: %w" on failure.
base::Error appleEventLogOut(const base::Context& ctx, bool prompt);

}  // namespace platform
