#include "cmd/softwareupdate.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "base/flag/flag.h"
#include "base/json/json.h"
#include "base/log.h"
#include "cmd/logoutput_internal.h"
#include "platform/external/external.h"
#include "platform/queries.h"
#include "runloop/runloop.h"
#include "softwareupdate/softwareupdate.h"
#include "timer/timer.h"
#include "ui/classic/checkforupdates.h"
#include "ui/specification/inmemory/records.h"
#include "useragent/useragent.h"

namespace cmd {

namespace {

// The platform stand-in's machine, which answers the system's version here.
constexpr const char* kVersionMachineVariable = "kivo_machine";

}  // namespace

base::Error softwareupdateObserver::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                                         broadcast::Broadcaster, std::string_view name,
                                                         const broadcast::Info&) {
  (void)names_.Send(ctx, std::string(name));
  return {};
}

base::Error SoftwareUpdate(const base::Context& ctx, std::string_view version, std::string_view build,
                           const std::vector<std::string>& args, base::io::Writer& out) {
  // 1. Flags; a complaint or help ends the process, words after the flags
  // are ignored.
  base::flag::FlagSet fs("softwareupdate", base::flag::ErrorHandling::kExitOnError);
  bool* install = fs.Bool("install", false, "Install available update.");
  bool* verbose = fs.Bool("verbose", false, "Show progress and debugging information.");
  (void)fs.Parse(args);

  // 2. The mode's own logger on standard error; standard output carries the
  // lines alone.
  auto errors = std::make_shared<base::io::FdWriter>(STDERR_FILENO);
  base::Logger logger(
      base::NewTextHandler([errors](std::string_view line) { return errors->Write(line).err; },
                           {.level = *verbose ? base::Level::kDebug : base::Level::kWarn}));

  if (const char* machine = std::getenv(kVersionMachineVariable); machine != nullptr && *machine != '\0') {
    platform::external::UseStandIns(absolutePath(machine));
  }

  // 3, 4. A run loop, broadcast controller and timer of the mode's own.
  std::unique_ptr<runloop::RunLoop> loop = runloop::New();
  std::unique_ptr<broadcast::BroadcastController> bc =
      broadcast::NewBroadcastController("broadcast", loop.get(), logger.WithGroup("broadcaster"));
  timer::Made timed = timer::New(ctx, logger.WithGroup("timer"));
  QK_RETURN_IF_ERROR(loop->Input("timer", timed.due));

  // 5-7. The service, checking nothing of its own accord.
  std::string userAgent = useragent::Header(ctx, "kivo.tarnwick", version, logger.WithGroup("useragent"));
  std::string os = QK_TRY(platform::OperatingSystemVersion(ctx));
  softwareupdate::SoftwareUpdate su;
  su.broadcast = bc.get();
  su.log = logger.WithGroup("softwareupdate");
  su.timer = timed.timer.get();
  su.userAgent = std::move(userAgent);
  su.revision = std::string(build);
  su.os = std::move(os);
  su.background = ctx;

  // 8. Every notification of the service, handed over one at a time.
  base::Chan<std::string> names(0);
  softwareupdateObserver observer(names);
  bc->AddObserver(&observer, dynamic_cast<const void*>(&su));
  struct unobserve {
    broadcast::BroadcastController& bc;
    softwareupdateObserver* o;
    ~unobserve() { bc.RemoveObservationsBy(o); }
  } unobserved{*bc, &observer};

  // 9. One line per report: the record as the service stands now.
  std::mutex writing;
  auto report = [&] {
    std::lock_guard lock(writing);
    ui::classic::withSoftwareUpdate source(su);
    std::string line;
    if (auto record = ui::classic::CheckForUpdatesWithAPI(ctx, source); !record) {
      logger.Error(ctx, "check for updates ui error", "error", record.error());
      line = "null";
    } else if (auto text = base::json::Marshal(**record); !text) {
      logger.Error(ctx, "json encoding error", "error", text.error());
      return;
    } else {
      line = std::move(*text);
    }
    line += "\n";
    if (base::Error err = out.Write(line).err) logger.Error(ctx, "json encoding error", "error", err);
  };

  // 10, 11. The phases' contexts, which only the forwarding task ends; the
  // task itself ends when the mode returns.
  auto [checking, endCheck] = base::WithCancel(ctx);
  auto [installing, endInstall] = base::WithCancel(ctx);
  auto [forwarding, endForwarding] = base::WithCancel(ctx);
  struct endAll {
    std::vector<base::CancelFunc> cancels;
    ~endAll() {
      for (auto& c : cancels) c();
    }
  } ended{{endCheck, endInstall, endForwarding}};
  std::jthread forwarder([&, forwarding, endCheck, endInstall] {
    while (auto name = names.Receive(forwarding)) {
      if (*name == "softwareupdate.didcheck") {
        endCheck();
      } else if (*name == "softwareupdate.didinstall") {
        endInstall();
      } else if (*name == "softwareupdate.state.didchange" || *name == "softwareupdate.statemessage.didchange" ||
                 *name == "softwareupdate.stateprogress.didchange") {
        report();
      }
    }
  });
  // The forwarder stops before what it uses goes.
  struct joinFirst {
    base::CancelFunc stop;
    std::jthread& t;
    ~joinFirst() {
      stop();
      if (t.joinable()) t.join();
    }
  } joined{endForwarding, forwarder};

  auto runUntil = [&](const base::Context& phase) -> base::Error {
    base::Error err = loop->Run(phase);
    if (err && !base::Is(err, base::Canceled)) return err;
    return {};
  };

  // 12-14. The check.
  QK_RETURN_IF_ERROR(su.Check(ctx));
  QK_RETURN_IF_ERROR(runUntil(checking));
  report();
  if (!*install) return {};

  // 16-18. The installation. The service takes a request only once the
  // check's run has ended, which it marks just after announcing the check's
  // end: a request before that would be dropped and the phase never end.
  su.AwaitIdle();
  QK_RETURN_IF_ERROR(su.Install(ctx));
  QK_RETURN_IF_ERROR(runUntil(installing));
  report();
  return {};
}

}  // namespace cmd
