// The listing queries of the read-only API: how each hands out the records
// its sub-API lists, as record views of the call.
//
//   Got<Collection> events = store.Events(scope->scope->Context());
//   auto [list, err] = ScopedListing(scope, "*specification.ScopedImpotentEventStoreAPI",
//                                    listings::EventStoreEvents, std::move(events));
//
// The collection is closed when the call's scope closes, links to the
// query's route at the top level, and hands out one view per item; an item
// that is not a record of the query's interface fails (501) at its turn.
#pragma once

#include <string_view>

#include "common/specification/runtime/core/iterator.h"
#include "common/specification/runtime/core/scoped_iterator.h"
#include "specification/getter.h"
#include "specification/interfaces.h"
#include "specification/view.h"

namespace specification {

// One listing query: the route its collection links to, the annotation key
// it asks of the scope, and the item function of its record view.
struct Listing {
  std::string_view origin;
  std::string_view annotation;
  common::specification::runtime::IndirectValue (*item)(APIScopePtr scope);
};

namespace listings {
extern const Listing AuthorisationRights;
extern const Listing DomainStoreDomains;
extern const Listing EventStoreEvents;
extern const Listing ListenSockets;
extern const Listing ListenSources;
extern const Listing LogRecent;
extern const Listing NotificationsCurrent;
extern const Listing NotificationsWarning;
extern const Listing OnDemandAvailable;
extern const Listing PowerSources;
extern const Listing SchedulerPending;
extern const Listing SchedulerActive;
extern const Listing SchedulerAssistants;
}  // namespace listings

// The listing frame around a sub-API's answer: a collection that came back
// is closed with the scope; the annotator is the one the scope's annotator
// finds under the listing's key (a failed look-up is logged as "%T: %s",
// queryType naming the query's view, and the scope's own is used); no
// collection gives nothing and the error; else the collection, wrapped for
// the call with the listing's item function and linked to its route, and the
// error.
Got<common::specification::runtime::ScopedIteratorPtr> ScopedListing(const APIScopePtr& scope,
                                                                      std::string_view queryType,
                                                                      const Listing& listing, Got<Collection> got);

}  // namespace specification
