#include "internal/requests/requests.h"

#include <future>
#include <memory>

#include "base/http/status.h"

namespace internal {

namespace {

// Releases the waiting connection thread when the function has run, or when
// a stopping loop destroys it unrun.
class completion {
 public:
  completion() : done_(signal_.get_future()) {}
  ~completion() { Signal(); }
  void Signal() {
    std::call_once(once_, [this] { signal_.set_value(); });
  }
  std::shared_future<void> Done() const { return done_; }

 private:
  std::promise<void> signal_;
  std::shared_future<void> done_;
  std::once_flag once_;
};

}  // namespace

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
    std::shared_future<void> done;
    // Set on the loop when the handler was called; read once done is ready.
    auto ran = std::make_shared<bool>(false);
    {
      auto signal = std::make_shared<completion>();
      done = signal->Done();
      base::Error err = input.Enqueue(ctx, [signal, ran, ctx, &w, &r, &next, contextError] {
        if (base::Error cerr = ctx.Err()) {
          contextError(ctx, cerr);
        } else {
          *ran = true;
          next(w, r);
        }
        signal->Signal();
      });
      if (err) {
        if (err == runloop::ErrStopped || err == runloop::ErrInputRemoved) {
          log.Error(ctx, "runloop unavailable", "error", err);
        } else {
          contextError(ctx, err);
        }
      }
    }
    done.wait();
    // A request that did not run must not look successful.
    if (!*ran) base::http::Error(w, base::http::StatusText(503), 503);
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
