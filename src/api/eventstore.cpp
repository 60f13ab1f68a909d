#include "api/eventstore.h"

#include <cstdint>
#include <vector>

#include "api/collection.h"
#include "base/format.h"
#include "events/domains/domains.h"
#include "internal/copies/copies.h"
#include "specification/inmemory/records.h"

namespace api {

namespace frame = ::common::specification::runtime::frame;

namespace {

const specification::UniqueID kHost{std::string(events::domains::kHostDomainID)};

}  // namespace

// The records are read only: the answer is encoded without the loop.
frame::Collected EventStore::Events(const base::Context&) { return detail::Collect(events_->SharedList()); }

frame::Fetched<specification::EventHistory> EventStore::History(const base::Context&,
                                                                const specification::UniqueID& uniqueID) {
  auto held = events_->Event(uniqueID);
  if (!held) return {nullptr, held.error()};
  if (!*held) return {nullptr, base::Errorf("unknown event id: %q", uniqueID.value)};
  return {history_->Event(uniqueID), {}};
}

base::Error EventStore::Remove(const base::Context&, const specification::UniqueID& uniqueID) {
  return events_->Remove(kHost, uniqueID);
}

base::Error EventStore::Store(const base::Context& ctx, std::shared_ptr<common::specification::runtime::Iterator> events,
                              const bool& replaceExisting) {
  auto copies = internal::InMemoryEventSlice(ctx, events.get());
  if (!copies) return copies.error();
  std::vector<events::EventPtr> list(copies->begin(), copies->end());
  if (replaceExisting) return events_->Replace(kHost, list);
  for (size_t i = 0; i < list.size(); ++i) {
    if (base::Error err = events_->Set(kHost, list[i])) return base::Errorf("%d: %w", static_cast<int64_t>(i), err);
  }
  return {};
}

}  // namespace api
