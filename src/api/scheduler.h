// The scheduler facade: the scheduler's switch, its pending triggers and
// active events, the per-user assistants, and the users' changes to pending
// triggers.
#pragma once

#include <optional>
#include <string>

#include "api/variabletrigger.h"
#include "assistants/assistants.h"
#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "eventscheduler/scheduler.h"
#include "specification/api/api.h"

namespace api {

class Scheduler final : public specification::SchedulerAPI {
 public:
  // All three outlive the facade.
  Scheduler(eventscheduler::Scheduler& scheduler, assistants::Controller& assistants, VariableTrigger& pending)
      : scheduler_(&scheduler), assistants_(&assistants), pending_(&pending) {}

  common::specification::runtime::frame::Collected Active(const base::Context& ctx) override;
  base::Error Adjust(const base::Context& ctx, const specification::UniqueID& triggerID,
                     const base::Time& date) override;
  // One assistant record per registered assistant, its user the signature.
  common::specification::runtime::frame::Collected Assistants(const base::Context& ctx) override;
  // Only the scheduler's error: whether anything was cancelled is not told.
  base::Error Cancel(const base::Context& ctx, const specification::UniqueID& triggerID,
                     const std::optional<base::Time>& until) override;
  common::specification::runtime::frame::Outcome<bool> Enabled(const base::Context& ctx) override;
  // The pending-triggers variable's list.
  common::specification::runtime::frame::Collected Pending(const base::Context& ctx) override;
  // No trigger ID resets every trigger.
  base::Error Reset(const base::Context& ctx, const std::optional<specification::UniqueID>& triggerID) override;
  base::Error SetEnabled(const base::Context& ctx, const bool& enabled) override;
  std::string String() const override { return "scheduler"; }

 private:
  eventscheduler::Scheduler* scheduler_;
  assistants::Controller* assistants_;
  VariableTrigger* pending_;
};

}  // namespace api
