// The notification-name bridge: re-posts every notification of the
// broadcasters added to it in the name of one broadcaster ("as"), renamed
// where a mapping exists, with the received info. The service hub uses it
// to give component notifications the names its observers follow.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "broadcast/broadcast.h"
#include "broadcast/scoped.h"

namespace broadcast::bridge {

class Bridge final : public broadcast::ScopedObserver {
 public:
  Bridge(BroadcastController& broadcast, base::Logger logger, Broadcaster as);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Observes every notification of b; adding twice does nothing more.
  void Add(Broadcaster b);
  // "duplicate mapping: FROM / TO" when from is mapped already for b; the
  // first mapping stays.
  base::Error AddMapping(Broadcaster b, const std::string& from, const std::string& to);
  // AddMapping for each name, going on after a failure; failures joined.
  base::Error AddMappingsTo(Broadcaster b, const std::string& to, const std::vector<std::string>& from);

  base::Error BroadcasterDidNotify(const base::Context& ctx, BroadcastController& controller, Broadcaster broadcaster,
                                   std::string_view name, const Info& info) override;

 private:
  BroadcastController& broadcast_;
  base::Logger logger_;
  Broadcaster as_;
  std::map<Broadcaster, std::map<std::string, std::string, std::less<>>> maps_;
};

std::unique_ptr<Bridge> New(BroadcastController& broadcast, base::Logger logger, Broadcaster as);

}  // namespace broadcast::bridge
