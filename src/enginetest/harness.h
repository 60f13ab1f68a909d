// The engine's core on a fake clock, with the platform stand-in, for tests
// and benchmarks that follow events end to end.
//
//   enginetest::Harness h(base::Date(2026, base::Month::kJanuary, 5, 8, 59, 0, 0, base::UTC()));
//   ASSERT_FALSE(h.Restore(bytes));
//   h.Advance(90 * base::Second);   // the clock jumps, what is due runs
//   for (const auto& entry : h.Journal()) ...
//
// A harness owns a temporary machine folder (made as "platform-machine init"
// makes one, the platform's path table pointed there until it ends), a fake
// clock carried by every context it hands in, and a run loop on a thread of
// its own with a broadcast controller, the timer's queue as input "timer"
// and an input "sync". On that loop it builds the core of the engine in the
// engine's order: timer, power-event queue, domains ".engine" and ".host",
// events, trigger registry, history, criteria evaluator, action store and
// performer, modification store, the scheduler's assistant, scheduler,
// queued-trigger descriptions, on-demand registry, availability bridge and
// key-value store; the five trigger transformers; the date kind (type
// "once", watched by the availability bridge) and the sleep action kind. A
// plain broadcaster stands for the system notifications: it posts the
// clock, time-zone and power-on names on request.
//
// One harness at a time: the path table is process-wide.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "actions/actions.h"
#include "actions/sleep/sleep.h"
#include "actions/store.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/time.h"
#include "broadcast/broadcast.h"
#include "conditions/conditions.h"
#include "eventscheduler/modifications.h"
#include "eventscheduler/ondemand.h"
#include "eventscheduler/scheduler.h"
#include "events/domains/domains.h"
#include "events/events.h"
#include "events/history/history.h"
#include "iopmqueue/iopmqueue.h"
#include "machine.h"
#include "platform/external/external.h"
#include "runloop/runloop.h"
#include "specification/wire_testing.h"
#include "store/store.h"
#include "timer/timer.h"
#include "triggers/assistant.h"
#include "triggers/availability.h"
#include "triggers/date/date.h"
#include "triggers/triggers.h"

namespace enginetest {

inline constexpr std::string_view kClockDidChange = "externalnotifications.clockdidchange";
inline constexpr std::string_view kTimeZoneDidChange = "externalnotifications.timezonedidchange";
inline constexpr std::string_view kDidPowerOn = "externalnotifications.didpoweron";

// The stand-in for the system-notification bridge: a broadcaster that posts
// when asked.
class SystemNotifications {
 public:
  explicit SystemNotifications(broadcast::BroadcastController& bc) : bc_(bc) {}
  void Post(const base::Context& ctx, std::string_view name) { bc_.Post(ctx, this, name); }

 private:
  broadcast::BroadcastController& bc_;
};

// The components, named as the engine names them.
struct Core {
  std::unique_ptr<SystemNotifications> ExternalBridge;
  std::unique_ptr<iopmqueue::Queue> PowerQueue;
  std::unique_ptr<events::domains::Domains> Domains;
  std::unique_ptr<events::Events> Events;
  std::unique_ptr<triggers::Triggers> Triggers;
  std::unique_ptr<events::history::RegistryTriggers<triggers::Triggers>> historyTriggers;
  std::unique_ptr<events::history::History> History;
  std::unique_ptr<conditions::Conditions> Conditions;
  std::unique_ptr<actions::Store> ActionsStore;
  std::unique_ptr<actions::Actions> Actions;
  std::unique_ptr<eventscheduler::ModificationStore> ModificationStore;
  std::unique_ptr<eventscheduler::Assistant> SchedulerAssistant;
  std::unique_ptr<eventscheduler::Scheduler> Scheduler;
  std::unique_ptr<triggers::QueuedTriggerAssistant> TriggerAssistant;
  std::unique_ptr<eventscheduler::OnDemand> OnDemand;
  std::unique_ptr<triggers::DateTriggerIOPMQueueBridge> AvailabilityBridge;
  std::unique_ptr<store::Store> store;
  std::shared_ptr<triggers::date::Trigger> date;
  std::shared_ptr<actions::sleep::Action> sleep;
};

class Harness {
 public:
  // The clock starts at start (without a steady reading: the timer follows
  // its wall time). Every component logs to logger.
  explicit Harness(const base::Time& start, base::Logger logger = base::Logger());
  // Takes the core down on the loop, stops the loop and the timer, puts the
  // path table back and removes the folder.
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  const std::string& Folder() const { return folder_; }
  base::FakeClock& Clock() { return *clock_; }
  // A context that carries the fake clock.
  const base::Context& Context() const { return ctx_; }
  runloop::RunLoop& Loop() { return *loop_; }
  broadcast::BroadcastController& Broadcast() { return *broadcast_; }
  timer::Timer& Timer() { return *timer_; }
  Core& Engine() { return core_; }

  // Runs f on the loop thread and waits for it.
  void OnLoop(std::function<void()> f);
  // Jumps the clock by d, then lets everything due at the new now run.
  void Advance(base::Duration d);
  // Repeats until a round changes nothing: the timer rests with nothing due
  // at the fake now, every function it handed over has run, and a no-op
  // through "sync" was the only cycle the loop ran meanwhile (earlier cycles
  // and their deferred posts done).
  void Settle();
  // The stand-in's journal, oldest first.
  base::Result<std::vector<standin::JournalEntry>> Journal() const;

  // Every store's value under its key, as one binary property list, also
  // written to "state.plist" in the folder. Runs on the loop.
  base::Result<std::string> Snapshot();
  // Restores every store from such bytes, in reverse order of the keys, each
  // with its key's value or none; the first failure ends it as "%q: %w".
  base::Error Restore(std::string_view bytes);
  // Posts a system notification (kClockDidChange ...) on the loop.
  void PostSystemNotification(std::string_view name);

 private:
  struct keyed {
    std::string key;
    persistence::PropertyListStore* store;
  };
  std::vector<keyed> stores();
  void build();

  // The model's dynamic defaults that expanding a continuation event asks
  // for, set while the harness lives: no triggers, actions or conditions,
  // an empty criteria record.
  specification::WithHook<specification::Collection> triggersHook_, actionsHook_, conditionsHook_;
  specification::WithHook<std::shared_ptr<specification::Criteria>> criteriaHook_;
  base::Logger logger_;
  std::shared_ptr<base::FakeClock> clock_;
  base::Context ctx_;
  base::CancelFunc cancel_;
  std::string folder_;
  std::string oldPath_;
  platform::external::SystemPaths oldSystem_;
  std::unique_ptr<runloop::RunLoop> loop_;
  std::unique_ptr<broadcast::BroadcastController> broadcast_;
  std::unique_ptr<timer::Timer> timer_;
  runloop::Input sync_;
  std::atomic<uint64_t> cycles_{0};
  // The timer's functions reach the loop through a forwarder that counts
  // them as they run; none runs once the core is being taken down.
  std::atomic<uint64_t> ran_{0};
  bool closing_ = false;  // loop thread only
  std::thread forwarder_;
  std::thread thread_;
  Core core_;
};

}  // namespace enginetest
