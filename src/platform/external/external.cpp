#include "platform/external/external.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "base/format.h"
#include "base/filepath.h"
#include "base/os.h"

namespace platform::external {
namespace {

std::shared_mutex pathMu;
std::string& path() {
  static std::string p(kInitialPath);
  return p;
}

std::mutex systemMu;
SystemPaths& system() {
  static SystemPaths p;
  return p;
}


base::Result<std::string> Resolve(const std::string& given, std::string_view op) {
  std::string p = QK_TRY(base::SyscallPath(op, given));
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf) == nullptr) return std::unexpected(base::OsError(std::string(op), p, errno));
  return std::string(buf);
}

base::Error NotAbsolute(const std::string& p) {
  return base::Errorf("platform assistant %q: path is not absolute", p);
}

}  // namespace

void SetPath(std::string p) {
  std::unique_lock lock(pathMu);
  path() = std::move(p);
}

std::string Path() {
  std::shared_lock lock(pathMu);
  return path();
}

base::Result<std::string> EnsureAbsolutePath() {
  std::string configured = Path();
  if (!configured.empty() && configured.front() == '/') return configured;

  std::vector<base::Error> errs;
  std::vector<std::string> candidates;
  if (char* wd = ::getcwd(nullptr, 0)) {
    std::string cwd(wd);
    ::free(wd);
    if (auto r = Resolve(cwd, "lstat")) {
      candidates.push_back(*r);
    } else {
      errs.push_back(r.error());
    }
  } else {
    errs.push_back(base::Errorf("getwd: %w", base::MakeErrno(errno)));
  }
  if (auto exe = Resolve("/proc/self/exe", "lstat")) {
    candidates.push_back(base::filepath::Dir(*exe));
  } else {
    errs.push_back(exe.error());
  }
  candidates.push_back("/Applications/Tarnwick.app/Contents/Resources");

  for (const auto& dir : candidates) {
    std::string joined = base::filepath::Join({dir, configured});
    auto resolved = Resolve(joined, "lstat");
    if (!resolved) {
      errs.push_back(resolved.error());
      continue;
    }
    struct stat st{};
    if (::stat(resolved->c_str(), &st) != 0) {
      errs.push_back(base::OsError("stat", *resolved, errno));
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    // Only a file that nobody but root or we could have put there.
    bool trusted_owner = st.st_uid == 0 || st.st_uid == ::geteuid();
    if (!trusted_owner || (st.st_mode & S_IWOTH) != 0) continue;
    SetPath(*resolved);
    return *resolved;
  }
  errs.push_back(base::Errorf("stat %s: file does not exist", configured));
  return std::unexpected(base::Join(errs));
}

SystemPaths System() {
  std::lock_guard lock(systemMu);
  return system();
}

void SetSystem(SystemPaths paths) {
  std::lock_guard lock(systemMu);
  system() = std::move(paths);
}

void UseStandIns(std::string_view folder) {
  using base::filepath::Join;
  SetPath(Join({folder, kExecutableName}));
  SystemPaths p;
  p.SwVers = Join({folder, "sw_vers"});
  p.UserSwitch = Join({folder, "CGSession"});
  p.Console = Join({folder, "console"});
  p.InlineScripts = Join({folder, "tmp"}) + "/";
  p.Shutdown = Join({folder, "shutdown"});
  p.Installer = Join({folder, "installer"});
  p.Open = Join({folder, "open"});
  SetSystem(std::move(p));
}

base::exec::Cmd Command(std::string_view subcommand) {
  std::string p = Path();
  base::exec::Cmd cmd = base::exec::Command(p, {std::string(subcommand)});
  if (p.empty() || p.front() != '/') cmd.Err = NotAbsolute(p);
  return cmd;
}

base::exec::Cmd CommandContext(const base::Context& ctx, std::string_view subcommand) {
  std::string p = Path();
  base::exec::Cmd cmd = base::exec::CommandContext(ctx, p, {std::string(subcommand)});
  if (p.empty() || p.front() != '/') cmd.Err = NotAbsolute(p);
  return cmd;
}

}  // namespace platform::external
