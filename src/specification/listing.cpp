#include "specification/listing.h"

#include "specification/views.h"

namespace specification {

namespace listings {
// clang-format off
const Listing AuthorisationRights{"authorisation.rights", "authorisationrights",
    [](APIScopePtr s) { return detail::itemView<ScopedAuthorisationRight, AuthorisationRight>(std::move(s), "AuthorisationRight"); }};
const Listing DomainStoreDomains{"domainstore.domains", "domainstoredomains",
    [](APIScopePtr s) { return detail::itemView<ScopedDomain, Domain>(std::move(s), "Domain"); }};
const Listing EventStoreEvents{"eventstore.events", "eventstoreevents",
    [](APIScopePtr s) { return detail::itemView<ScopedEvent, Event>(std::move(s), "Event"); }};
const Listing ListenSockets{"listen.sockets", "listensockets",
    [](APIScopePtr s) { return detail::itemView<ScopedSocket, Socket>(std::move(s), "Socket"); }};
const Listing ListenSources{"listen.sources", "listensources",
    [](APIScopePtr s) { return detail::itemView<ScopedSource, Source>(std::move(s), "Source"); }};
const Listing LogRecent{"log.recent", "logrecent",
    [](APIScopePtr s) { return detail::itemView<ScopedLogMessage, LogMessage>(std::move(s), "LogMessage"); }};
const Listing NotificationsCurrent{"notifications.current", "notificationscurrent",
    [](APIScopePtr s) { return detail::itemView<ScopedQueuedTrigger, QueuedTrigger>(std::move(s), "QueuedTrigger"); }};
const Listing NotificationsWarning{"notifications.warning", "notificationswarning",
    [](APIScopePtr s) { return detail::itemView<ScopedQueuedWarning, QueuedWarning>(std::move(s), "QueuedWarning"); }};
const Listing OnDemandAvailable{"ondemand.available", "ondemandavailable",
    [](APIScopePtr s) { return detail::itemView<ScopedEvent, Event>(std::move(s), "Event"); }};
const Listing PowerSources{"power.sources", "powersources",
    [](APIScopePtr s) { return detail::itemView<ScopedPowerSource, PowerSource>(std::move(s), "PowerSource"); }};
const Listing SchedulerPending{"scheduler.pending", "schedulerpending",
    [](APIScopePtr s) { return detail::itemView<ScopedQueuedTrigger, QueuedTrigger>(std::move(s), "QueuedTrigger"); }};
const Listing SchedulerActive{"scheduler.active", "scheduleractive",
    [](APIScopePtr s) { return detail::itemView<ScopedActiveEvent, ActiveEvent>(std::move(s), "ActiveEvent"); }};
const Listing SchedulerAssistants{"scheduler.assistants", "schedulerassistants",
    [](APIScopePtr s) { return detail::itemView<ScopedAssistant, Assistant>(std::move(s), "Assistant"); }};
// clang-format on
}  // namespace listings

Got<common::specification::runtime::ScopedIteratorPtr> ScopedListing(const APIScopePtr& scope,
                                                                      std::string_view queryType,
                                                                      const Listing& listing, Got<Collection> got) {
  auto out = detail::scopedList(queryType, *scope, std::move(got), listing.annotation, listing.item(scope));
  if (out.value) (*out.value)->SetLink(std::string(listing.origin), "", nullptr);
  return out;
}

}  // namespace specification
