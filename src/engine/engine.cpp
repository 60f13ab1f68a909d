#include "engine/engine.h"

#include <utility>

#include "events/domains/domains.h"
#include "platform/notifications.h"
#include "platform/platform.h"
#include "triggers/transformer/transformer.h"

namespace engine {

base::Error registerKinds(const base::Context& ctx, broadcast::BroadcastController& bc, Engine& e,
                          const base::Logger& logger);

namespace {

constexpr std::string_view kTimerRole = "timer";
constexpr std::string_view kWatchdogRole = "continuation.watchdog";

template <class T>
broadcast::Broadcaster identity(const T* component) {
  return dynamic_cast<const void*>(component);
}

// A not-supported failure is logged under message and tolerated (the
// result stays null); any other is returned.
template <class T>
base::Error tolerate(const base::Logger& logger, std::string_view message, base::Result<std::unique_ptr<T>> made,
                     std::unique_ptr<T>& into) {
  if (made) {
    into = std::move(*made);
    return {};
  }
  if (!base::Is(made.error(), platform::ErrNotSupported)) return made.error();
  logger.Error(message, "error", made.error());
  return {};
}

}  // namespace

std::vector<std::pair<std::string, persistence::PropertyListStore*>> Stores(Engine& e) {
  return {{"qke.ondemand", e.OnDemand.get()},
          {"qke.scheduler", e.Scheduler.get()},
          {"qke.actions", e.ActionsStore.get()},
          {"qke.history", e.History.get()},
          {"qke.modifications", e.ModificationStore.get()},
          {"qke.domains", e.Domains.get()},
          {"qke.events", e.Events.get()},
          {"qke.warnings", e.Warnings.get()},
          {"qke.store", e.store.get()}};
}

base::Result<std::unique_ptr<Engine>> New(const base::Context& ctx, runloop::RunLoop& loop,
                                          broadcast::BroadcastController& bc, persistence::Persistence* persistence,
                                          const std::string& assistantSocket, const base::Logger& logger,
                                          Options options) {
  auto owned = std::make_unique<Engine>();
  Engine& e = *owned;
  e.bc_ = &bc;
  // What runs after start-up (the watchdog, the domains' notifications)
  // follows the caller's clock but never ends with the caller's context.
  const base::Context background = base::WithClock(base::Background(), ctx.ClockPtr());

  // 1, 2: the platform's streams.
  if (!options.NewNotifications) {
    options.NewNotifications = [](broadcast::BroadcastController& b, base::Logger l)
        -> base::Result<std::unique_ptr<platform::NotificationStream>> {
      return QK_TRY(platform::NewNotifications(&b, std::move(l)));
    };
  }
  if (!options.NewHostNotifications) {
    options.NewHostNotifications = [](broadcast::BroadcastController& b, base::Logger l)
        -> base::Result<std::unique_ptr<platform::HostNotificationStream>> {
      return QK_TRY(platform::NewHostNotifications(&b, std::move(l)));
    };
  }
  if (!options.NewUserMonitor) options.NewUserMonitor = usermonitor::New;
  QK_RETURN_IF_ERROR(tolerate(logger, "platform", options.NewNotifications(bc, logger.WithGroup("platform")), e.platform));
  QK_RETURN_IF_ERROR(tolerate(logger, "host", options.NewHostNotifications(bc, logger.WithGroup("host")), e.host));

  // 3, 4: the bridges.
  e.ExternalBridge = externalnotifications::NewBridge(bc, e.platform.get());
  e.PowerSourceBridge = QK_TRY(powersource::NewBridge(bc, logger.WithGroup("powersource")));

  // 5, 6: the timer, its input, and what makes it look again.
  timer::Made made = timer::New(ctx, logger.WithGroup("timer"));
  e.Timer = std::move(made.timer);
  if (options.TimerInput) {
    QK_RETURN_IF_ERROR(options.TimerInput(loop, std::move(made.due)));
  } else {
    QK_RETURN_IF_ERROR(loop.Input(kTimerRole, std::move(made.due)));
    e.timerRole_ = true;
  }
  e.loop_ = &loop;
  bc.AddObserver(e.Timer.get(), identity(e.ExternalBridge.get()),
                 {std::string(externalnotifications::kClockDidChange),
                  std::string(externalnotifications::kTimeZoneDidChange),
                  std::string(externalnotifications::kDidPowerOn)});

  // 7, 8: the power-event queue and the user sessions.
  e.PowerQueue = iopmqueue::NewQueue(logger.WithGroup("iopmqueue"));
  QK_RETURN_IF_ERROR(
      tolerate(logger, "usermonitor", options.NewUserMonitor(ctx, bc, logger.WithGroup("usermonitor")), e.UserMonitor));
  if (e.UserMonitor && e.platform) {
    bc.AddObserver(e.UserMonitor.get(), e.platform->Broadcaster(), {"platform.account.didchange"});
  }

  // 9 to 12: the per-user assistants and the processes.
  e.Assistants = QK_TRY(assistants::New(ctx, &bc, assistantSocket, logger.WithGroup("assistants")));
  e.applications = std::make_unique<assistants::Applications>(&bc, logger.WithGroup("applications"),
                                                               e.Assistants.get(), identity(e.Assistants.get()));
  e.executables = std::make_unique<executables::Executables>(&bc, logger.WithGroup("executables"));
  e.Externals = externals::New(&bc, e.Assistants.get(), e.executables.get(), logger.WithGroup("externals"));

  // 13 to 28: the event model and the scheduling core.
  e.Domains = events::domains::New(bc);
  e.Domains->SetNotificationContext(background);
  const specification::UniqueID engineDomain(events::domains::kEngineDomainID);
  QK_RETURN_IF_ERROR(e.Domains->SetWithTypeEngine(engineDomain, ".engine"));
  QK_RETURN_IF_ERROR(e.Domains->SetWithTypeDevice(specification::UniqueID(events::domains::kHostDomainID), ".host"));
  e.Events = events::New(bc, *e.Domains, logger.WithGroup("events"));
  e.Triggers = triggers::New(bc, logger.WithGroup("triggers"));
  e.historyTriggers_ = std::make_unique<events::history::RegistryTriggers<triggers::Triggers>>(*e.Triggers);
  e.History = events::history::New(bc, *e.Events, *e.historyTriggers_);
  e.Conditions = conditions::New(bc);
  e.ActionsStore = actions::NewStore();
  e.Actions = actions::New(bc, *e.Events, engineDomain, *e.ActionsStore, logger.WithGroup("actions"));
  e.ModificationStore = eventscheduler::NewModificationStore(bc, *e.Events);
  e.SchedulerAssistant = eventscheduler::NewAssistant(*e.ModificationStore);
  e.Scheduler = eventscheduler::New(bc, logger.WithGroup("scheduler"), *e.SchedulerAssistant, *e.Events, *e.History,
                                    *e.Triggers, *e.Conditions, *e.Actions);
  e.TriggerAssistant =
      triggers::NewQueuedTriggerAssistant(logger.WithGroup("trigger.assistant"), *e.Events, *e.Triggers,
                                          *e.ModificationStore);
  e.OnDemand = eventscheduler::NewOnDemand(bc, logger.WithGroup("on-demand"), *e.Events, *e.Scheduler);
  e.Warnings = notification::NewWarnings(bc, *e.Events, *e.Actions, *e.Timer, logger.WithGroup("warnings"));
  e.AvailabilityBridge =
      triggers::NewDateTriggerIOPMQueueBridge(bc, logger.WithGroup("availability.bridge"), *e.PowerQueue);
  e.store = store::NewStore("engine", &bc);
  e.Continuation = persistence::NewContinuationController(bc, logger.WithGroup("continuation"), persistence);

  // 29: one snapshot at the end of each cycle in which a store posted.
  QK_RETURN_IF_ERROR(
      loop.After(kWatchdogRole, [c = e.Continuation.get(), background] { c->Watchdog(background); }));
  e.watchdogRole_ = true;

  // 30: the keyed stores.
  for (auto& [key, component] : Stores(e)) e.Continuation->AddStore(key, component);
  // These decode their part of the state file straight into their records,
  // item by item: one item that cannot be read is left out alone (given
  // as plain values, the whole part would fail with it).
  for (std::string_view key : {"qke.scheduler", "qke.actions", "qke.history", "qke.modifications", "qke.domains",
                               "qke.events", "qke.store"}) {
    e.Continuation->DecodesDeferred(key);
  }

  // 31: the transformers into dated triggers.
  using specification::TriggerType;
  namespace transformer = triggers::transformer;
  const std::pair<TriggerType, std::shared_ptr<triggers::transformer::Transformer>> transformers[] = {
      {TriggerType::kOnce, std::make_shared<transformer::DateTransformer>()},
      {TriggerType::kDaily, std::make_shared<transformer::DailyTransformer>()},
      {TriggerType::kDuration, std::make_shared<transformer::DurationTransformer>()},
      {TriggerType::kCron, std::make_shared<transformer::CronTransformer>()},
      {TriggerType::kSun, std::make_shared<transformer::SunTransformer>()},
  };
  for (const auto& [type, t] : transformers) QK_RETURN_IF_ERROR(e.SchedulerAssistant->AddTriggerTransformer(type, t));

  // 32: the kinds.
  QK_RETURN_IF_ERROR(registerKinds(ctx, bc, e, logger));
  return owned;
}

Engine::~Engine() {
  if (loop_ != nullptr) {
    if (watchdogRole_) loop_->Remove(kWatchdogRole);
    if (timerRole_) loop_->Remove(kTimerRole);
  }
  if (bc_ != nullptr && Timer) bc_->RemoveObservationsBy(Timer.get());
  // Users before what they use: the kinds (held by the registries and the
  // availability bridge) before the adapters and components they were
  // handed.
  Continuation.reset();
  OnDemand.reset();
  TriggerAssistant.reset();
  Scheduler.reset();
  SchedulerAssistant.reset();
  Actions.reset();
  Conditions.reset();
  AvailabilityBridge.reset();
  Triggers.reset();
  Warnings.reset();
  adapters_.clear();
  store.reset();
  ModificationStore.reset();
  ActionsStore.reset();
  History.reset();
  historyTriggers_.reset();
  Events.reset();
  Domains.reset();
  Externals.reset();
  executables.reset();
  applications.reset();
  Assistants.reset();
  UserMonitor.reset();
  PowerQueue.reset();
  Timer.reset();
  PowerSourceBridge.reset();
  ExternalBridge.reset();
  host.reset();
  platform.reset();
}

base::Error Engine::Close() {
  std::vector<base::Error> failures;
  if (PowerSourceBridge) failures.push_back(PowerSourceBridge->Close());
  if (platform) failures.push_back(platform->Close());
  if (host) failures.push_back(host->Close());
  if (Assistants) failures.push_back(Assistants->Shutdown(base::Background()));
  return base::Join(failures);
}

}  // namespace engine
