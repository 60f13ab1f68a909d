#include "triggers/availability.h"

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/latest.h"
#include "specification/enumerations.h"
#include "triggers/triggers.h"

namespace triggers {

namespace {

// How long one platform command may take. It runs on the system
// clock, whatever clock the notification's context carries: the limit guards
// a real child process.
constexpr base::Duration kEnqueueLimit = 5 * base::Second;

// The event one queued trigger needs; none without a date or availability.
base::Result<std::optional<iopmqueue::Event>> powerEvent(const TriggerPtr& trigger) {
  if (trigger == nullptr) return std::nullopt;
  DateSetting date = TriggerDate(trigger);
  if (!date.present) return std::nullopt;
  if (date.err) return std::unexpected(date.err);
  if (date.date.IsZero()) return std::nullopt;
  AvailabilitySetting availability = TriggerAvailability(trigger);
  if (!availability.present) return std::nullopt;
  if (availability.err) return std::unexpected(availability.err);
  if (!availability.availability) return std::nullopt;
  const specification::Power a = *availability.availability;
  iopmqueue::EventType type;
  if (a == specification::Power::kWakeUp) {
    type = iopmqueue::kWake;
  } else if (a == specification::Power::kPowerOn) {
    type = iopmqueue::kPowerOn;
  } else if (a == specification::Power::kPowerOnOrWakeUp) {
    type = iopmqueue::kWakeOrPowerOn;
  } else {
    return std::unexpected(base::Errorf("unknown availability: %v", a.String()));
  }
  return iopmqueue::Event{type, date.date};
}

}  // namespace

// Where the platform command runs: the latest list waits, and replaces any
// older one still waiting.
class DateTriggerIOPMQueueBridge::sender {
 public:
  sender(PowerQueue& queue, base::Logger logger) : queue_(queue), logger_(std::move(logger)) {}
  void Hand(std::vector<iopmqueue::Event> events) {
    worker_.Hand([this, events = std::move(events)] {
      auto [limited, cancel] = base::WithTimeout(base::Background(), kEnqueueLimit);
      if (base::Error err = queue_.Enqueue(limited, events)) {
        logger_.Error(limited, "enqueuing hardware power events failed", "error", err);
      }
      cancel();
    });
  }
  void Flush() { worker_.Flush(); }

 private:
  PowerQueue& queue_;
  base::Logger logger_;
  base::Latest worker_;  // goes first: it runs what waits
};

DateTriggerIOPMQueueBridge::DateTriggerIOPMQueueBridge(broadcast::BroadcastController& bc, base::Logger logger,
                                                       PowerQueue& queue)
    : ScopedObserver(bc), broadcast_(bc), logger_(std::move(logger)),
      sender_(std::make_unique<sender>(queue, logger_)) {
  broadcast_.AddObserver(this, self(), {std::string(kNotificationBridgePending)});
}

DateTriggerIOPMQueueBridge::~DateTriggerIOPMQueueBridge() = default;

void DateTriggerIOPMQueueBridge::Flush() { sender_->Flush(); }

void DateTriggerIOPMQueueBridge::AddTrigger(std::shared_ptr<trigger::Controller> controller) {
  if (controller == nullptr) return;
  broadcast_.AddObserver(this, trigger::Identity(*controller));
  triggers_.push_back(std::move(controller));
}

base::Error DateTriggerIOPMQueueBridge::BroadcasterDidNotify(const base::Context& ctx,
                                                             broadcast::BroadcastController&,
                                                             broadcast::Broadcaster broadcaster,
                                                             std::string_view name, const broadcast::Info& info) {
  if (name == kNotificationBridgePending && broadcaster == self()) {
    if (pending_ <= 0) return {};
    logger_.Debug(ctx, "enqueuing hardware power events", "coalesced", pending_);
    pending_ = 0;
    if (base::Error err = enqueue(ctx)) logger_.Error(ctx, "enqueuing hardware power events failed", "error", err);
    return {};
  }
  std::optional<size_t> kind;
  for (size_t i = 0; i < triggers_.size() && !kind; ++i) {
    if (trigger::Identity(*triggers_[i]) == broadcaster) kind = i;
  }
  if (!kind) return broadcast::ErrUnexpectedNotification;
  if (!changesPowerEvents(ctx, *kind, name, info)) return {};
  logger_.Log(ctx, base::ItemLevel(ctx, base::Level::kDebug), "coalescing hardware power changes", "notification",
              std::string(name));
  if (++pending_ == 1) {
    broadcast_.Post(ctx, self(), kNotificationBridgePending, {}, {broadcast::kPostOptionDelayed});
  }
  return {};
}

bool DateTriggerIOPMQueueBridge::changesPowerEvents(const base::Context& ctx, size_t kind, std::string_view name,
                                                    const broadcast::Info& info) {
  // Whatever cannot be shown to leave the list as it is changes it.
  if (!complete_) return true;
  const auto* id = info.Get<specification::UniqueID>(trigger::kTriggerIDKey);
  if (id == nullptr) return true;
  if (powered_.contains({kind, id->value})) return true;
  // Not in the last list: gone, it takes nothing away.
  if (name == trigger::kRemoved) return false;
  auto form = triggers_[kind]->QueuedWithTriggerID(ctx, *id);
  if (!form) return true;
  if (*form == nullptr) return false;
  auto event = powerEvent(*form);
  return !event || event->has_value();
}

base::Result<std::vector<iopmqueue::Event>> DateTriggerIOPMQueueBridge::PowerEvents(const base::Context& ctx) {
  std::vector<iopmqueue::Event> out;
  std::set<std::pair<size_t, std::string>> powered;
  complete_ = false;
  const uint64_t walk = ++walks_;
  for (size_t kind = 0; kind < triggers_.size(); ++kind) {
    // The walk only reads: the queue is not copied.
    QK_RETURN_IF_ERROR(triggers_[kind]->ReadQueued(
        ctx, [&](const specification::UniqueID& id, const TriggerPtr& t) -> base::Error {
          auto found = known_.find(t.get());
          if (found == known_.end()) {
            // A failure is not kept: it fails every walk that meets it.
            std::optional<iopmqueue::Event> e = QK_TRY(powerEvent(t));
            found = known_.emplace(t.get(), known{t, e}).first;
          }
          found->second.walk = walk;
          if (found->second.event) {
            out.push_back(*found->second.event);
            powered.emplace(kind, id.value);
          }
          return {};
        }));
  }
  // What no longer stands in a queue is forgotten.
  std::erase_if(known_, [walk](const auto& entry) { return entry.second.walk != walk; });
  powered_ = std::move(powered);
  complete_ = true;
  return out;
}

base::Error DateTriggerIOPMQueueBridge::enqueue(const base::Context& ctx) {
  std::vector<iopmqueue::Event> events = QK_TRY(PowerEvents(ctx));
  sender_->Hand(std::move(events));
  return {};
}

std::unique_ptr<DateTriggerIOPMQueueBridge> NewDateTriggerIOPMQueueBridge(broadcast::BroadcastController& bc,
                                                                          base::Logger logger, PowerQueue& queue) {
  return std::make_unique<DateTriggerIOPMQueueBridge>(bc, std::move(logger), queue);
}

}  // namespace triggers
