// The "log out" trigger kind: a trigger fires when a user session of its
// type (graphical, terminal or any) ends, however long it lasted, as the
// user-session monitor reports it ("usermonitor.session.didend").
//
// The kind observes only while it holds a trigger. Run-loop thread only.
#pragma once

#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "broadcast/broadcast.h"
#include "broadcast/scoped.h"
#include "triggers/trigger/trigger.h"

namespace triggers::logout {

class Trigger final : public trigger::Base, public broadcast::ScopedObserver {
 public:
  // monitor is the user-session monitor's broadcaster; null (no monitor)
  // observes nothing.
  Trigger(broadcast::BroadcastController& broadcast, broadcast::Broadcaster monitor, base::Logger logger);

  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

 private:
  base::Error apply(const base::Context& ctx, const broadcast::Info& info);

  broadcast::Broadcaster monitor_;
};

std::unique_ptr<Trigger> New(broadcast::BroadcastController& broadcast, broadcast::Broadcaster monitor,
                             base::Logger logger);

}  // namespace triggers::logout
