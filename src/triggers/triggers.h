// The trigger registry: one controller per trigger type, and the identity of
// every trigger queued through it.
//
// A queued trigger is known by an ID made of its event, its position in the
// event and its content:
//
//   md5hex(event ID) "-" index ("00".."09", "10", ...) "-" md5hex(JSON of the queued trigger)
//
// so the same trigger queued again for the same event and index gets the
// same ID, and a trigger moved to its next date gets a new one. The registry
// remembers for each ID its event and index, hands the trigger to the
// controller of its type, and relays each controller's "triggers.triggered"
// and "triggers.invalid" with "triggers.eventid" added.
//
// Beside it: the accessors of settings that several kinds share (date,
// drift, session type, seconds of inactivity, trigger limit), the content
// comparison Equal and the reader TriggerID of the registry's notifications.
// Everything runs on the run-loop thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/time.h"
#include "broadcast/broadcast.h"
#include "broadcast/scoped.h"
#include "specification/enumerations.h"
#include "specification/inmemory/records_fwd.h"
#include "specification/interfaces.h"
#include "specification/scalars.h"
#include "triggers/trigger/trigger.h"

namespace triggers {

using specification::UniqueID;
using trigger::TriggerPtr;

// The registry's info key of the event a trigger belongs to.
inline constexpr std::string_view kEventIDKey = "triggers.eventid";

// The user's own version of an event's trigger, before adjustments that are
// still in force at a time (the scheduler's modification store).
class Modifications {
 public:
  virtual ~Modifications() = default;
  virtual base::Result<std::shared_ptr<specification::inmemory::Trigger>> OriginalTrigger(const UniqueID& eventID,
                                                                                         int64_t index,
                                                                                         const base::Time& at) = 0;
};

// The ID of a trigger queued for an event at an index.
base::Result<UniqueID> MakeTriggerID(const UniqueID& eventID, int64_t index,
                                     const specification::inmemory::Trigger& trigger);
// The same from the trigger's JSON (internal::Marshal's text of it).
UniqueID MakeTriggerIDFromJSON(const UniqueID& eventID, int64_t index, std::string_view json);

class Triggers final : public broadcast::ScopedObserver {
 public:
  Triggers(broadcast::BroadcastController& broadcast, base::Logger logger);
  Triggers(const Triggers&) = delete;
  Triggers& operator=(const Triggers&) = delete;

  // Registers the controller of a type and relays its notifications:
  // "nil %q controller", "duplicate %q controller".
  base::Error AddController(specification::TriggerType type, std::shared_ptr<trigger::Controller> controller);
  // The controller of a type, or null.
  std::shared_ptr<trigger::Controller> Controller(specification::TriggerType type) const;
  // Every registered type in ascending order; the first walker error ends it.
  base::Error WalkControllers(
      const std::function<base::Error(specification::TriggerType, const std::shared_ptr<trigger::Controller>&)>&
          walker) const;

  base::Error Validate(const base::Context& ctx, const std::shared_ptr<specification::inmemory::Trigger>& trigger);
  // Queues the trigger with the controller of its type and returns its ID.
  // json, when given, is the trigger's JSON as the caller wrote it already
  // (the ID is made from it).
  base::Result<UniqueID> CreateQueuedTriggerWithEventID(const base::Context& ctx,
                                                        const std::shared_ptr<specification::inmemory::Trigger>& trigger,
                                                        int64_t index, const UniqueID& eventID,
                                                        const std::string* json = nullptr);

  struct EventAndIndex {
    UniqueID eventID;
    int64_t index = 0;
  };
  // "unknown trigger id: %q".
  base::Result<EventAndIndex> EventIDWithTriggerID(const UniqueID& triggerID) const;
  std::optional<UniqueID> TriggerIDWithEventID(const UniqueID& eventID, int64_t index) const;
  // Sorted byte-wise; empty when none.
  std::vector<UniqueID> TriggersWithEventID(const UniqueID& eventID) const;

  base::Result<TriggerPtr> ParametersWithTriggerID(const UniqueID& triggerID);
  base::Result<TriggerPtr> QueuedWithTriggerID(const base::Context& ctx, const UniqueID& triggerID);
  base::Result<bool> CancelTriggerWithTriggerID(const base::Context& ctx, const UniqueID& triggerID);
  base::Result<bool> ResetTriggerWithTriggerID(const base::Context& ctx, const UniqueID& triggerID);
  base::Error RemoveQueuedTriggerWithTriggerID(const base::Context& ctx, const UniqueID& triggerID);
  base::Error RemoveQueuedTriggersWithEventID(const base::Context& ctx, const UniqueID& eventID);

  // The relay of the controllers' "triggers.triggered" and "triggers.invalid".
  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

 private:
  struct triggerContext {
    UniqueID eventID;
    int64_t triggerIndex = 0;
    specification::TriggerType triggerType;
  };

  base::Result<std::shared_ptr<trigger::Controller>> controllerOf(
      const std::shared_ptr<specification::inmemory::Trigger>& trigger) const;
  const triggerContext* context(const UniqueID& triggerID) const;
  // The controller holding a queued ID: "unknown trigger id: %q", "unknown trigger: %q".
  base::Result<std::shared_ptr<trigger::Controller>> holderOf(const UniqueID& triggerID) const;
  void post(const base::Context& ctx, std::string_view name, const UniqueID& triggerID, const UniqueID& eventID);

  broadcast::BroadcastController& broadcast_;
  base::Logger logger_;
  std::map<specification::TriggerType, std::shared_ptr<trigger::Controller>> triggers_;
  std::unordered_map<std::string, triggerContext> contexts_;
  // Trigger IDs by event, for look-ups without scanning every context.
  std::unordered_map<std::string, std::map<std::string, int64_t>> byEvent_;
};

std::unique_ptr<Triggers> New(broadcast::BroadcastController& broadcast, base::Logger logger);

// Reads "triggers.triggerid" of the registry's notifications: "require info"
// (empty info), "require trigger ID", "require UniqueID: %T".
base::Result<UniqueID> TriggerID(const broadcast::Info& info);

// Whether two triggers have the same content: the same object (both null
// counts), else equal JSON texts. An encoding error is returned with false.
base::Result<bool> Equal(const TriggerPtr& a, const TriggerPtr& b);

// Settings that several kinds share, read through the trigger's kind view.
struct DateSetting {
  base::Time date;
  bool present = false;  // the kind has a date
  base::Error err;       // reading failed: present, with the kind's answer
};
DateSetting TriggerDate(const TriggerPtr& trigger);

// The power state a dated trigger needs; present when the kind has an
// availability, with no value when it is unset.
struct AvailabilitySetting {
  std::optional<specification::Power> availability;
  bool present = false;
  base::Error err;
};
AvailabilitySetting TriggerAvailability(const TriggerPtr& trigger);

struct DriftSetting {
  int64_t seconds = 0;
  bool present = false;  // the kind has a drift (120 when unset)
  base::Error err;
};
DriftSetting TriggerDrift(const TriggerPtr& trigger);

// "graphical" when the trigger is null or its type unset; "unexpected
// trigger type" for a kind without a session type, given with "graphical".
struct SessionTypeSetting {
  specification::UserSessionType type = specification::UserSessionType::kGraphical;
  base::Error err;
};
SessionTypeSetting TriggerSessionType(const TriggerPtr& trigger);

// Zero for a null trigger; "unexpected trigger type" for another kind.
base::Result<base::Duration> TriggerSecondsOfInactivity(const TriggerPtr& trigger);
// The limit: unset gives the seconds of inactivity, 0 the largest duration.
base::Result<base::Duration> TriggerTriggerLimit(const TriggerPtr& trigger);

}  // namespace triggers
