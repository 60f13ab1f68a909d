// The engine: the scheduling machinery of the daemon's scheduler mode in one
// record, built once by New on the start-up thread before the run loop runs.
//
//   auto state = persistence::New("kivo.tarnwick.qkd", "/Library/Preferences", logger.WithGroup("persistence"));
//   auto e = QK_TRY(engine::New(ctx, loop, bc, state.get(), socketPath, logger));
//   ... hub stores, then e->Continuation->Restore(ctx), then loop.Run(ctx) ...
//   if (base::Error err = e->Close()) logger.Error("engine close", "error", err);
//
// New builds every component in a fixed order, wires the observations
// between them, registers the engine's keyed stores with the continuation
// controller, installs the trigger transformers and registers every trigger,
// condition and action kind under its type (kinds.cpp). It restores nothing.
//
// The engine never moves (it lives behind the unique pointer New gives):
// components and kinds hold references into it. It is taken down, when at
// all, on the loop thread (or before the loop runs), after Close.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "actions/actions.h"
#include "actions/store.h"
#include "assistants/applications.h"
#include "assistants/assistants.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "broadcast/broadcast.h"
#include "conditions/conditions.h"
#include "eventscheduler/modifications.h"
#include "eventscheduler/ondemand.h"
#include "eventscheduler/scheduler.h"
#include "events/domains/domains.h"
#include "events/events.h"
#include "events/history/history.h"
#include "executables/executables.h"
#include "externalnotifications/externalnotifications.h"
#include "externals/externals.h"
#include "iopmqueue/iopmqueue.h"
#include "notification/warnings.h"
#include "persistence/continuation.h"
#include "persistence/persistence.h"
#include "platform/notification_stream.h"
#include "powersource/powersource.h"
#include "runloop/runloop.h"
#include "store/store.h"
#include "timer/timer.h"
#include "triggers/assistant.h"
#include "triggers/availability.h"
#include "triggers/triggers.h"
#include "usermonitor/usermonitor.h"

namespace engine {

// The engine as a broadcaster: engine-scope notifications (the end of a
// lengthy action, the notification action's engine scope) are posted and
// observed under the address of this empty member, never under null.
struct Identity {};

// The constructors a test may replace, and how the timer's due functions
// reach the loop. Empty members take the platform's own.
struct Options {
  std::function<base::Result<std::unique_ptr<platform::NotificationStream>>(broadcast::BroadcastController&,
                                                                            base::Logger)>
      NewNotifications;
  std::function<base::Result<std::unique_ptr<platform::HostNotificationStream>>(broadcast::BroadcastController&,
                                                                                base::Logger)>
      NewHostNotifications;
  std::function<base::Result<std::unique_ptr<usermonitor::Monitor>>(const base::Context&,
                                                                    broadcast::BroadcastController&, base::Logger)>
      NewUserMonitor;
  // Registers the timer's queue as the loop's input "timer" (the default:
  // RunLoop::Input). A harness may forward through a queue of its own.
  std::function<base::Error(runloop::RunLoop&, runloop::FuncChan due)> TimerInput;
};

class Engine {
 public:
  Engine() = default;
  // Takes the components down in the reverse of their making.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Ends the power-source, platform and host streams and shuts the
  // assistants service down; never stops early. The failures joined.
  base::Error Close();

  // The engine's broadcaster identity.
  broadcast::Broadcaster EngineIdentity() const { return &engine; }

  std::unique_ptr<externalnotifications::Bridge> ExternalBridge;
  std::unique_ptr<powersource::Bridge> PowerSourceBridge;
  std::unique_ptr<timer::Timer> Timer;
  std::unique_ptr<iopmqueue::Queue> PowerQueue;
  std::unique_ptr<usermonitor::Monitor> UserMonitor;  // null when not supported
  std::unique_ptr<assistants::Controller> Assistants;
  std::unique_ptr<externals::Externals> Externals;
  std::unique_ptr<events::domains::Domains> Domains;
  std::unique_ptr<events::Events> Events;
  std::unique_ptr<events::history::History> History;
  std::unique_ptr<eventscheduler::Scheduler> Scheduler;
  std::unique_ptr<triggers::Triggers> Triggers;
  std::unique_ptr<conditions::Conditions> Conditions;
  std::unique_ptr<actions::Actions> Actions;
  std::unique_ptr<eventscheduler::Assistant> SchedulerAssistant;
  std::unique_ptr<triggers::QueuedTriggerAssistant> TriggerAssistant;
  std::unique_ptr<eventscheduler::OnDemand> OnDemand;
  std::unique_ptr<actions::Store> ActionsStore;
  std::unique_ptr<eventscheduler::ModificationStore> ModificationStore;
  std::unique_ptr<notification::Warnings> Warnings;
  std::unique_ptr<triggers::DateTriggerIOPMQueueBridge> AvailabilityBridge;
  std::unique_ptr<persistence::ContinuationController> Continuation;
  std::unique_ptr<executables::Executables> executables;
  std::unique_ptr<platform::NotificationStream> platform;       // null when not supported
  std::unique_ptr<platform::HostNotificationStream> host;       // null when not supported
  Identity engine;
  std::unique_ptr<store::Store> store;
  std::unique_ptr<assistants::Applications> applications;

 private:
  friend base::Result<std::unique_ptr<Engine>> New(const base::Context& ctx, runloop::RunLoop& loop,
                                                   broadcast::BroadcastController& bc,
                                                   persistence::Persistence* persistence,
                                                   const std::string& assistantSocket, const base::Logger& logger,
                                                   Options options);
  friend base::Error registerKinds(const base::Context& ctx, broadcast::BroadcastController& bc, Engine& e,
                                   const base::Logger& logger);
  // The history's view of the trigger registry, and the adapters through
  // which kinds see components; they outlive the kinds that hold them.
  std::unique_ptr<events::history::RegistryTriggers<triggers::Triggers>> historyTriggers_;
  std::vector<std::shared_ptr<void>> adapters_;
  broadcast::BroadcastController* bc_ = nullptr;
  runloop::RunLoop* loop_ = nullptr;
  // The loop roles this engine registered (and so removes when it goes).
  bool timerRole_ = false;
  bool watchdogRole_ = false;
};

// Builds the engine; the first failure is returned unchanged. The platform's
// not-supported failure of the platform stream, the host stream and the
// user-session monitor is logged ("platform", "host", "usermonitor") and
// leaves that member null. persistence outlives the engine.
base::Result<std::unique_ptr<Engine>> New(const base::Context& ctx, runloop::RunLoop& loop,
                                          broadcast::BroadcastController& bc, persistence::Persistence* persistence,
                                          const std::string& assistantSocket, const base::Logger& logger,
                                          Options options = {});

// The engine's keyed stores, in the order they are registered.
std::vector<std::pair<std::string, persistence::PropertyListStore*>> Stores(Engine& e);

}  // namespace engine
