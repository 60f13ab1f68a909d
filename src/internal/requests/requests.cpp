#include "internal/requests/requests.h"

#include "base/http/status.h"
#include "runloop/loan.h"

namespace internal {

base::Result<common::specification::runtime::web::CommonHandlerFunc> RunloopInputHandler(runloop::RunLoop& loop,
                                                                                          std::string_view role,
                                                                                          const base::Logger& logger) {
  runloop::Input input = QK_TRY(runloop::NewInput(loop, role));
  base::Logger log = logger.WithGroup("requestloop");
  // A client that hangs up ends its request's context: that is routine, so
  // it is logged at debug level; any other end of the context is an error.
  auto contextError = [log](const base::Context& ctx, const base::Error& err) {
    if (base::Is(err, base::Canceled)) {
      log.Debug(ctx, "request context error", "error", err);
    } else {
      log.Error(ctx, "request context error", "error", err);
    }
  };
  return [input = std::move(input), log, contextError](base::http::ResponseWriter& w, base::http::Request& r,
                                                       const base::http::Handler& next) {
    const base::Context ctx = r.Context();
    runloop::Loan loan(input);
    if (base::Error err = loan.Borrow(ctx)) {
      if (err == runloop::ErrStopped || err == runloop::ErrInputRemoved) {
        log.Error(ctx, "runloop unavailable", "error", err);
      } else {
        contextError(ctx, err);
      }
    } else if (base::Error cerr = ctx.Err()) {
      contextError(ctx, cerr);
    } else {
      // The handler runs here while the loop waits for it; the loan goes
      // back when it returns, or throws (the connection's recovery answers
      // that, and the loop never sees it).
      runloop::LoanScope scope(loan);
      next(w, r);
      return;
    }
    loan.GiveBack();
    // A request that did not run must not look successful.
    base::http::Error(w, base::http::StatusText(503), 503);
  };
}

base::Result<base::http::ResponseWriter*> DisableTimeouts(const base::Context& ctx, base::http::ResponseWriter& w,
                                                          const base::Logger& logger) {
  if (base::Error err = w.SetReadDeadline(base::http::Deadline())) {
    logger.Error(ctx, "read deadline error", "error", err);
    return std::unexpected(err);
  }
  if (base::Error err = w.SetWriteDeadline(base::http::Deadline())) {
    logger.Error(ctx, "write deadline error", "error", err);
    return std::unexpected(err);
  }
  return &w;
}

}  // namespace internal
