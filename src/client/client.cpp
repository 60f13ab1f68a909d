#include "client/client.h"

#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "api/astronomic.h"
#include "api/audio.h"
#include "api/authenticator.h"
#include "api/authorisation.h"
#include "api/build.h"
#include "api/client.h"
#include "api/domainstore.h"
#include "api/eventstore.h"
#include "api/http.h"
#include "api/listen.h"
#include "api/log.h"
#include "api/notifications.h"
#include "api/ondemand.h"
#include "api/power.h"
#include "api/protocol/protocol.h"
#include "api/scheduler.h"
#include "api/softwareupdate.h"
#include "api/timezone.h"
#include "api/variabletrigger.h"
#include "authentication/authenticator.h"
#include "authentication/certificate.h"
#include "authentication/notary/notary.h"
#include "authentication/sentry.h"
#include "authentication/session.h"
#include "authentication/specification/api.h"
#include "authorisation/authorisation.h"
#include "base/filepath.h"
#include "base/http/http.h"
#include "base/strconv.h"
#include "broadcast/bridge/bridge.h"
#include "broadcast/broadcast.h"
#include "certificate/certificate.h"
#include "client/defaults.h"
#include "client/localport_internal.h"
#include "client/notarybridge.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/web/api.h"
#include "common/specification/runtime/web/router.h"
#include "engine/engine.h"
#include "events/domains/domains.h"
#include "events/events.h"
#include "fileconfiguration/fileconfiguration.h"
#include "internal/requests/durable.h"
#include "internal/requests/requests.h"
#include "logging/logging.h"
#include "network/discovery/discovery.h"
#include "network/servers/servers.h"
#include "notification/notification.h"
#include "observer/observer.h"
#include "platform/queries.h"
#include "softwareupdate/softwareupdate.h"
#include "sources/fetch.h"
#include "sources/sources.h"
#include "specification/api/api.h"
#include "specification/api/web.h"
#include "ui/classic/classic.h"
#include "ui/imageassistant/imageassistant.h"
#include "ui/ui.h"
#include "useragent/useragent.h"

namespace client {

// client.h names the restart's type without including the API header.
static_assert(std::is_same_v<restartFunc, api::RestartFunc>);

namespace rt = common::specification::runtime;
namespace web = common::specification::runtime::web;

namespace {

// Whose share a request takes wherever the daemon counts one above the
// server's own (turns on the loop, event streams of the observer and of the
// front).
std::string principalOf(const base::http::Request& r) { return authentication::Principal(r.Context()); }

// What the stop keeps, of the time its context leaves, for the steps after
// the state file's last write (the listeners answer the requests that
// waited for it, the rest lets go): the write under way and the stop's own
// have all the rest, so that a write a slow disk holds a few seconds ends
// and is kept. Without a deadline the write has the hub's whole stop.
constexpr base::Duration kAfterStore = base::Second / 2;
constexpr base::Duration kStoreAtStop = 10 * base::Second;

base::Duration storeBound(const base::Context& ctx) {
  std::optional<base::Time> deadline = ctx.Deadline();
  if (!deadline) return kStoreAtStop;
  return std::max(deadline->Sub(ctx.Clock().Now()) - kAfterStore, base::Duration());
}

// The requests' commits are the continuation controller's: the engine, and
// with it the controller, lives as long as the loop serves requests.
class commits final : public internal::Commits {
 public:
  explicit commits(persistence::ContinuationController& cc) : cc_(cc) {}
  uint64_t Begin() override { return cc_.Posts(); }
  std::function<base::Error()> End(uint64_t mark, bool earlier) override {
    std::shared_ptr<persistence::Commit> c = cc_.Await(mark, earlier);
    if (!c) return nullptr;
    return [c] {
      base::Error err = c->Wait();
      // Settled without a write: the controller stopped first.
      return base::Is(err, persistence::ErrStopped) ? internal::ErrDropped : err;
    };
  }

 private:
  persistence::ContinuationController& cc_;
};

}  // namespace

base::Result<std::unique_ptr<Client>> New(const base::Context& ctx, runloop::RunLoop& loop,
                                          broadcast::BroadcastController& bc, engine::Engine& engine,
                                          const std::string& notarySocket, logging::Logger& logService,
                                          api::RestartFunc stop, std::string_view version, std::string_view build,
                                          const std::string& testFolder, const base::Logger& log) {
  auto c = std::make_unique<Client>();
  Client& h = *c;
  persistence::ContinuationController& stores = *engine.Continuation;

  // 1. Record and names.
  h.Engine = &engine;
  h.logger = &logService;
  h.log = log;
  h.localDomain = localDomain(testFolder);

  // 2. Short lifetimes for stress tests, before any certificate exists.
  const char* stress = std::getenv("kivo_stress");
  if (!testFolder.empty() && stress != nullptr && *stress != '\0') {
    authentication::notary::SetClientCertificateLifetime(10 * base::Second);
    certificate::SetValidityPeriod(60 * base::Second);
  } else {
    authentication::notary::SetClientCertificateLifetime(authentication::notary::kDefaultClientCertificateLifetime);
    certificate::SetValidityPeriod(certificate::kDefaultValidityPeriod);
  }

  // 3. Restart input.
  QK_RETURN_IF_ERROR(loop.Input("client.restart", h.restartInput));

  // 4. Log service: its state is the filter level alone, so only a change of
  // it is worth a snapshot (every kept message is announced too).
  stores.AddStore("qkc.log", &logService, {std::string(logging::kNotificationDidSetFilter)});

  // 5. Authorisation.
  h.Authorisation = std::make_unique<authorisation::Authorisation>(bc, log.WithGroup("authorisation"));
  stores.AddStore("qkc.authorisation", h.Authorisation.get());

  // 6. Pending-triggers variable.
  h.variablePending = std::make_unique<api::VariableTrigger>(log.WithGroup("schedulerpending"), bc,
                                                             "scheduler.pending", *engine.TriggerAssistant);

  // 7. Notification tracker.
  h.notificationScheduler = notification::FromScheduler(*engine.Scheduler);
  h.Notification = std::make_unique<notification::Notification>(
      bc, log.WithGroup("notification"), notification::kDefaultNotifyPeriod, notification::kDefaultPostponePeriod,
      *engine.Timer, *engine.TriggerAssistant, *h.notificationScheduler);
  stores.AddStore("qkc.notification", h.Notification.get());

  // 8. The dated and the session-time triggers, followed by both.
  for (specification::TriggerType type : {specification::TriggerType::kOnce, specification::TriggerType::kUserSessionTime}) {
    std::shared_ptr<triggers::trigger::Controller> controller = engine.Triggers->Controller(type);
    if (!controller) return std::unexpected(base::Errorf("missing trigger %s", type.String()));
    QK_RETURN_IF_ERROR(h.variablePending->AddTrigger(*controller));
    QK_RETURN_IF_ERROR(h.Notification->AddTrigger(controller));
  }

  // 9. Certificates.
  h.Certificates = certificate::New(ctx, bc, log.WithGroup("certificates"));
  stores.AddStore("qkc.certificates", h.Certificates.get());

  // 10. Client-key store.
  h.certificateAuthentication =
      std::make_unique<authentication::Certificate>(bc, log.WithGroup("certificate"), *h.Certificates);
  stores.AddStore("qkc.certificateauthentication", h.certificateAuthentication.get());

  // 11. User-Agent.
  std::string userAgent = useragent::Header(ctx, "kivo.tarnwick", version, log.WithGroup("useragent"));

  // 12. System version.
  h.systemVersion = QK_TRY(platform::OperatingSystemVersion(ctx));

  // 13. Software update: checks nothing until a behaviour is set or
  // restored. Its scheduled checks and its worker's posts run under a
  // context that never ends but tells the daemon's time.
  h.softwareUpdate = std::make_unique<softwareupdate::SoftwareUpdate>();
  softwareupdate::SoftwareUpdate& su = *h.softwareUpdate;
  su.broadcast = &bc;
  su.log = log.WithGroup("softwareupdate");
  su.timer = engine.Timer.get();
  su.userAgent = userAgent;
  su.revision = std::string(build);
  su.os = h.systemVersion;
  su.background = base::WithClock(base::Background(), ctx.ClockPtr());
  stores.AddStore("qkc.softwareupdate", &su);
  h.addShutdown([&h](const base::Context&) {
    h.Engine->Timer->RemoveScheduledWithRole("softwareupdate");
    return base::Error();
  });

  // 14. Fetcher.
  h.fetcher = std::make_unique<sources::Fetch>(bc, log.WithGroup("fetch"), userAgent);

  // 15. Event sources.
  h.Sources = sources::New(bc, *engine.Timer, *engine.Domains, *h.fetcher, log.WithGroup("sources"));
  stores.AddStore("qkc.sources", h.Sources.get());

  // 16. Loopback listener set.
  h.local = network::servers::New(bc, *h.Certificates, h.localDomain, log.WithGroup("local"));
  // Both sets stop at once, their running requests given until ctx ends,
  // and every handler returns before the steps after this one (and the
  // members the handlers use) go.
  h.addShutdown([&h](const base::Context& ctx) {
    h.local->Stop(ctx);
    h.Servers->Stop(ctx);
    return base::Error();
  });
  h.local->SetDefaultRights({specification::AuthorisationRule::kUniversal});

  // 17. Socket listener set.
  h.Servers = network::servers::New(bc, *h.Certificates, "listen.sockets", log.WithGroup("sockets"));
  stores.AddStore("qkc.servers", h.Servers.get());

  // 18. Authenticator and sentry.
  h.authenticator =
      std::make_unique<authentication::Authenticator>(log.WithGroup("authenticator"), *h.certificateAuthentication);
  h.sentry = std::make_shared<authentication::Sentry>(
      log.WithGroup("sentry"), *h.authenticator, *h.Authorisation,
      std::set<std::string>(kSentryExemptions.begin(), kSentryExemptions.end()));

  // 19. Schedule API.
  h.API = QK_TRY(h.createDispatcher(version, build, std::move(stop), h.sentry));

  // 20. Observation service.
  h.observer = observer::New(log.WithGroup("observer"));

  // 21. Authenticator API.
  h.authenticatorAPI = QK_TRY(
      authentication::specification::NewAPIWithSentry(h.sentry, std::make_shared<api::Authenticator>(*h.authenticator)));

  // 22. Protocol web interface.
  auto annotator = common::specification::runtime::annotation::MissingAnnotator();
  auto protocol = QK_TRY(api::protocol::NewWebInterface(h.sentry, annotator, h.authenticatorAPI, *h.observer));

  // 23. Schedule web interface, after the protocol's routes.
  std::shared_ptr<specification::WebInterface> schedule = specification::NewWebInterface(annotator, h.API);
  QK_RETURN_IF_ERROR(schedule->AppendMethod("POST"));
  h.routers = web::MultiRouter({protocol, schedule});

  // 24. Observable variables: the schedule's queries, as the hub posts them.
  std::vector<std::string> variables;
  QK_RETURN_IF_ERROR(schedule->Routes([&variables](web::Route route) {
    if (route.Variable) variables.push_back(route.Name);
    return base::Error();
  }));
  h.observer->Allow(variables);
  bc.AddObserver(h.observer.get(), static_cast<const void*>(&h), variables);

  // 25. Distribution at the end of every cycle, after the broadcast
  // controller's own after-function has delivered the deferred posts. The
  // context never ends but tells the daemon's time.
  const base::Context distribution = base::WithClock(base::Background(), ctx.ClockPtr());
  QK_RETURN_IF_ERROR(loop.After("observer", [&h, distribution] {
    if (base::Error err = h.observer->Distribute(distribution)) h.log.Error(distribution, "distribute", "error", err);
  }));
  h.addShutdown([&loop](const base::Context&) {
    loop.Remove("observer");
    return base::Error();
  });

  // 26. Every request of these routes is served on the run loop, in turns
  // per principal. A request of a route that is no query is answered once
  // the state it leaves is stored. The lists of events and of pending
  // triggers are copies once collected: their answers are encoded without
  // the loop (refined first, so that this runs inside the request's turn).
  for (std::string_view name : {"eventstore.events", "scheduler.pending"}) {
    QK_RETURN_IF_ERROR(h.routers->RefineRouteHandler(name, web::HandlerType::kAPI, internal::AnswerWithoutLoop()));
  }
  auto onLoop = QK_TRY(internal::RunloopInputHandler(loop, "requests", log, principalOf));
  auto durable = std::make_shared<commits>(stores);
  // Each route is refined by its name: one name twice would leave a route
  // off the loop.
  std::map<std::string, internal::RequestKind> kinds;
  QK_RETURN_IF_ERROR(h.routers->Routes([&kinds](web::Route route) {
    if (!kinds.emplace(route.Name, requestKind(route)).second) return base::Errorf("two routes named %q", route.Name);
    return base::Error();
  }));
  // Every route's right (the rule of its name, as its operation enforces
  // it) is asked on the loop before its handler reads the body: a caller
  // without it is refused before anything it sent is counted or decoded.
  // Every decode of a request spends one budget, sized by the room of
  // whoever sent it once the right has authenticated whoever may be
  // (refined first: it runs inside the rights' check).
  for (const auto& [name, kind] : kinds) {
    QK_RETURN_IF_ERROR(
        h.routers->RefineRouteHandler(name, web::HandlerType::kAll, internal::OneBudget(authentication::DecodeRoom)));
    QK_RETURN_IF_ERROR(h.routers->RefineRouteHandler(
        name, web::HandlerType::kAll,
        internal::RightsFirst([sentry = h.sentry, name](const base::Context& c) {
          return sentry->Enforce(c, {name});
        })));
  }
  for (const auto& [name, kind] : kinds) {
    QK_RETURN_IF_ERROR(h.routers->RefineRouteHandler(
        name, web::HandlerType::kAll,
        internal::DurableAnswers(
            onLoop, durable, log.WithGroup("requestloop"), [kind](const base::http::Request&) { return kind; },
            principalOf)));
  }

  // 27. Event streams of "observer.observe" are served on their connection's
  // thread, outside the hop to the run loop; only the sentry's admission of
  // the route for the request goes through the loop, so that a stream opens
  // under the rule in force, as any other call would.
  h.observer->streams.principal = principalOf;
  h.observer->streams.admit = [onLoop, sentry = h.sentry](base::http::ResponseWriter& w, base::http::Request& r) {
    base::Error decided = rt::NewHTTPError(base::http::kStatusServiceUnavailable, base::New("run loop unavailable"));
    onLoop(w, r, [&](base::http::ResponseWriter&, base::http::Request& onLoopRequest) {
      decided = sentry->Enforce(onLoopRequest.Context(), {"observer.observe"});
    });
    return decided;
  };
  QK_RETURN_IF_ERROR(h.routers->RefineRouteHandler(
      "observer.observe", web::HandlerType::kAPI,
      [obs = h.observer.get()](base::http::ResponseWriter& w, base::http::Request& r, const base::http::Handler& next) {
        obs->streams.Handler(w, r, next);
      }));

  // 28. API mounts: the loopback set first, then the socket set.
  QK_RETURN_IF_ERROR(api::Mount(*h.routers, "/api/", log.WithGroup("localapirequest"),
                                [&h](std::string_view pattern, base::http::Handler handler) {
                                  h.local->Handle(pattern, std::move(handler));
                                }));
  QK_RETURN_IF_ERROR(api::Mount(*h.routers, "/api/", log.WithGroup("remoteapirequest"),
                                [&h](std::string_view pattern, base::http::Handler handler) {
                                  h.Servers->Handle(pattern, std::move(handler));
                                }));

  // 29. Default rights.
  QK_RETURN_IF_ERROR(h.routers->Routes([&h](web::Route route) { return addDefaultRights(*h.Authorisation, route); }));

  // 30. Catch-alls: what lies under "/api/" and names no route is not found.
  // No more of a body is read for the API than its tables take (every one
  // keeps the default cap).
  for (network::servers::Servers* set : {h.local.get(), h.Servers.get()}) {
    set->Handle("GET /api/", base::http::NotFoundHandler());
    set->Handle("POST /api/", base::http::NotFoundHandler());
    set->LimitBodies("/api/", web::kDefaultMaxBodyBytes);
  }

  // 30a. Every route's right is asked at its request's head as well, before
  // any byte of its body is read (in a turn of the loop of its own): a
  // caller without it is refused with the body unread, and so is a path
  // under "/api/" that names no route.
  for (network::servers::Servers* set : {h.local.get(), h.Servers.get()}) {
    for (const auto& [name, kind] : kinds) {
      std::optional<web::Route> route = h.routers->Route(name);
      if (!route || !route->Methods) continue;
      base::http::Handler head = internal::HeadRights(onLoop, [sentry = h.sentry, name](const base::Context& c) {
        return sentry->Enforce(c, {name});
      });
      for (const std::string& method : *route->Methods) {
        set->HandleHead(method + " " + api::patternFromRequest("/api/", name), head);
      }
    }
    set->HandleHead("GET /api/", base::http::NotFoundHandler());
    set->HandleHead("POST /api/", base::http::NotFoundHandler());
  }

  // 31. Image route, on the loopback set only, served on the connection's
  // thread.
  h.local->Handle("GET /uii/{uii...}",
                  [uii = log.WithGroup("uii")](base::http::ResponseWriter& w, base::http::Request& r) {
                    ui::imageassistant::ServeUUI(w, r, r.PathValue("uii"), uii);
                  });

  // 32. View logic of the browser interface. The support directory is asked
  // for in regression-test mode too, where the test folder takes its place.
  std::string stateRoot = QK_TRY(platform::SupportDirectory(ctx));
  if (!testFolder.empty()) stateRoot = testFolder;
  h.classicUI = QK_TRY(ui::classic::New(bc, std::string(version), std::string(build),
                                        base::filepath::Join({stateRoot, "classic-ui"}),
                                        ui::classic::WithUserID(h.sentry), h.authenticatorAPI, h.API, "/uii",
                                        log.WithGroup("classicui")));
  h.classicUI->SetStoredEvents([events = engine.Events.get()] {
    return events->Domain(specification::UniqueID{std::string(events::domains::kHostDomainID)});
  });
  h.addShutdown([classic = h.classicUI](const base::Context& ctx) { return classic->Shutdown(ctx); });

  // 33. Browser interface on the loopback set. Its end-of-cycle function
  // comes after the observer's, which hands it the changed variables after
  // the API's event streams.
  h.uiRoutes = ui::MuxerOf(*h.local);
  h.userInterface =
      QK_TRY(ui::New(bc, h.classicUI, loop, *h.uiRoutes, log.WithGroup("ui"), durable, principalOf,
                     authentication::DecodeRoom));
  h.observer->AddDistributor(h.userInterface.get());
  h.addShutdown([front = h.userInterface](const base::Context&) { return front->Shutdown(); });

  // 34. File configuration, replayed through the loopback set.
  network::servers::Servers* local = h.local.get();
  h.FileConfiguration = fileconfiguration::New(
      bc, log.WithGroup("fileconfiguration"), "/api/",
      [local](base::http::ResponseWriter& w, base::http::Request& r) { local->ServeHTTP(w, r); }, testFolder);
  stores.AddStore("qkc.fileconfiguration", h.FileConfiguration.get());

  // 35. DNS-SD advertising of the socket set; its sockets come back with the
  // restore and are advertised then. The loopback set is never advertised.
  h.discovery = std::make_unique<network::discovery::Discovery>(
      bc, log.WithGroup("discovery"), std::string(network::discovery::kServiceType), network::discovery::zeroConfPublish);
  h.addShutdown([&h](const base::Context& ctx) { return h.discovery->Shutdown(ctx); });
  QK_RETURN_IF_ERROR(h.discovery->Add(ctx, *h.Servers, "qkctl", std::string(version), false));

  // 36. The loopback port, handed to the platform once the socket opens.
  h.notify = network::discovery::NewNotify(bc, log.WithGroup("notify"), "kivo.tarnwick." + h.localDomain, *h.local);
  h.addShutdown([&h](const base::Context& ctx) { return h.notify->Shutdown(ctx); });

  // 37. Notary.
  h.notary = QK_TRY(authentication::notary::New(ctx, notarySocket, log.WithGroup("notary")));
  h.addShutdown([&h](const base::Context&) { return h.notary ? h.notary->Shutdown() : base::Error(); });

  // 38. Notary bridge.
  h.notaryBridge = newNotaryBridge(ctx, bc, *h.notary, h.local.get(), h.Certificates.get(),
                                   log.WithGroup("notarybridge"));
  h.addShutdown([&h](const base::Context&) {
    if (h.notaryBridge) {
      h.notaryBridge->shutdown();
      h.notaryBridge.reset();
    }
    return base::Error();
  });

  // 39. Notification-to-variable bridge.
  QK_RETURN_IF_ERROR(h.createObserverBridge(bc));

  // 40. First at the stop, the loop stopped: no request waits for a
  // program verifying its user any more, and every request that waits for
  // its change to be stored is answered with what became of it (the write
  // the last cycle handed over ends), before anything waits for requests.
  h.addShutdown([&h](const base::Context& ctx) {
    h.authenticator->Stop();
    if (!h.Engine->Continuation->Stop(ctx, storeBound(ctx))) {
      return base::New("the state file's last write did not end in time");
    }
    return base::Error();
  });

  return c;
}

Client::~Client() {
  // The sets' handlers use nearly every member: they all return before any
  // member goes (a no-op after Shutdown).
  if (authenticator) authenticator->Stop();
  if (Servers) Servers->Stop(base::Background());
  if (local) local->Stop(base::Background());
}

base::Result<std::shared_ptr<specification::API>> Client::createDispatcher(
    std::string_view version, std::string_view revision, api::RestartFunc restart,
    std::shared_ptr<const authentication::Sentry> sentry) {
  engine::Engine& e = *Engine;
  return specification::NewAPIWithSentry(
      std::move(sentry), std::make_shared<api::Client>(), std::make_shared<api::TimeZone>(),
      std::make_shared<api::Log>(*logger), std::make_shared<api::Power>(*e.PowerSourceBridge),
      std::make_shared<api::DomainStore>(*e.Domains), std::make_shared<api::Authorisation>(*Authorisation),
      std::make_shared<api::Astronomic>(), std::make_shared<api::Audio>(),
      std::make_shared<api::SoftwareUpdate>(*softwareUpdate), std::make_shared<api::EventStore>(*e.Events, *e.History),
      std::make_shared<api::Scheduler>(*e.Scheduler, *e.Assistants, *variablePending),
      std::make_shared<api::OnDemand>(*e.OnDemand), std::make_shared<api::Notifications>(*Notification, *e.Warnings),
      std::make_shared<api::Build>(std::string(version), std::string(revision), std::move(restart)),
      std::make_shared<api::Listen>(*Servers, *Sources));
}

base::Error Client::Restore(const base::Context& ctx) {
  log.Info(ctx, "restoring");
  // A store that cannot be restored starts empty (the failure is logged,
  // and the file kept before it is next written): the daemon still starts.
  (void)Engine->Continuation->Restore(ctx);
  if (notaryBridge) QK_RETURN_IF_ERROR(notaryBridge->Update(ctx));
  return base::Error();
}

base::Error Client::CreateLocalSocket(const base::Context& ctx) {
  std::optional<specification::Port> port;
  if (auto number = QK_TRY(LocalPort(std::getenv("kivo_localport")))) port = specification::Port(*number);
  return local->SetNetwork(ctx, localDomain + ".tcp", specification::ProtocolFamily::kIPv6, std::string("localhost"),
                           port, std::nullopt, nullptr, {}, {specification::SocketOptions::kUseComputerName});
}

base::Error Client::Restart(const base::Context& ctx) {
  base::Logger hup = log.WithGroup("hup");
  (void)restartInput.Send([this, hup, ctx] {
    if (Engine != nullptr && Engine->Scheduler && Engine->Scheduler->Enabled()) {
      hup.Info(ctx, "beginning enabled scheduler restart");
      for (bool enabled : {false, true}) {
        if (base::Error err = Engine->Scheduler->SetEnabled(ctx, enabled)) {
          hup.Error(ctx, "set enabled failed during restart", "error", err);
        }
      }
      hup.Info(ctx, "finished enabled scheduler restart");
    }
    if (base::Error err = FileConfiguration->ApplyConfiguration(ctx, "qkd.plist")) {
      hup.Error(ctx, "file configuration apply", "error", err);
    }
  });
  return base::Error();
}

base::Error Client::Shutdown(const base::Context& ctx) {
  std::vector<base::Error> errs;
  std::vector<shutdownFunc> steps = std::move(onShutdown);
  onShutdown = {[this](const base::Context& ctx) {
    log.Warn(ctx, "client shut down already called");
    return base::Error();
  }};
  for (const shutdownFunc& step : steps) {
    if (base::Error err = step(ctx)) errs.push_back(err);
  }
  return base::Join(errs);
}

}  // namespace client
