// The bridge from the components' notifications to the variables that
// clients follow: every notification of the broadcasters below is posted
// again by the hub, under the variable it changes, else under its own name.
#include <map>
#include <string>
#include <vector>

#include "api/variabletrigger.h"
#include "assistants/assistants.h"
#include "authorisation/authorisation.h"
#include "broadcast/bridge/bridge.h"
#include "broadcast/scoped.h"
#include "client/client.h"
#include "engine/engine.h"
#include "events/domains/domains.h"
#include "events/events.h"
#include "eventscheduler/ondemand.h"
#include "eventscheduler/scheduler.h"
#include "logging/logging.h"
#include "network/servers/servers.h"
#include "notification/notification.h"
#include "notification/warnings.h"
#include "powersource/powersource.h"
#include "softwareupdate/softwareupdate.h"
#include "sources/sources.h"

namespace client {

namespace {

// std::string has no implicit conversion from std::string_view, so the notification constants are
// converted by name in the lists below.
std::string S(std::string_view name) { return std::string(name); }

}  // namespace

// Creates the bridge and registers each broadcaster with it, stopping at the first mapping that
// fails. The engine, its parts and the Client's own components are dereferenced here, so they must
// all exist before the call.
base::Error Client::createObserverBridge(broadcast::BroadcastController& bc) {
  using broadcast::Identity;
  engine::Engine& e = *Engine;
  // Stored in the member before anything is registered, so after an error observerBridge still
  // holds the bridge with the registrations made up to that point.
  observerBridge = broadcast::bridge::New(bc, log.WithGroup("observerbridge"), static_cast<const void*>(this));
  broadcast::bridge::Bridge& b = *observerBridge;

  // In table order; a broadcaster with mappings passes its other
  // notifications on under their own names.
  QK_RETURN_IF_ERROR(b.AddMapping(Identity(*logger), S(logging::kNotificationDidSend), "log.recent"));
  // One broadcaster feeds two variables here: a sent log message changes "log.recent", a new
  // filter changes "log.filterlevel".
  QK_RETURN_IF_ERROR(b.AddMapping(Identity(*logger), S(logging::kNotificationDidSetFilter), "log.filterlevel"));
  // The scheduler is added as a whole and also given mappings: the notifications named in the next
  // two statements appear under their variables, its others under their own names.
  b.Add(Identity(*e.Scheduler));
  QK_RETURN_IF_ERROR(b.AddMapping(Identity(*e.Scheduler), S(eventscheduler::kEnabledDidChange), "scheduler.enabled"));
  // Four notifications share one variable. A condition that starts pending and is later removed
  // therefore posts "scheduler.active" twice, once for each change.
  QK_RETURN_IF_ERROR(b.AddMappingsTo(Identity(*e.Scheduler), "scheduler.active",
                                     {S(eventscheduler::kPendingConditionsDidAdd),
                                      S(eventscheduler::kPendingConditionsDidRemove),
                                      S(eventscheduler::kPerformingActionsDidAdd),
                                      S(eventscheduler::kPerformingActionsDidRemove)}));
  // Setting and removing an event both alter the same list, so clients follow a single name for
  // either. The assistants and on-demand mappings below pair their notifications in the same way.
  QK_RETURN_IF_ERROR(b.AddMappingsTo(Identity(*e.Events), "eventstore.events",
                                     {S(events::kNotificationSet), S(events::kNotificationRemove)}));
  QK_RETURN_IF_ERROR(b.AddMappingsTo(Identity(*e.Assistants), "scheduler.assistants",
                                     {S(assistants::kDidConnect), S(assistants::kDidDisconnect)}));
  QK_RETURN_IF_ERROR(b.AddMappingsTo(Identity(*e.OnDemand), "ondemand.available",
                                     {S(eventscheduler::kOnDemandDidAdd), S(eventscheduler::kOnDemandDidRemove)}));
  // These two broadcasters have no mappings, so what they send goes out under its own name.
  b.Add(Identity(*variablePending));
  b.Add(Identity(*Notification));
  // The warning period counts as a change of the warnings too, beside adding and removing one.
  QK_RETURN_IF_ERROR(b.AddMappingsTo(Identity(*e.Warnings), "notifications.warning",
                                     {S(notification::kNotificationDidAdd), S(notification::kNotificationDidRemove),
                                      S(notification::kNotificationWarningPeriod)}));
  // The listener set supplies its broadcaster through Self(), and its notifications are named by
  // literals. notaryBridge::BroadcasterDidNotify compares against the same two strings, so a
  // renaming has to reach both places.
  QK_RETURN_IF_ERROR(
      b.AddMappingsTo(Servers->Self(), "listen.sockets", {"api.servers.didset", "api.servers.didremove"}));
  QK_RETURN_IF_ERROR(b.AddMappingsTo(Identity(*Sources), "listen.sources",
                                     {S(sources::kNotificationDidSet), S(sources::kNotificationDidRemove)}));
  QK_RETURN_IF_ERROR(
      b.AddMapping(Identity(*Authorisation), S(authorisation::kRightsDidChange), "authorisation.rights"));
  // Any of these eight notifications posts "power.sources", so a client following that one
  // variable hears of charging, connection, state, health, capacity and remaining time alike.
  QK_RETURN_IF_ERROR(b.AddMappingsTo(
      Identity(*e.PowerSourceBridge), "power.sources",
      {S(powersource::kDidBeginCharging), S(powersource::kDidEndCharging), S(powersource::kDidConnect),
       S(powersource::kDidDisconnect), S(powersource::kStateDidChange), S(powersource::kHealthDidChange),
       S(powersource::kCurrentCapacityDidChange), S(powersource::kSecondsRemainingDidChange)}));
  QK_RETURN_IF_ERROR(b.AddMappingsTo(Identity(*e.Domains), "domainstore.domains",
                                     {S(events::domains::kNotificationSet), S(events::domains::kNotificationRemoved)}));

  // The software-update service's variables, by the byte order of their
  // notifications' names (the map's own order).
  const std::map<std::string, std::string> softwareUpdateVariables = {
      {"softwareupdate.automatic.didchange", "softwareupdate.automatic"},
      {"softwareupdate.available.didchange", "softwareupdate.available"},
      {"softwareupdate.state.didchange", "softwareupdate.state"},
      {"softwareupdate.statemessage.didchange", "softwareupdate.statemessage"},
      {"softwareupdate.stateprogress.didchange", "softwareupdate.stateprogress"},
  };
  // The map iterates in key order, whatever order the entries are written in.
  // "softwareupdate.state.didchange" comes before "softwareupdate.statemessage.didchange" because
  // '.' sorts below 'm'. Each variable's name is its notification's name without ".didchange".
  for (const auto& [notification, variable] : softwareUpdateVariables) {
    QK_RETURN_IF_ERROR(b.AddMapping(Identity(*softwareUpdate), notification, variable));
  }
  return base::Error();
}

}  // namespace client
