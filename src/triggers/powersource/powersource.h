// The "power state" and "battery health" trigger kinds: one type, two
// instances, each keyed on one change notification of the power-source
// bridge. A queued trigger fires when the changed source passes its filter
// and its "before" and "now" values (each optional) equal the source's value
// before and after the change. Nothing is remembered between notifications:
// the previous value comes with the change.
//
// The kind observes only while it holds a trigger. Run-loop thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "broadcast/broadcast.h"
#include "broadcast/scoped.h"
#include "powersource/powersource.h"
#include "specification/getter.h"
#include "triggers/trigger/trigger.h"

namespace triggers::powersource {

class Trigger final : public trigger::Base, public broadcast::ScopedObserver {
 public:
  // bridge is the power-source bridge's identity; notification one of
  // "powersource.statedidchange" and "powersource.healthdidchange".
  Trigger(broadcast::BroadcastController& broadcast, broadcast::Broadcaster bridge, std::string notification,
          base::Logger logger);

  base::Error BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController& controller,
                                   broadcast::Broadcaster broadcaster, std::string_view name,
                                   const broadcast::Info& info) override;

  // Judges every queued trigger against one change. Per-trigger filter
  // problems are collected and the walk goes on; a trigger of the wrong
  // kind for the notification, a failing value read or post ends it, and
  // that error alone is returned.
  base::Error apply(const base::Context& ctx, std::string_view name, const ::powersource::SourcePtr& previous,
                    const ::powersource::SourcePtr& current);

 private:
  broadcast::Broadcaster bridge_;
  std::string notification_;
};

// "unknown power source trigger key: %q" for another notification name.
base::Result<std::unique_ptr<Trigger>> New(broadcast::BroadcastController& broadcast, broadcast::Broadcaster bridge,
                                           std::string notification, base::Logger logger);

// Whether a trigger's value (unset: anything) equals the source's. A source
// without the field is logged "power source missing field" and does not
// match; read failures are returned.
template <class E>
base::Result<bool> matchesTriggerParameter(const base::Context& ctx, std::string_view field,
                                           const std::function<specification::Got<E>()>& triggerValue,
                                           const std::function<specification::Got<E>()>& sourceValue,
                                           const ::powersource::SourcePtr& source, const base::Logger& logger) {
  auto want = triggerValue();
  if (want.err) return std::unexpected(want.err);
  if (!want.value) return true;
  auto have = sourceValue();
  if (have.err) return std::unexpected(have.err);
  if (!have.value) {
    logger.Warn(ctx, "power source missing field", "field", field, "source", ::powersource::SourceLogValue(source));
    return false;
  }
  bool matched = *want.value == *have.value;
  logger.Info(ctx, "power source comparison", "field", field, "trigger", *want.value, "source", *have.value,
              "matched", matched);
  return matched;
}

}  // namespace triggers::powersource
