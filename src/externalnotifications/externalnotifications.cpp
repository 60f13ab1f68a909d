#include "externalnotifications/externalnotifications.h"

#include <array>
#include <utility>

#include "platform/platform.h"
#include "platform/queries.h"

namespace externalnotifications {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kRenames = {{
    {"platform.account.didlogin", kPrimaryDidLogIn},
    {"platform.account.didlogout", kPrimaryDidLogOut},
    {"platform.system.poweredon", kDidPowerOn},
    {"platform.system.willsleep", kWillSleep},
    {"platform.clock.didchange", kClockDidChange},
    {"platform.timezone.didchange", kTimeZoneDidChange},
}};

}  // namespace

Bridge::Bridge(broadcast::BroadcastController& broadcast, platform::NotificationStream* stream)
    : ScopedObserver(broadcast), broadcast_(broadcast), stream_(stream) {
  if (stream_ != nullptr) broadcast_.AddObserver(this, stream_->Broadcaster());
}

std::unique_ptr<Bridge> NewBridge(broadcast::BroadcastController& broadcast, platform::NotificationStream* stream) {
  return std::make_unique<Bridge>(broadcast, stream);
}

base::Error Bridge::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                         broadcast::Broadcaster, std::string_view name, const broadcast::Info&) {
  for (const auto& [from, to] : kRenames) {
    if (name == from) {
      broadcast_.Post(ctx, this, to);
      break;
    }
  }
  return {};
}

base::Result<bool> Bridge::IsPrimaryConsoleInUse(const base::Context&) const {
  auto user = QK_TRY(platform::PrimaryUser());
  return user.has_value();
}

base::Result<base::Time> Bridge::StartUpTime(const base::Context& ctx) const { return platform::BootTime(ctx); }

}  // namespace externalnotifications
