// The system-notification bridge: six notifications of the platform stream
// re-posted under "externalnotifications." names (without their info), and
// two questions about the host that several kinds ask.
#pragma once

#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "broadcast/broadcast.h"
#include "broadcast/scoped.h"
#include "platform/notification_stream.h"

namespace externalnotifications {

inline constexpr std::string_view kPrimaryDidLogIn = "externalnotifications.primarydidlogin";
inline constexpr std::string_view kPrimaryDidLogOut = "externalnotifications.primarydidlogout";
inline constexpr std::string_view kDidPowerOn = "externalnotifications.didpoweron";
inline constexpr std::string_view kWillSleep = "externalnotifications.willsleep";
inline constexpr std::string_view kClockDidChange = "externalnotifications.clockdidchange";
inline constexpr std::string_view kTimeZoneDidChange = "externalnotifications.timezonedidchange";

class Bridge final : public broadcast::ScopedObserver {
 public:
  // stream may be null: the bridge then observes nothing. Both outlive it.
  Bridge(broadcast::BroadcastController& broadcast, platform::NotificationStream* stream);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

  // Whether an account other than the superuser owns the screen.
  base::Result<bool> IsPrimaryConsoleInUse(const base::Context& ctx) const;
  // When the host started.
  base::Result<base::Time> StartUpTime(const base::Context& ctx) const;

 private:
  broadcast::BroadcastController& broadcast_;
  platform::NotificationStream* stream_;
};

std::unique_ptr<Bridge> NewBridge(broadcast::BroadcastController& broadcast, platform::NotificationStream* stream);

}  // namespace externalnotifications
