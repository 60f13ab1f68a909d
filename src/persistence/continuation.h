// The continuation controller: the keyed stores of the engine and the
// daemon, written as one snapshot at the end of every run-loop cycle in which
// a store posted, and restored from the state file at start-up.
//
//   auto cc = persistence::NewContinuationController(bc, logger.WithGroup("continuation"), state.get());
//   cc->AddStore("qke.ondemand", onDemand.get());
//   rl.After("continuation.watchdog", [&] { cc->Watchdog(ctx); });
//   QK_RETURN_IF_ERROR(cc->Restore(ctx));
//
// A store is known by its most-derived address: the broadcaster its posts
// come from. The snapshot is taken (and encoded) on the loop; one writer
// thread writes it, always the latest one handed to it, so that the loop
// never waits for the disk. A snapshot or a write that fails is tried again
// only after a pause on the watchdog's clock, 1 second at first and doubling
// up to 5 minutes, whatever requests come meanwhile; only a write that
// succeeds ends the pauses. The changes of a failed write stay in effect
// and pending meanwhile: the first failure's line names them ("pending")
// and the pause ("retry"), each later failure of the run is one line with
// their count ("failures") and the next pause, and the first success after
// them is logged at info level ("stored persistent snapshot", "after"
// "failures").
//
// Restore hands each store its value on its own: one that fails is logged,
// starts empty, and the others are restored all the same; the file is then
// kept beside itself before the first write replaces it.
//
// Durable answers (group commit). A changing request is answered only
// once a snapshot holding its change, and every change before it, has been
// written and synced: its server marks the changes before it runs
// (Changes) and, on the loop still, asks for a Commit after it (Await). The
// cycle's watchdog takes one snapshot for every request of the cycle, and
// each write settles every commit it holds; a request waits on its commit
// off the loop, so that the loop serves others meanwhile and one write
// serves every change that waits for it. A request that changed nothing
// gets no commit when every change is on disk; while one is not it gets
// the commit of the write that holds them all (one under way, or the retry
// once its pause is over). In the pause after a failure no request makes a
// snapshot: one that waits for a change, its own or an earlier one, gets a
// commit settled at once with that failure (its change stays in effect and
// goes with the retry). A failed snapshot or write settles its commits
// with the error; a commit waiting when the controller goes, with
// ErrStopped.
//
// Run-loop thread only (and the start-up thread before the loop runs).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/reflect/reflect.h"
#include "base/time.h"
#include "broadcast/broadcast.h"
#include "persistence/persistence.h"

namespace persistence {

using Snapshot = std::map<std::string, base::reflect::Any>;

// The key noted for a post from an observed object that is no store.
inline constexpr std::string_view kUnknownStore = "unknown";
// The first pause after a failed snapshot, and the longest.
inline constexpr base::Duration kFirstRetry = base::Second;
inline constexpr base::Duration kLongestRetry = 5 * base::Minute;

// A commit's outcome once the controller has gone: "continuation stopped".
extern const base::Error ErrStopped;
// Why the stop left changes unstored while a write still ran at its bound:
// "the state file's write outlasted the stop's bound".
extern const base::Error ErrStopOutlasted;

// How many changes in effect no write has stored (a change: a loop cycle in
// which a store posted, as each changing request's is), for whoever tells
// them at the stop: the controller's stop, or the process's last resort
// when the stop outlasts its bound. Any thread; it outlives the controller.
class UnstoredChanges {
 public:
  uint64_t Count() const { return count_.load(); }
  // True to the first caller only: the one line that tells the count.
  bool Tell() { return !told_.exchange(true); }

 private:
  friend class ContinuationController;
  std::atomic<uint64_t> count_{0};
  std::atomic<bool> told_{false};
};

// The outcome of the write that holds one request's changes.
class Commit {
 public:
  // Blocks until a snapshot holding the changes was written and synced
  // (empty) or could not be (its error).
  base::Error Wait();
  // The same without blocking: nothing while the write is pending.
  std::optional<base::Error> Outcome();

 private:
  friend class ContinuationController;
  void settle(base::Error err);

  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<base::Error> outcome_;
  // The count a snapshot must hold (set by the watchdog).
  uint64_t through_ = 0;
};

class ContinuationController final : public broadcast::Observer {
 public:
  // persistence may be null (nothing is read or written); it outlives the
  // controller, as the broadcast controller does.
  ContinuationController(broadcast::BroadcastController& bc, base::Logger logger, Persistence* persistence);
  ~ContinuationController() override;
  ContinuationController(const ContinuationController&) = delete;
  ContinuationController& operator=(const ContinuationController&) = delete;

  // Observes store's posts (only the names given; all when none) and
  // appends it under key. store outlives the controller.
  void AddStore(std::string key, PropertyListStore* store, const std::vector<std::string>& names = {});
  // The store under key decodes its restored value with
  // internal::UnmarshalPropertyList alone, so that it may receive the value
  // as the state file holds it (a common::plist::Deferred); the others
  // receive plain values.
  void DecodesDeferred(std::string_view key);
  // The keys in registration order.
  std::vector<std::string> Keys() const;

  // Every store's value under its key, in registration order; a store
  // giving nothing is left out. The first failure: "%q: %w".
  base::Result<Snapshot> CreatePropertyList(const base::Context& ctx);
  // Hands each store its value (none when its key is missing), the last
  // registered first. A failure ("%q: %w") does not stop the others; the
  // failures are logged ("restore failed") and given back joined. A store
  // that failed is then restored with no value, so that it starts empty
  // ("store starts empty", a warning) rather than half restored; one that
  // failed with ErrPartlyRestored keeps what it restored ("store keeps what
  // it restored").
  base::Error RestoreFromPropertyList(const base::Context& ctx, const Snapshot& snapshot);
  // Restores every store from the persistence's snapshot; the posts made
  // meanwhile are forgotten. A file that cannot be read restores nothing.
  // On any failure the file is preserved before the next write.
  base::Error Restore(const base::Context& ctx);

  // The keys of the stores that posted since the last snapshot, sorted.
  std::vector<std::string> Notified() const;
  void ResetNotified() { notified_.clear(); }

  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

  // The run-loop after-function: hands one snapshot to the writer when a
  // store posted, and takes up the writer's failure.
  void Watchdog(const base::Context& ctx);
  // Waits until the writer has written (or failed) every snapshot handed
  // to it; its outcome is taken up by the next Watchdog.
  void Flush();
  // The daemon's stop, once the loop has stopped (so that no request takes
  // a commit any more): every change in effect that is not on disk goes
  // into one last snapshot, whatever the pause after a failure: the
  // changes pending since a failed write or snapshot, those of a write
  // that fails meanwhile, those of the last cycle; a write under way ends
  // first. Each write settles its commits as always (a commit asked for
  // since the last Watchdog waits for the last snapshot): a request that
  // waits for its change is answered with what became of it. The stop's
  // write is logged with what it wrote ("stored persistent snapshot at the
  // stop", "changed": the stores, "changes": how many changes not on disk
  // it held); when it fails, one error line tells how many changes in
  // effect are not stored, and why ("changes in effect not stored at the
  // stop", "changes", "pending", "error"). A change here is a loop cycle in
  // which a store posted, as each changing request's is, not a post
  // (Posts). bound is the time the caller's stop leaves this step: it
  // covers the write under way and the stop's own. False when the writer
  // was still busy at it: its commits stay unsettled, since their change
  // may yet reach the disk; the controller's destruction waits for that
  // write and then writes the same one line when changes are left unstored
  // ("error": the write's, or ErrStopOutlasted for those it had no time to
  // hand over), unless the process's last resort (Unstored) told them
  // first. Later Watchdogs hand nothing.
  bool Stop(const base::Context& ctx, base::Duration bound);

  // How many changes in effect are not on disk: for the process's last
  // resort at a stop that outlasts its bound, on another thread.
  std::shared_ptr<UnstoredChanges> Unstored() const { return unstored_; }

  // Group commit, on the loop. The count of store posts so far (not of
  // changes: one request's change may be several posts): a request takes
  // it before it runs.
  uint64_t Posts() const { return posts_; }
  // After the request ran, with the post count it took: null when no store
  // posted since, no deferred post waits for the cycle's end (which might
  // make one post) and, with earlier, every earlier change is on disk; else
  // the commit that this cycle's watchdog settles, or hands to the write
  // that does; settled already, with the last failure, for one that waits
  // for changes (its own or, with earlier, any) in a pause. Without
  // earlier a request that changed nothing waits for nothing, whatever is
  // still unwritten (one that changes no store but the state of its own
  // connection).
  std::shared_ptr<Commit> Await(uint64_t postsBefore, bool earlier = true);
  // Whether Await(postsBefore, earlier) would give a commit now (it takes
  // none).
  bool NeedsCommit(uint64_t postsBefore, bool earlier = true) const;

 private:
  class writer;
  struct keyedStore {
    std::string key;
    PropertyListStore* store;
    broadcast::Broadcaster identity;
    bool deferred = false;
  };
  // A snapshot or its write failed (what: the line's message): the pause
  // grows, and the failure is logged.
  void snapshotFailed(const base::Context& ctx, std::string_view what, const base::Error& err);
  // A write succeeded: the run of failures ends.
  void succeeded();
  // The outcome of the write that ended last with nothing newer waiting,
  // when one did since the last call: a failed one's changes are pending
  // again.
  std::optional<base::Error> takeOutcome();
  // Hands the writer one snapshot of every store, commits waiting for it,
  // and empties the notified set; the snapshot's error (the commits
  // settled with it, the set left as it was) when none could be taken.
  base::Error store(const base::Context& ctx, std::vector<std::shared_ptr<Commit>> commits);
  // Settles the commits of a cycle with nothing left to write, or hands
  // them to the writes that hold their changes.
  void settleOrPark(std::vector<std::shared_ptr<Commit>> commits);
  // A cycle ends (at its watchdog, or at the stop): one in which a store
  // posted is one change more.
  void countCycle();
  // The changes in effect that no write stored (the restore's own never
  // count).
  uint64_t unstoredCycles() const;
  // Sets the gauge to it; commitsMu_ held.
  void recount();
  // The stop's one error line: what is not stored, and why (once, and
  // only when a change is left).
  void tellUnstored(const base::Context& ctx, const base::Error& err);
  // Whether the pause after a failure is still on.
  bool pausing() const;
  // The writer's report: the write of the snapshot holding the posts up to
  // posts, and the changed cycles up to cycles, ended with err. Any thread.
  void written(uint64_t posts, uint64_t cycles, const base::Error& err);
  // Hands a commit whose count is set to the writes: settled at once when
  // a write already ended that holds it.
  void park(std::shared_ptr<Commit> c);
  void settleAll(const std::vector<std::shared_ptr<Commit>>& commits, const base::Error& err);
  // Whether a change counted so far is not on disk yet: one no snapshot
  // holds yet (pending after a failure, or posted in this cycle), or one
  // whose write is under way or failed.
  bool unwritten() const;

  // RestoreFromPropertyList with each store's value as valueOf(key) gives
  // it, let go once the store has had it: a restore takes the values out of
  // its snapshot, so that the decoded file is given back while the later
  // stores make their records.
  base::Error restoreFrom(const base::Context& ctx,
                          const std::function<base::reflect::Any(const std::string& key)>& valueOf);

  broadcast::BroadcastController& bc_;
  base::Logger logger_;
  Persistence* persistence_;
  std::vector<keyedStore> stores_;
  std::set<std::string> notified_;
  bool disableWatchdog_ = false;
  bool stopped_ = false;
  // After a failed snapshot: the pause, and when the next try is due.
  base::Duration retry_{0};
  std::optional<base::Time> retryAt_;
  // Since a failure, until a write succeeds: that success is logged. The
  // failures of the run so far, the latest one's error, and the clock the
  // pause is measured on.
  bool failing_ = false;
  int failures_ = 0;
  base::Error lastFailure_;
  std::shared_ptr<base::Clock> clock_;
  base::Timer wake_;
  // The keys written since the writer last reported.
  std::set<std::string> writing_;
  // Store posts so far, and the count the latest snapshot handed to the
  // writer holds.
  uint64_t posts_ = 0;
  uint64_t handed_ = 0;
  // The cycles in which a store posted (each request's is one): the
  // changes, as the stop's lines count them; the post count when the last
  // one was counted, and the count when the last restore ended. Written
  // under commitsMu_ (the writer reads them).
  uint64_t changedCycles_ = 0;
  uint64_t cycleMark_ = 0;
  uint64_t restored_ = 0;
  std::shared_ptr<UnstoredChanges> unstored_ = std::make_shared<UnstoredChanges>();
  // Commits asked for since the last watchdog (loop only).
  std::vector<std::shared_ptr<Commit>> arriving_;
  // Shared with the writer: the commits waiting for a write, the count of
  // the latest write that ended and of the latest that succeeded, and the
  // error of the latest that failed.
  mutable std::mutex commitsMu_;
  std::vector<std::shared_ptr<Commit>> waiting_;
  uint64_t written_ = 0;
  uint64_t durable_ = 0;
  uint64_t durableCycles_ = 0;
  base::Error lastWriteErr_;
  std::unique_ptr<writer> writer_;  // stopped (its last snapshot written) first
};

std::unique_ptr<ContinuationController> NewContinuationController(broadcast::BroadcastController& bc,
                                                                  base::Logger logger, Persistence* persistence);

}  // namespace persistence
