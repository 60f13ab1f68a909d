#include "enginetest/harness.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <utility>

#include "base/exec/exec.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"
#include "platform/queries.h"
#include "specification/inmemory/records.h"
#include "specification/record.h"
#include "specification/enumerations.h"
#include "triggers/transformer/transformer.h"

namespace enginetest {

namespace {

// Every component's failure while being built is a broken harness: there is
// no caller to hand it to but the test's log.
void must(const base::Logger& logger, std::string_view step, const base::Error& err) {
  if (err) logger.Error("enginetest", "step", step, "error", err);
}

std::string newFolder() {
  static std::atomic<int> serial{0};
  return (std::filesystem::temp_directory_path() /
          ("qk-engine-" + std::to_string(::getpid()) + "-" + std::to_string(++serial)))
      .string();
}

template <class T>
specification::DefaultFunc<specification::Collection> none() {
  return [](const base::Context&) { return specification::CollectionOver(std::vector<std::shared_ptr<T>>{}); };
}

}  // namespace

Harness::Harness(const base::Time& start, base::Logger logger)
    : triggersHook_(specification::EventTriggersDefault, none<specification::Trigger>()),
      actionsHook_(specification::EventActionsDefault, none<specification::Action>()),
      conditionsHook_(specification::CriteriaConditionsDefault, none<specification::Condition>()),
      criteriaHook_(specification::EventCriteriaDefault,
                    [](const base::Context&) {
                      return specification::Got<std::shared_ptr<specification::Criteria>>{
                          std::make_shared<specification::inmemory::Criteria>(), {}};
                    }),
      logger_(std::move(logger)),
      clock_(std::make_shared<base::FakeClock>(start)),
      oldPath_(platform::external::Path()),
      oldSystem_(platform::external::System()) {
  std::tie(ctx_, cancel_) = base::WithCancel(base::WithClock(base::Background(), clock_));

  // The machine folder, made as the stand-in's own tool makes it: files at
  // their defaults (no applications), the stand-in linked in.
  folder_ = newFolder();
  std::filesystem::remove_all(folder_);
  auto init = base::exec::Command(QK_PLATFORM_MACHINE, {"init", folder_});
  init.Stderr = base::exec::Redirect::kCapture;
  if (base::Error err = init.Run()) must(logger_, "platform-machine init", base::Errorf("%w: %s", err, init.CapturedStderr()));
  platform::external::UseStandIns(folder_);

  loop_ = runloop::New();
  broadcast_ = broadcast::NewBroadcastController("enginetest", loop_.get(), logger_.WithGroup("broadcast"));
  timer::Made made = timer::New(ctx_, logger_.WithGroup("timer"));
  timer_ = std::move(made.timer);
  runloop::FuncChan input;
  must(logger_, "timer input", loop_->Input("timer", input));
  forwarder_ = std::thread([this, due = std::move(made.due), input]() mutable {
    while (auto f = due.Receive(ctx_)) {
      auto counted = [this, f = std::move(*f)]() mutable {
        if (!closing_) f();
        ran_++;
      };
      if (input.Send(ctx_, std::move(counted))) break;
    }
  });
  auto sync = runloop::NewInput(*loop_, "sync");
  if (sync) sync_ = *sync;
  must(logger_, "sync input", sync ? base::Error() : sync.error());
  must(logger_, "cycle count", loop_->After("enginetest.cycles", [this] { cycles_++; }));
  thread_ = std::thread([this] { (void)loop_->Run(ctx_); });
  OnLoop([this] { build(); });
}

void Harness::build() {
  broadcast::BroadcastController& bc = *broadcast_;
  Core& c = core_;
  // The system-notification bridge's names reach the timer first, then the
  // date kind.
  c.ExternalBridge = std::make_unique<SystemNotifications>(bc);
  bc.AddObserver(timer_.get(), c.ExternalBridge.get(),
                 {std::string(kClockDidChange), std::string(kTimeZoneDidChange), std::string(kDidPowerOn)});
  c.PowerQueue = iopmqueue::NewQueue(logger_.WithGroup("iopmqueue"));
  c.Domains = events::domains::New(bc);
  // What observers of the event model compute from "now" follows the fake
  // clock too.
  c.Domains->SetNotificationContext(ctx_);
  must(logger_, "engine domain",
       c.Domains->SetWithTypeEngine(specification::UniqueID(events::domains::kEngineDomainID), ".engine"));
  must(logger_, "host domain",
       c.Domains->SetWithTypeDevice(specification::UniqueID(events::domains::kHostDomainID), ".host"));
  c.Events = events::New(bc, *c.Domains, logger_.WithGroup("events"));
  c.Triggers = triggers::New(bc, logger_.WithGroup("triggers"));
  c.historyTriggers = std::make_unique<events::history::RegistryTriggers<triggers::Triggers>>(*c.Triggers);
  c.History = events::history::New(bc, *c.Events, *c.historyTriggers);
  c.Conditions = conditions::New(bc);
  c.ActionsStore = actions::NewStore();
  c.Actions = actions::New(bc, *c.Events, specification::UniqueID(events::domains::kEngineDomainID),
                           *c.ActionsStore, logger_.WithGroup("actions"));
  c.ModificationStore = eventscheduler::NewModificationStore(bc, *c.Events);
  c.SchedulerAssistant = eventscheduler::NewAssistant(*c.ModificationStore);
  c.Scheduler = eventscheduler::New(bc, logger_.WithGroup("scheduler"), *c.SchedulerAssistant, *c.Events,
                                    *c.History, *c.Triggers, *c.Conditions, *c.Actions);
  c.TriggerAssistant = triggers::NewQueuedTriggerAssistant(logger_.WithGroup("trigger.assistant"), *c.Events,
                                                           *c.Triggers, *c.ModificationStore);
  c.OnDemand = eventscheduler::NewOnDemand(bc, logger_.WithGroup("on-demand"), *c.Events, *c.Scheduler);
  c.AvailabilityBridge =
      triggers::NewDateTriggerIOPMQueueBridge(bc, logger_.WithGroup("availability.bridge"), *c.PowerQueue);
  c.store = store::NewStore("engine", &bc);

  using specification::TriggerType;
  namespace transformer = triggers::transformer;
  must(logger_, "once", c.SchedulerAssistant->AddTriggerTransformer(TriggerType::kOnce,
                                                                    std::make_shared<transformer::DateTransformer>()));
  must(logger_, "daily", c.SchedulerAssistant->AddTriggerTransformer(
                             TriggerType::kDaily, std::make_shared<transformer::DailyTransformer>()));
  must(logger_, "duration", c.SchedulerAssistant->AddTriggerTransformer(
                                TriggerType::kDuration, std::make_shared<transformer::DurationTransformer>()));
  must(logger_, "cron", c.SchedulerAssistant->AddTriggerTransformer(TriggerType::kCron,
                                                                    std::make_shared<transformer::CronTransformer>()));
  must(logger_, "sun", c.SchedulerAssistant->AddTriggerTransformer(TriggerType::kSun,
                                                                   std::make_shared<transformer::SunTransformer>()));

  base::Logger kinds = logger_.WithGroup("trigger");
  c.date = triggers::date::New(bc, *timer_, kinds.WithGroup("date"));
  must(logger_, "date kind", c.Triggers->AddController(TriggerType::kOnce, c.date));
  bc.AddObserver(c.date.get(), c.ExternalBridge.get(), {std::string(kTimeZoneDidChange)});
  c.AvailabilityBridge->AddTrigger(c.date);
  c.sleep = actions::sleep::New(bc, platform::SystemSleep, logger_.WithGroup("action").WithGroup("sleep"));
  must(logger_, "sleep kind", c.Actions->AddController(specification::ActionType::kSleep, c.sleep));
}

Harness::~Harness() {
  Settle();
  OnLoop([this] {
    closing_ = true;
    Core& c = core_;
    c.sleep.reset();
    c.store.reset();
    c.AvailabilityBridge.reset();
    c.OnDemand.reset();
    c.TriggerAssistant.reset();
    c.Scheduler.reset();
    c.SchedulerAssistant.reset();
    c.ModificationStore.reset();
    c.Actions.reset();
    c.ActionsStore.reset();
    c.Conditions.reset();
    c.History.reset();
    c.historyTriggers.reset();
    c.Triggers.reset();
    c.date.reset();
    c.Events.reset();
    c.Domains.reset();
    c.PowerQueue.reset();
    broadcast_->RemoveObservationsBy(timer_.get());
    c.ExternalBridge.reset();
  });
  cancel_();
  thread_.join();
  forwarder_.join();
  timer_.reset();
  broadcast_.reset();
  loop_.reset();
  platform::external::SetPath(oldPath_);
  platform::external::SetSystem(oldSystem_);
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

void Harness::OnLoop(std::function<void()> f) {
  std::promise<void> done;
  auto finished = done.get_future();
  base::Error err = sync_.Enqueue([&] {
    f();
    done.set_value();
  });
  if (err) {
    must(logger_, "sync", err);
    return;
  }
  finished.get();
}

void Harness::Advance(base::Duration d) {
  clock_->Advance(d);
  Settle();
}

void Harness::Settle() {
  for (;;) {
    if (!timer_->WaitIdle()) return;
    const uint64_t handed = timer_->HandedOver();
    const uint64_t before = cycles_.load();
    // Read on the loop: every cycle before this one has ended, its
    // after-functions (the deferred posts) included. A function handed over
    // may still be on its way: the round is quiet once it has run and no
    // cycle ended since the round began.
    bool quiet = false;
    OnLoop([&] { quiet = ran_.load() == handed && cycles_.load() == before; });
    if (quiet) return;
  }
}

base::Result<std::vector<standin::JournalEntry>> Harness::Journal() const {
  return standin::Machine(folder_).ReadLines<standin::JournalEntry>("journal.jsonl");
}

std::vector<Harness::keyed> Harness::stores() {
  Core& c = core_;
  return {{"qke.ondemand", c.OnDemand.get()},      {"qke.scheduler", c.Scheduler.get()},
          {"qke.actions", c.ActionsStore.get()},   {"qke.history", c.History.get()},
          {"qke.modifications", c.ModificationStore.get()}, {"qke.domains", c.Domains.get()},
          {"qke.events", c.Events.get()},          {"qke.store", c.store.get()}};
}

base::Result<std::string> Harness::Snapshot() {
  base::Result<std::string> out = std::unexpected(base::New("not run"));
  OnLoop([&] {
    std::map<std::string, base::reflect::Any> values;
    for (const keyed& k : stores()) {
      auto value = k.store->CreatePropertyList(ctx_);
      if (!value) {
        out = std::unexpected(base::Errorf("%q: %w", k.key, value.error()));
        return;
      }
      if (value->HasValue()) values.emplace(k.key, std::move(*value));
    }
    out = common::plist::Marshal(values, common::plist::FormatBinary);
  });
  if (out) {
    std::ofstream file(folder_ + "/state.plist", std::ios::binary | std::ios::trunc);
    file << *out;
  }
  return out;
}

base::Error Harness::Restore(std::string_view bytes) {
  std::map<std::string, base::reflect::Any> values;
  QK_RETURN_IF_ERROR(common::plist::Unmarshal(bytes, values).err);
  base::Error err;
  OnLoop([&] {
    std::vector<keyed> all = stores();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      auto found = values.find(it->key);
      base::reflect::Any value = found == values.end() ? base::reflect::Any() : found->second;
      if (base::Error failed = it->store->RestoreFromPropertyList(ctx_, value)) {
        err = base::Errorf("%q: %w", it->key, failed);
        return;
      }
    }
  });
  return err;
}

void Harness::PostSystemNotification(std::string_view name) {
  OnLoop([&] { core_.ExternalBridge->Post(ctx_, name); });
}

}  // namespace enginetest
