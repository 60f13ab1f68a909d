/*
 * Runs the assistant process, which serves the client at a unix socket address until a stop signal
 * arrives or the caller's context ends. Assistant reads the flags, opens the log, settles the
 * platform commands and hands over to assistantServe. That sets up the signal task and lets
 * retryServing repeat the serving attempts, with a growing pause after failures. A chain of
 * cancellable contexts links the three, so cancelling an outer one ends everything inside it.
 */
#include "cmd/assistant.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <thread>

#include "assistants/assistant.h"
#include "base/filepath.h"
#include "base/flag/flag.h"
#include "base/io/io.h"
#include "base/signal/signal.h"
#include "cmd/entry/entry.h"
#include "cmd/logoutput_internal.h"
#include "cmd/scheduler.h"
#include "internal/utilities.h"
#include "platform/external/external.h"

namespace cmd {
namespace {

// Both delays are multiplied by the number of failures in a row, which stops counting at
// kMaxFailures: the longest wait is 20 seconds, or 600 after a declined attempt.
constexpr base::Duration kRetryDelay = 2 * base::Second;
constexpr base::Duration kDeclinedDelay = 60 * base::Second;
constexpr int64_t kMaxFailures = 10;

// The stand-in machine this assistant's platform commands go to; this OS
// has no platform assistant of its own.
constexpr const char* kMachineVariable = "kivo_machine";

// An empty HOME counts as unset, since joining it would give a log path outside any home
// directory.
base::Result<std::string> homeDirectory() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::unexpected(base::New("$HOME is not defined"));
  return std::string(home);
}

}  // namespace

// Repeats attempt until ctx ends or the sleep reports an error; an attempt's own error is logged
// and never returned. The third failure in a row waits 3 * 2 = 6 seconds.
base::Error retryServing(const base::Context& ctx, const base::Logger& logger,
                         const std::function<base::Error(const base::Context&)>& attempt) {
  int64_t failures = 0;
  for (;;) {
    if (ctx.Err()) return base::Error();
    base::Duration delay = kRetryDelay;
    if (base::Error err = attempt(ctx)) {
      failures = std::min(failures + 1, kMaxFailures);
      // The count covers failures of both kinds, so a declined attempt after two ordinary failures
      // waits 3 * 60 = 180 seconds.
      if (base::Is(err, assistants::ErrAssistanceDeclined)) delay = kDeclinedDelay;
      logger.Error(ctx, "response", "error", err);
    } else {
      failures = 0;
    }
    // After a success failures is 0, so the delay is zero and the next attempt follows at once.
    delay = delay * failures;
    // Skipped once ctx has ended, so that a stop does not log a wait.
    if (!ctx.Err()) logger.Info(ctx, "waiting", "duration", delay);
    QK_RETURN_IF_ERROR(base::Sleep(ctx, delay));
  }
}

base::Error assistantServe(const base::Context& ctx, const std::string& addr, const base::Logger& logger) {
  auto [serveCtx, cancel] = base::WithCancel(ctx);
  // Cancels serveCtx on every return, including the early one when the signals cannot be
  // registered.
  struct cancelOnReturn {
    base::CancelFunc cancel;
    ~cancelOnReturn() { cancel(); }
  } cancelled{cancel};

  assistants::Assistant assistant = assistants::Assist(addr, logger);
  base::http::Handler mux = assistants::AssistantMux(serveCtx, logger.WithGroup("mux"));

  // The first stop signal ends the serving; the registration outlives the
  // task, so that later ones are dropped rather than ending the process.
  auto signals = base::signal::Notify({SIGINT, SIGTERM}, 2);
  if (!signals) return base::Errorf("signals: %w", signals.error());
  // The task borrows the registration and the locals around it, so it must be joined before they
  // go. When Receive returns false the task ends without logging a signal.
  std::jthread signalled([&, registration = signals->get()] {
    if (!registration->Receive(serveCtx)) return;
    logger.Info(ctx, "interrupt signalled");
    cancel();
  });
  // Cancelling has to come before the join: the task waits on serveCtx and not on the jthread's
  // stop token, so a join alone could block until a signal came.
  struct stopOnReturn {
    base::CancelFunc cancel;
    std::jthread& task;
    ~stopOnReturn() {
      cancel();
      task.join();
    }
  } stopTask{cancel, signalled};

  logger.Info(ctx, "assist", "client", addr);
  // Each attempt reuses the same assistant and handler.
  return retryServing(serveCtx, logger,
                      [&](const base::Context& attemptCtx) { return assistant.Serve(attemptCtx, mux); });
}

base::Error Assistant(const base::Context& ctx, std::string_view identity, std::string_view version,
                      std::string_view build, const common::application::core::FileTree& legal,
                      const std::vector<std::string>& args) {
  // Stays empty without a home directory; the log flag can still name a file. The warning goes to
  // the default logger because the assistant's own log is not open yet.
  std::string defaultLog;
  if (auto home = homeDirectory()) {
    defaultLog = base::filepath::Join({*home, "Library", "Logs", "kivo.tarnwick", "kivo.tarnwick.assistant.log"});
  } else {
    base::DefaultLogger().Warn(ctx, "home directory unavailable", "error", home.error());
  }

  base::flag::FlagSet fs("assistant", base::flag::ErrorHandling::kExitOnError);
  std::string* addr = fs.String("addr", entry::AssistantSocketPath.Get(), "Absolute path to unix domain socket");
  std::string* logPath = fs.String("log", defaultLog, "File path to log");
  int64_t* logSize = fs.Int("log-size", 10, "Rotate log file when size exceeds (megabytes)");
  int64_t* logAge = fs.Int("log-age", 30, "Remove rotated log files older than this age (days, 0 to disable)");
  bool* logCompress = fs.Bool("log-compress", true, "Compress rotated log files");
  bool* showLegal = fs.Bool("legal", false, "Show legal notices and exit");
  (void)fs.Parse(args);  // a complaint or help ends the process; words after the flags are ignored

  // Answered before the log is opened, so showing the notices neither needs nor touches a log
  // file.
  if (*showLegal) {
    base::io::FdWriter out(STDOUT_FILENO);
    return common::application::core::WriteLegal(out, legal);
  }

  std::shared_ptr<logOutput> output = QK_TRY(newLogOutput({*logPath, *logSize, *logAge, *logCompress}));
  auto level = std::make_shared<base::LevelVar>(base::Level::kInfo);
  if (internal::HasOverride(ctx, "log.override", base::DefaultLogger())) level->Set(base::Level::kDebug);
  // The handler shares ownership of output, which keeps the log open as long as a logger uses it,
  // the default one included.
  base::Logger logger(
      base::NewTextHandler([output](std::string_view line) { return output->Write(line); }, {.level = level}));
  base::SetDefaultLogger(logger);

  logger.Info(ctx, "log", "path", *logPath);
  logger.Debug(ctx, "assistant mode", "args", args);
  logEnvironment(ctx, logger, "assistant", identity, version, build);

  if (const char* machine = std::getenv(kMachineVariable); machine != nullptr && *machine != '\0') {
    platform::external::UseStandIns(absolutePath(machine));
  }
  if (auto path = platform::external::EnsureAbsolutePath()) {
    logger.Info(ctx, "platform assistant", "path", *path);
  } else {
    // Logged but not fatal: the assistant goes on to serve without it.
    logger.Error(ctx, "missing platform assistant", "error", path.error());
  }

  auto [serveCtx, cancel] = base::WithCancel(ctx);
  base::Error err = assistantServe(serveCtx, *addr, logger);
  cancel();
  return err;
}

}  // namespace cmd
