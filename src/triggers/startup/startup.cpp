/*
 * Decides once, from a delayed post the kind sends to itself, which queued triggers to fire for
 * this run. The constructor subscribes and posts; when the post arrives, the host's boot time is
 * compared with the stored one, and the queue is then walked with that answer. Errors are gathered
 * along the way, so one failure does not keep the remaining triggers from being judged.
 */
#include "triggers/startup/startup.h"

#include <utility>
#include <vector>

namespace triggers::startup {

Trigger::Trigger(const base::Context& ctx, broadcast::BroadcastController& broadcast, const Bridge& bridge,
                 store::Store& store, ContinuationTest continuation, base::Logger logger)
    : trigger::Base(broadcast, std::move(logger)),
      ScopedObserver(broadcast),
      bridge_(bridge),
      store_(store),
      continuation_(std::move(continuation)) {
  DidAdd = [this](const base::Context& c, const specification::UniqueID& id, const trigger::TriggerPtr&) {
    return NotifyAs(c, trigger::Identity(*this), trigger::kAdded, id);
  };
  DidRemove = [this](const base::Context& c, const specification::UniqueID& id) {
    return NotifyAs(c, trigger::Identity(*this), trigger::kRemoved, id);
  };
  // Once this has run, a post still pending is no longer heard: nothing fires and the stored boot
  // time stays as it was.
  DidRelease = [this](const base::Context&) -> base::Error {
    Broadcast.RemoveObserver(this, trigger::Identity(*this), {std::string(kPerform)});
    return {};
  };
  // Subscribes before posting, and the post is delayed so that triggers can still be added before
  // the queue is walked.
  Broadcast.AddObserver(this, trigger::Identity(*this), {std::string(kPerform)});
  Broadcast.Post(ctx, trigger::Identity(*this), kPerform, {}, {broadcast::kPostOptionDelayed});
}

std::unique_ptr<Trigger> New(const base::Context& ctx, broadcast::BroadcastController& broadcast, const Bridge& bridge,
                             store::Store& store, ContinuationTest continuation, base::Logger logger) {
  return std::make_unique<Trigger>(ctx, broadcast, bridge, store, std::move(continuation), std::move(logger));
}

base::Result<bool> Trigger::didHostStartUp(const base::Context& ctx) {
  base::Time boot = QK_TRY(bridge_.StartUpTime(ctx));
  base::Time last;
  base::reflect::Any stored = store_.GetValue(kLastStartUpKey);
  // With no time stored, last keeps its default value, so a first run counts as a start of the
  // host.
  if (const base::Time* t = stored.As<base::Time>()) last = *t;
  // The state file keeps times as floating-point seconds, so the boot time
  // read back may differ from the one read now by a fraction of a
  // microsecond: a start of the host is a later boot time by more than that
  // (two starts are never a second apart).
  if (boot.Sub(last) <= base::Second) return false;
  // Written only for a later boot time. If 8:00 is stored and the clock now gives 7:00, the
  // difference is negative and 8:00 stays. It is written before any trigger fires, so a failed
  // post is not repeated by the next run.
  store_.SetValue(std::string(kLastStartUpKey), base::reflect::Any(boot));
  return true;
}

base::Error Trigger::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                          broadcast::Broadcaster, std::string_view name, const broadcast::Info&) {
  if (name != kPerform) return broadcast::ErrUnexpectedNotification;
  auto started = didHostStartUp(ctx);
  std::vector<base::Error> errs;
  if (!started) errs.push_back(started.error());
  // An unreadable boot time counts as no host start, which still leaves the continuations to be
  // tested below.
  bool all = started.value_or(false);
  base::Error walked = Walk([&](const specification::UniqueID& id, const trigger::TriggerPtr&) -> base::Error {
    bool fire = all;
    // The test is asked only when the host did not start; without a test, nothing fires in that
    // case.
    if (!fire && continuation_) {
      auto waits = continuation_(ctx, id);
      if (!waits) {
        errs.push_back(waits.error());
        return {};
      }
      fire = *waits;
    }
    if (fire) {
      // The post's error is collected, not returned, so the walk reaches the triggers behind it.
      if (base::Error err = NotifyAs(ctx, trigger::Identity(*this), trigger::kTriggered, id)) errs.push_back(err);
    }
    return {};
  });
  if (walked) errs.push_back(walked);
  return base::Join(errs);
}

}  // namespace triggers::startup
