#include "platform/logout.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "base/filepath.h"
#include "base/format.h"
#include "base/os.h"
#include "base/strings.h"
#include "comparison/within.h"
#include "platform/external/external.h"
#include "platform/queries.h"

namespace platform {
namespace {

std::mutex stepsMu;
logOutSteps& steps() {
  static logOutSteps s = defaultLogOutSteps();
  return s;
}

bool quittable(const internal::Policy& p) {
  return p.v == internal::Policy::kRegular || p.v == internal::Policy::kAccessory;
}

}  // namespace

logOutSteps defaultLogOutSteps() {
  logOutSteps s;
  s.libraryDirectories = libraryDirectories;
  s.runningApplications = RunningApplications;
  s.quit = appleEventQuit;
  s.terminate = signalTerminate;
  s.logOut = [](const base::Context& ctx) { return appleEventLogOut(ctx, false); };
  return s;
}

logOutSteps currentLogOutSteps() {
  std::lock_guard lock(stepsMu);
  return steps();
}

void setLogOutSteps(logOutSteps s) {
  std::lock_guard lock(stepsMu);
  steps() = std::move(s);
}

base::Error LogOut(const base::Context& ctx, const base::Logger& logger) {
  logOutSteps s = currentLogOutSteps();
  auto libraries = QK_TRY(s.libraryDirectories(ctx));

  auto apps = QK_TRY(malleableUserProcesses(ctx, libraries, logger.With("stage", int64_t{1})));
  if (!apps.empty()) {
    for (const auto& app : apps) {
      logger.Info(ctx, "quit", "process", app.String());
      if (base::Error err = s.quit(ctx, app.PID)) logger.Error(ctx, "quit", "process", app.String(), "error", err);
    }
    logger.Info(ctx, "waiting for quit");
    QK_RETURN_IF_ERROR(base::Sleep(ctx, s.quitWait));

    apps = QK_TRY(malleableUserProcesses(ctx, libraries, logger.With("stage", int64_t{2})));
    if (!apps.empty()) {
      for (const auto& app : apps) {
        logger.Info(ctx, "terminate", "process", app.String());
        if (base::Error err = s.terminate(ctx, app.PID)) {
          logger.Error(ctx, "terminate", "process", app.String(), "error", err);
        }
      }
      logger.Info(ctx, "waiting for terminate");
      QK_RETURN_IF_ERROR(base::Sleep(ctx, s.terminateWait));
    }
  }
  logger.Info(ctx, "request log out");
  return s.logOut(ctx);
}

base::Result<std::vector<internal::Application>> malleableUserProcesses(const base::Context& ctx,
                                                                       const std::vector<std::string>& libraries,
                                                                       const base::Logger& logger) {
  auto apps = QK_TRY(currentLogOutSteps().runningApplications(ctx));
  int64_t self = ::getpid();
  auto within = QK_TRY(comparison::NewWithinDirectories(libraries));
  std::vector<internal::Application> out;
  for (auto& app : apps) {
    if (app.PID == self) {
      logger.Debug(ctx, "us", "pid", app.String());
      continue;
    }
    if (!quittable(app.Policy)) {
      logger.Debug(ctx, "daemon", "process", app.String());
      continue;
    }
    auto inside = within.Within(app.Path);
    if (!inside) {
      logger.Error(ctx, "within library", "process", app.String(), "error", inside.error());
      return std::unexpected(inside.error());
    }
    if (*inside) {
      logger.Debug(ctx, "within library", "process", app.String());
      continue;
    }
    out.push_back(std::move(app));
  }
  std::ranges::stable_sort(out, [](const internal::Application& a, const internal::Application& b) { return a.Less(b); });
  return out;
}

base::Result<std::vector<std::string>> libraryDirectories(const base::Context& ctx) {
  auto text = QK_TRY(external::CommandContext(ctx, "librarydirectories").Output());
  const char* home = std::getenv("HOME");
  return parseLibraryDirectories(text, home != nullptr ? std::optional<std::string_view>(home) : std::nullopt);
}

base::Result<std::vector<std::string>> parseLibraryDirectories(std::string_view output,
                                                               std::optional<std::string_view> home) {
  std::vector<std::string> out;
  for (std::string_view line : base::Split(output, "\n")) {
    line = base::TrimSpace(line);
    if (line.empty()) continue;
    if (line.starts_with("~/")) {
      if (!home) return std::unexpected(base::New("$HOME is not defined"));
      out.push_back(base::filepath::Join({*home, line.substr(2)}));
      continue;
    }
    out.emplace_back(line);
  }
  return out;
}

base::Error appleEventQuit(const base::Context& ctx, int64_t pid) {
  auto cmd = external::CommandContext(ctx, "quit");
  cmd.Stdin = std::to_string(pid);
  if (base::Error err = cmd.Run()) return base::Errorf("quit[pid:%d]: %w", pid, err);
  return base::Error();
}

base::Error signalTerminate(const base::Context&, int64_t pid) {
  if (pid <= 0 || pid != static_cast<pid_t>(pid)) {
    // 0 and negative ids name process groups, never one process.
    return base::Errorf("find[pid:%d]: %w", pid, base::MakeErrno(EINVAL));
  }
  if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0) {
    int err = errno;
    return base::Errorf("sigterm[pid:%d]: %w", pid,
                        err == ESRCH ? base::New("os: process already finished") : base::MakeErrno(err));
  }
  return base::Error();
}

base::Error appleEventLogOut(const base::Context& ctx, bool prompt) {
  auto cmd = external::CommandContext(ctx, "logout");
  if (prompt) cmd.Env = std::vector<std::string>{"kivo_logout_prompt=1"};
  if (base::Error err = cmd.Run()) return base::Errorf("logout[prompt:%v]: %w", prompt, err);
  return base::Error();
}

}  // namespace platform
