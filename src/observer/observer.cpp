/*
 * Collects the names of changed variables into a queue without duplicates and passes the queue on
 * as one batch when Distribute is called. Separately, it edits the list of names each session
 * observes, which is kept in the metadata carried by the request's context. The two sides meet in
 * the stream's filter, which cuts a batch down to the session's names. Both check names against
 * the same allowed set, so Allow has to run before a name can be observed or queued.
 */
#include "observer/observer.h"

#include <algorithm>
#include <utility>

#include "network/connection/connection.h"

namespace observer {

const base::Error ErrInvalidObservationVariable = base::New("invalid observation variable");

Observer::Observer(base::Logger logger) : logger_(std::move(logger)) {
  // Derived from the member, since the parameter has already been moved from.
  streams.logger = logger_.WithGroup("eventstreams");
  streams.filter = eventStreamFilter;
}

std::unique_ptr<Observer> New(base::Logger logger) { return std::make_unique<Observer>(std::move(logger)); }

void Observer::Allow(const std::vector<std::string>& names) { allowed_.insert(names.begin(), names.end()); }

// Reading does not require a kept session: one that is not kept yields an empty list where the
// changing calls fail.
base::Result<std::vector<std::string>> Observer::Observe(const base::Context& ctx) {
  auto md = QK_TRY(network::connection::Metadata(ctx));
  return md->Observing();
}

base::Error Observer::Add(const base::Context& ctx, const std::string& name) {
  // Asked before the session, so an unknown name gives this error even when the context has no
  // metadata.
  if (!allowed_.contains(name)) return ErrInvalidObservationVariable;
  // Observations live in the session: none on one that is not kept.
  QK_RETURN_IF_ERROR(network::connection::RequireKeptSession(ctx));
  auto md = QK_TRY(network::connection::Metadata(ctx));
  md->AddObserving(name);
  logger_.Debug(ctx, "add", "variable", name);
  return {};
}

base::Error Observer::Remove(const base::Context& ctx, const std::string& name) {
  if (!allowed_.contains(name)) return ErrInvalidObservationVariable;
  QK_RETURN_IF_ERROR(network::connection::RequireKeptSession(ctx));
  auto md = QK_TRY(network::connection::Metadata(ctx));
  // False means the session had no observation of this name left to take away.
  if (!md->RemoveObserving(name)) return ErrInvalidObservationVariable;
  logger_.Debug(ctx, "remove", "variable", name);
  return {};
}

base::Error Observer::RemoveAll(const base::Context& ctx) {
  QK_RETURN_IF_ERROR(network::connection::RequireKeptSession(ctx));
  auto md = QK_TRY(network::connection::Metadata(ctx));
  md->RemoveAllObserving();
  logger_.Debug(ctx, "remove all");
  return {};
}

base::Error Observer::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                           broadcast::Broadcaster, std::string_view name, const broadcast::Info&) {
  if (!allowed_.contains(name)) return broadcast::ErrUnexpectedNotification;
  // A linear search keeps the order of arrival, which a set would lose: B, A, B leaves B, A in the
  // queue.
  if (std::find(pending_.begin(), pending_.end(), name) != pending_.end()) {
    logger_.Debug(ctx, "coalescing observation", "variable", name);
    return {};
  }
  pending_.emplace_back(name);
  logger_.Debug(ctx, "enqueued observation", "variable", name);
  return {};
}

void Observer::AddDistributor(Distributor* d) { distributor_.push_back(d); }

base::Error Observer::Distribute(const base::Context& ctx) {
  // The queue is emptied before anyone is called. A name that arrives while a distributor runs
  // therefore joins the next batch and cannot alter the list being handed round.
  std::vector<std::string> names = std::exchange(pending_, {});
  if (names.empty()) return {};
  logger_.Debug(ctx, "distribute observations", "pending", names);
  for (Distributor* d : distributor_) d->Distribute(ctx, names);
  return {};
}

std::vector<std::string> Observer::Flush() { return std::exchange(pending_, {}); }

base::Result<std::vector<network::eventstream::Event>> eventStreamFilter(
    const base::Context& ctx, const std::vector<network::eventstream::Event>& events, const base::Logger& logger) {
  auto md = network::connection::Metadata(ctx);
  if (!md) {
    logger.Error(ctx, "observing metadata", "error", md.error());
    return std::unexpected(md.error());
  }
  const std::vector<std::string> observed = (*md)->Observing();
  if (observed.empty()) {
    logger.Debug(ctx, "not observing");
    return std::vector<network::eventstream::Event>{};
  }
  std::vector<network::eventstream::Event> out;
  for (const network::eventstream::Event& e : events) {
    // Binary search relies on the metadata returning the names sorted; out of order, observed
    // names could be missed. Events are tested one by one, so several for the same variable all
    // stay.
    if (std::binary_search(observed.begin(), observed.end(), e.Variable)) out.push_back(e);
  }
  return out;
}

}  // namespace observer
