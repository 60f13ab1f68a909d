#include "enginetest/harness.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <cstdlib>
#include <utility>

#include "base/build_path_testing.h"
#include "base/exec/exec.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"
#include "specification/inmemory/records.h"
#include "specification/record.h"
#include "specification/enumerations.h"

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

Harness::Harness(const base::Time& start, base::Logger logger, engine::Options options)
    : triggersHook_(specification::EventTriggersDefault, none<specification::Trigger>()),
      actionsHook_(specification::EventActionsDefault, none<specification::Action>()),
      conditionsHook_(specification::CriteriaConditionsDefault, none<specification::Condition>()),
      criteriaHook_(specification::EventCriteriaDefault,
                    [](const base::Context&) {
                      return specification::Got<std::shared_ptr<specification::Criteria>>{
                          std::make_shared<specification::inmemory::Criteria>(), {}};
                    }),
      logger_(std::move(logger)),
      options_(std::move(options)),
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
  build();
}

void Harness::build() {
  std::tie(runCtx_, runCancel_) = base::WithCancel(ctx_);
  closing_ = false;
  ran_ = 0;
  loop_ = runloop::New();
  broadcast_ = broadcast::NewBroadcastController("enginetest", loop_.get(), logger_.WithGroup("broadcast"));
  auto sync = runloop::NewInput(*loop_, "sync");
  if (sync) sync_ = *sync;
  must(logger_, "sync input", sync ? base::Error() : sync.error());
  must(logger_, "cycle count", loop_->After("enginetest.cycles", [this] { cycles_++; }));
  state_ = persistence::New("state", folder_, logger_.WithGroup("persistence"));

  engine::Options options = options_;
  options.TimerInput = [this](runloop::RunLoop& loop, runloop::FuncChan due) -> base::Error {
    runloop::FuncChan input;
    QK_RETURN_IF_ERROR(loop.Input("timer", input));
    forwarder_ = std::thread([this, due = std::move(due), input]() mutable {
      while (auto f = due.Receive(runCtx_)) {
        auto counted = [this, f = std::move(*f)]() mutable {
          if (!closing_) f();
          ran_++;
        };
        if (input.Send(runCtx_, std::move(counted))) break;
      }
    });
    return {};
  };
  auto made = engine::New(runCtx_, *loop_, *broadcast_, state_.get(), folder_ + "/run/assist.sock", logger_,
                          std::move(options));
  if (!made) {
    must(logger_, "engine", made.error());
    std::abort();  // nothing here works without it
  }
  engine_ = std::move(*made);
  running_ = false;
}

void Harness::start() {
  if (running_) return;
  running_ = true;
  thread_ = std::thread([this] { (void)loop_->Run(runCtx_); });
}

void Harness::stop() {
  Settle();
  OnLoop([this] {
    closing_ = true;
    must(logger_, "engine close", engine_->Close());
    engine_.reset();
  });
  runCancel_();
  thread_.join();
  if (forwarder_.joinable()) forwarder_.join();
  broadcast_.reset();
  loop_.reset();
  state_.reset();
}

Harness::~Harness() {
  stop();
  cancel_();
  platform::external::SetPath(oldPath_);
  platform::external::SetSystem(oldSystem_);
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

void Harness::Restart() {
  stop();
  build();
}

triggers::date::Trigger& Harness::DateKind() {
  return dynamic_cast<triggers::date::Trigger&>(*engine_->Triggers->Controller(specification::TriggerType::kOnce));
}

void Harness::OnLoop(std::function<void()> f) {
  if (!running_) {
    f();
    return;
  }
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
  start();
  clock_->Advance(d);
  // The jump told to the timer, as the platform's clock-change notification
  // tells the daemon's: a worker that measured its wait before the jump (an
  // entry scheduled meanwhile, say by the loop's first cycle) would arm its
  // one-shot d past the entry's time, and the entry, due now, would wait for
  // a clock that no longer moves. Told, it measures again from the new now.
  (void)Timer().BroadcasterDidNotify(ctx_, *broadcast_, dynamic_cast<const void*>(engine_->ExternalBridge.get()),
                                     kClockDidChange, {});
  Settle();
}

void Harness::Settle() {
  start();
  for (;;) {
    if (!Timer().WaitIdle()) return;
    // The state file's writer finishes; the end of this cycle takes its
    // outcome.
    // So does the power queue's platform command.
    OnLoop([&] {
      engine_->Continuation->Flush();
      engine_->AvailabilityBridge->Flush();
    });
    const uint64_t handed = Timer().HandedOver();
    const uint64_t before = cycles_.load();
    // Read on the loop: every cycle before this one has ended, its
    // after-functions (the deferred posts) included. A function handed over
    // may still be on its way, and so may the cycle that delivers a deferred
    // post: the round is quiet once the function has run, no post waits and
    // no cycle ended since the round began.
    // The writers are waited for again once the round is quiet: the end of
    // the cycle that ran the flush above may have handed them work (a
    // deferred post delivered there), and nothing hands them more now.
    bool quiet = false;
    OnLoop([&] {
      quiet = ran_.load() == handed && cycles_.load() == before && broadcast_->Deferred() == 0;
      if (!quiet) return;
      engine_->Continuation->Flush();
      engine_->AvailabilityBridge->Flush();
    });
    if (quiet) return;
  }
}

base::Result<std::vector<standin::JournalEntry>> Harness::Journal() const {
  return standin::Machine(folder_).ReadLines<standin::JournalEntry>("journal.jsonl");
}

base::Result<std::string> Harness::Snapshot() {
  base::Result<std::string> out = std::unexpected(base::New("not run"));
  OnLoop([&] {
    auto values = engine_->Continuation->CreatePropertyList(ctx_);
    if (!values) {
      out = std::unexpected(values.error());
      return;
    }
    out = common::plist::Marshal(*values, common::plist::Format::kBinary);
  });
  return out;
}

base::Error Harness::Restore(std::string_view bytes) {
  persistence::Snapshot values;
  QK_RETURN_IF_ERROR(common::plist::Unmarshal(bytes, values).err);
  // A state file over nothing: its earlier file is no file at all.
  std::map<std::string, base::reflect::Any> root{{"snapshot", values}, {"legacy", std::vector<uint8_t>{}}};
  auto file = QK_TRY(common::plist::Marshal(root, common::plist::Format::kBinary));
  QK_RETURN_IF_ERROR(persistence::WriteFileAtomically(StatePath(), file));
  return RestoreState();
}

base::Error Harness::RestoreState() {
  base::Error err;
  OnLoop([&] { err = engine_->Continuation->Restore(ctx_); });
  return err;
}

void Harness::PostSystemNotification(std::string_view name) {
  OnLoop([&] { broadcast_->Post(ctx_, dynamic_cast<const void*>(engine_->ExternalBridge.get()), name); });
}

}  // namespace enginetest
