// The service hub: every service the scheduler daemon offers on top of the
// engine, the listener sets with their routes and rights, DNS-SD
// advertising and the local-port notification, the notary and its bridge,
// the bridge that turns the components' notifications into the variables
// clients observe, and the lifecycle that restores, opens, restarts and
// stops them.
//
//   auto hub = QK_TRY(client::New(ctx, loop, bc, *engine, notarySocket, *logService, stop, version, build, folder, log));
//   QK_RETURN_IF_ERROR(hub->Restore(ctx));
//   QK_RETURN_IF_ERROR(hub->CreateLocalSocket(loopbackCtx));
//   ... the run loop; a hang-up calls hub->Restart(ctx) ...
//   if (base::Error err = hub->Shutdown(stopCtx)) log.Error("client shutdown", "error", err);
//
// The hub is built on the start-up thread before the run loop runs, and
// never moves: the services it registers with the engine's state file and
// the broadcast controller are known by their addresses.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "runloop/runloop.h"

// The services the hub holds, by pointer: a user of one includes its header.
// With every service's header here, the header alone took some 5 s to
// parse; one at a time on one core, each in turn with both, the command
// package's unit took 12.4 and 12.3 s of processor time with them and 11.1
// and 10.8 s without, the ui views benchmark 12.7 and 12.9 s against 11.6
// and 10.6 s, the hub's tests 23.2 and 23.8 s against 21.4 and 20.0 s.
namespace api {
class VariableTrigger;
}  // namespace api
namespace authentication {
class Authenticator;
class Certificate;
class Sentry;
}  // namespace authentication
namespace authentication::notary {
class Notary;
}  // namespace authentication::notary
namespace authentication::specification {
class API;
}  // namespace authentication::specification
namespace authorisation {
class Authorisation;
}  // namespace authorisation
namespace broadcast {
class BroadcastController;
}  // namespace broadcast
namespace broadcast::bridge {
class Bridge;
}  // namespace broadcast::bridge
namespace certificate {
class Certificates;
}  // namespace certificate
namespace common::specification::runtime::web {
class Router;
}  // namespace common::specification::runtime::web
namespace engine {
class Engine;
}  // namespace engine
namespace fileconfiguration {
class FileConfiguration;
}  // namespace fileconfiguration
namespace logging {
class Logger;
}  // namespace logging
namespace network::discovery {
class Discovery;
class Notify;
}  // namespace network::discovery
namespace network::servers {
class Servers;
}  // namespace network::servers
namespace notification {
class Notification;
class TriggerScheduler;
}  // namespace notification
namespace observer {
class Observer;
}  // namespace observer
namespace softwareupdate {
class SoftwareUpdate;
}  // namespace softwareupdate
namespace sources {
class Fetch;
class Sources;
}  // namespace sources
namespace specification {
class API;
}  // namespace specification
namespace ui {
class Muxer;
class UserInterface;
}  // namespace ui
namespace ui::classic {
class Classic;
}  // namespace ui::classic

namespace client {

class notaryBridge;

// The daemon's restart (the type of api::RestartFunc).
using restartFunc = std::function<base::Error(const base::Context& ctx)>;

// One step of the orderly stop.
using shutdownFunc = std::function<base::Error(const base::Context& ctx)>;

class Client {
 public:
  Client() = default;
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Restores every store of the state file (one that fails is logged and
  // starts empty), then pushes the notary's URLs (none yet) and certificate.
  base::Error Restore(const base::Context& ctx);
  // Opens the loopback socket ("kivo_localport", else a free port); ctx is
  // the base context of every request served on it.
  base::Error CreateLocalSocket(const base::Context& ctx);
  // Queues, for a later cycle of the run loop, a restart of the enabled
  // scheduler and the replay of the configuration file. Never fails.
  base::Error Restart(const base::Context& ctx);
  // Runs every shutdown step, newest first, whatever fails; the failures
  // joined. Later calls only log "client shut down already called".
  base::Error Shutdown(const base::Context& ctx);

  // In the order of their making, so that each goes before what it uses.
  engine::Engine* Engine = nullptr;
  logging::Logger* logger = nullptr;  // the daemon's log service
  std::unique_ptr<certificate::Certificates> Certificates;
  std::unique_ptr<authorisation::Authorisation> Authorisation;
  std::unique_ptr<api::VariableTrigger> variablePending;
  std::unique_ptr<notification::TriggerScheduler> notificationScheduler;  // the engine's scheduler, for the tracker
  std::unique_ptr<notification::Notification> Notification;
  std::unique_ptr<authentication::Certificate> certificateAuthentication;
  std::string systemVersion;  // for the software-update service
  std::unique_ptr<softwareupdate::SoftwareUpdate> softwareUpdate;
  std::unique_ptr<sources::Fetch> fetcher;
  std::unique_ptr<sources::Sources> Sources;
  std::string localDomain;
  std::unique_ptr<network::servers::Servers> local;  // the loopback listener set
  std::unique_ptr<network::servers::Servers> Servers;  // the sockets configured through the API
  std::unique_ptr<authentication::Authenticator> authenticator;
  std::shared_ptr<authentication::Sentry> sentry;
  std::shared_ptr<specification::API> API;  // the schedule API behind the sentry
  std::unique_ptr<observer::Observer> observer;
  std::shared_ptr<const authentication::specification::API> authenticatorAPI;
  std::shared_ptr<common::specification::runtime::web::Router> routers;
  // The browser interface: the view logic, and the front that serves it on
  // the loopback set (through uiRoutes).
  std::shared_ptr<ui::classic::Classic> classicUI;
  std::unique_ptr<ui::Muxer> uiRoutes;
  std::shared_ptr<ui::UserInterface> userInterface;
  std::unique_ptr<fileconfiguration::FileConfiguration> FileConfiguration;
  std::unique_ptr<network::discovery::Discovery> discovery;  // advertises the socket set
  std::unique_ptr<network::discovery::Notify> notify;        // hands the loopback port to the platform
  std::unique_ptr<authentication::notary::Notary> notary;
  std::unique_ptr<client::notaryBridge> notaryBridge;
  // Re-posts the components' notifications as the hub, under the names of
  // the variables they change: what the observer and its streams follow.
  std::unique_ptr<broadcast::bridge::Bridge> observerBridge;
  base::Logger log;
  runloop::FuncChan restartInput{0};
  // Run from the front; each registration goes to the front.
  std::vector<shutdownFunc> onShutdown;

 private:
  void addShutdown(shutdownFunc f) { onShutdown.insert(onShutdown.begin(), std::move(f)); }
  // The schedule API: one facade per sub-API over the hub's and the
  // engine's services, each behind the sentry.
  base::Result<std::shared_ptr<specification::API>> createDispatcher(std::string_view version,
                                                                     std::string_view revision,
                                                                     restartFunc restart,
                                                                     std::shared_ptr<const authentication::Sentry> sentry);
  // The notification-to-variable bridge over the hub's and the engine's
  // broadcasters; the first registration that fails is returned.
  base::Error createObserverBridge(broadcast::BroadcastController& bc);
  friend base::Result<std::unique_ptr<Client>> New(const base::Context& ctx, runloop::RunLoop& loop,
                                                   broadcast::BroadcastController& bc, engine::Engine& engine,
                                                   const std::string& notarySocket, logging::Logger& logService,
                                                   restartFunc stop, std::string_view version,
                                                   std::string_view build, const std::string& testFolder,
                                                   const base::Logger& log);
};

// Builds the hub in its fixed order; the first failure is returned
// unchanged, with no hub. stop is the build API's restart (the daemon's
// ends its run); build is the build's stamp, the update service's
// revision. testFolder is the regression-test folder (empty outside that
// mode): it names the loopback set and holds the configuration file.
base::Result<std::unique_ptr<Client>> New(const base::Context& ctx, runloop::RunLoop& loop,
                                          broadcast::BroadcastController& bc, engine::Engine& engine,
                                          const std::string& notarySocket, logging::Logger& logService,
                                          restartFunc stop, std::string_view version, std::string_view build,
                                          const std::string& testFolder, const base::Logger& log);

}  // namespace client
