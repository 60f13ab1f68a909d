/*
 * Splits the operations between two services: notification_ has the triggers with the notify and
 * postpone periods, and warnings_ has the warnings with their own period. Nothing is cached here,
 * so a read asks the service again. Collections and periods come with an error slot, left empty
 * for the periods because their getters give a bare value.
 */
#include "api/notifications.h"

#include "api/collection.h"
#include "specification/inmemory/records.h"

namespace api {

namespace frame = ::common::specification::runtime::frame;

base::Error Notifications::Cancel(const base::Context& ctx, const specification::UniqueID& triggerID) {
  return notification_->Cancel(ctx, triggerID);
}

frame::Collected Notifications::Current(const base::Context& ctx) {
  return detail::Collect(notification_->NotifyingQueueTriggers(ctx));
}

frame::Outcome<int64_t> Notifications::NotifyPeriod(const base::Context&) { return {notification_->NotifyPeriod(), {}}; }

base::Error Notifications::Postpone(const base::Context& ctx, const specification::UniqueID& triggerID,
                                    const base::Time& date) {
  return notification_->Postpone(ctx, triggerID, date);
}

frame::Outcome<int64_t> Notifications::PostponePeriod(const base::Context&) {
  return {notification_->PostponePeriod(), {}};
}

base::Error Notifications::SetNotifyPeriod(const base::Context& ctx, const int64_t& seconds) {
  return notification_->SetNotifyPeriod(ctx, seconds);
}

base::Error Notifications::SetPostponePeriod(const base::Context& ctx, const int64_t& seconds) {
  return notification_->SetPostponePeriod(ctx, seconds);
}

base::Error Notifications::SetWarningPeriod(const base::Context&, const int64_t& seconds) {
  warnings_->SetWarningPeriod(seconds);
  return {};
}

frame::Collected Notifications::Warning(const base::Context& ctx) {
  // Unlike Current, this skips detail::Collect: a successful result already holds the collection,
  // which is handed on as it is, while a failure gives a null collection with the error.
  auto warnings = warnings_->QueuedWarnings(ctx);
  if (!warnings) return {nullptr, warnings.error()};
  return {*warnings, {}};
}

frame::Outcome<int64_t> Notifications::WarningPeriod(const base::Context&) { return {warnings_->WarningPeriod(), {}}; }

}  // namespace api
