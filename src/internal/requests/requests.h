// Serving HTTP requests on the run loop.
//
// The daemon's state changes only on the run loop, while its servers answer
// each connection on a thread of its own. The service hub and the browser
// interface wrap every handler of their routes so that it runs on the loop:
//
//   auto wrap = QK_TRY(internal::RunloopInputHandler(loop, "requests", logger));
//   web->RefineHandler(web::HandlerType::..., wrap);
//
// The servers (network/http) read a request's body whole before its handler
// runs: nothing a handler reads on the loop waits for its client.
//
// One request at a time, in the order the loop takes them; with a principal
// function, in turns: a principal's requests go to the loop one at a time,
// the others waiting in their own line, so that one client's many requests
// never hold another's behind more than one of its own. The loop lends
// itself to the request (runloop/loan.h): the handler runs on its
// connection's thread while the loop waits for it, so long work inside it
// can give the loop back (runloop::WithoutLoop), and an exception it throws
// stays on the connection's thread (where the servers' recovery wrapper
// answers 500) while the loop runs on.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "base/context.h"
#include "base/http/http.h"
#include "base/log.h"
#include "common/specification/runtime/web/route.h"
#include "runloop/runloop.h"

namespace internal {

// Registers a hand-off input under role (failing as RunLoop::Input does,
// "duplicate runloop role: " + role) and gives the wrapper, which logs in the
// group "requestloop". For each request the wrapper hands the loop a function
// and waits for it:
//
// - When the request's context ends before the loop has taken the function,
//   the handler is skipped and "request context error" is logged with
//   "error" = the context's error (at debug level when the client hung up,
//   i.e. the context was canceled; at error level otherwise). A stopped loop
//   or a removed input is logged as "runloop unavailable" (error) with
//   "error".
// - Once the loop is lent, the context is checked first (an ended one is
//   logged as above and the handler skipped), else the handler is called.
//   What it writes (and a flush) is kept while it holds the loop and goes
//   to the client once the loop is free: when it returns, or when it gives
//   the loop back (runloop::WithoutLoop), before that work; a slow client
//   never holds the loop. An answer kept when the handler throws is
//   dropped.
//   A loop that stops before lending itself is logged as "runloop
//   unavailable" too, and so is a handler that gave the loop back and could
//   not take it again (a stop): what it answered after is dropped, unless
//   some of its answer had gone out already.
// - A request whose handler did not run is answered 503 "Service
//   Unavailable": nothing that did not run may look successful.
// - With principal, a request first waits for the earlier requests of its
//   principal (principal(r)) to finish, in the order they came; a context
//   that ends meanwhile is logged and answered as above. Long work without
//   the loop (runloop::WithoutLoop) gives the turn back too, and waits in
//   the line again, whatever the context, before the loop is retaken.
using PrincipalFunc = std::function<std::string(const base::http::Request& r)>;
base::Result<common::specification::runtime::web::CommonHandlerFunc> RunloopInputHandler(
    runloop::RunLoop& loop, std::string_view role, const base::Logger& logger, PrincipalFunc principal = {});

// One line of requests per principal: at most one of each principal is past
// Enter at a time; the others wait in the order they came, each woken only
// when its turn comes.
class Turns {
 public:
  // Waits until no earlier request of principal is past Enter; the
  // context's error, leaving the line, when it ends first.
  base::Error Enter(const base::Context& ctx, const std::string& principal);
  // The turn passes to the principal's next request.
  void Leave(const std::string& principal);
  // How many requests of principal are waiting in its line.
  std::size_t Waiting(const std::string& principal);

 private:
  struct waiter;
  struct line {
    bool busy = false;
    std::deque<std::shared_ptr<waiter>> waiting;
  };
  std::mutex mu_;
  std::map<std::string, line, std::less<>> lines_;
};

// A refinement for routes whose answer, once the operation gave it, depends
// on no state of the loop's (a list of copies, or of records that are never
// changed, only replaced): the handler runs as before, on the loop, and the
// answer is encoded and written with the loop given back meanwhile
// (runloop::WithoutLoop), so that a long list holds the loop no longer than
// its collection takes (what other requests change meanwhile is not taken
// for this one's change: DurableAnswers). An error answer is written as
// it comes. Refine a
// route with it before the refinement that takes the request to the loop.
// When the loop cannot be taken back after the encoding, the encoding's
// outcome stands and that failure is returned in its place (the handler
// logs it, as it logs an encoder's error).
common::specification::runtime::web::CommonHandlerFunc AnswerWithoutLoop();

// What a route needs of its caller, asked for a request on the run loop:
// an error refuses it (the sentry's refusals carry 403).
using RightsFunc = std::function<base::Error(const base::Context& ctx)>;

// A refinement that asks check before the route's handler reads anything
// of the request: a refused request is answered with the refusal's status
// (403 when it carries none) and its text, and the handler does not run, so
// that a caller without the right costs the daemon no decoding of its form,
// files or body (what the server read within its caps is all it took).
// Refine a route with it before the refinement that takes the request to
// the loop.
common::specification::runtime::web::CommonHandlerFunc RightsFirst(RightsFunc check);

// A refinement that gives the request one budget (base::ScopedBudget) of
// room(ctx) bytes, which every decode of it spends together while its
// handler runs: its body, nested decodes, every file of an upload. Refine a
// route with it before its rights (RightsFirst), so that the room is known
// once the right has authenticated whoever may be.
using RoomFunc = std::function<int64_t(const base::Context& ctx)>;
common::specification::runtime::web::CommonHandlerFunc OneBudget(RoomFunc room);

// A head check (network::servers::Servers::HandleHead) that asks check on
// the run loop, in a turn of its own taken through onLoop (a wrapper of
// RunloopInputHandler), before any byte of the request's body is read: a
// refusal is answered as RightsFirst answers it; a request allowed is
// answered nothing, and goes on to its body and its handler (whose
// RightsFirst asks again, under the rights then in force).
base::http::Handler HeadRights(common::specification::runtime::web::CommonHandlerFunc onLoop, RightsFunc check);

// For responses kept open for a long time (event streams): clears the
// connection's read and write deadlines and gives the writer to flush
// through. A failure is logged at error level as "read deadline error" or
// "write deadline error" with "error" and returned.
base::Result<base::http::ResponseWriter*> DisableTimeouts(const base::Context& ctx, base::http::ResponseWriter& w,
                                                          const base::Logger& logger);

}  // namespace internal
