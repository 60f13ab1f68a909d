// The event-store facade: the stored events of every domain and their
// history. The API writes and removes events in the ".host" domain only (the
// users' events); the other domains are listed and their history served.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "events/events.h"
#include "events/history/history.h"
#include "specification/api/api.h"

namespace api {

class EventStore final : public specification::EventStoreAPI {
 public:
  // events and history are the engine's and outlive the facade.
  EventStore(events::Events& events, events::history::History& history) : events_(&events), history_(&history) {}

  // Every effective event, in the events' order.
  common::specification::runtime::frame::Collected Events(const base::Context& ctx) override;
  // The history of an event some domain holds; "unknown event id: %q" when
  // none does.
  common::specification::runtime::frame::Fetched<specification::EventHistory> History(
      const base::Context& ctx, const specification::UniqueID& uniqueID) override;
  base::Error Remove(const base::Context& ctx, const specification::UniqueID& uniqueID) override;
  // Every event of the request copied first (a failed copy stores nothing).
  // Replacing leaves ".host" holding exactly those events; otherwise they
  // are stored one by one, and the first failure ends it as "%d: %w" with
  // its position from 0 (the events before it stay stored).
  base::Error Store(const base::Context& ctx, std::shared_ptr<common::specification::runtime::Iterator> events,
                    const bool& replaceExisting) override;
  std::string String() const override { return "EventStore"; }

 private:
  events::Events* events_;
  events::history::History* history_;
};

}  // namespace api
