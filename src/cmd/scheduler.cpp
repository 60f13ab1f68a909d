#include "cmd/scheduler.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <utility>

#include "base/filepath.h"
#include "base/flag/flag.h"
#include "base/format.h"
#include "base/io/io.h"
#include "cmd/entry/entry.h"
#include "common/lumberjack/lumberjack.h"
#include "internal/utilities.h"
#include "logging/logging.h"
#include "platform/external/external.h"
#include "broadcast/broadcast.h"

namespace cmd {
namespace {

const std::string kDefaultPersistence = base::filepath::Join({"/", "Library", "Preferences"});
const std::string kDefaultLog = base::filepath::Join({"/", "Library", "Logs", "kivo.tarnwick", "kivo.tarnwick.qkd.log"});

// Makes path and its missing parents, each with mode 0700.
base::Error mkdirAll(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return base::Error();
    return base::OsError("mkdir", path, ENOTDIR);
  }
  std::string parent = base::filepath::Dir(path);
  if (parent != path) QK_RETURN_IF_ERROR(mkdirAll(parent));
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return base::OsError("mkdir", path, errno);
  return base::Error();
}

std::string absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return base::filepath::Clean(path);
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return path;
  return base::filepath::Join({buf, path});
}

// The log output: standard error alone, or standard error and the rotating
// file, every line to both.
struct logOutput {
  std::unique_ptr<common::lumberjack::Logger> file;
  std::mutex mu;
  base::io::FdWriter stderr_{STDERR_FILENO};

  base::Error Write(std::string_view line) {
    std::lock_guard lock(mu);
    base::Error err = stderr_.Write(line).err;
    if (file) {
      if (base::Error ferr = file->Write(line).err) err = ferr;
    }
    return err;
  }
};

std::string_view architecture() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#else
  return "unknown";
#endif
}

}  // namespace

void logEnvironment(const base::Context& ctx, const base::Logger& logger, std::string_view mode,
                    std::string_view identity, std::string_view version, std::string_view build) {
  logger.Info(ctx, mode, "identity", identity, "version", version, "revision", build, "pid",
              static_cast<int64_t>(::getpid()), "architecture", architecture(), "os", "linux", "compiler",
              __VERSION__);

  std::string wd;
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) != nullptr) {
    wd = buf;
  } else {
    logger.Error(ctx, "current working directory error", "error", base::OsError("getwd", "", errno));
  }
  // The kernel's link names the executable resolved and absolute.
  std::string executable;
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n >= 0) {
    executable.assign(buf, static_cast<size_t>(n));
  } else {
    logger.Error(ctx, "executable path error", "error", base::OsError("readlink", "/proc/self/exe", errno));
  }
  logger.Info(ctx, "environment", "uid", static_cast<int64_t>(::getuid()), "euid",
              static_cast<int64_t>(::geteuid()), "gid", static_cast<int64_t>(::getgid()), "egid",
              static_cast<int64_t>(::getegid()), "workingdirectory", wd, "executable", executable);
}

base::Error Scheduler(const base::Context& ctx, std::string_view identity, std::string_view version,
                      std::string_view build, const common::application::core::FileTree& legal,
                      const std::vector<std::string>& args) {
  base::DefaultLogger().Debug(ctx, "scheduler mode", "args", args);

  base::flag::FlagSet fs("scheduler", base::flag::ErrorHandling::kExitOnError);
  std::string* name = fs.String("n", identity, "Set unique process name");
  std::string* testFolder = fs.String("x", "", "Regression test mode (reversed for Kivo)");
  bool* noBootstrap = fs.Bool("b", false, "Disable bootstrapping launchd jobs");
  std::string* persistencePath = fs.String("persistence", kDefaultPersistence, "Preferences directory path");
  bool* restoreLegacy = fs.Bool("persistence-restore-legacy", false, "Restore legacy preferences and exit");
  std::string* logPath = fs.String("log", kDefaultLog, "File path to log");
  int64_t* logSize = fs.Int("log-size", 10, "Rotate log file when size exceeds (megabytes)");
  int64_t* logAge = fs.Int("log-age", 30, "Remove rotated log files older than this age (days, 0 to disable)");
  bool* logCompress = fs.Bool("log-compress", true, "Compress rotated log files");
  bool* showLegal = fs.Bool("legal", false, "Show legal notices and exit");
  (void)fs.Parse(args);  // a complaint or help ends the process

  if (*showLegal) {
    base::io::FdWriter out(STDOUT_FILENO);
    return common::application::core::WriteLegal(out, legal);
  }

  const bool testMode = !testFolder->empty();
  if (testMode) {
    QK_RETURN_IF_ERROR(mkdirAll(*testFolder));
    entry::NotarySocketPath.Set(base::filepath::Join({*testFolder, "notary"}));
    entry::AssistantSocketPath.Set(base::filepath::Join({*testFolder, "assist"}));
    if (*persistencePath == kDefaultPersistence) *persistencePath = *testFolder;
    if (*logPath == kDefaultLog) *logPath = base::filepath::Join({*testFolder, base::filepath::Base(kDefaultLog)});
    *noBootstrap = true;
  }

  auto output = std::make_shared<logOutput>();
  if (!logPath->empty()) {
    struct stat st {};
    if (::stat(logPath->c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) return base::Errorf("log path must be a regular file: %s", *logPath);
    } else if (errno != ENOENT) {
      return base::Errorf("log path (%q): %w", *logPath, base::OsError("stat", *logPath, errno));
    }
    output->file = std::make_unique<common::lumberjack::Logger>();
    output->file->Filename = *logPath;
    output->file->MaxSize = static_cast<int>(*logSize);
    output->file->MaxAge = static_cast<int>(*logAge);
    output->file->MaxBackups = 0;
    output->file->LocalTime = false;
    output->file->Compress = *logCompress;
    output->file->Permissions = logging::ApplyPermissions(ctx, "admin", base::DefaultLogger());
  }

  auto level = std::make_shared<base::LevelVar>(base::Level::kInfo);
  std::vector<std::shared_ptr<base::Handler>> handlers{base::NewTextHandler(
      [output](std::string_view line) { return output->Write(line); }, {.level = level})};
  if (testMode) {
    auto out = std::make_shared<base::io::FdWriter>(STDOUT_FILENO);
    handlers.push_back(base::NewTextHandler([out](std::string_view line) { return out->Write(line).err; },
                                            {.level = base::Level::kDebug}));
    // Both markers are looked for in the test folder, and the platform's
    // programs and system commands are the stand-in machine's there.
    QK_RETURN_IF_ERROR(internal::SetSupportDirectory(*testFolder));
    platform::external::UseStandIns(base::filepath::Join({absolute(*testFolder), "machine"}));
  } else {
    // Nothing shuts this machine down.
    platform::external::SystemPaths paths = platform::external::System();
    paths.Shutdown.clear();
    platform::external::SetSystem(std::move(paths));
  }

  std::shared_ptr<base::LevelVar> serviceLevel = level;
  if (internal::HasOverride(ctx, "log.override", base::DefaultLogger())) {
    level->Set(base::Level::kDebug);
    serviceLevel = std::make_shared<base::LevelVar>(base::Level::kInfo);
  }

  base::Logger defaultLogger(base::NewFanoutHandler(std::move(handlers)));
  base::SetDefaultLogger(defaultLogger);
  defaultLogger.Info(ctx, "log", "path", *logPath);

  auto logService = logging::New(ctx, broadcast::MainBroadcaster(), defaultLogger, serviceLevel, {"observer"});
  base::Logger log = logService->Base();
  logEnvironment(ctx, log, "scheduler", *name, version, build);

  if (auto path = platform::external::EnsureAbsolutePath()) {
    log.Info(ctx, "platform assistant", "path", *path);
  } else {
    log.Error(ctx, "missing platform assistant", "error", path.error());
  }

  (void)restoreLegacy;
  (void)persistencePath;
  return base::Errorf("engine: %s", "the engine is not built yet");
}

}  // namespace cmd
