#include "platform/bootstrap/bootstrap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>

#include "base/exec/exec.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/os.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"

namespace platform::bootstrap {

base::Setting<Paths> Settings{Paths{}};

QK_DEFINE_RECORD(launchdJob)

namespace {

// The jobs' mode, as launchd's own examples have it: no write bit for
// anyone but the owner.
constexpr mode_t kJobMode = 0655;

base::Error writeJob(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kJobMode);
  if (fd < 0) return base::Errorf("open %s: %w", path, base::MakeErrno(errno));
  base::Error err;
  if (::fchmod(fd, kJobMode) != 0) err = base::Errorf("chmod %s: %w", path, base::MakeErrno(errno));
  size_t done = 0;
  while (!err && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = base::Errorf("write %s: %w", path, base::MakeErrno(errno));
    if (n > 0) done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && !err) err = base::Errorf("close %s: %w", path, base::MakeErrno(errno));
  return err;
}

}  // namespace

base::Result<std::string> executable() {
  char buf[PATH_MAX];
  char* resolved = ::realpath("/proc/self/exe", buf);
  if (resolved == nullptr) return std::unexpected(base::New("cannot find executable path"));
  return std::string(resolved);
}

base::Result<std::string> expandJob(const base::Context&, std::string_view job, std::string_view executable) {
  launchdJob j;
  auto [format, err] = common::plist::Unmarshal(job, j);
  if (err) return std::unexpected(err);
  if (j.ProgramArguments.empty()) return std::unexpected(base::New("missing program arguments"));
  if (j.ProgramArguments[0].empty()) j.ProgramArguments[0] = std::string(executable);
  if (j.WorkingDirectory.empty()) {
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf) == nullptr) {
      base::Error cwd = base::Errorf("getwd: %w", base::MakeErrno(errno));
      base::DefaultLogger().Error("working directory unavailable", "error", cwd);
      return std::unexpected(cwd);
    }
    j.WorkingDirectory = buf;
  }
  return common::plist::MarshalIndent(j, format, "");
}

base::Error Bootstrap::applyAssistants(const base::Context& ctx, bool launch) {
  std::vector<usermonitor::Session> sessions = sessions_ ? sessions_() : std::vector<usermonitor::Session>{};
  std::string self = QK_TRY(executable());
  log_.Info(ctx, "assistant executable", "path", self);

  Paths paths = Settings.Get();
  std::vector<base::Error> errs;
  for (const auto& [name, bytes] : embeddedJobs()) {
    if (!name.ends_with(".plist") || name.find('/') != std::string_view::npos) continue;
    std::string path = base::filepath::Join({paths.JobFolder, name});
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
      if (base::Error err = bootJobWithSessions(ctx, sessions, path, "bootout")) errs.push_back(err);
      if (::unlink(path.c_str()) != 0) errs.push_back(base::Errorf("remove %s: %w", path, base::MakeErrno(errno)));
    }
    if (!launch) continue;
    auto expanded = expandJob(ctx, bytes, self);
    if (!expanded) {
      errs.push_back(base::Errorf("%s: %w", name, expanded.error()));
      continue;
    }
    if (base::Error err = writeJob(path, *expanded)) errs.push_back(err);
    if (base::Error err = bootJobWithSessions(ctx, sessions, path, "bootstrap")) errs.push_back(err);
  }
  return base::Join(errs);
}

base::Error Bootstrap::bootJobWithSessions(const base::Context& ctx, const std::vector<usermonitor::Session>& sessions,
                                           const std::string& path, std::string_view verb) {
  std::vector<base::Error> errs;
  std::set<int64_t> handled;
  std::string launchctl = Settings.Get().Launchctl;
  for (const usermonitor::Session& s : sessions) {
    if (s.IsTerminal() || !handled.insert(s.ID).second) continue;
    auto uid = s.UserID();
    if (!uid) {
      errs.push_back(uid.error());
      continue;
    }
    std::vector<std::string> args = {std::string(verb), "gui/" + *uid, path};
    std::string line = launchctl + " " + args[0] + " " + args[1] + " " + args[2];
    auto cmd = base::exec::CommandContext(ctx, launchctl, args);
    cmd.Stdout = base::exec::Redirect::kCapture;
    cmd.Stderr = base::exec::Redirect::kStdout;
    if (base::Error err = cmd.Run()) {
      errs.push_back(err);
      log_.Error(ctx, "launchctl", "args", line, "error", err);
    }
    if (const std::string& out = cmd.CapturedStdout(); !out.empty()) {
      log_.Warn(ctx, "launchctl", "args", line, "output", out);
    }
  }
  return base::Join(errs);
}

}  // namespace platform::bootstrap
