#include "internal/requests/requests.h"

#include <condition_variable>
#include <functional>

#include "base/budget.h"
#include "base/http/status.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/web/api.h"
#include "internal/requests/durable.h"
#include "internal/requests/held_internal.h"
#include "runloop/loan.h"

namespace internal {

struct Turns::waiter {
  std::condition_variable cv;
  bool admitted = false;
  bool ended = false;  // the request's context ended
};

base::Error Turns::Enter(const base::Context& ctx, const std::string& principal) {
  auto w = std::make_shared<waiter>();
  {
    std::lock_guard lock(mu_);
    line& l = lines_[principal];
    if (!l.busy) {
      l.busy = true;
      return {};
    }
    l.waiting.push_back(w);
  }
  std::function<bool()> unregister = base::AfterFunc(ctx, [this, w] {
    std::lock_guard lock(mu_);
    w->ended = true;
    w->cv.notify_one();
  });
  std::unique_lock lock(mu_);
  w->cv.wait(lock, [&] { return w->admitted || w->ended; });
  if (!w->admitted) std::erase(lines_[principal].waiting, w);
  lock.unlock();
  unregister();
  return w->admitted ? base::Error() : ctx.Err();
}

void Turns::Leave(const std::string& principal) {
  std::lock_guard lock(mu_);
  auto it = lines_.find(principal);
  if (it == lines_.end()) return;
  if (it->second.waiting.empty()) {
    lines_.erase(it);
    return;
  }
  std::shared_ptr<waiter> next = std::move(it->second.waiting.front());
  it->second.waiting.pop_front();
  next->admitted = true;
  next->cv.notify_one();
}

std::size_t Turns::Waiting(const std::string& principal) {
  std::lock_guard lock(mu_);
  auto it = lines_.find(principal);
  return it == lines_.end() ? 0 : it->second.waiting.size();
}

base::Result<common::specification::runtime::web::CommonHandlerFunc> RunloopInputHandler(
    runloop::RunLoop& loop, std::string_view role, const base::Logger& logger, PrincipalFunc principal) {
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
  std::shared_ptr<Turns> turns = principal ? std::make_shared<Turns>() : nullptr;
  return [input = std::move(input), log, contextError, principal = std::move(principal), turns](
             base::http::ResponseWriter& w, base::http::Request& r, const base::http::Handler& next) {
    const base::Context ctx = r.Context();
    // The principal's turn first, held until the request is done, but for
    // long work without the loop: its other requests go on meanwhile.
    struct turn {
      Turns* turns = nullptr;
      std::string who;
      bool in = false;
      base::Error Enter(const base::Context& c) {
        if (turns == nullptr || in) return {};
        QK_RETURN_IF_ERROR(turns->Enter(c, who));
        in = true;
        return {};
      }
      void Leave() {
        if (in) turns->Leave(who);
        in = false;
      }
      ~turn() { Leave(); }
    } myTurn;
    if (turns) {
      myTurn.turns = turns.get();
      myTurn.who = principal(r);
      if (base::Error err = myTurn.Enter(ctx)) {
        contextError(ctx, err);
        base::http::Error(w, base::http::StatusText(503), 503);
        return;
      }
    }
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
      // that, and the loop never sees it). What it writes is kept until the
      // loop is free again: a client that reads slowly, or not at all, holds
      // its own connection's thread up to the write deadline, never the
      // loop.
      // A handler that gave the loop back and could not take it again (a
      // stop) answers what it could not do for want of the loop: that
      // answer is kept and the request answered as one that did not run.
      bool retaking = false;
      detail::HeldAnswer held(
          w, [&] { return loan.Held() || retaking; }, detail::HeldAnswer::OnFlush::kKeep);
      {
        runloop::LoanScope scope(
            loan,
            [&] {
              held.Pass();
              myTurn.Leave();
              retaking = false;
            },
            // Whatever the context: the handler goes on once the loop is
            // back, and state is touched only on the loop.
            [&] {
              (void)myTurn.Enter(base::Background());
              retaking = true;
            });
        next(held, r);
      }
      const bool lost = retaking && !loan.Held();
      loan.GiveBack();
      if (!lost || held.Passing()) {
        held.Open();
        return;
      }
      log.Error(ctx, "runloop unavailable", "error", runloop::ErrStopped);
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

namespace {

// The request's writer, taking the answer as a value to encode without the
// loop.
class withoutLoop final : public base::http::ResponseWriterWrapper,
                          public common::specification::runtime::web::ResponseEncoder {
 public:
  withoutLoop(base::http::ResponseWriter& w, base::http::Request& r) : ResponseWriterWrapper(w), r_(r) {}

  base::Error Encode(const common::specification::runtime::web::Payload& value) override {
    namespace web = common::specification::runtime::web;
    if (value.IsError()) return web::WriteAnswer(Inner(), r_, value).err;
    base::Error written;
    base::Error loop = runloop::WithoutLoop([&] { written = web::WriteAnswer(Inner(), r_, value).err; });
    return loop ? loop : written;
  }

 private:
  base::http::Request& r_;
};

}  // namespace

common::specification::runtime::web::CommonHandlerFunc AnswerWithoutLoop() {
  return [](base::http::ResponseWriter& w, base::http::Request& r, const base::http::Handler& next) {
    withoutLoop encoder(w, r);
    next(encoder, r);
  };
}

common::specification::runtime::web::CommonHandlerFunc RightsFirst(RightsFunc check) {
  return [check = std::move(check)](base::http::ResponseWriter& w, base::http::Request& r,
                                    const base::http::Handler& next) {
    if (base::Error refused = check(r.Context())) {
      const auto* status = common::specification::runtime::AsHTTPError(refused);
      base::http::Error(w, refused.Message(), status ? status->HTTPStatusCode() : base::http::kStatusForbidden);
      return;
    }
    next(w, r);
  };
}

common::specification::runtime::web::CommonHandlerFunc OneBudget(RoomFunc room) {
  return [room = std::move(room)](base::http::ResponseWriter& w, base::http::Request& r,
                                  const base::http::Handler& next) {
    base::ScopedBudget budget(room(r.Context()));
    next(w, r);
  };
}

base::http::Handler HeadRights(common::specification::runtime::web::CommonHandlerFunc onLoop, RightsFunc check) {
  auto rights = RightsFirst(std::move(check));
  return [onLoop = std::move(onLoop), rights = std::move(rights)](base::http::ResponseWriter& w,
                                                                   base::http::Request& r) {
    onLoop(w, r, [&rights](base::http::ResponseWriter& lw, base::http::Request& lr) {
      rights(lw, lr, [](base::http::ResponseWriter&, base::http::Request&) {});
    });
  };
}

}  // namespace internal
