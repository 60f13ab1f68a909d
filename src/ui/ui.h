// The browser interface's front: the interface model's routes over the view
// logic, served as JSON on the loopback listener set, every request of the
// model handled on the run loop, and an event stream on the items route
// that names the views each run-loop cycle made stale.
//
//   auto classic = QK_TRY(ui::classic::New(...));
//   auto front = QK_TRY(ui::New(bc, classic, loop, *ui::MuxerOf(*local), logger.WithGroup("ui")));
//   observerService.AddDistributor(front.get());   // changed variables, after every cycle
//   ...
//   (void)front->Shutdown();   // when the daemon stops
//
// A client fetches a view with "Accept: application/json" and is answered
// with indented JSON; anything else is 406 "Not Acceptable". A GET of "/"
// that accepts "text/event-stream" opens the stream instead.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/client_lines.h"
#include "base/context.h"
#include "base/error.h"
#include "base/http/http.h"
#include "base/log.h"
#include "broadcast/broadcast.h"
#include "common/specification/runtime/web/response.h"
#include "common/specification/runtime/web/route.h"
#include "internal/requests/durable.h"
#include "network/eventstream/eventstream.h"
#include "network/servers/servers.h"
#include "observer/observer.h"
#include "runloop/runloop.h"
#include "ui/specification/api.h"
#include "ui/specification/web.h"

namespace ui {

// Where the front mounts its routes: one registration per method and
// pattern ("GET /event-store").
class Muxer {
 public:
  virtual ~Muxer() = default;
  virtual void Handle(std::string_view pattern, base::http::Handler handler) = 0;
  // The head check of a pattern (network::servers::Servers::HandleHead);
  // a muxer without them reads every body before its handler runs.
  virtual void HandleHead(std::string_view, base::http::Handler) {}
  virtual void ServeHTTP(base::http::ResponseWriter& w, base::http::Request& r) = 0;
};

// A listener set as a muxer; the set outlives it.
std::unique_ptr<Muxer> MuxerOf(network::servers::Servers& servers);

class UserInterface final : public broadcast::Observer, public observer::Distributor {
 public:
  // Stops observing the view logic; the loop must no longer deliver to the
  // front (run it after Shutdown, or on the loop).
  ~UserInterface() override;
  UserInterface(const UserInterface&) = delete;
  UserInterface& operator=(const UserInterface&) = delete;

  // Queues the view logic's broadcast for the end of the cycle; any thread.
  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;
  // Hands the changed variables to the front's stream at once.
  void Distribute(const base::Context& ctx, const std::vector<std::string>& names) override;
  // Removes the run loop's input and end-of-cycle function "ui": the
  // model's routes answer 503 from then on and nothing more is distributed.
  // Never fails.
  base::Error Shutdown();

  // The front's own event stream.
  network::eventstream::EventStream& Stream() { return es_; }

 private:
  friend base::Result<std::unique_ptr<UserInterface>> New(broadcast::BroadcastController&,
                                                          std::shared_ptr<::ui::specification::ClassicUI>,
                                                          runloop::RunLoop&, Muxer&, base::Logger,
                                                          std::shared_ptr<internal::Commits>,
                                                          network::eventstream::PrincipalFunc, internal::RoomFunc);
  UserInterface(broadcast::BroadcastController& bc, base::Logger logger, runloop::RunLoop& rl);
  // Hands the queued names to the stream, when there are any.
  void distributePending(const base::Context& ctx);

  broadcast::BroadcastController& broadcast_;
  base::Logger logger_;
  runloop::RunLoop& rl_;
  network::eventstream::EventStream es_;
  std::mutex m_;
  std::vector<std::string> pending_;
  // The interface model's routes, which the mounted handlers call.
  std::shared_ptr<::ui::specification::WebInterface> web_;
};

// Builds the front over the view logic and mounts every route of the
// interface model on mux. Called once; the view logic, the loop and mux
// outlive the front. With commits, an action (a POST) is answered once the
// state it leaves is stored, while a page or a form (any other request)
// never waits for the disk (internal::DurableAnswers).
// principal tells whose share a request takes (its turns on the loop, its
// event streams); none: the connection's (base::http::Principal). room
// sizes the one budget every decode of a request spends (its form's files
// together, internal::OneBudget); none: each decode has its own.
base::Result<std::unique_ptr<UserInterface>> New(broadcast::BroadcastController& bc,
                                                 std::shared_ptr<::ui::specification::ClassicUI> classic,
                                                 runloop::RunLoop& rl, Muxer& mux, base::Logger logger,
                                                 std::shared_ptr<internal::Commits> commits = nullptr,
                                                 network::eventstream::PrincipalFunc principal = {},
                                                 internal::RoomFunc room = {});

// The wildcard name a route parameter is mounted under: "." is not allowed
// in one, so it becomes "_" ("items._range" -> "items__range"), except in a
// rest-of-path wildcard ("{uii...}"), which is kept as it stands.
std::string pathValuePattern(std::string_view text);
// The route parameter name of the request.
std::string urlParam(const base::http::Request& r, std::string_view name);
// How every response of the model is presented: an attachment or a
// redirection as the web runtime serves them, else, as indented JSON for
// "Accept: application/json" exactly (406 otherwise), the value that the
// request's link parameters reach: one element of a list ("_unique"), a
// field of a record ("_field"), a page of a list, or the view's value when
// they name none. A refusal (an error that is no redirection) is written to
// logger with its route, status and reason, counted for the request's
// principal by limit (the process's base::ClientLineLimit when null): the
// answer's body is the view's value, which does not say why.
common::specification::runtime::web::PresentFunc presenter(common::specification::runtime::web::HRefFunc href,
                                                           base::Logger logger, base::ClientLines* limit = nullptr);

}  // namespace ui
