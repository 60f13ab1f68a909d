// Answers that wait until what they changed is on disk.
//
// A request that changed a persistent store is answered only once a
// snapshot holding its change has been written and synced. The wrapper
// goes around the run-loop wrapper (RunloopInputHandler) and holds the
// handler's answer back: it marks the changes on the loop before the
// handler runs and asks, on the loop still, what to wait for after it; the
// wait itself happens off the loop, so that other requests run meanwhile
// (and share the write). A request that changed nothing is answered at
// once. One whose change could not be stored is answered, instead of what
// its handler wrote, with what became of the change:
//
// - 507 "Insufficient Storage" when the write (or the snapshot) failed:
//   the change is in effect, listed by every reader, and is written with
//   the next write that succeeds (the state file's writer tries again
//   after a pause). It is not a refusal: a client that repeats the request
//   finds the change in effect and changes nothing more (a stored event
//   replaces itself with itself), which is answered as a request that
//   changed nothing. Logged as "change in effect, not yet stored" with
//   "error".
// - 503 "Service Unavailable" when the daemon stopped before writing it
//   (ErrDropped): the change is not on disk, and is gone after the
//   restart. Logged as "change dropped at the stop" with "error".
//
//   auto onLoop = QK_TRY(internal::RunloopInputHandler(loop, "requests", logger));
//   web->RefineHandler(web::HandlerType::kAll, internal::DurableAnswers(onLoop, commits, logger));
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/error.h"
#include "base/log.h"
#include "common/specification/runtime/web/route.h"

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
  // nothing; else a wait, called off the loop, that returns once the change
  // is stored (empty), will never be (ErrDropped, wrapped or not), or
  // could not be yet (any other error).
  virtual std::function<base::Error()> End(uint64_t mark) = 0;
};

// Wraps onLoop as described above; commits outlives the handler.
common::specification::runtime::web::CommonHandlerFunc DurableAnswers(
    common::specification::runtime::web::CommonHandlerFunc onLoop, std::shared_ptr<Commits> commits,
    const base::Logger& logger);

}  // namespace internal
