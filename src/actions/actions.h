// The action performer: runs an event's action list through the action kind
// registered for each action's type, under a fresh performance ID, and
// announces the end of every performance with "actions.didfinish".
//
// At the first action whose kind requires a trigger, the rest of the list
// becomes a continuation event: a copy of the performed event in the
// performer's domain (".engine"), with the triggers that action supplies and
// the actions after it. The performance that began the chain stays open
// until the chain's last continuation event has run its list to the end, or
// a waiting continuation event is removed, withdrawn or cancelled; only then
// is its "actions.didfinish" posted. The store remembers which continuation
// event continues which performance.
//
// "actions.didfinish" (info "actions.actionid": the performance ID as a
// std::string) is always posted deferred, as the performer: the scheduler
// records the ID that Perform returns before the end can reach it.
//
// Run-loop thread only; no lock.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/action/action.h"
#include "actions/store.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "broadcast/broadcast.h"
#include "broadcast/scoped.h"
#include "events/events.h"
#include "specification/enumerations.h"
#include "specification/interfaces.h"
#include "specification/scalars.h"

namespace actions {

inline constexpr std::string_view kNotificationDidFinish = "actions.didfinish";
inline constexpr std::string_view kInfoActionID = "actions.actionid";
// The tool of every continuation event.
inline constexpr std::string_view kContinuationTool = "kivo.tarnwick.engine.continuation";

using ActionList = std::vector<std::shared_ptr<specification::Action>>;

class Actions final : public broadcast::ScopedObserver {
 public:
  // See New. bc, events and store outlive it; it never moves (it is its own
  // broadcaster).
  Actions(broadcast::BroadcastController& bc, events::Events& events, specification::UniqueID domain, Store& store,
          base::Logger logger);
  Actions(const Actions&) = delete;
  Actions& operator=(const Actions&) = delete;

  // "nil %q controller", "duplicate %q controller" (the type's text).
  base::Error AddController(specification::ActionType type, std::shared_ptr<action::Controller> controller);
  // The kind registered under type, or null.
  std::shared_ptr<action::Controller> Controller(specification::ActionType type) const;

  // Performs the list (the scheduler hands in a deep copy) and returns the
  // new performance ID. An error ends the run: what was performed stays
  // performed, and nothing is posted for the run.
  base::Result<std::string> Perform(const base::Context& ctx, const specification::UniqueID& eventID,
                                    const ActionList& actions);

  // Whether a waiting continuation event continues the performance.
  bool IsPerformingWithActionID(const std::string& actionID) const;
  std::optional<specification::UniqueID> ContinuationEventID(const std::string& actionID) const;
  // Ends a performance that waits on a continuation event: posts its end
  // and removes the continuation event. Any other ID changes nothing.
  base::Error WillRemoveActionID(const base::Context& ctx, const std::string& actionID);
  // A cancel left the event without queued triggers: a waiting continuation
  // event ends the performance it continues.
  base::Error DidCancelEvent(const base::Context& ctx, const specification::UniqueID& eventID);

  // "events.remove" of a waiting continuation event ends its performance;
  // every other name is ignored.
  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

 private:
  // Makes the continuation event of the actions from next on, stores it in
  // the domain and only then records it for chainID; returns its ID.
  base::Result<specification::UniqueID> continueWith(const base::Context& ctx, const specification::UniqueID& eventID,
                                                     const action::TriggerList& triggers, size_t next,
                                                     const ActionList& actions, const std::string& chainID);
  void postDidFinish(const base::Context& ctx, const std::string& actionID);

  broadcast::BroadcastController& broadcast_;
  base::Logger logger_;
  events::Events& events_;
  specification::UniqueID domain_;
  Store& store_;
  std::map<specification::ActionType, std::shared_ptr<action::Controller>> actions_;
};

// A performer with no action kinds that observes events for "events.remove".
std::unique_ptr<Actions> New(broadcast::BroadcastController& bc, events::Events& events,
                             specification::UniqueID domain, Store& store, base::Logger logger);

// The performance ID of an "actions.didfinish": "require info" (no info),
// "require action ID", "require string: %T".
base::Result<std::string> Identifier(const broadcast::Info& info);

}  // namespace actions
