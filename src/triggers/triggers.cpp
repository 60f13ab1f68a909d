/*
 * Queues triggers with the controller registered for their type and ties each one to the event it
 * belongs to. Queueing derives an ID, hands the trigger to its controller, posts "triggers.added"
 * and then records the ID in contexts_ (ID to event, index and type) and byEvent_ (event to IDs
 * and indexes), two maps that must change together. Lookups, cancels, resets and removals start
 * from the recorded type to find the controller again. When a controller reports a trigger as
 * triggered or invalid, the notification is posted again from here with the event ID added. The
 * functions at the end read single settings through a trigger's kind view and do not touch that
 * state.
 */
#include "triggers/triggers.h"

#include <limits>

#include "base/digest/digest.h"
#include "base/strconv.h"
#include "internal/copies/copies.h"
#include "specification/inmemory/records.h"

namespace triggers {

namespace {

base::Error unknownTriggerID(const UniqueID& id) { return base::Errorf("unknown trigger id: %q", id.value); }

}  // namespace

// The ID depends only on the event, the index and the trigger's serialized content, so queueing an
// unchanged trigger again yields the same ID, which a controller can refuse as a duplicate.
base::Result<UniqueID> MakeTriggerID(const UniqueID& eventID, int64_t index,
                                     const specification::inmemory::Trigger& trigger) {
  std::string json = QK_TRY(internal::Marshal(trigger));
  return MakeTriggerIDFromJSON(eventID, index, json);
}

// Index 3 gives "<hash of event>-03-<hash of json>", index 12 gives "-12-" in the middle and index
// 100 stays "-100-": only a single character is padded. The JSON is hashed byte for byte, so a
// different spelling of the same trigger makes another ID.
UniqueID MakeTriggerIDFromJSON(const UniqueID& eventID, int64_t index, std::string_view json) {
  std::string position = std::to_string(index);
  if (position.size() == 1) position = "0" + position;
  return UniqueID(base::digest::MD5Hex(eventID.value) + "-" + position + "-" + base::digest::MD5Hex(json));
}

Triggers::Triggers(broadcast::BroadcastController& broadcast, base::Logger logger)
    : ScopedObserver(broadcast), broadcast_(broadcast), logger_(std::move(logger)) {}

std::unique_ptr<Triggers> New(broadcast::BroadcastController& broadcast, base::Logger logger) {
  return std::make_unique<Triggers>(broadcast, std::move(logger));
}

// A null controller has to be refused first, as Identity dereferences it. For a type already
// taken, the first controller stays registered and the new one is not observed.
base::Error Triggers::AddController(specification::TriggerType type, std::shared_ptr<trigger::Controller> controller) {
  if (controller == nullptr) return base::Errorf("nil %q controller", type.String());
  if (triggers_.contains(type)) return base::Errorf("duplicate %q controller", type.String());
  // Only these two names are relayed. "triggers.added" and "triggers.removed" are posted by this
  // class itself, so a controller's own posts of them are not observed. This comes before the
  // emplace, whose move leaves controller empty.
  broadcast_.AddObserver(this, trigger::Identity(*controller),
                         {std::string(trigger::kTriggered), std::string(trigger::kInvalid)});
  triggers_.emplace(type, std::move(controller));
  return {};
}

std::shared_ptr<trigger::Controller> Triggers::Controller(specification::TriggerType type) const {
  auto it = triggers_.find(type);
  return it == triggers_.end() ? nullptr : it->second;
}

// The first error ends the walk and is returned as it is; trigger::ErrEndWalk gets no special
// treatment here.
base::Error Triggers::WalkControllers(
    const std::function<base::Error(specification::TriggerType, const std::shared_ptr<trigger::Controller>&)>& walker)
    const {
  for (const auto& [type, controller] : triggers_) {
    if (base::Error err = walker(type, controller)) return err;
  }
  return {};
}

// Success guarantees a non-null trigger with a type set, which CreateQueuedTriggerWithEventID
// relies on when it dereferences PrivateType.
base::Result<std::shared_ptr<trigger::Controller>> Triggers::controllerOf(
    const std::shared_ptr<specification::inmemory::Trigger>& trigger) const {
  if (trigger == nullptr) return std::unexpected(base::New("expect non-nil trigger"));
  if (!trigger->PrivateType) return std::unexpected(base::New("expect non-nil trigger type"));
  auto controller = Controller(*trigger->PrivateType);
  if (controller == nullptr) return std::unexpected(base::Errorf("unknown trigger type: %s", trigger->PrivateType->String()));
  return controller;
}

base::Error Triggers::Validate(const base::Context& ctx,
                               const std::shared_ptr<specification::inmemory::Trigger>& trigger) {
  auto controller = controllerOf(trigger);
  if (!controller) return controller.error();
  return (*controller)->Validate(ctx, trigger);
}

// A non-null json is hashed in place of serializing the trigger. It must be the text Marshal would
// give, or the ID differs from the one made without it.
base::Result<UniqueID> Triggers::CreateQueuedTriggerWithEventID(
    const base::Context& ctx, const std::shared_ptr<specification::inmemory::Trigger>& trigger, int64_t index,
    const UniqueID& eventID, const std::string* json) {
  auto controller = QK_TRY(controllerOf(trigger));
  UniqueID id = json != nullptr ? MakeTriggerIDFromJSON(eventID, index, *json)
                                : QK_TRY(MakeTriggerID(eventID, index, *trigger));

  // Tells a duplicate from a half-finished Add. If the ID was already held, a failing Add must
  // leave the earlier trigger alone; if not, whatever is held afterwards came from this call.
  // Base, for instance, keeps the trigger when DidCreate fails.
  bool heldBefore = controller->Holds(id);
  if (base::Error err = controller->Add(ctx, id, trigger)) {
    // A controller may keep a trigger whose hooks failed. Without a context
    // it could be neither relayed nor removed, and every later queueing of
    // the same trigger would fail as a duplicate: take it out again.
    if (!heldBefore && controller->Holds(id)) {
      return std::unexpected(base::Join({err, controller->Remove(ctx, id)}));
    }
    return std::unexpected(err);
  }
  // A new ID has no context yet at this point, so an observer that looks it up during the post
  // gets "unknown trigger id" and has to take the event ID from the info.
  post(ctx, trigger::kAdded, id, eventID);
  // Recorded after the post, as observers of "triggers.added" expect.
  if (auto old = contexts_.find(id.value); old != contexts_.end()) byEvent_[old->second.eventID.value].erase(id.value);
  // Replaces any context left from an earlier queueing under this ID; the erase above has already
  // taken the ID out of the old event's entry, so it is listed under one event only.
  contexts_[id.value] = triggerContext{eventID, index, *trigger->PrivateType};
  byEvent_[eventID.value][id.value] = index;
  return id;
}

// The pointer leads into contexts_ and must not be used once the entry may be gone. Callers that
// post or remove copy what they need first.
const Triggers::triggerContext* Triggers::context(const UniqueID& triggerID) const {
  auto it = contexts_.find(triggerID.value);
  return it == contexts_.end() ? nullptr : &it->second;
}

base::Result<Triggers::EventAndIndex> Triggers::EventIDWithTriggerID(const UniqueID& triggerID) const {
  const triggerContext* c = context(triggerID);
  if (c == nullptr) return std::unexpected(unknownTriggerID(triggerID));
  return EventAndIndex{c->eventID, c->triggerIndex};
}

// Scans the event's triggers. Two triggers with different content can share an index, as their IDs
// differ; the first one in the map's order is then returned.
std::optional<UniqueID> Triggers::TriggerIDWithEventID(const UniqueID& eventID, int64_t index) const {
  auto it = byEvent_.find(eventID.value);
  if (it == byEvent_.end()) return std::nullopt;
  for (const auto& [id, i] : it->second) {
    if (i == index) return UniqueID(id);
  }
  return std::nullopt;
}

// Returns copies, so a caller may remove triggers while going through the result. An unknown event
// gives an empty list.
std::vector<UniqueID> Triggers::TriggersWithEventID(const UniqueID& eventID) const {
  std::vector<UniqueID> ids;
  if (auto it = byEvent_.find(eventID.value); it != byEvent_.end()) {
    for (const auto& entry : it->second) ids.emplace_back(entry.first);
  }
  return ids;
}

// Two failures are told apart: an ID without a context, and a context whose type has no
// controller.
base::Result<std::shared_ptr<trigger::Controller>> Triggers::holderOf(const UniqueID& triggerID) const {
  const triggerContext* c = context(triggerID);
  if (c == nullptr) return std::unexpected(unknownTriggerID(triggerID));
  auto controller = Controller(c->triggerType);
  if (controller == nullptr) return std::unexpected(base::Errorf("unknown trigger: %q", c->triggerType.String()));
  return controller;
}

base::Result<TriggerPtr> Triggers::ParametersWithTriggerID(const UniqueID& triggerID) {
  auto controller = QK_TRY(holderOf(triggerID));
  return controller->ParametersWithTriggerID(triggerID);
}

base::Result<TriggerPtr> Triggers::QueuedWithTriggerID(const base::Context& ctx, const UniqueID& triggerID) {
  auto controller = QK_TRY(holderOf(triggerID));
  return controller->QueuedWithTriggerID(ctx, triggerID);
}

// Unlike the lookups through holderOf, an unknown ID or a missing controller answers false, not an
// error.
base::Result<bool> Triggers::CancelTriggerWithTriggerID(const base::Context& ctx, const UniqueID& triggerID) {
  const triggerContext* c = context(triggerID);
  auto controller = c == nullptr ? nullptr : Controller(c->triggerType);
  if (controller == nullptr) return false;
  return controller->Cancel(ctx, triggerID);
}

// Answers false for an unknown ID, as cancelling does.
base::Result<bool> Triggers::ResetTriggerWithTriggerID(const base::Context& ctx, const UniqueID& triggerID) {
  const triggerContext* c = context(triggerID);
  auto controller = c == nullptr ? nullptr : Controller(c->triggerType);
  if (controller == nullptr) return false;
  return controller->Reset(ctx, triggerID);
}

// A failing Remove of the controller does not stop the rest: the removal is still posted and the
// context dropped, and the error is returned at the end. Afterwards the ID is unknown here either
// way.
base::Error Triggers::RemoveQueuedTriggerWithTriggerID(const base::Context& ctx, const UniqueID& triggerID) {
  const triggerContext* found = context(triggerID);
  if (found == nullptr) return base::Errorf("unknown id: %q", triggerID.value);
  triggerContext c = *found;  // observers below may change the map
  base::Error err;
  if (auto controller = Controller(c.triggerType)) {
    err = controller->Remove(ctx, triggerID);
  } else {
    // Only logged: err stays empty, so the caller sees success and the context is still cleared.
    logger_.Error(ctx, "unable to remove unknown queued trigger", "trigger id", triggerID);
  }
  // Posted before the context is erased, so observers can still find the event and index of the
  // trigger being removed.
  post(ctx, trigger::kRemoved, triggerID, c.eventID);
  // Looked up afresh because an observer of the post may already have removed or replaced the
  // entry.
  if (auto it = contexts_.find(triggerID.value); it != contexts_.end()) {
    if (auto e = byEvent_.find(it->second.eventID.value); e != byEvent_.end()) {
      e->second.erase(triggerID.value);
      // Dropping the emptied entry keeps byEvent_ from growing with events that have no triggers
      // left.
      if (e->second.empty()) byEvent_.erase(e);
    }
    contexts_.erase(it);
  }
  return err;
}

// Each removal erases from byEvent_, so the loop runs over the copied IDs. One failure does not
// keep the remaining triggers from being removed.
base::Error Triggers::RemoveQueuedTriggersWithEventID(const base::Context& ctx, const UniqueID& eventID) {
  std::vector<base::Error> errs;
  for (const UniqueID& id : TriggersWithEventID(eventID)) {
    if (base::Error err = RemoveQueuedTriggerWithTriggerID(ctx, id)) errs.push_back(err);
  }
  return base::Join(errs);
}

void Triggers::post(const base::Context& ctx, std::string_view name, const UniqueID& triggerID,
                    const UniqueID& eventID) {
  broadcast_.Post(ctx, this, name,
                  broadcast::Info{{std::string(trigger::kTriggerIDKey), triggerID}, {std::string(kEventIDKey), eventID}});
}

// Handles a controller's notification, whose info is read for the trigger ID alone; the event ID
// comes from the recorded context. An ID without a context is an error and nothing is posted.
base::Error Triggers::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                           broadcast::Broadcaster, std::string_view name,
                                           const broadcast::Info& info) {
  if (name != trigger::kTriggered && name != trigger::kInvalid) return broadcast::ErrUnexpectedNotification;
  auto read = trigger::TriggerID(info);
  if (!read) return read.error();
  const UniqueID& id = *read;
  const triggerContext* c = context(id);
  if (c == nullptr) return unknownTriggerID(id);
  // Copied because an observer of the post below may remove the trigger, and c would then point to
  // an erased context.
  UniqueID eventID = c->eventID;
  logger_.Debug(ctx, "bridging notification", "notification", name, "trigger id", id, "event id", eventID,
                "trigger index", c->triggerIndex);
  post(ctx, name, id, eventID);
  return {};
}

// The value must be stored as a UniqueID; a plain string under the key is refused with its type
// named.
base::Result<UniqueID> TriggerID(const broadcast::Info& info) {
  if (info.size() == 0) return std::unexpected(base::New("require info"));
  const std::any* v = info.Find(trigger::kTriggerIDKey);
  if (v == nullptr) return std::unexpected(base::New("require trigger ID"));
  if (const auto* id = std::any_cast<UniqueID>(v)) return *id;
  return std::unexpected(base::Errorf("require UniqueID: %s", broadcast::ValueTypeName(*v)));
}

// Compares serialized forms. The same pointer, or two nulls, is equal without serializing, and one
// null is unequal to any trigger; otherwise a failure to serialize either side is returned.
base::Result<bool> Equal(const TriggerPtr& a, const TriggerPtr& b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  std::string left = QK_TRY(internal::Marshal(a));
  std::string right = QK_TRY(internal::Marshal(b));
  return left == right;
}

namespace {

// The trigger's kind view as the first of Views it is, called with f; false
// when it is none of them (or there is no trigger or view).
template <class... Views, class F>
bool withView(const TriggerPtr& trigger, F&& f) {
  if (trigger == nullptr) return false;
  std::shared_ptr<specification::Trigger> view = trigger->Type_();
  if (view == nullptr) return false;
  // The fold below tries Views from left to right. Once found is set the remaining casts are
  // skipped, so f runs at most once even for a view that matches several.
  bool found = false;
  ((!found && [&] {
     if (auto v = std::dynamic_pointer_cast<Views>(view)) {
       found = true;
       f(*v);
     }
     // The value only lets the lambda stand to the right of &&; the result is carried by found.
     return true;
   }()),
   ...);
  return found;
}

}  // namespace

// present says that the kind has a date, not that one is set: an unset date gives a zero Time, and
// a read error comes with present true.
DateSetting TriggerDate(const TriggerPtr& trigger) {
  DateSetting out;
  withView<specification::TriggerOnce>(trigger, [&](const auto& v) {
    auto got = v.Date();
    out.present = true;
    out.date = got.value.value_or(base::Time());
    out.err = got.err;
  });
  return out;
}

AvailabilitySetting TriggerAvailability(const TriggerPtr& trigger) {
  AvailabilitySetting out;
  withView<specification::TriggerOnce, specification::TriggerDaily, specification::TriggerDuration,
           specification::TriggerCron, specification::TriggerSun>(trigger, [&](const auto& v) {
    auto got = v.Availability();
    out.present = true;
    out.availability = got.value;
    out.err = got.err;
  });
  return out;
}

// Here a read error leaves present as it was, unlike the date and availability readers. A missing
// value counts as 120 seconds, while an explicit one, zero included, is kept.
DriftSetting TriggerDrift(const TriggerPtr& trigger) {
  DriftSetting out;
  withView<specification::TriggerOnce, specification::TriggerDaily, specification::TriggerDuration,
           specification::TriggerCron, specification::TriggerSun, specification::TriggerUserSessionTime>(
      trigger, [&](const auto& v) {
        auto got = v.Drift();
        if (got.err) {
          out.err = got.err;
          return;
        }
        out.present = true;
        out.seconds = got.value ? got.value->value : 120;
      });
  return out;
}

// No trigger gives the default setting without an error, but a trigger of another kind gives
// ErrUnexpectedTriggerType.
SessionTypeSetting TriggerSessionType(const TriggerPtr& trigger) {
  SessionTypeSetting out;
  if (trigger == nullptr) return out;
  bool has = withView<specification::TriggerLogIn, specification::TriggerLogOut, specification::TriggerUserSessionTime>(
      trigger, [&](const auto& v) {
        auto got = v.SessionType();
        if (got.err) {
          out.err = got.err;
          return;
        }
        if (got.value) out.type = *got.value;
      });
  // has is also true when reading the session type failed, so that error is not overwritten.
  if (!has) out.err = trigger::ErrUnexpectedTriggerType;
  return out;
}

base::Result<base::Duration> TriggerSecondsOfInactivity(const TriggerPtr& trigger) {
  if (trigger == nullptr) return base::Duration(0);
  // Starts as the wrong-kind error, which stands unless the view matches and replaces it.
  base::Result<base::Duration> out = std::unexpected(trigger::ErrUnexpectedTriggerType);
  withView<specification::TriggerAfterInactivity>(trigger, [&](const auto& v) {
    auto got = v.SecondsOfInactivity();
    if (got.err) {
      out = std::unexpected(got.err);
    } else {
      out = got.value.value_or(0) * base::Second;
    }
  });
  return out;
}

// With 300 seconds of inactivity, an unset limit gives 300 seconds, a limit of 60 gives 60
// seconds, and 0 gives the largest Duration, in effect no limit.
base::Result<base::Duration> TriggerTriggerLimit(const TriggerPtr& trigger) {
  if (trigger == nullptr) return base::Duration(0);
  // Read first, so an inactivity error or a wrong kind is returned even when the trigger sets its
  // own limit.
  base::Duration inactivity = QK_TRY(TriggerSecondsOfInactivity(trigger));
  base::Result<base::Duration> out = std::unexpected(trigger::ErrUnexpectedTriggerType);
  withView<specification::TriggerAfterInactivity>(trigger, [&](const auto& v) {
    auto got = v.TriggerLimit();
    if (got.err) {
      out = std::unexpected(got.err);
    } else if (!got.value) {
      out = inactivity;
    } else if (*got.value == 0) {
      out = base::Duration(std::numeric_limits<int64_t>::max());
    } else {
      out = *got.value * base::Second;
    }
  });
  return out;
}

}  // namespace triggers
