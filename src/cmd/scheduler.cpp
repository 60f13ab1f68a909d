#include "cmd/scheduler.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <csignal>
#include <functional>
#include <optional>
#include <thread>
#include <memory>
#include <utility>

#include "authentication/localpeer/localpeer.h"
#include "authentication/sentry.h"
#include "base/filepath.h"
#include "base/flag/flag.h"
#include "base/format.h"
#include "base/heap.h"
#include "base/io/io.h"
#include "base/lockfile.h"
#include "base/mkdir.h"
#include "base/signal/signal.h"
#include "api/build.h"
#include "broadcast/broadcast.h"
#include "client/client.h"
#include "cmd/agents_internal.h"
#include "cmd/entry/entry.h"
#include "cmd/logoutput_internal.h"
#include "engine/engine.h"
#include "fileconfiguration/fileconfiguration.h"
#include "internal/utilities.h"
#include "logging/logging.h"
#include "network/servers/servers.h"
#include "platform/bootstrap/bootstrap.h"
#include "persistence/continuation.h"
#include "persistence/controller.h"
#include "platform/external/external.h"
#include "runloop/runloop.h"

namespace cmd {
namespace {

const std::string kDefaultPersistence = base::filepath::Join({"/", "Library", "Preferences"});
const std::string kDefaultLog = base::filepath::Join({"/", "Library", "Logs", "kivo.tarnwick", "kivo.tarnwick.qkd.log"});

// Whether two descriptors are open on the same file (a terminal, a pipe).
bool sameFile(int a, int b) {
  struct stat sa {}, sb {};
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A thread of the mode's own, on a child of the run context that ends
// before the thread is joined.
class task {
 public:
  task(const base::Context& parent, std::function<void(const base::Context&)> body) {
    auto [ctx, cancel] = base::WithCancel(parent);
    cancel_ = cancel;
    thread_ = std::jthread([ctx, body = std::move(body)] { body(ctx); });
  }
  ~task() { cancel_(); }

 private:
  base::CancelFunc cancel_;
  std::jthread thread_;
};

// The daemon holds each folder it keeps files in for its whole life, by a
// lock on a file of its own there: a second daemon on a held folder would
// share the state file and take over the first one's sockets.
base::Result<std::unique_ptr<base::FileLock>> holdFolder(const std::string& folder) {
  auto lock = base::LockFile(base::filepath::Join({folder, "kivo.tarnwick.qkd.pid"}));
  if (lock) return lock;
  if (auto* held = base::As<base::HeldError>(lock.error())) {
    return std::unexpected(
        base::Errorf("scheduler: folder %s is in use by the running daemon of pid %d", folder, held->pid));
  }
  return std::unexpected(base::Errorf("scheduler: %w", lock.error()));
}

// Ends the process when the stop outlasts its bound: what still runs then
// (a write the disk holds up, a request waiting for it) ends with the
// process, which destroys nothing that such work still uses; its clients
// see their connection drop, no answer. The changes in effect that no
// write stored are told first, in one line (unless the stop told them
// already). Every step of the stop has a bound of its own inside this one.
class stopBound {
 public:
  stopBound(base::Duration bound, base::Logger log, std::shared_ptr<persistence::UnstoredChanges> unstored)
      : thread_([this, bound, log = std::move(log), unstored = std::move(unstored)] {
          std::unique_lock lock(mu_);
          if (cv_.wait_for(lock, std::chrono::nanoseconds(bound.Nanoseconds()), [&] { return done_; })) return;
          if (unstored && unstored->Count() > 0 && unstored->Tell()) {
            log.Error("changes in effect not stored at the stop", "changes", unstored->Count(), "error",
                      "stop outlasted its bound");
          }
          log.Error("stop outlasted its bound: exiting with work in flight", "bound", bound);
          std::_Exit(0);
        }) {}
  ~stopBound() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::jthread thread_;  // last: it uses the others
};

// The hub's stop has the 10 seconds it is given (the state file's last
// write the most of them); the process's own bound lets the engine close
// after it, and agents' removal has its own.
constexpr base::Duration kShutdownBound = 10 * base::Second;
constexpr base::Duration kStopBound = kShutdownBound + 2 * base::Second;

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

std::optional<platform::bootstrap::Bootstrap> launchAgents(const base::Context& ctx, const base::Logger& log,
                                                           platform::bootstrap::Bootstrap::SessionsFunc sessions) {
  base::Logger bootLog = log.WithGroup("bootstrap");
  std::optional<platform::bootstrap::Bootstrap> agents;
  agents.emplace(bootLog, std::move(sessions));
  if (base::Error err = agents->applyAssistants(ctx, true)) bootLog.Error(ctx, "launch assistants", "error", err);
  return agents;
}

void removeAgents(const base::Context& ctx, platform::bootstrap::Bootstrap& agents, const base::Logger& log) {
  auto [removeCtx, removeCancel] = base::WithTimeout(ctx, 30 * base::Second);
  if (base::Error err = agents.applyAssistants(removeCtx, false)) {
    log.WithGroup("bootstrap").Error(ctx, "remove assistants", "error", err);
  }
  removeCancel();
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

  // Before anything opens a descriptor: the sockets' caps are sized to
  // what the process may open.
  const network::servers::ConnectionLimits limits = network::servers::FitToDescriptors();

  const bool testMode = !testFolder->empty();
  if (testMode) {
    // Every path below is taken from the folder, and the sockets and the
    // state must be absolute: "-x run" means run/ of the working directory.
    *testFolder = absolutePath(*testFolder);
    QK_RETURN_IF_ERROR(base::MkdirAll(*testFolder, 0700));
    entry::NotarySocketPath.Set(base::filepath::Join({*testFolder, "notary"}));
    // The assistant service opens its socket's folder to every user (0711,
    // for the per-user folders in it): a folder of its own, not the run's.
    entry::AssistantSocketPath.Set(base::filepath::Join({*testFolder, "assist", "assist"}));
    if (*persistencePath == kDefaultPersistence) *persistencePath = *testFolder;
    if (*logPath == kDefaultLog) *logPath = base::filepath::Join({*testFolder, base::filepath::Base(kDefaultLog)});
    *noBootstrap = true;
  }
  // Before any socket or file of the run is touched.
  std::vector<std::unique_ptr<base::FileLock>> held;
  if (testMode) held.push_back(QK_TRY(holdFolder(*testFolder)));
  if (!testMode || base::filepath::Clean(absolutePath(*persistencePath)) != base::filepath::Clean(*testFolder)) {
    held.push_back(QK_TRY(holdFolder(*persistencePath)));
  }

  std::shared_ptr<logOutput> output = QK_TRY(newLogOutput({*logPath, *logSize, *logAge, *logCompress}));
  if (output->file) {
    output->file->Permissions = logging::ApplyPermissions(ctx, "admin", base::DefaultLogger(),
                                                          authentication::localpeer::GroupId);
  }

  // Every record goes to standard output in this mode, debug ones included.
  if (testMode) output->toStderr = !sameFile(STDOUT_FILENO, STDERR_FILENO);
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
    platform::external::UseStandIns(base::filepath::Join({*testFolder, "machine"}));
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

  // Each kept message changes the variable "log.recent", which the hub
  // bridges and distributes: the records that this very work logs (the
  // observer's, its streams', the bridge's, the browser interface's stream
  // of stale views) are not kept, or at the filter "debug" every cycle would
  // announce one more message and the loop would never rest.
  auto logService = logging::New(ctx, broadcast::MainBroadcaster(), defaultLogger, serviceLevel,
                                 {"observer", "observer.eventstreams", "observerbridge", "ui.eventstream"});
  base::Logger log = logService->Base();
  logEnvironment(ctx, log, "scheduler", *name, version, build);

  if (auto path = platform::external::EnsureAbsolutePath()) {
    log.Info(ctx, "platform assistant", "path", *path);
  } else {
    log.Error(ctx, "missing platform assistant", "error", path.error());
  }

  // Declared before everything the stop destroys, so that it bounds it all.
  std::optional<stopBound> stopping;
  auto state = persistence::New(*name, *persistencePath, log.WithGroup("persistence"));
  // A write that a kill cut short left its temporary file behind.
  state->RemoveStaleTemporaries();
  if (*restoreLegacy) {
    // The controller finds the earlier file's copy only in the state file
    // it has read.
    if (auto read = state->CopyPropertyList(); !read) return read.error();
    return state->Restore();
  }

  runloop::RunLoop& loop = runloop::MainRunLoop();
  auto [runCtx, stop] = base::WithCancel(ctx);
  broadcast::BroadcastController& bc = broadcast::MainBroadcaster();

  auto built = engine::New(runCtx, loop, bc, state.get(), entry::AssistantSocketPath.Get(), log);
  if (!built) {
    stop();
    return base::Errorf("engine: %w", built.error());
  }
  std::unique_ptr<engine::Engine> engine = std::move(*built);
  // Whenever the mode returns from here on: the engine is closed, then the
  // run context ends (and with it the signal tasks, joined before the hub
  // and the engine go).
  struct closeOnReturn {
    engine::Engine& engine;
    const base::Logger& log;
    base::CancelFunc stop;
    ~closeOnReturn() {
      if (base::Error err = engine.Close()) log.Error("engine close", "error", err);
      stop();
    }
  };

  // The build API's restart ends the run: the orderly stop follows.
  api::RestartFunc restart = [stop](const base::Context&) {
    stop();
    return base::Error();
  };
  auto hubBuilt = client::New(runCtx, loop, bc, *engine, entry::NotarySocketPath.Get(), *logService, restart, version,
                              build, *testFolder, log);
  if (!hubBuilt) {
    closeOnReturn close{*engine, log, stop};
    return base::Errorf("client: %w", hubBuilt.error());
  }
  std::unique_ptr<client::Client> hub = std::move(*hubBuilt);

  std::unique_ptr<base::signal::Registration> hup, stops;
  std::optional<task> hangUps, stopSignals;
  closeOnReturn close{*engine, log, stop};

  auto hupInput = runloop::NewInput(loop, "signal.hup");
  if (!hupInput) return base::Errorf("input: %w", hupInput.error());

  // Hang-ups restart the hub's configuration on the run loop; one more
  // waits while one is being handed over, the rest merge into it.
  hup = QK_TRY(base::signal::Notify({SIGHUP}, 1));
  hangUps.emplace(runCtx, [&, input = *hupInput](const base::Context& taskCtx) {
    while (hup->Receive(taskCtx)) {
      base::Error err = input.Enqueue(taskCtx, [&] {
        log.Info(ctx, "client restart after HUP signal");
        if (base::Error err = hub->Restart(ctx)) log.Error(ctx, "client restart", "error", err);
      });
      if (err) return;
    }
  });

  QK_RETURN_IF_ERROR(hub->Restore(runCtx));
  // What the restore decoded and dropped (the state file's values, a tree
  // of records per event) goes back to the system instead of staying in the
  // allocator's free lists: 17 of 99 MB resident at 10,000 events.
  base::heap::ReturnMemory();

  base::Context loopbackCtx = runCtx;
  if (internal::HasOverride(ctx, "authentication.override", base::DefaultLogger())) {
    loopbackCtx = base::WithValue<authentication::enforcerAllow>(runCtx, std::any(false));
  }
  QK_RETURN_IF_ERROR(hub->CreateLocalSocket(loopbackCtx));

  // The per-user agents, booted into the graphical sessions of this moment.
  std::optional<platform::bootstrap::Bootstrap> agents;
  if (!*noBootstrap) {
    agents = launchAgents(runCtx, log, [monitor = engine->UserMonitor.get()] {
      return monitor ? monitor->Sessions() : std::vector<usermonitor::Session>{};
    });
  }

  if (base::Error err = hub->FileConfiguration->ApplyConfiguration(runCtx, "qkd.plist")) {
    log.Error(ctx, "file configuration", "error", err);
  }

  // The first stop signal ends the run loop; the registration stays until
  // the mode returns, so later ones are absorbed.
  stops = QK_TRY(base::signal::Notify({SIGINT, SIGQUIT, SIGTERM}, 3));
  stopSignals.emplace(runCtx, [&](const base::Context& taskCtx) {
    auto sig = stops->Receive(taskCtx);
    if (!sig) return;
    log.Info(ctx, "stopping after signal", "signal", base::signal::Name(*sig));
    stop();
  });

  log.Info(ctx, "starting", "descriptors", limits.descriptors, "connections", limits.connections, "handshakes",
           limits.handshakes);
  if (base::Error err = loop.Run(runCtx); err && !(runCtx.Err() && base::Is(err, runCtx.Err()))) {
    log.Error(ctx, "runloop", "error", err);
  }

  log.Info(ctx, "stopping");
  std::shared_ptr<persistence::UnstoredChanges> unstored = engine->Continuation->Unstored();
  stopping.emplace(kStopBound, log, unstored);
  auto [stopCtx, stopCancel] = base::WithTimeout(ctx, kShutdownBound);
  if (base::Error err = hub->Shutdown(stopCtx)) log.Error(ctx, "client shutdown", "error", err);
  stopCancel();
  if (agents) {
    // With a bound of its own.
    stopping.reset();
    removeAgents(ctx, *agents, log);
    stopping.emplace(kStopBound, log, unstored);
  }
  return base::Error();
}

}  // namespace cmd
