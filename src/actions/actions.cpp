/*
 * Performs an event's list of actions in order, and splits it at the first action that requires a
 * trigger. The rest of the list then moves into a new continuation event, and the store maps that
 * event's ID to the performance ID of the first run, the chain ID. When the continuation is
 * performed, it looks up the chain ID, so a list split several times still finishes under one ID.
 * Cancelling or removing a waiting continuation also ends its chain, and each end is announced by
 * a deferred did-finish notification.
 */
#include "actions/actions.h"

#include <utility>

#include "base/uuid.h"
#include "internal/copies/copies.h"
#include "specification/inmemory/records.h"

namespace actions {

namespace {

constexpr std::string_view kContinuationSuffix = "...";

// What a kind sees of the run it is performed in.
class performanceContext final : public action::PerformanceContext {
 public:
  // The list is kept by reference, so it must outlive this object; Perform keeps both within one
  // call.
  performanceContext(specification::UniqueID eventID, std::string actionID, const ActionList& actions)
      : eventID(std::move(eventID)), actionID(std::move(actionID)), actions(actions) {}

  base::Result<std::string> ActionID(const base::Context&) override { return actionID; }
  base::Result<std::string> ContinuationActionID(const base::Context&) override { return continuationActionID; }
  base::Result<specification::UniqueID> ContinuationEventID(const base::Context&) override {
    return continuationEventID;
  }
  base::Result<specification::UniqueID> EventID(const base::Context&) override { return eventID; }
  base::Result<std::shared_ptr<specification::Action>> NextAction(const base::Context&) override {
    // Null here is a successful result, not an error. Adding 1 to the index, rather than taking 1
    // from the size, avoids wrapping on an empty list.
    if (actionIndex + 1 >= actions.size()) return nullptr;
    return actions[actionIndex + 1];
  }

  specification::UniqueID eventID;
  std::string actionID;
  const ActionList& actions;
  size_t actionIndex = 0;
  // Both stay empty until Perform has made the continuation event, and PerformanceIdentifiers
  // relies on that to tell the two cases apart.
  specification::UniqueID continuationEventID;
  std::string continuationActionID;
};

std::string newPerformanceID(const base::Context& ctx) { return base::NewUUIDv7(ctx.Clock()).String(); }

}  // namespace

Actions::Actions(broadcast::BroadcastController& bc, events::Events& events, specification::UniqueID domain,
                 Store& store, base::Logger logger)
    : ScopedObserver(bc),
      broadcast_(bc),
      logger_(std::move(logger)),
      events_(events),
      domain_(std::move(domain)),
      store_(store) {
  // Listens to removals posted by events_ alone, so that a continuation removed from outside still
  // ends its chain.
  broadcast_.AddObserver(this, &events_, {std::string(events::kNotificationRemove)});
}

std::unique_ptr<Actions> New(broadcast::BroadcastController& bc, events::Events& events,
                             specification::UniqueID domain, Store& store, base::Logger logger) {
  return std::make_unique<Actions>(bc, events, std::move(domain), store, std::move(logger));
}

std::shared_ptr<action::Controller> Actions::Controller(specification::ActionType type) const {
  auto it = actions_.find(type);
  return it == actions_.end() ? nullptr : it->second;
}

base::Error Actions::AddController(specification::ActionType type, std::shared_ptr<action::Controller> controller) {
  if (controller == nullptr) return base::Errorf("nil %q controller", type.String());
  // One controller serves each type; a second one is refused and the first stays in place.
  if (actions_.contains(type)) return base::Errorf("duplicate %q controller", type.String());
  actions_.emplace(type, std::move(controller));
  return {};
}

// Returns the ID of this run, which is also the chain ID when the event is not a continuation.
// With actions A, B, C where B requires a trigger, A is performed, a continuation holding only C
// is set up, B is performed and the loop ends.
base::Result<std::string> Actions::Perform(const base::Context& ctx, const specification::UniqueID& eventID,
                                           const ActionList& actions) {
  const bool continuation = store_.IsAwaitingContinuation(eventID);
  const std::string actionID = newPerformanceID(ctx);
  base::Logger log = logger_.With("event id", eventID.value, "action id", actionID, "continuation", continuation);
  log.Debug(ctx, "starting performance");

  performanceContext performance(eventID, actionID, actions);
  bool split = false;
  for (size_t i = 0; i < actions.size() && !split; ++i) {
    performance.actionIndex = i;
    const auto& action = actions[i];
    if (action == nullptr) return std::unexpected(specification::ErrUnexpectedKind);
    QK_GET(type, action->Type());
    // An action without a type ends in the same error as a type without a controller.
    auto found = type ? actions_.find(*type) : actions_.end();
    if (found == actions_.end()) return std::unexpected(specification::ErrUnexpectedKind);
    action::Controller& controller = *found->second;

    if (QK_TRY(controller.RequiresTrigger(ctx, action))) {
      action::TriggerList triggers = QK_TRY(controller.CreateTriggers(ctx, performance, action));
      // A continuation passes on the stored chain ID instead of its own new one. If run P1 splits
      // and its continuation runs as P2 and splits again, the next continuation is still stored
      // under P1.
      std::string chainID = continuation ? QK_TRY(store_.ActionIDWithEventID(eventID)) : actionID;
      performance.continuationEventID = QK_TRY(continueWith(ctx, eventID, triggers, i + 1, actions, chainID));
      performance.continuationActionID = chainID;
      split = true;
    }
    log.Debug(ctx, "perform action", "action index", static_cast<int64_t>(i));
    // Comes after the continuation is set up, so the event that waits for the action's end exists
    // before the action starts, and the controller can already read the continuation's IDs.
    QK_RETURN_IF_ERROR(controller.Perform(ctx, performance, action));
  }

  // A first run that split announces nothing yet: its ID is the chain ID, and the last
  // continuation will finish it.
  if (!continuation) {
    if (!split) {
      log.Debug(ctx, "finished performance");
      postDidFinish(ctx, actionID);
    }
    return actionID;
  }
  // This run of the continuation is over in any case; the chain only when
  // it did not split again (a new continuation event now carries it).
  postDidFinish(ctx, actionID);
  // The chain ID has to be read before the entry is removed on the next line.
  if (!split) postDidFinish(ctx, QK_TRY(store_.ActionIDWithEventID(eventID)));
  // Removed by event ID, because after a split the new event is stored under the same chain ID and
  // must stay. Dropping the entry before the event means that the removal notification is not the
  // first to end it.
  store_.RemoveActionIDWithEventID(eventID);
  QK_RETURN_IF_ERROR(events_.Remove(domain_, eventID));
  return actionID;
}

base::Result<specification::UniqueID> Actions::continueWith(const base::Context& ctx,
                                                            const specification::UniqueID& eventID,
                                                            const action::TriggerList& triggers, size_t next,
                                                            const ActionList& actions, const std::string& chainID) {
  std::shared_ptr<events::domains::DomainEvent> performed = QK_TRY(events_.Event(eventID));
  // Works on a copy, so the changes below leave the performed event as it is.
  std::shared_ptr<specification::inmemory::Event> event = QK_TRY(internal::Copy(performed));
  event->PrivateBehaviours.reset();
  // No requirement over no conditions: the criteria always hold.
  event->PrivateCriteria = std::make_shared<specification::inmemory::Criteria>();
  event->PrivateTool = std::string(kContinuationTool);
  event->PrivateTriggers = QK_TRY(internal::CopyTriggers(triggers));
  // When the last action splits, next equals the size and the list is empty. The event is still
  // made, because performing it is what finishes the chain.
  event->PrivateActions = QK_TRY(internal::CopyActions(ActionList(actions.begin() + next, actions.end())));
  // A new identity, whatever the expansion's hooks would give.
  event->PrivateUniqueID = specification::UniqueID(base::NewUUIDv7(ctx.Clock()).String());
  QK_RETURN_IF_ERROR(event->ExpandDefaults_(ctx));
  // Checked after the expansion, so a name set there gets the suffix too. "Nightly" becomes
  // "Nightly...", and a continuation of that one keeps the name instead of growing another suffix.
  if (event->PrivateName && !event->PrivateName->ends_with(kContinuationSuffix)) {
    *event->PrivateName += kContinuationSuffix;
    QK_RETURN_IF_ERROR(event->ExpandDefaults_(ctx));
  }
  specification::UniqueID id = *event->PrivateUniqueID;
  // The store entry follows only when the event has been set, so a failure leaves no entry for an
  // event that was not accepted.
  QK_RETURN_IF_ERROR(events_.Set(domain_, event));
  store_.SetActionIDWithEventID(id, chainID);
  return id;
}

void Actions::postDidFinish(const base::Context& ctx, const std::string& actionID) {
  // The ID is stored as a std::string, the exact type that Identifier asks for.
  broadcast_.Post(ctx, this, kNotificationDidFinish, broadcast::Info{{std::string(kInfoActionID), actionID}},
                  {broadcast::kPostOptionDelayed});
}

bool Actions::IsPerformingWithActionID(const std::string& actionID) const {
  return store_.IsPerformingWithActionID(actionID);
}

std::optional<specification::UniqueID> Actions::ContinuationEventID(const std::string& actionID) const {
  return store_.EventIDWithActionID(actionID);
}

// Ends a waiting chain early: announces its finish, drops the entry and removes the event. An ID
// without a waiting event is no error and changes nothing.
base::Error Actions::WillRemoveActionID(const base::Context& ctx, const std::string& actionID) {
  std::optional<specification::UniqueID> eventID = store_.EventIDWithActionID(actionID);
  if (!eventID) return {};
  postDidFinish(ctx, actionID);
  store_.RemoveActionIDWithEventID(*eventID);
  return events_.Remove(domain_, *eventID);
}

base::Error Actions::DidCancelEvent(const base::Context& ctx, const specification::UniqueID& eventID) {
  // Events that are not continuations carry no chain, so cancelling them needs nothing here.
  if (!store_.IsAwaitingContinuation(eventID)) return {};
  return WillRemoveActionID(ctx, QK_TRY(store_.ActionIDWithEventID(eventID)));
}

base::Error Actions::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                          broadcast::Broadcaster, std::string_view name,
                                          const broadcast::Info& info) {
  if (name != events::kNotificationRemove) return {};
  if (info.size() == 0) return base::New("expect info");
  const std::any* value = info.Find(events::kInfoEventID);
  // The pointer form of any_cast gives null on a type mismatch instead of throwing. The match is
  // exact: an ID sent as a plain std::string is refused, and its text is used only in the error.
  const auto* eventID = value == nullptr ? nullptr : std::any_cast<specification::UniqueID>(value);
  if (eventID == nullptr) {
    const auto* text = value == nullptr ? nullptr : std::any_cast<std::string>(value);
    return base::Errorf("expect removed event identifier: %q",
                        text != nullptr ? *text : broadcast::ValueTypeName(value == nullptr ? std::any() : *value));
  }
  if (!store_.IsAwaitingContinuation(*eventID)) return {};
  // The event is already being removed by its owner, so unlike WillRemoveActionID this only
  // announces the finish and drops the entry.
  postDidFinish(ctx, QK_TRY(store_.ActionIDWithEventID(*eventID)));
  store_.RemoveActionIDWithEventID(*eventID);
  return {};
}

// Reads back what postDidFinish sends. Empty info, a missing key and a value of another type each
// give their own error.
base::Result<std::string> Identifier(const broadcast::Info& info) {
  if (info.size() == 0) return std::unexpected(base::New("require info"));
  const std::any* v = info.Find(kInfoActionID);
  if (v == nullptr) return std::unexpected(base::New("require action ID"));
  if (const auto* id = std::any_cast<std::string>(v)) return *id;
  return std::unexpected(base::Errorf("require string: %s", broadcast::ValueTypeName(*v)));
}

}  // namespace actions
