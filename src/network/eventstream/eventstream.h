// Server-sent event streams of changed names.
//
// An EventStream is handed the names that changed in one run-loop cycle
// (Distribute), stamps them with the time in milliseconds, remembers each
// name's last stamp, and passes the batch to every open stream. A stream is
// a request that accepts "text/event-stream" (Handler, a middleware in front
// of the route's own handler): it writes one event per name that its filter
// keeps, and only the last event of a written batch carries an "id:" line:
//
//   event: scheduler.active
//   data:
//
//   event: scheduler.pending
//   data:
//   id: 8c
//
// A client that reconnects with "Last-Event-ID" is first sent every name
// stamped later than that identifier. Events carry no data: the client
// fetches what changed itself.
//
//   auto& es = observer.streams;             // its owner sets logger, filter, admit
//   router->RefineRouteHandler("observer.observe", web::HandlerType::kAPI,
//       [&es](auto& w, auto& r, const auto& next) { es.Handler(w, r, next); });
//   es.Distribute(ctx, {"scheduler.enabled"});   // on the run loop
//
// Distribute never waits for a stream: each stream holds at most one batch
// in hand, into which newer batches are merged (a name already waiting moves
// to the end with its newer stamp), so a reader that stalls costs memory for
// each distinct name once and no thread. Each batch is written under a write
// deadline (WriteTimeout); a reader that lets it pass loses its stream.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/http/http.h"
#include "base/log.h"
#include "base/setting.h"
#include "base/time.h"

namespace network::eventstream {

// One server-sent event.
struct Event {
  // The distribution time in milliseconds since the Unix epoch; 0: no
  // identifier.
  int64_t ID = 0;
  // The changed name; the event's type.
  std::string Variable;

  // The event's bytes: "event: " name "\ndata:\n" when the name is not
  // empty, "id: " ID in base 36 "\n" when ID is not 0, then "\n" when
  // anything was written.
  std::string String() const;
  friend bool operator==(const Event&, const Event&) = default;
};

// Chooses what one stream writes of a batch: called on the stream's thread
// with the stream request's context and the stream's logger; gives the
// events to write, in the order given. An error drops the batch for that
// stream only.
using FilterFunc = std::function<base::Result<std::vector<Event>>(
    const base::Context& ctx, const std::vector<Event>& events, const base::Logger& logger)>;

// Decides whether a request may open a stream; an error refuses it, answered
// with the error's HTTP status (403 when it carries none) and its text. It
// is given the response writer only to pass it on (to a hand-off to the run
// loop, say); it writes nothing.
using AdmitFunc = std::function<base::Error(base::http::ResponseWriter& w, base::http::Request& r)>;

// Who a request acts for, for the shares of streams: "" stands for every
// anonymous client together.
using PrincipalFunc = std::function<std::string(const base::http::Request& r)>;

inline constexpr int kDefaultMaxStreams = 256;
inline constexpr int kDefaultMaxStreamsPerPrincipal = 64;
inline constexpr int kDefaultMaxAnonymousStreams = 32;
inline constexpr base::Duration kDefaultWriteTimeout = 30 * base::Second;

class EventStream {
 public:
  EventStream() = default;
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;
  // Every stream must have ended.
  ~EventStream();

  // Set by the owner before the first request; never changed afterwards.
  base::Logger logger;
  FilterFunc filter;  // none: every event is written
  AdmitFunc admit;    // none: every request that accepts a stream opens one
  PrincipalFunc principal;  // none: the connection's (base::http::Principal)

  // Most streams open at once. At that bound a principal that holds no
  // more than an even share of it ends the newest stream of the principal
  // holding most (base::http::Shares; its client resumes where it was);
  // any other's request is answered 503.
  base::Setting<int> MaxStreams{kDefaultMaxStreams};
  // Most streams open at once for one principal, and for the anonymous
  // clients together: a stream over its principal's share is answered 503
  // while the others open theirs.
  base::Setting<int> MaxStreamsPerPrincipal{kDefaultMaxStreamsPerPrincipal};
  base::Setting<int> MaxAnonymousStreams{kDefaultMaxAnonymousStreams};
  // Time allowed for writing one batch to a client.
  base::Setting<base::Duration> WriteTimeout{kDefaultWriteTimeout};

  // Stamps the names (repeats kept) with environment::Now's milliseconds,
  // records each name's stamp, and merges the batch into every open stream.
  // Never waits for a stream.
  void Distribute(const base::Context& ctx, const std::vector<std::string>& names);

  // Serves a stream when the request accepts "text/event-stream", else calls
  // next. Returns only when the stream ends: the request's context ends, a
  // write or flush fails, or the write deadline passes.
  void Handler(base::http::ResponseWriter& w, base::http::Request& r, const base::http::Handler& next);

  // How many events each open stream holds in hand, in opening order.
  std::vector<size_t> Pending() const;

 private:
  struct queue;

  // Opens a stream of principal that starts with what changed after
  // resume; null when the principal's share is open already, or MaxStreams
  // are and the sharing rule (base::http::Shares) ends none of them for it
  // (full then tells which). The principals whose newest stream it ended
  // to make room go into evicted.
  std::shared_ptr<queue> stream(int64_t resume, const std::string& principal, bool& full,
                                std::vector<std::string>& evicted);
  void remove(const std::shared_ptr<queue>& q, const base::Context& ctx, const base::Logger& log);
  // The resume batch; m_ held.
  std::vector<Event> eventsSince(int64_t t) const;
  // Writes one batch and flushes it; false when the stream must end.
  bool write(base::http::ResponseWriter& w, const base::Context& ctx, std::vector<Event> batch,
             const base::Logger& log);

  mutable std::shared_mutex m_;
  std::map<std::string, int64_t, std::less<>> history_;
  std::vector<std::shared_ptr<queue>> streams_;
};

// Whether the request asks for an event stream: the first "Accept" field,
// split at every comma, each part a media type; the first part that does not
// parse fails, the first that is exactly "text/event-stream" answers yes.
base::Result<bool> acceptsEventStream(const base::http::Request& r);

}  // namespace network::eventstream
