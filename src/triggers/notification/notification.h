// The "notification" trigger kind: a queued trigger fires when a
// notification of its name arrives in its scope, "engine" (posted under the
// engine's notification identity: the notification action, the end of a
// lengthy action) or "host" (a system notification of the host stream,
// which is asked to observe each name once, however many triggers share it).
//
// The host stream takes names on its input one line each, so a host-scope
// name that holds a control character is refused before it is queued: a
// line feed inside it would become a second request.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "broadcast/broadcast.h"
#include "broadcast/scoped.h"
#include "platform/notification_stream.h"
#include "triggers/trigger/trigger.h"

namespace triggers::notification {

class Trigger final : public trigger::Base, public broadcast::ScopedObserver {
 public:
  // host may be null (not provided by the platform); it outlives the kind.
  Trigger(broadcast::BroadcastController& broadcast, broadcast::Broadcaster engine, platform::HostNotificationStream* host,
          base::Logger logger);

  base::Error Add(const base::Context& ctx, const specification::UniqueID& id, trigger::TriggerPtr trigger) override;
  base::Error Remove(const base::Context& ctx, const specification::UniqueID& id) override;
  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

 private:
  struct nameAndScope {
    std::string name;
    specification::Scope scope;
  };
  static base::Result<nameAndScope> read(const trigger::TriggerPtr& trigger);

  broadcast::Broadcaster engine_;
  platform::HostNotificationStream* host_;
  broadcast::Broadcaster hostBroadcaster_ = nullptr;
  std::map<std::string, int, std::less<>> observingEngine_;
  std::map<std::string, int, std::less<>> observingHost_;
};

std::unique_ptr<Trigger> New(broadcast::BroadcastController& broadcast, broadcast::Broadcaster engine,
                             platform::HostNotificationStream* host, base::Logger logger);

}  // namespace triggers::notification
