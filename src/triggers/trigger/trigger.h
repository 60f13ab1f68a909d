// What every trigger kind shares: the controller interface through which the
// registry and the scheduler talk to a kind, the common part (Base) that keeps
// a kind's queued triggers in its order and posts its notifications, and the
// simplest kind (Observer), which fires everything it holds when one named
// notification arrives from one broadcaster.
//
// Everything here runs on the run-loop thread.
#pragma once

#include <functional>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "broadcast/broadcast.h"
#include "broadcast/scoped.h"
#include "broadcast/scoped.h"
#include "specification/interfaces.h"
#include "specification/scalars.h"
#include "specification/kind.h"

namespace triggers::trigger {

using TriggerPtr = std::shared_ptr<specification::Trigger>;

// The notification names of a trigger controller and their one info key.
inline constexpr std::string_view kAdded = "triggers.added";
inline constexpr std::string_view kChanged = "triggers.changed";
inline constexpr std::string_view kInvalid = "triggers.invalid";
inline constexpr std::string_view kRemoved = "triggers.removed";
inline constexpr std::string_view kTriggered = "triggers.triggered";
inline constexpr std::string_view kTriggerIDKey = "triggers.triggerid";

// "duplicate trigger identifier": Add of an ID already queued.
extern const base::Error ErrDuplicateIdentifier;
// "end walk": a walker returns it to stop Walk or WalkQueued without an
// error. Matched by identity: an error that wraps it does not count.
extern const base::Error ErrEndWalk;

// An ID that is not queued: op ("remove", "parameters"), then
// ": unknown trigger identifier: " and the ID quoted.
class unknownIdentifierError : public base::ErrorImpl {
 public:
  unknownIdentifierError(std::string op, specification::UniqueID id) : op(std::move(op)), id(std::move(id)) {}
  std::string Message() const override;
  std::string op;
  specification::UniqueID id;
};

// One queued trigger: its ID and the trigger as it was queued (shared with
// whoever handed it in).
struct Identified {
  specification::UniqueID ID;
  TriggerPtr T;
};

using Walker = std::function<base::Error(const specification::UniqueID&, const TriggerPtr&)>;

// The interface of every trigger kind.
class Controller {
 public:
  virtual ~Controller() = default;
  virtual base::Error Add(const base::Context& ctx, const specification::UniqueID& id, TriggerPtr trigger) = 0;
  virtual base::Result<bool> Cancel(const base::Context& ctx, const specification::UniqueID& id) = 0;
  virtual base::Result<TriggerPtr> ParametersWithTriggerID(const specification::UniqueID& id) = 0;
  // Whether a trigger is queued under id (ParametersWithTriggerID finds it).
  virtual bool Holds(const specification::UniqueID& id) { return ParametersWithTriggerID(id).has_value(); }
  // The form of the queued trigger handed to callers; null when the kind's
  // factory answers none.
  virtual base::Result<TriggerPtr> QueuedWithTriggerID(const base::Context& ctx,
                                                       const specification::UniqueID& id) = 0;
  virtual base::Error Remove(const base::Context& ctx, const specification::UniqueID& id) = 0;
  virtual base::Result<bool> Reset(const base::Context& ctx, const specification::UniqueID& id) = 0;
  virtual base::Error Validate(const base::Context& ctx, const TriggerPtr& trigger) = 0;
  virtual base::Error Walk(const Walker& walker) = 0;
  virtual base::Error WalkQueued(const base::Context& ctx, const Walker& walker) = 0;
  // WalkQueued for a walker that queues and removes nothing (of any kind):
  // a kind may read its queue as it is, without a copy.
  virtual base::Error ReadQueued(const base::Context& ctx, const Walker& walker) { return WalkQueued(ctx, walker); }
};

// The broadcaster a controller is known by: its most-derived address, the
// same whichever base class it is reached through.
using broadcast::Identity;

// "unexpected trigger type": a trigger that is not of the kind asked for.
extern const base::Error ErrUnexpectedTriggerType;

// The trigger's kind view as View; ErrUnexpectedTriggerType for no trigger
// or another kind's view.
template <class View>
base::Result<std::shared_ptr<View>> KindView(const TriggerPtr& trigger) {
  return specification::KindView<View>(trigger, ErrUnexpectedTriggerType);
}

// The common part of every trigger kind. A kind derives from it, fills the
// hooks it needs when it is built and overrides the operations it replaces.
class Base : public Controller {
 public:
  // A comparison's answer; a failing one gives the flag to use with its error.
  struct LessAnswer {
    bool less = false;
    base::Error err;
  };
  using LessFunc = std::function<LessAnswer(const Identified& a, const Identified& b)>;
  // A trigger's place in an order by one value per trigger: the value (its
  // parts compared in turn), or the error that answers every comparison with
  // the trigger (as "not before").
  struct OrderKey {
    std::pair<int64_t, int64_t> value;
    base::Error err;
  };
  using KeyFunc = std::function<OrderKey(const TriggerPtr& trigger)>;
  using Hook = std::function<base::Error(const base::Context& ctx)>;
  using AddHook = std::function<base::Error(const base::Context& ctx, const specification::UniqueID& id,
                                            const TriggerPtr& trigger)>;
  using RemoveHook = std::function<base::Error(const base::Context& ctx, const specification::UniqueID& id)>;
  using Factory = std::function<base::Result<TriggerPtr>(const base::Context& ctx, const specification::UniqueID& id,
                                                         const TriggerPtr& trigger)>;

  Base(broadcast::BroadcastController& broadcast, base::Logger logger);
  ~Base() override;

  broadcast::BroadcastController& Broadcast;
  base::Logger Logger;
  // The kind's order, earliest first; absent: arrival order.
  LessFunc Less;
  // In place of Less, an order by key: each trigger's key is read once, when
  // it is queued, and compared as Less would compare (the new trigger's
  // error first, then the other's; either one logged and "not before").
  KeyFunc Key;
  Hook DidCreate;         // the first trigger arrived
  Hook DidRelease;        // the last trigger left
  AddHook DidAdd;         // after every addition
  RemoveHook DidRemove;   // after every removal
  Factory CreateQueued;   // the form handed to callers; absent: as queued

  base::Error Add(const base::Context& ctx, const specification::UniqueID& id, TriggerPtr trigger) override;
  base::Result<bool> Cancel(const base::Context& ctx, const specification::UniqueID& id) override;
  base::Result<TriggerPtr> ParametersWithTriggerID(const specification::UniqueID& id) override;
  bool Holds(const specification::UniqueID& id) override { return index_.contains(id.value); }
  base::Result<TriggerPtr> QueuedWithTriggerID(const base::Context& ctx, const specification::UniqueID& id) override;
  base::Error Remove(const base::Context& ctx, const specification::UniqueID& id) override;
  base::Result<bool> Reset(const base::Context& ctx, const specification::UniqueID& id) override;
  base::Error Validate(const base::Context& ctx, const TriggerPtr& trigger) override;
  base::Error Walk(const Walker& walker) override;
  base::Error WalkQueued(const base::Context& ctx, const Walker& walker) override;
  base::Error ReadQueued(const base::Context& ctx, const Walker& walker) override;

  // Posts one of the five notification names at once from broadcaster with
  // the trigger's ID; another name gives "unexpected notification".
  base::Error NotifyAs(const base::Context& ctx, broadcast::Broadcaster broadcaster, std::string_view name,
                       const specification::UniqueID& id);
  // NotifyAs for every queued trigger (of a copy of the list), errors joined.
  base::Error NotifyAllAs(const base::Context& ctx, broadcast::Broadcaster broadcaster, std::string_view name);

  // The number of queued triggers.
  size_t Len() const { return triggers_.size(); }
  // The first queued trigger in the kind's order, without walking (and so
  // copying) the whole list.
  std::optional<Identified> First() const;

 private:
  // The queued triggers as they are now, for a walk that may change them.
  std::vector<Identified> snapshot() const { return {triggers_.begin(), triggers_.end()}; }
  // WalkQueued over triggers.
  template <class Range>
  base::Error walkQueued(const base::Context& ctx, const Range& triggers, const Walker& walker);

  struct orderIndex;
  struct entry {
    std::list<Identified>::iterator at;
    uint64_t label;  // the entry's key in order_
  };

  std::list<Identified> triggers_;
  // ReadQueued's walks under way: nothing is queued or removed meanwhile.
  int reading_ = 0;
  std::unordered_map<std::string, entry> index_;
  // The list's positions in its order, reached by rank (the search of Add)
  // and by label (Remove), each in logarithmic time.
  std::unique_ptr<orderIndex> order_;
};

std::unique_ptr<Base> NewBase(broadcast::BroadcastController& broadcast, base::Logger logger);

// Reads "triggers.triggerid" of a controller's notification: "require info"
// (empty info), "require trigger ID", "require string: %T".
base::Result<specification::UniqueID> TriggerID(const broadcast::Info& info);

// The kind that fires all its queued triggers when one notification arrives
// from one broadcaster. It observes only while it holds a trigger.
class Observer : public Base, public broadcast::ScopedObserver {
 public:
  Observer(broadcast::BroadcastController& broadcast, broadcast::Broadcaster from, std::string notification,
           base::Logger logger);

  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

 private:
  broadcast::Broadcaster from_;
  std::string notification_;
};

std::unique_ptr<Observer> NewObserver(broadcast::BroadcastController& broadcast, broadcast::Broadcaster from,
                                      std::string notification, base::Logger logger);

}  // namespace triggers::trigger
