/*
 * Reposts notifications from added broadcasters under one fixed broadcaster, renaming those that
 * have a mapping. Add and the mapping calls fill one table per source, which BroadcasterDidNotify
 * consults.
 */
#include "broadcast/bridge/bridge.h"

#include <utility>

namespace broadcast::bridge {

Bridge::Bridge(BroadcastController& broadcast, base::Logger logger, Broadcaster as)
    : ScopedObserver(broadcast), broadcast_(broadcast), logger_(std::move(logger)), as_(as) {}

std::unique_ptr<Bridge> New(BroadcastController& broadcast, base::Logger logger, Broadcaster as) {
  return std::make_unique<Bridge>(broadcast, std::move(logger), as);
}

void Bridge::Add(Broadcaster b) {
  // A repeated call keeps the names already mapped and does not register the observer twice.
  if (maps_.contains(b)) return;
  // The transparent std::less<> lets BroadcasterDidNotify search by string_view without building a
  // std::string.
  maps_.emplace(b, std::map<std::string, std::string, std::less<>>{});
  broadcast_.AddObserver(this, b);
}

base::Error Bridge::AddMapping(Broadcaster b, const std::string& from, const std::string& to) {
  Add(b);
  auto& map = maps_[b];
  // The first target stays; repeating even the same pair is an error.
  if (map.contains(from)) return base::Errorf("duplicate mapping: %s / %s", from, to);
  map.emplace(from, to);
  return {};
}

base::Error Bridge::AddMappingsTo(Broadcaster b, const std::string& to, const std::vector<std::string>& from) {
  std::vector<base::Error> errs;
  for (const std::string& name : from) {
    // A duplicate does not stop the loop, so the remaining names are still mapped.
    if (base::Error err = AddMapping(b, name, to)) errs.push_back(err);
  }
  return base::Join(errs);
}

base::Error Bridge::BroadcasterDidNotify(const base::Context& ctx, BroadcastController&, Broadcaster broadcaster,
                                         std::string_view name, const Info& info) {
  auto found = maps_.find(broadcaster);
  if (found == maps_.end()) return base::New("unknown broadcaster");
  std::string_view target = name;
  // A name without a mapping is posted unchanged.
  if (auto mapped = found->second.find(name); mapped != found->second.end()) target = mapped->second;
  if (target != name) logger_.Debug(ctx, "bridging notification", "from", name, "to", target);
  broadcast_.Post(ctx, as_, target, info);
  return {};
}

}  // namespace broadcast::bridge
