// Answers that wait until the state they leave is on disk.
//
// A changing request (any but a query) is answered only once a snapshot
// holding what it changed, and every change before it, has been written
// and synced. The wrapper goes around the run-loop wrapper
// (RunloopInputHandler) and holds the handler's answer back: it marks the
// changes on the loop before the handler runs and asks, on the loop still,
// what to wait for after it; the wait itself happens off the loop, so that
// other requests run meanwhile (and share the write). A request that
// changed nothing is answered at once when every earlier change is on disk
// too; while one is not (its write under way, or failed and waiting for the
// next try), the request waits for the write that holds it and is answered
// with its outcome: repeating a change whose write failed is not answered
// done before a write stores it. A query (a read-only route: a list, a
// value, a page) only runs on the loop: it never waits for a write and is
// never answered with a write's failure. A request that changes only its
// own connection's state (a sign-in, an observer) waits for what it changed
// of a store, never for earlier changes: that state is never stored, and a
// full disk must not refuse it. A request that its handler refused (any
// error answer: a 4xx, a failure) changed nothing to store: it keeps its
// answer and waits for no write, whatever the disk does. One whose change
// could not be stored is answered, instead of what its handler wrote, with
// what became of the change:
//
// - 507 "Insufficient Storage" when the write (or the snapshot) failed:
//   the change is in effect, listed by every reader, and is written with
//   the next write that succeeds (the state file's writer tries again
//   after a pause). It is not a refusal: a client that repeats the request
//   finds the change in effect and changes nothing more (a stored event
//   replaces itself with itself), and is answered 507 again until a write
//   succeeds. Logged as "change in effect, not yet stored" with "error".
// - 503 "Service Unavailable" when the daemon stopped before writing it
//   (ErrDropped): the change is not on disk, and is gone after the
//   restart. Logged as "change dropped at the stop" with "error".
//
//   auto onLoop = QK_TRY(internal::RunloopInputHandler(loop, "requests", logger));
//   auto kind = [](const base::http::Request& r) {
//     return r.method != "POST" ? internal::RequestKind::kQuery : internal::RequestKind::kChange;
//   };
//   web->RefineHandler(web::HandlerType::kAll, internal::DurableAnswers(onLoop, commits, logger, kind));
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/error.h"
#include "base/http/http.h"
#include "base/log.h"
#include "common/specification/runtime/web/route.h"
#include "internal/requests/requests.h"

namespace internal {

// The error of a Commits' wait whose change will never be stored: the
// daemon stops first.
extern const base::Error ErrDropped;

// Where the changes are counted (the state file's continuation controller).
class Commits {
 public:
  virtual ~Commits() = default;
  // On the loop, before a handler runs: a mark of the changes so far.
  virtual uint64_t Begin() = 0;
  // On the loop, after it ran, with the mark: empty when it changed
  // nothing and (with earlier) every earlier change is on disk; else a
  // wait, called off the loop, that returns once the changes are stored
  // (empty), will never be (ErrDropped, wrapped or not), or could not be
  // yet (any other error).
  virtual std::function<base::Error()> End(uint64_t mark, bool earlier) = 0;
};

// What a request's answer waits for.
enum class RequestKind {
  kQuery,    // only reads: waits for nothing
  kSession,  // changes its connection's state: waits for what it changed of a store
  kChange,   // any other: waits until what it leaves, earlier changes too, is on disk
};
// Asked before anything runs, off the loop.
using RequestKindFunc = std::function<RequestKind(const base::http::Request& r)>;

// Wraps onLoop as described above; commits outlives the handler. kind
// tells the requests apart (every one is a change when it is empty). The
// lines are a client's (base::ClientLineLimit), counted for the principal
// that principal names (base::http::Principal when it is empty).
common::specification::runtime::web::CommonHandlerFunc DurableAnswers(
    common::specification::runtime::web::CommonHandlerFunc onLoop, std::shared_ptr<Commits> commits,
    const base::Logger& logger, RequestKindFunc kind = nullptr, PrincipalFunc principal = nullptr);

}  // namespace internal
