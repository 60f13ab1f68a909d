// The observer: turns the hub's broadcasts of observable variables into one
// batch of names per run-loop cycle and hands it to its distributors (first
// the API event stream it owns, then any added later), and keeps which
// variables each client session observes.
//
//   auto obs = observer::New(log.WithGroup("observer"));
//   obs->Allow(variables);
//   bc.AddObserver(obs.get(), hub, variables);
//   loop.After("observer", [&] { (void)obs->Distribute(base::Background()); });
//
// A session's observed names live in its connection metadata (the session
// cookie's), counted: adding a name twice needs two removals. The API event
// stream writes each session only the names it observes.
//
// Everything but the stream's filter runs on the run loop and takes no lock.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "broadcast/broadcast.h"
#include "network/eventstream/eventstream.h"

namespace observer {

// "invalid observation variable": a name that is not allowed, or (on
// removal) not observed by the session.
extern const base::Error ErrInvalidObservationVariable;

// A receiver of the names that changed in one cycle. It must neither keep
// nor change the list: every distributor is handed the same one.
class Distributor {
 public:
  virtual ~Distributor() = default;
  virtual void Distribute(const base::Context& ctx, const std::vector<std::string>& names) = 0;
};

class Observer final : public broadcast::Observer {
 public:
  // See New.
  explicit Observer(base::Logger logger);
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;

  // Adds the names to the allowed set, which only grows.
  void Allow(const std::vector<std::string>& names);

  // The names the request's session observes, in ascending byte order; the
  // metadata's error when the context has none.
  base::Result<std::vector<std::string>> Observe(const base::Context& ctx);
  // Counts one observation of name for the request's session; a name that
  // is not allowed fails without touching the metadata.
  base::Error Add(const base::Context& ctx, const std::string& name);
  // Counts one observation less; fails for a name not allowed or not
  // observed.
  base::Error Remove(const base::Context& ctx, const std::string& name);
  // Forgets every observed name of the session (none is no error).
  base::Error RemoveAll(const base::Context& ctx);

  // Queues an allowed name for the end of the cycle, once however often it
  // comes; any other name is broadcast::ErrUnexpectedNotification.
  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

  // Appends a distributor, which must outlive the observer.
  void AddDistributor(Distributor* d);
  // Hands the names queued in this cycle, in order of first arrival, to
  // every distributor in turn; nothing when none came. Never fails.
  base::Error Distribute(const base::Context& ctx);
  // The queued names, now forgotten without distributing them.
  std::vector<std::string> Flush();

  // The API event stream: logs in the group "eventstreams", writes each
  // session the names it observes. Its owner wraps "observer.observe" with
  // its Handler.
  network::eventstream::EventStream streams;

 private:
  // The event stream as the first distributor.
  class streamDistributor final : public Distributor {
   public:
    explicit streamDistributor(network::eventstream::EventStream& es) : es_(es) {}
    void Distribute(const base::Context& ctx, const std::vector<std::string>& names) override {
      es_.Distribute(ctx, names);
    }

   private:
    network::eventstream::EventStream& es_;
  };

  base::Logger logger_;
  std::set<std::string, std::less<>> allowed_;
  streamDistributor first_{streams};
  std::vector<Distributor*> distributor_{&first_};
  std::vector<std::string> pending_;
};

// An observer that allows nothing yet, logging through logger, with its API
// event stream as the one distributor.
std::unique_ptr<Observer> New(base::Logger logger);

// The API event stream's filter: the events whose name the request's session
// observes, in batch order; none (and no error) when it observes nothing. A
// context without metadata is logged as "observing metadata" and fails.
base::Result<std::vector<network::eventstream::Event>> eventStreamFilter(
    const base::Context& ctx, const std::vector<network::eventstream::Event>& events, const base::Logger& logger);

}  // namespace observer
