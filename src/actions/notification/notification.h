// The "notification" action: posts a named notification with a context of
// name and value texts, in the engine (where notification triggers of
// scope "engine" wait for it, at the end of the run-loop cycle) or on the
// host, as a system notification. It finishes at once.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "actions/action/action.h"
#include "base/reflect/reflect.h"
#include "broadcast/broadcast.h"

namespace actions::notification {

// Posts a host notification: name and context texts.
using HostPostFunc = std::function<base::Error(const base::Context& ctx, std::string_view name,
                                               const std::map<std::string, base::reflect::Any>& info)>;

class Action final : public action::Base {
 public:
  // engine is the identity engine-scope notifications are posted under.
  Action(broadcast::BroadcastController& broadcast, broadcast::Broadcaster engine, HostPostFunc host,
         base::Logger logger);

  base::Error Perform(const base::Context& ctx, action::PerformanceContext& performance,
                      const action::ActionPtr& action) override;

 private:
  broadcast::Broadcaster engine_;
  HostPostFunc host_;
};

std::unique_ptr<Action> New(broadcast::BroadcastController& broadcast, broadcast::Broadcaster engine,
                            HostPostFunc host, base::Logger logger);

}  // namespace actions::notification
