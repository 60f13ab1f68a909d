// The pending-triggers variable: the queued triggers of the tracked trigger
// controllers, merged and ordered by date, and one broadcast under the
// variable's name for every change a tracked controller announces, so that
// clients following the variable learn that the list may have changed.
//
//   api::VariableTrigger pending(log.WithGroup("schedulerpending"), bc, "scheduler.pending", *engine.TriggerAssistant);
//   QK_RETURN_IF_ERROR(pending.AddTrigger(*engine.Triggers->Controller(specification::TriggerType::kOnce)));
//   auto list = pending.CopyQueuedTriggers(ctx);
//
// Run loop only; it never moves (it observes and posts under its address).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "broadcast/broadcast.h"
#include "specification/interfaces.h"
#include "triggers/assistant.h"
#include "triggers/trigger/trigger.h"

namespace api {

class VariableTrigger final : public broadcast::Observer {
 public:
  // bc and assistant outlive the variable.
  VariableTrigger(base::Logger logger, broadcast::BroadcastController& bc, std::string notification,
                  triggers::QueuedTriggerAssistant& assistant)
      : logger_(std::move(logger)), broadcast_(&bc), notification_(std::move(notification)), assistant_(&assistant) {}
  // Stops observing.
  ~VariableTrigger() override;
  VariableTrigger(const VariableTrigger&) = delete;
  VariableTrigger& operator=(const VariableTrigger&) = delete;

  // Tracks the controller (which outlives the variable): observes its
  // "triggers.added", "triggers.changed" and "triggers.removed". The same
  // controller again fails with "duplicate controller" and changes nothing.
  base::Error AddTrigger(triggers::trigger::Controller& controller);

  // One post of the variable's notification, without info, for each of the
  // three; any other name posts nothing and fails "unsupported notification".
  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

  // The queued triggers of every tracked controller, in the order they were
  // added, sorted stably by date (a trigger without a date, or whose date
  // cannot be read, counts as the zero date: first). A controller whose
  // triggers cannot be described fails the whole list.
  base::Result<std::vector<std::shared_ptr<specification::QueuedTrigger>>> CopyQueuedTriggers(
      const base::Context& ctx) const;

  broadcast::Broadcaster Broadcaster() const { return dynamic_cast<const void*>(this); }

 private:
  base::Logger logger_;
  broadcast::BroadcastController* broadcast_;
  std::string notification_;
  triggers::QueuedTriggerAssistant* assistant_;
  std::vector<triggers::trigger::Controller*> triggers_;
};

}  // namespace api
