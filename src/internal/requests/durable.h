// Answers that wait until what they changed is on disk.
//
// A request that changed a persistent store is answered only once a
// snapshot holding its change has been written and synced. The wrapper
// goes around the run-loop wrapper (RunloopInputHandler) and holds the
// handler's answer back: it marks the changes on the loop before the
// handler runs and asks, on the loop still, what to wait for after it; the
// wait itself happens off the loop, so that other requests run meanwhile
// (and share the write). A request that changed nothing is answered at
// once; one whose change could not be stored is answered 500 "Internal
// Server Error" instead of what its handler wrote.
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

// Where the changes are counted (the state file's continuation controller).
class Commits {
 public:
  virtual ~Commits() = default;
  // On the loop, before a handler runs: a mark of the changes so far.
  virtual uint64_t Begin() = 0;
  // On the loop, after it ran, with the mark: empty when it changed
  // nothing; else a wait, called off the loop, that returns once the change
  // is stored (empty) or could not be (the error).
  virtual std::function<base::Error()> End(uint64_t mark) = 0;
};

// Wraps onLoop as described above; commits outlives the handler. Failures
// are logged at error level as "change not stored" with "error".
common::specification::runtime::web::CommonHandlerFunc DurableAnswers(
    common::specification::runtime::web::CommonHandlerFunc onLoop, std::shared_ptr<Commits> commits,
    const base::Logger& logger);

}  // namespace internal
