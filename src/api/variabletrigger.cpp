/*
 * Merges the queued triggers of several controllers into one dated list and turns their change
 * notices into a single notification. AddTrigger both registers the observer and records the
 * controller. Notices carry no list: they only prompt clients to call CopyQueuedTriggers, which
 * builds it afresh each time.
 */
#include "api/variabletrigger.h"

#include <algorithm>
#include <utility>

#include "base/time.h"
#include "internal/copies/copies.h"

namespace api {

namespace {

// The names a controller announces a change of its queued triggers under.
bool isTriggerChange(std::string_view name) {
  return name == triggers::trigger::kAdded || name == triggers::trigger::kChanged ||
         name == triggers::trigger::kRemoved;
}

}  // namespace

// The broadcaster knows this object by address, so a notice after its end would reach freed
// memory.
VariableTrigger::~VariableTrigger() { broadcast_->RemoveObservationsBy(this); }

base::Error VariableTrigger::AddTrigger(triggers::trigger::Controller& controller) {
  // Compared by broadcast identity, before anything is registered, so a refused duplicate leaves
  // no second observation.
  broadcast::Broadcaster id = triggers::trigger::Identity(controller);
  for (const triggers::trigger::Controller* known : triggers_) {
    if (triggers::trigger::Identity(*known) == id) return base::New("duplicate controller");
  }
  broadcast_->AddObserver(this, id,
                          {std::string(triggers::trigger::kAdded), std::string(triggers::trigger::kChanged),
                           std::string(triggers::trigger::kRemoved)});
  triggers_.push_back(&controller);
  return {};
}

base::Error VariableTrigger::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                                  broadcast::Broadcaster, std::string_view name,
                                                  const broadcast::Info&) {
  if (!isTriggerChange(name)) return base::New("unsupported notification");
  broadcast_->Post(ctx, Broadcaster(), notification_);
  return {};
}

base::Result<std::vector<std::shared_ptr<specification::QueuedTrigger>>> VariableTrigger::CopyQueuedTriggers(
    const base::Context& ctx) const {
  std::vector<std::shared_ptr<specification::QueuedTrigger>> list;
  for (triggers::trigger::Controller* controller : triggers_) {
    auto queued = assistant_->CreateQueuedTriggers(ctx, *controller);
    // One failure drops what earlier controllers gave, so a caller never takes a partial list for
    // a full one.
    if (!queued) return std::unexpected(queued.error());
    list.insert(list.end(), queued->begin(), queued->end());
  }
  // Each date is read once: a reading that fails is logged once and sorts
  // as the zero date.
  std::vector<std::pair<base::Time, std::shared_ptr<specification::QueuedTrigger>>> dated;
  dated.reserve(list.size());
  for (auto& q : list) {
    // A null entry gets the zero date without being read.
    auto got = q ? internal::QueuedTriggerDate(ctx, *q) : base::Result<base::Time>(base::Time());
    if (!got) logger_.Error(ctx, "invalid queued trigger date", "error", got.error());
    dated.emplace_back(got ? *got : base::Time(), std::move(q));
  }
  // With dates 5, zero, 5 the zero one comes first and the two 5s keep their controllers' order.
  std::stable_sort(dated.begin(), dated.end(),
                   [](const auto& a, const auto& b) { return a.first.Before(b.first); });
  // The pointers were moved out of list above, leaving its entries null; both have the same
  // length, so each is filled again.
  for (size_t i = 0; i < dated.size(); ++i) list[i] = std::move(dated[i].second);
  return list;
}

}  // namespace api
