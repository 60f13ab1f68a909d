#include "internal/requests/durable.h"

#include <utility>

#include "base/http/http.h"
#include "base/http/status.h"
#include "internal/requests/held_internal.h"
#include "runloop/loan.h"

namespace internal {

namespace {

// The request whose handler runs on this thread under DurableAnswers: its
// changes' counter and its mark.
struct answering {
  Commits* commits;
  uint64_t* mark;
};
thread_local answering* current = nullptr;

}  // namespace

base::Error WithoutLoopReading(const std::function<void()>& work) {
  answering* a = current;
  const bool unchanged = a != nullptr && !a->commits->Changed(*a->mark);
  base::Error err = runloop::WithoutLoop(work);
  // Back on the loop (else it is not ours to ask): the count from here on.
  if (!err && unchanged) *a->mark = a->commits->Begin();
  return err;
}

common::specification::runtime::web::CommonHandlerFunc DurableAnswers(
    common::specification::runtime::web::CommonHandlerFunc onLoop, std::shared_ptr<Commits> commits,
    const base::Logger& logger) {
  return [onLoop = std::move(onLoop), commits = std::move(commits), logger](
             base::http::ResponseWriter& w, base::http::Request& r, const base::http::Handler& next) {
    // A flush means the answer streams: what is kept goes out then, and the
    // rest passes straight through.
    detail::HeldAnswer held(w, nullptr, detail::HeldAnswer::OnFlush::kStream);
    std::function<base::Error()> wait;
    onLoop(held, r, [&](base::http::ResponseWriter& hw, base::http::Request& hr) {
      uint64_t mark = commits->Begin();
      answering a{commits.get(), &mark};
      answering* outer = std::exchange(current, &a);
      next(hw, hr);
      current = outer;
      wait = commits->End(mark);
    });
    // The loop is free again here: the cycle's end takes the snapshot.
    if (wait) {
      if (base::Error err = wait()) {
        logger.Error(r.Context(), "change not stored", "error", err);
        if (!held.Passing()) {
          base::http::Error(w, base::http::StatusText(500), 500);
          return;
        }
      }
    }
    held.Open();
  };
}

}  // namespace internal
