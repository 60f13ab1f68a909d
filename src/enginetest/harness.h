// The engine on a fake clock, with the platform stand-in, for tests and
// benchmarks that follow events end to end.
//
//   enginetest::Harness h(base::Date(2026, base::Month::kJanuary, 5, 8, 59, 0, 0, base::UTC()));
//   ASSERT_FALSE(h.Restore(bytes));
//   h.Advance(90 * base::Second);   // the clock jumps, what is due runs
//   for (const auto& entry : h.Journal()) ...
//
// A harness owns a temporary machine folder (made as "platform-machine init"
// makes one: no applications; the platform's path table pointed there until
// it ends), a fake clock carried by every context it hands in, and a run
// loop with a broadcast controller and an input "sync". It builds the
// engine through engine::New, as the daemon does: the platform's streams and
// the assistants service (its socket in the folder) run against the
// stand-in, and the state file is "state.plist" in the folder, written by
// the engine's watchdog at the end of every cycle in which a store posted.
//
// Like the daemon, the harness runs its loop only once start-up is done:
// until the first Settle or Advance, OnLoop and Restore run on the caller's
// thread and the kinds' start-up work waits for the first cycle. Restart
// takes the engine and its loop down and builds both again on the same
// folder, clock and state file, as a restart of the daemon would.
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

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/time.h"
#include "broadcast/broadcast.h"
#include "engine/engine.h"
#include "machine.h"
#include "persistence/controller.h"
#include "platform/external/external.h"
#include "runloop/runloop.h"
#include "specification/wire_testing.h"
#include "timer/timer.h"
#include "triggers/date/date.h"

namespace enginetest {

inline constexpr std::string_view kClockDidChange = "externalnotifications.clockdidchange";
inline constexpr std::string_view kTimeZoneDidChange = "externalnotifications.timezonedidchange";
inline constexpr std::string_view kDidPowerOn = "externalnotifications.didpoweron";

class Harness {
 public:
  // The clock starts at start (without a steady reading: the timer follows
  // its wall time). Every component logs to logger. options reach
  // engine::New (the harness sets TimerInput).
  explicit Harness(const base::Time& start, base::Logger logger = base::Logger(), engine::Options options = {});
  // Takes the engine down on the loop, stops the loop, puts the path table
  // back and removes the folder.
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  const std::string& Folder() const { return folder_; }
  // The state file's path.
  std::string StatePath() const { return folder_ + "/state.plist"; }
  base::FakeClock& Clock() { return *clock_; }
  // A context that carries the fake clock.
  const base::Context& Context() const { return ctx_; }
  runloop::RunLoop& Loop() { return *loop_; }
  broadcast::BroadcastController& Broadcast() { return *broadcast_; }
  timer::Timer& Timer() { return *engine_->Timer; }
  engine::Engine& Engine() { return *engine_; }
  // The date kind (type "once").
  triggers::date::Trigger& DateKind();

  // Runs f on the loop thread and waits for it; before the loop runs, on
  // this thread.
  void OnLoop(std::function<void()> f);
  // Jumps the clock by d, tells the timer (as a clock change would: it
  // measures its wait again), then lets everything due at the new now run.
  void Advance(base::Duration d);
  // Starts the loop when it does not run yet, then repeats until a round
  // changes nothing: the timer rests with nothing due at the fake now, every
  // function it handed over has run, no deferred post waits, and a no-op
  // through "sync" was the only cycle the loop ran meanwhile (earlier cycles
  // and their deferred posts done).
  void Settle();
  // The stand-in's journal, oldest first.
  base::Result<std::vector<standin::JournalEntry>> Journal() const;

  // Every store's value under its key, as one binary property list.
  base::Result<std::string> Snapshot();
  // Writes such bytes as the state file's snapshot and restores every store
  // from the file as start-up does; the first failure ends it as "%q: %w".
  base::Error Restore(std::string_view bytes);
  // Restores every store from the state file as it stands.
  base::Error RestoreState();
  // Settles, takes the engine and the loop down and builds them again.
  void Restart();
  // Posts a system notification (kClockDidChange ...) under the engine's
  // system-notification bridge, on the loop.
  void PostSystemNotification(std::string_view name);

 private:
  void build();
  void start();
  void stop();

  // The model's dynamic defaults that expanding a continuation event asks
  // for, set while the harness lives: no triggers, actions or conditions,
  // an empty criteria record.
  specification::WithHook<specification::Collection> triggersHook_, actionsHook_, conditionsHook_;
  specification::WithHook<std::shared_ptr<specification::Criteria>> criteriaHook_;
  base::Logger logger_;
  engine::Options options_;
  std::shared_ptr<base::FakeClock> clock_;
  base::Context ctx_;
  base::CancelFunc cancel_;
  std::string folder_;
  std::string oldPath_;
  platform::external::SystemPaths oldSystem_;

  // One generation: a loop with its engine, until Restart or the end.
  base::Context runCtx_;
  base::CancelFunc runCancel_;
  std::unique_ptr<runloop::RunLoop> loop_;
  std::unique_ptr<broadcast::BroadcastController> broadcast_;
  std::unique_ptr<persistence::PersistenceController> state_;
  std::unique_ptr<engine::Engine> engine_;
  runloop::Input sync_;
  std::atomic<uint64_t> cycles_{0};
  // The timer's functions reach the loop through a forwarder that counts
  // them as they run; none runs once the engine is being taken down.
  std::atomic<uint64_t> ran_{0};
  std::atomic<bool> closing_{false};
  std::thread forwarder_;
  std::thread thread_;
  bool running_ = false;
};

}  // namespace enginetest
