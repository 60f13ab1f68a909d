/*
 * Forwards each API call to one of three services and shapes the answer for the runtime: lists go
 * through detail::Collect, plain values are paired with an empty error, and changes return the
 * service's error. The facade keeps no state of its own, so each query shows what the service
 * holds at that moment.
 */
#include "api/scheduler.h"

#include <memory>
#include <vector>

#include "api/collection.h"
#include "specification/inmemory/records.h"

namespace api {

namespace frame = ::common::specification::runtime::frame;

frame::Collected Scheduler::Active(const base::Context& ctx) { return detail::Collect(scheduler_->ActiveEvents(ctx)); }

base::Error Scheduler::Adjust(const base::Context& ctx, const specification::UniqueID& triggerID,
                              const base::Time& date) {
  return scheduler_->TriggerAdjust(ctx, triggerID, date);
}

frame::Collected Scheduler::Assistants(const base::Context&) {
  std::vector<std::shared_ptr<specification::inmemory::Assistant>> list;
  // Only PrivateUser is filled in, with the signature moved rather than copied; no signatures give
  // an empty list.
  for (std::string& signature : assistants_->AssistantSignatures()) {
    auto assistant = std::make_shared<specification::inmemory::Assistant>();
    assistant->PrivateUser = std::move(signature);
    list.push_back(std::move(assistant));
  }
  return detail::Collect(std::move(list));
}

base::Error Scheduler::Cancel(const base::Context& ctx, const specification::UniqueID& triggerID,
                              const std::optional<base::Time>& until) {
  return scheduler_->TriggerCancel(ctx, triggerID, until).err;
}

frame::Outcome<bool> Scheduler::Enabled(const base::Context&) { return {scheduler_->Enabled(), {}}; }

frame::Collected Scheduler::Pending(const base::Context& ctx) { return detail::Collect(pending_->CopyQueuedTriggers(ctx)); }

base::Error Scheduler::Reset(const base::Context& ctx, const std::optional<specification::UniqueID>& triggerID) {
  // A missing ID and an explicitly given default UniqueID look the same to the scheduler from here
  // on.
  return scheduler_->TriggerReset(ctx, triggerID.value_or(specification::UniqueID()));
}

base::Error Scheduler::SetEnabled(const base::Context& ctx, const bool& enabled) {
  return scheduler_->SetEnabled(ctx, enabled);
}

}  // namespace api
