#include "persistence/continuation.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/latest.h"
#include "common/plist/deferred.h"

namespace persistence {

namespace {
// Posted, deferred, to make the loop run a cycle when a retry is due.
constexpr std::string_view kRetryDue = "persistence.retrydue";
// A snapshot asked for while a restore runs: the stores are half made.
const base::Error errStoreDisabled = base::New("store disabled");
}  // namespace

const base::Error ErrStopped = base::New("continuation stopped");
const base::Error ErrStopOutlasted = base::New("the state file's write outlasted the stop's bound");
const base::Error ErrPartlyRestored = base::New("restored in part");

base::Error Commit::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return outcome_.has_value(); });
  return *outcome_;
}

std::optional<base::Error> Commit::Outcome() {
  std::lock_guard lock(mu_);
  return outcome_;
}

void Commit::settle(base::Error err) {
  {
    std::lock_guard lock(mu_);
    if (outcome_) return;
    outcome_ = std::move(err);
  }
  cv_.notify_all();
}

// The thread that writes snapshots: it holds at most one waiting write, the
// latest, and reports the outcome of the last one it ran.
class ContinuationController::writer {
 public:
  // wake asks the loop for a cycle, from the writer's thread; written
  // hears of every write that ended, with its snapshot's counts of store
  // posts and of changes.
  writer(std::function<void()> wake, std::function<void(uint64_t, uint64_t, const base::Error&)> written)
      : wake_(std::move(wake)), written_(std::move(written)) {}

  // On the loop.
  void Hand(std::function<base::Error()> write, uint64_t posts, uint64_t cycles) {
    worker_.Hand([this, write = std::move(write), posts, cycles, serial = ++serial_] {
      base::Error err = write();
      // The waiting requests hear of it first, before anything else runs.
      written_(posts, cycles, err);
      // A newer snapshot waiting replaces this one's outcome.
      if (worker_.Waiting()) return;
      {
        std::lock_guard lock(mu_);
        outcome_ = ended{serial, err};
      }
      // A failure is taken up (and retried) by a cycle of the loop, and so
      // is the first success after one, which the log tells.
      const bool failedBefore = std::exchange(failed_, static_cast<bool>(err));
      if (err || failedBefore) wake_();
    });
  }
  void Flush() { worker_.Flush(); }
  bool Flush(std::chrono::steady_clock::duration bound) { return worker_.Flush(bound); }
  // The error of the write that ended last with nothing newer waiting,
  // and whether it is the one handed last (else a later one is under way).
  struct Outcome {
    base::Error err;
    bool latest;
  };
  // Whether a write ended since the last call. On the loop.
  std::optional<Outcome> TakeOutcome() {
    std::lock_guard lock(mu_);
    auto took = std::exchange(outcome_, std::nullopt);
    if (!took) return std::nullopt;
    return Outcome{took->err, took->serial == serial_};
  }

 private:
  std::function<void()> wake_;
  std::function<void(uint64_t, uint64_t, const base::Error&)> written_;
  std::mutex mu_;
  struct ended {
    uint64_t serial;
    base::Error err;
  };
  std::optional<ended> outcome_;
  uint64_t serial_ = 0;  // the writes handed so far: the loop's alone
  bool failed_ = false;  // the last outcome: the worker's thread alone
  base::Latest worker_;  // goes first: it writes what waits
};

ContinuationController::ContinuationController(broadcast::BroadcastController& bc, base::Logger logger,
                                               Persistence* persistence)
    : bc_(bc), logger_(std::move(logger)), persistence_(persistence) {
  if (persistence_ != nullptr) {
    // Touches nothing of the controller: it may run while it goes away.
    writer_ = std::make_unique<writer>(
        [&bc, self = static_cast<const void*>(this)] {
          bc.Post(base::Background(), self, kRetryDue, {}, {broadcast::kPostOptionDelayed});
        },
        [this](uint64_t posts, uint64_t cycles, const base::Error& err) { written(posts, cycles, err); });
  }
}

ContinuationController::~ContinuationController() {
  std::optional<base::Error> last;
  if (stopped_ && writer_) {
    // A stop that gave up on a write the disk held: the write ends here
    // (or the process's last resort ends it all first).
    writer_->Flush();
    last = takeOutcome();
  }
  writer_.reset();
  // What it left unstored (a write that failed, changes the stop had no
  // time to hand over) goes with the process: said once.
  if (stopped_) tellUnstored(base::Background(), last && *last ? *last : ErrStopOutlasted);
  wake_.Stop();
  bc_.RemoveObservationsBy(this);
  // Nothing is left to write them: no request waits for ever.
  settleAll(arriving_, ErrStopped);
  std::vector<std::shared_ptr<Commit>> waiting;
  {
    std::lock_guard lock(commitsMu_);
    waiting.swap(waiting_);
  }
  settleAll(waiting, ErrStopped);
}

bool ContinuationController::unwritten() const {
  if (!notified_.empty()) return true;
  std::lock_guard lock(commitsMu_);
  return handed_ > durable_;
}

bool ContinuationController::NeedsCommit(uint64_t postsBefore, bool earlier) const {
  return persistence_ != nullptr && (posts_ != postsBefore || bc_.Deferred() != 0 || (earlier && unwritten()));
}

bool ContinuationController::pausing() const {
  return retryAt_ && clock_ != nullptr && clock_->Now().Before(*retryAt_);
}

std::shared_ptr<Commit> ContinuationController::Await(uint64_t postsBefore, bool earlier) {
  if (!NeedsCommit(postsBefore, earlier)) return nullptr;
  auto c = std::make_shared<Commit>();
  // While the changes wait out the pause after a failure, a request that
  // waits for them, or for its own change, has its answer already: the
  // last failure. No request makes a snapshot in the pause, so that no
  // client sets the pace of the retries.
  if ((earlier || posts_ != postsBefore) && !notified_.empty() && pausing()) {
    c->settle(lastFailure_);
    return c;
  }
  arriving_.push_back(c);
  return c;
}

void ContinuationController::settleAll(const std::vector<std::shared_ptr<Commit>>& commits, const base::Error& err) {
  for (const auto& c : commits) c->settle(err);
}

void ContinuationController::written(uint64_t posts, uint64_t cycles, const base::Error& err) {
  std::vector<std::shared_ptr<Commit>> settled;
  {
    std::lock_guard lock(commitsMu_);
    written_ = std::max(written_, posts);
    if (err) {
      lastWriteErr_ = err;
    } else {
      durable_ = std::max(durable_, posts);
      durableCycles_ = std::max(durableCycles_, cycles);
      recount();
    }
    std::erase_if(waiting_, [&](const std::shared_ptr<Commit>& c) {
      if (c->through_ > posts) return false;
      settled.push_back(c);
      return true;
    });
  }
  settleAll(settled, err);
}

void ContinuationController::park(std::shared_ptr<Commit> c) {
  base::Error outcome;
  {
    std::lock_guard lock(commitsMu_);
    if (c->through_ > durable_ && c->through_ > written_) {
      waiting_.push_back(std::move(c));
      return;
    }
    // A write that holds it has ended already: the latest success holds
    // it, or else the failure that ended it.
    if (c->through_ > durable_) outcome = lastWriteErr_;
  }
  c->settle(outcome);
}

void ContinuationController::Flush() {
  if (writer_) writer_->Flush();
}

bool ContinuationController::Stop(const base::Context& ctx, base::Duration bound) {
  if (stopped_) return writer_ ? writer_->Flush(std::chrono::nanoseconds(bound.Nanoseconds())) : true;
  stopped_ = true;
  wake_.Stop();
  // Whatever the pause: the process is about to go, and a change in effect
  // that is not on disk goes with it.
  retryAt_.reset();
  countCycle();
  std::vector<std::shared_ptr<Commit>> commits = std::exchange(arriving_, {});
  for (const auto& c : commits) c->through_ = posts_;
  if (!writer_) {
    settleAll(commits, ErrStopped);
    return true;
  }
  // The bound covers the write under way and the stop's own, each as long
  // as the other leaves it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(bound.Nanoseconds());
  // Past the bound the write under way may still end (whoever destroys
  // the controller waits for it): what became of its changes is told then,
  // or by the process's last resort.
  auto flush = [&] {
    logger_.Debug(ctx, "stop waits for the writer");
    return writer_->Flush(std::max(deadline - std::chrono::steady_clock::now(), {}));
  };
  // The stop's own write holds every change not on disk: those pending
  // after a failure (a write that failed since the last cycle's included)
  // and those of the last cycle. One under way is left to end first; when
  // it fails, its changes are the stop's write.
  std::vector<std::string> wrote;
  uint64_t unstored = 0;
  base::Error err;
  bool ownWrite = false;
  auto write = [&] {
    if (notified_.empty()) return;
    ownWrite = true;
    wrote = Notified();
    unstored = unstoredCycles();
    err = store(ctx, std::exchange(commits, {}));
  };
  takeOutcome();
  write();
  if (!ownWrite) settleOrPark(std::exchange(commits, {}));
  if (!flush()) return false;
  if (auto outcome = takeOutcome(); outcome && *outcome) {
    if (ownWrite) {
      if (!err) err = *outcome;
    } else {
      // The write under way failed while the stop waited for it: its
      // changes are pending again, and the stop writes them.
      write();
      if (!err && !flush()) return false;
      if (auto retried = takeOutcome(); !err && retried && *retried) err = *retried;
    }
  }
  if (!ownWrite) return true;
  if (err) {
    tellUnstored(ctx, err);
  } else {
    logger_.Info(ctx, "stored persistent snapshot at the stop", "changed", wrote, "changes", unstored);
  }
  return true;
}

void ContinuationController::AddStore(std::string key, PropertyListStore* store,
                                      const std::vector<std::string>& names) {
  broadcast::Broadcaster identity = dynamic_cast<const void*>(store);
  bc_.AddObserver(this, identity, names);
  stores_.push_back({std::move(key), store, identity});
}

void ContinuationController::DecodesDeferred(std::string_view key) {
  for (keyedStore& s : stores_) {
    if (s.key == key) s.deferred = true;
  }
}

std::vector<std::string> ContinuationController::Keys() const {
  std::vector<std::string> out;
  for (const keyedStore& s : stores_) out.push_back(s.key);
  return out;
}

base::Result<Snapshot> ContinuationController::CreatePropertyList(const base::Context& ctx) {
  Snapshot out;
  for (const keyedStore& s : stores_) {
    base::Logger log = logger_.With("key", s.key);
    auto value = s.store->CreatePropertyList(ctx);
    if (!value) return std::unexpected(base::Errorf("%q: %w", s.key, value.error()));
    if (!value->HasValue()) {
      log.Debug(ctx, "skipping empty store");
      continue;
    }
    out.insert_or_assign(s.key, std::move(*value));
    log.Debug(ctx, "storing");
  }
  return out;
}

base::Error ContinuationController::RestoreFromPropertyList(const base::Context& ctx, const Snapshot& snapshot) {
  return restoreFrom(ctx, [&snapshot](const std::string& key) {
    auto found = snapshot.find(key);
    return found == snapshot.end() ? base::reflect::Any() : found->second;
  });
}

base::Error ContinuationController::restoreFrom(
    const base::Context& ctx, const std::function<base::reflect::Any(const std::string& key)>& valueOf) {
  std::vector<base::Error> errs;
  for (auto it = stores_.rbegin(); it != stores_.rend(); ++it) {
    base::reflect::Any value = valueOf(it->key);
    base::Error err;
    if (const auto* kept = value.As<common::plist::Deferred>(); kept != nullptr && !it->deferred) {
      // A store that reads plain values gets them.
      auto plain = kept->Value();
      if (plain) {
        value = std::move(*plain);
      } else {
        err = plain.error();
      }
    }
    logger_.Debug(ctx, "restoring", "key", it->key, "nil", !value.HasValue());
    if (!err) err = it->store->RestoreFromPropertyList(ctx, value);
    if (err) {
      logger_.Error(ctx, "restore failed", "key", it->key, "error", err);
      errs.push_back(base::Errorf("%q: %w", it->key, err));
      if (base::Is(err, ErrPartlyRestored)) {
        // Only the parts it names were refused: the store keeps the rest.
        logger_.Warn(ctx, "store keeps what it restored", "key", it->key);
        continue;
      }
      // What the failed value left half made is dropped: the store starts
      // as with no value at all (the scheduler then queues every event, as
      // after any restore).
      value = base::reflect::Any();
      if (base::Error empty = it->store->RestoreFromPropertyList(ctx, value)) {
        logger_.Error(ctx, "store cannot start empty", "key", it->key, "error", empty);
      } else {
        logger_.Warn(ctx, "store starts empty", "key", it->key);
      }
    }
  }
  return base::Join(errs);
}

base::Error ContinuationController::Restore(const base::Context& ctx) {
  struct forget {
    ContinuationController* c;
    ~forget() {
      c->ResetNotified();
      c->cycleMark_ = c->posts_;
      std::lock_guard lock(c->commitsMu_);
      c->restored_ = c->changedCycles_;
      c->recount();
    }
  } atEnd{this};
  if (persistence_ == nullptr) return {};
  base::Error err;
  if (auto value = persistence_->CopyDeferredPropertyList(); !value) {
    err = value.error();
    logger_.Error(ctx, "restore failed", "error", err);
  } else if (!value->HasValue()) {
    return {};
  } else if (auto* snapshot = value->As<Snapshot>(); snapshot == nullptr) {
    err = base::New("expect dictionary at root");
    logger_.Error(ctx, "restore failed", "error", err);
  } else {
    disableWatchdog_ = true;
    err = restoreFrom(ctx, [this, snapshot](const std::string& key) {
      auto found = snapshot->find(key);
      if (found == snapshot->end()) return base::reflect::Any();
      // A key two stores share is copied for each.
      auto same = [&](const keyedStore& s) { return s.key == key; };
      return std::count_if(stores_.begin(), stores_.end(), same) > 1 ? found->second : std::move(found->second);
    });
    disableWatchdog_ = false;
  }
  if (err) persistence_->PreserveBeforeNextWrite();
  return err;
}

std::vector<std::string> ContinuationController::Notified() const {
  return std::vector<std::string>(notified_.begin(), notified_.end());
}

base::Error ContinuationController::BroadcasterDidNotify(const base::Context&, broadcast::BroadcastController&,
                                                         broadcast::Broadcaster broadcaster, std::string_view,
                                                         const broadcast::Info&) {
  auto found = std::find_if(stores_.begin(), stores_.end(),
                            [&](const keyedStore& s) { return broadcaster != nullptr && s.identity == broadcaster; });
  notified_.insert(found == stores_.end() ? std::string(kUnknownStore) : found->key);
  ++posts_;
  return {};
}

void ContinuationController::snapshotFailed(const base::Context& ctx, std::string_view what, const base::Error& err) {
  failing_ = true;
  lastFailure_ = err;
  ++failures_;
  retry_ = retry_ == base::Duration(0) ? kFirstRetry : std::min(2 * retry_, kLongestRetry);
  clock_ = ctx.ClockPtr();
  retryAt_ = ctx.Clock().Now().Add(retry_);
  // The first failure of a run says what is pending; each later one is a
  // line with the count so far and the next pause.
  if (failures_ == 1) {
    logger_.Error(ctx, what, "error", err, "pending", Notified(), "retry", retry_);
  } else {
    logger_.Error(ctx, what, "error", err, "failures", failures_, "retry", retry_);
  }
  wake_.Stop();
  // The retry needs a cycle of the loop when it is due.
  // It touches nothing of the controller, which may go away while it runs.
  wake_ = ctx.Clock().AfterFunc(retry_, [&bc = bc_, self = static_cast<const void*>(this),
                                         bg = base::WithClock(base::Background(), ctx.ClockPtr())] {
    bc.Post(bg, self, kRetryDue, {}, {broadcast::kPostOptionDelayed});
  });
}

std::optional<base::Error> ContinuationController::takeOutcome() {
  auto outcome = writer_ ? writer_->TakeOutcome() : std::nullopt;
  if (!outcome) return std::nullopt;
  // The changes of a failed write stay in effect and pending.
  if (outcome->err) notified_.insert(writing_.begin(), writing_.end());
  // A write handed after it (it ended as the next snapshot was taken) is
  // still under way: the changes stay being written until its outcome.
  if (outcome->latest) writing_.clear();
  return outcome->err;
}

uint64_t ContinuationController::unstoredCycles() const {
  std::lock_guard lock(commitsMu_);
  return changedCycles_ - std::max(durableCycles_, restored_);
}

void ContinuationController::recount() {
  unstored_->count_.store(changedCycles_ - std::max(durableCycles_, restored_));
}

void ContinuationController::tellUnstored(const base::Context& ctx, const base::Error& err) {
  const uint64_t unstored = unstoredCycles();
  if (unstored == 0 || !unstored_->Tell()) return;
  // What a write under way holds is not stored either until it ends.
  std::set<std::string> pending = notified_;
  pending.insert(writing_.begin(), writing_.end());
  logger_.Error(ctx, "changes in effect not stored at the stop", "changes", unstored, "pending",
                std::vector<std::string>(pending.begin(), pending.end()), "error", err);
}

void ContinuationController::settleOrPark(std::vector<std::shared_ptr<Commit>> commits) {
  // Every change counted is in a snapshot handed to the writer, unless a
  // restore forgot it: then there is nothing to write.
  for (auto& c : commits) {
    if (c->through_ > handed_) {
      c->settle({});
    } else {
      park(std::move(c));
    }
  }
}

void ContinuationController::countCycle() {
  if (posts_ == cycleMark_) return;
  cycleMark_ = posts_;
  std::lock_guard lock(commitsMu_);
  ++changedCycles_;
  recount();
}

void ContinuationController::Watchdog(const base::Context& ctx) {
  if (stopped_) return;
  countCycle();
  if (auto outcome = takeOutcome()) {
    if (*outcome) {
      // The changes stay in effect and pending, and are tried again after a
      // pause: the line says so.
      snapshotFailed(ctx, "store snapshot failed", *outcome);
    } else if (std::exchange(failing_, false)) {
      logger_.Info(ctx, "stored persistent snapshot", "after", "failures", "failures", failures_);
      succeeded();
    } else {
      logger_.Debug(ctx, "stored persistent snapshot");
    }
  }
  // The requests of the cycle need a snapshot holding every change so far,
  // theirs or not: one that changed nothing while every earlier change is
  // on disk is answered at once by the steps below, as the written counts
  // hold it.
  std::vector<std::shared_ptr<Commit>> commits = std::exchange(arriving_, {});
  for (const auto& c : commits) c->through_ = posts_;
  if (notified_.empty()) {
    settleOrPark(std::move(commits));
    return;
  }
  // In the pause after a failure nothing is written: what waits hears of
  // the last failure (its change stays in effect and pending).
  if (retryAt_ && ctx.Clock().Now().Before(*retryAt_)) {
    settleAll(commits, lastFailure_);
    return;
  }
  if (base::Error err = store(ctx, std::move(commits)); err && !base::Is(err, errStoreDisabled)) {
    snapshotFailed(ctx, "persistence snapshot failed", err);
  }
}

base::Error ContinuationController::store(const base::Context& ctx, std::vector<std::shared_ptr<Commit>> commits) {
  std::vector<std::string> changed = Notified();
  logger_.Debug(ctx, "persistent changes need storing", "changed", changed);
  if (disableWatchdog_) {
    logger_.Debug(ctx, "store disabled");
    settleAll(commits, errStoreDisabled);
    return errStoreDisabled;
  }
  auto snapshot = CreatePropertyList(ctx);
  base::Result<std::function<base::Error()>> write = std::function<base::Error()>();
  if (snapshot && persistence_ != nullptr) write = persistence_->PrepareWrite(base::reflect::Any(std::move(*snapshot)));
  if (!snapshot || !write) {
    base::Error err = snapshot ? write.error() : snapshot.error();
    settleAll(commits, err);
    return err;
  }
  // The pause grows until a write succeeds, not when one is handed.
  if (writer_) {
    handed_ = posts_;
    {
      // This write settles them, or a later one; never one that ended
      // before, which may have failed holding the same changes (a request
      // that changed nothing after a failure is answered by the retry).
      std::lock_guard lock(commitsMu_);
      for (auto& c : commits) waiting_.push_back(std::move(c));
    }
    writer_->Hand(std::move(*write), handed_, changedCycles_);
    writing_.insert(notified_.begin(), notified_.end());
  } else {
    succeeded();
    settleAll(commits, {});
  }
  notified_.clear();
  return {};
}

void ContinuationController::succeeded() {
  failing_ = false;
  failures_ = 0;
  lastFailure_ = {};
  retry_ = base::Duration(0);
  retryAt_.reset();
}

std::unique_ptr<ContinuationController> NewContinuationController(broadcast::BroadcastController& bc,
                                                                  base::Logger logger, Persistence* persistence) {
  return std::make_unique<ContinuationController>(bc, std::move(logger), persistence);
}

}  // namespace persistence
