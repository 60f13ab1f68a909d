// The availability bridge: dated triggers that need the machine awake or
// powered on, turned into the machine's scheduled wake and power-on events.
//
// The bridge watches the trigger kinds that queue dated triggers. Every
// notification of one of them within a run-loop cycle only counts; one
// deferred "datetriggerbridge.pending" then walks every watched kind's queued
// triggers and hands the complete list, empty included, to the power queue,
// which replaces what this product scheduled before. A notification that
// cannot change the list is not counted: one naming a trigger that was not
// in the last list and, if still queued, needs no power event (most
// triggers need none, and a walk of a large queue is not free). So the scheduled set
// always equals what the queued triggers need now, and a burst of changes
// costs one platform command.
//
// The list is made on the loop; the platform command runs on the bridge's
// own thread, so that the loop never waits for it. That thread holds at
// most one list waiting, the latest (each list replaces the whole set, so
// an older one waiting is dropped), and runs the one waiting when the
// bridge goes before it ends.
//
// Run-loop thread only (but for Flush).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "broadcast/broadcast.h"
#include "broadcast/scoped.h"
#include "iopmqueue/iopmqueue.h"
#include "triggers/trigger/trigger.h"

namespace triggers {

inline constexpr std::string_view kNotificationBridgePending = "datetriggerbridge.pending";

using PowerQueue = iopmqueue::PowerQueue;

class DateTriggerIOPMQueueBridge final : public broadcast::ScopedObserver {
 public:
  // See NewDateTriggerIOPMQueueBridge. bc and queue outlive it; it never
  // moves (it is its own broadcaster).
  DateTriggerIOPMQueueBridge(broadcast::BroadcastController& bc, base::Logger logger, PowerQueue& queue);
  ~DateTriggerIOPMQueueBridge() override;
  DateTriggerIOPMQueueBridge(const DateTriggerIOPMQueueBridge&) = delete;
  DateTriggerIOPMQueueBridge& operator=(const DateTriggerIOPMQueueBridge&) = delete;

  // Watches the kind: every notification it posts counts as a change.
  void AddTrigger(std::shared_ptr<trigger::Controller> controller);

  // A watched kind's notification, or the bridge's own deferred
  // "datetriggerbridge.pending"; another broadcaster gives "unexpected
  // notification". A failed enqueue is logged, never returned (on the
  // bridge's thread when the platform command fails).
  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

  // The events that the watched kinds' queued triggers need, in walk order:
  // one per trigger with a date and an availability, at that date. An
  // availability outside the table fails with "unknown availability: %v".
  // A queued trigger is never changed, only replaced: each record's event
  // is worked out once, when first met, so that a walk costs little more
  // than the queue's length.
  base::Result<std::vector<iopmqueue::Event>> PowerEvents(const base::Context& ctx);

  // Waits until every list handed to the bridge's thread was sent (or
  // failed). Any thread.
  void Flush();

 private:
  class sender;
  broadcast::Broadcaster self() const { return this; }
  base::Error enqueue(const base::Context& ctx);
  // Whether the notification may change the list (see above).
  bool changesPowerEvents(const base::Context& ctx, size_t kind, std::string_view name, const broadcast::Info& info);

  broadcast::BroadcastController& broadcast_;
  base::Logger logger_;
  std::vector<std::shared_ptr<trigger::Controller>> triggers_;
  int64_t pending_ = 0;
  // Each queued record's event, by the record (held, so that its address
  // names no other), with the walk that last met it.
  struct known {
    trigger::TriggerPtr trigger;
    std::optional<iopmqueue::Event> event;
    uint64_t walk = 0;
  };
  std::unordered_map<const specification::Trigger*, known> known_;
  uint64_t walks_ = 0;
  // The triggers (kind, ID) with an event in the last list, and whether
  // that list was made whole (none yet, or the last walk failed: not).
  std::set<std::pair<size_t, std::string>> powered_;
  bool complete_ = false;
  std::unique_ptr<sender> sender_;
};

// A bridge that watches no kind yet and observes itself for
// "datetriggerbridge.pending".
std::unique_ptr<DateTriggerIOPMQueueBridge> NewDateTriggerIOPMQueueBridge(broadcast::BroadcastController& bc,
                                                                          base::Logger logger, PowerQueue& queue);

}  // namespace triggers
