// The notifications facade: the triggers about to fire that users may
// postpone or cancel, the warnings raised, and the three periods.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "notification/notification.h"
#include "notification/warnings.h"
#include "specification/api/api.h"

namespace api {

class Notifications final : public specification::NotificationsAPI {
 public:
  // Both services outlive the facade.
  Notifications(notification::Notification& notification, notification::Warnings& warnings)
      : notification_(&notification), warnings_(&warnings) {}

  base::Error Cancel(const base::Context& ctx, const specification::UniqueID& triggerID) override;
  common::specification::runtime::frame::Collected Current(const base::Context& ctx) override;
  common::specification::runtime::frame::Outcome<int64_t> NotifyPeriod(const base::Context& ctx) override;
  base::Error Postpone(const base::Context& ctx, const specification::UniqueID& triggerID,
                       const base::Time& date) override;
  common::specification::runtime::frame::Outcome<int64_t> PostponePeriod(const base::Context& ctx) override;
  base::Error SetNotifyPeriod(const base::Context& ctx, const int64_t& seconds) override;
  base::Error SetPostponePeriod(const base::Context& ctx, const int64_t& seconds) override;
  // A new value is stored and announced ("warnings.warningperiod"); the
  // current one changes nothing. Never fails.
  base::Error SetWarningPeriod(const base::Context& ctx, const int64_t& seconds) override;
  common::specification::runtime::frame::Collected Warning(const base::Context& ctx) override;
  common::specification::runtime::frame::Outcome<int64_t> WarningPeriod(const base::Context& ctx) override;
  std::string String() const override { return "Notifications"; }

 private:
  notification::Notification* notification_;
  notification::Warnings* warnings_;
};

}  // namespace api
