// The status item of the menu bar (its picture and the due time of a
// notifying trigger) and the actions of the status menu, the quick schedule
// among them.
#include <utility>

#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "environment/environment.h"
#include "specification/inmemory/records.h"
#include "specification/views.h"
#include "ui/classic/classic.h"
#include "ui/imageassistant/imageassistant.h"
#include "ui/specification/inmemory/records.h"

namespace ui::classic {

namespace {

// The first element of the list, as a queued trigger, without taking it.
// An element of another kind is logged under complaint and counts as none.
base::Result<std::shared_ptr<::specification::ScopedQueuedTrigger>> peekQueued(
    const base::Context& ctx, const base::Logger& logger, const rt::ScopedIteratorPtr& list,
    std::string_view complaint) {
  if (!list) return nullptr;
  rt::Element first = QK_TRY(list->Peek());
  if (!first) return nullptr;
  auto queued = first.To<std::shared_ptr<::specification::ScopedQueuedTrigger>>();
  if (!queued || !*queued) {
    logger.Error(ctx, complaint);
    return nullptr;
  }
  return *queued;
}

}  // namespace

// ---- The status item ------------------------------------------------------------

frame::Lent<uispec::Status> Classic::Status(const base::Context& ctx) {
  auto status = std::make_shared<uimodel::Status>();
  base::Error err = readSchedule(ctx, [&](const base::Context& c, ::specification::ScopedImpotentAPI& s) -> base::Error {
    auto current = s.Notifications.Current();
    if (current.err) return current.err;
    auto shown = QK_TRY(peekQueued(c, logger_, current.list, "expect queued trigger from current"));
    const bool notifying = shown != nullptr;
    if (!shown) {
      auto pending = s.Scheduler.Pending();
      if (pending.err) return pending.err;
      shown = QK_TRY(peekQueued(c, logger_, pending.list, "expect queued trigger from pending"));
    }
    if (!shown) {
      auto enabled = s.Scheduler.Enabled();
      if (enabled.err) return enabled.err;
      status->PrivateIcon = QK_TRY(imageassistant::UIIdentifierPathFor(
          uiiBase_, "builtin", enabled.value.value_or(false) ? "none" : "stopped"));
      return {};
    }
    auto event = shown->Event();
    if (event.err) return event.err;
    status->PrivateIcon =
        QK_TRY(imageassistant::UIIdentifierPathForScopedEvent(uiiBase_, event.value.value_or(nullptr)));
    if (!notifying) return {};
    // Only a dated trigger has a moment to count down to.
    auto trigger = shown->Trigger();
    if (trigger.err) return trigger.err;
    if (!trigger.value || !*trigger.value) return {};
    auto once = (*trigger.value)->TypeOnce();
    if (once.err) return once.err;
    if (!once.value || !*once.value) return {};
    auto date = (*once.value)->Date();
    if (date.err) return date.err;
    status->PrivateDue = date.value;
    return {};
  });
  if (err) return {nullptr, nullptr, err};
  return {status, nullptr, {}};
}

// ---- The status menu's actions ----------------------------------------------------

base::Error Classic::StatusItemsStartScheduler(const base::Context& ctx) {
  return changeSchedule(ctx, [](const base::Context&, ::specification::ScopedAPI& s) {
    return s.Scheduler.SetEnabled(true);
  });
}

base::Error Classic::StatusItemsTriggerOndemand(const base::Context& ctx, const std::string& id) {
  return TriggerOndemand(ctx, id);
}

base::Error Classic::StatusItemsDelayScheduled(const base::Context& ctx, const std::string& id,
                                               const int64_t& seconds) {
  return DelayScheduled(ctx, id, seconds);
}

base::Error Classic::StatusItemsCancelScheduled(const base::Context& ctx, const std::string& id) {
  return CancelScheduled(ctx, id);
}

base::Error Classic::StatusItemsResetScheduled(const base::Context& ctx, const std::string& id) {
  return ResetScheduled(ctx, id);
}

base::Error Classic::StatusItemsPostponeNotifying(const base::Context& ctx, const std::string& id,
                                                  const int64_t& seconds) {
  return NotifyingPostpone(ctx, id, seconds);
}

base::Error Classic::StatusItemsCancelNotifying(const base::Context& ctx, const std::string& id) {
  return NotifyingCancel(ctx, id);
}

base::Error Classic::StatusItemsQuickSchedule(const base::Context& ctx, const int64_t& index, const int64_t& seconds) {
  if (index < 0 || index >= static_cast<int64_t>(quickSchedule_.size())) return base::New("invalid index");
  // A copy that shares the ready-made event's values: only its triggers
  // are its own, so the shipped list never changes.
  auto copy = std::make_shared<::specification::inmemory::Event>(*quickSchedule_[static_cast<size_t>(index)]);
  auto once = std::make_shared<::specification::inmemory::Trigger>();
  once->PrivateType = ::specification::TriggerType::kOnce;
  once->PrivateDate = environment::Now(ctx).Add(seconds * base::Second);
  once->PrivateAvailability = ::specification::Power::kWakeUp;
  copy->PrivateTriggers = std::vector<std::shared_ptr<::specification::inmemory::Trigger>>{std::move(once)};
  // Every copy has the unique ID "quick-schedule": storing one replaces the
  // one stored before.
  auto collection = QK_TRY(rt::NewSliceIterator(std::vector<EventPtr>{std::move(copy)}));
  return changeSchedule(ctx, [&](const base::Context&, ::specification::ScopedAPI& s) {
    return s.EventStore.Store(collection, false);
  });
}

}  // namespace ui::classic
