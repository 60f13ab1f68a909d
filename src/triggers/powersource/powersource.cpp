/*
 * Turns a change of a power source into posts for the queued triggers that the change satisfies.
 * The hooks set in the constructor subscribe and unsubscribe the kind at the bridge and announce
 * additions and removals. An arriving notification is checked for its name and its two sources,
 * then apply walks the queue, testing each trigger's filter first, then its "before" value, then
 * its "now" value. The first test that fails ends the matter for that trigger, so the cost and the
 * log lines of the later ones are spared.
 */
#include "triggers/powersource/powersource.h"

#include <utility>
#include <vector>

#include "specification/enumerations.h"

namespace triggers::powersource {

namespace {

using ::powersource::SourcePtr;

// The filter getter of a trigger kind that carries one; none for the others.
std::optional<specification::Got<::powersource::FilterPtr>> filterOf(const base::Context& ctx,
                                                                      const trigger::TriggerPtr& t) {
  // Stays empty for a null trigger, a null type view and a kind without a filter alike, so the
  // caller handles all three in one branch. A kind that has a filter getter yields a value even
  // when the filter itself is unset.
  std::optional<specification::Got<::powersource::FilterPtr>> out;
  auto view = t ? t->Type_() : nullptr;
  if (view == nullptr) return out;
  specification::VisitTriggerKind(*view, [&](const auto& kind) {
    // Decided at compile time for each kind: one with no Filter(ctx) member compiles to an empty
    // visit and leaves out unset.
    if constexpr (requires { kind.Filter(ctx); }) out = kind.Filter(ctx);
  });
  return out;
}

}  // namespace

Trigger::Trigger(broadcast::BroadcastController& broadcast, broadcast::Broadcaster bridge, std::string notification,
                 base::Logger logger)
    : trigger::Base(broadcast, std::move(logger)),
      ScopedObserver(broadcast),
      bridge_(bridge),
      notification_(std::move(notification)) {
  // The hooks capture a raw this, so they belong to this one object; New builds it on the heap,
  // where its address does not change.
  DidCreate = [this](const base::Context&) -> base::Error {
    Broadcast.AddObserver(this, bridge_, {notification_});
    return {};
  };
  // Names the same bridge and notification as DidCreate, so that exactly the observation added
  // there is taken away.
  DidRelease = [this](const base::Context&) -> base::Error {
    Broadcast.RemoveObserver(this, bridge_, {notification_});
    return {};
  };
  DidAdd = [this](const base::Context& ctx, const specification::UniqueID& id, const trigger::TriggerPtr&) {
    return NotifyAs(ctx, trigger::Identity(*this), trigger::kAdded, id);
  };
  DidRemove = [this](const base::Context& ctx, const specification::UniqueID& id) {
    return NotifyAs(ctx, trigger::Identity(*this), trigger::kRemoved, id);
  };
}

base::Result<std::unique_ptr<Trigger>> New(broadcast::BroadcastController& broadcast, broadcast::Broadcaster bridge,
                                           std::string notification, base::Logger logger) {
  // Checked before anything is built, so a refused name leaves no observer and no object behind.
  if (notification != ::powersource::kStateDidChange && notification != ::powersource::kHealthDidChange) {
    return std::unexpected(base::Errorf("unknown power source trigger key: %q", notification));
  }
  return std::make_unique<Trigger>(broadcast, bridge, std::move(notification), std::move(logger));
}

base::Error Trigger::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                          broadcast::Broadcaster, std::string_view name,
                                          const broadcast::Info& info) {
  if (name != ::powersource::kStateDidChange && name != ::powersource::kHealthDidChange) {
    return broadcast::ErrUnexpectedNotification;
  }
  // An info map is never absent: an empty one stands for none.
  if (info.size() == 0) return base::New("require non-nil info");
  const SourcePtr* previous = info.Get<SourcePtr>(::powersource::kInfoPrevious);
  // Two cases are refused: no source stored under the key, and a null source stored there. Past
  // both checks apply can dereference the two sources.
  if (previous == nullptr || *previous == nullptr) return base::New("require previous");
  const SourcePtr* current = info.Get<SourcePtr>(::powersource::kInfoCurrent);
  if (current == nullptr || *current == nullptr) return base::New("require current");
  return apply(ctx, name, *previous, *current);
}

base::Error Trigger::apply(const base::Context& ctx, std::string_view name, const SourcePtr& previous,
                           const SourcePtr& current) {
  std::vector<base::Error> errs;
  base::Error walked = Walk([&](const specification::UniqueID& id, const trigger::TriggerPtr& t) -> base::Error {
    auto filter = filterOf(ctx, t);
    // A null trigger also leaves here, which is why t can be dereferenced further down.
    if (!filter) {
      errs.push_back(trigger::ErrUnexpectedTriggerType);
      return {};
    }
    if (filter->err) {
      errs.push_back(filter->err);
      return {};
    }
    // The filter is held against the source after the change only. An unset filter lets every
    // source through. As this comes before the kind is checked, a trigger of the wrong kind whose
    // filter refuses the source is skipped and does not end the walk.
    if (filter->value) {
      auto matched = ::powersource::MatchesFilter(ctx, current, *filter->value, Logger);
      if (!matched) {
        errs.push_back(matched.error());
        return {};
      }
      if (!*matched) {
        Logger.Info(ctx, "power source did not match trigger filter", "id", id.value, "current",
                    ::powersource::SourceLogValue(current));
        return {};
      }
    }

    base::Result<bool> before = false, now = false;
    auto view = t->Type_();
    // The name that arrived, not notification_, selects the field to compare.
    if (name == ::powersource::kStateDidChange) {
      auto state = std::dynamic_pointer_cast<specification::TriggerPowerState>(view);
      if (state == nullptr) return trigger::ErrUnexpectedTriggerType;
      using Got = std::function<specification::Got<specification::PowerState>()>;
      before = matchesTriggerParameter<specification::PowerState>(
          ctx, "State", Got([&] { return state->Before(); }), Got([&] { return previous->State(); }), previous,
          Logger);
      if (!before) return before.error();
      // With "before" set to AC power and a change from battery to AC power, the comparison is
      // false here and the current state is never read, so it cannot cause a missing-field
      // warning.
      if (!*before) return {};
      now = matchesTriggerParameter<specification::PowerState>(
          ctx, "State", Got([&] { return state->Now(); }), Got([&] { return current->State(); }), current, Logger);
    } else if (name == ::powersource::kHealthDidChange) {
      auto health = std::dynamic_pointer_cast<specification::TriggerBatteryHealth>(view);
      if (health == nullptr) return trigger::ErrUnexpectedTriggerType;
      using Got = std::function<specification::Got<specification::PowerHealth>()>;
      before = matchesTriggerParameter<specification::PowerHealth>(
          ctx, "Health", Got([&] { return health->Before(); }), Got([&] { return previous->Health(); }), previous,
          Logger);
      if (!before) return before.error();
      if (!*before) return {};
      now = matchesTriggerParameter<specification::PowerHealth>(
          ctx, "Health", Got([&] { return health->Now(); }), Got([&] { return current->Health(); }), current,
          Logger);
    } else {
      // BroadcasterDidNotify lets no other name through; this answers direct callers of apply,
      // which is public.
      return trigger::ErrUnexpectedTriggerType;
    }
    if (!now) return now.error();
    if (!*now) return {};

    Logger.Info(ctx, "power source trigger firing", "current", ::powersource::SourceLogValue(current));
    return NotifyAs(ctx, trigger::Identity(*this), trigger::kTriggered, id);
  });
  // An error that ended the walk replaces the collected ones; they are joined only after a
  // complete walk, and none collected means success.
  if (walked) return walked;
  return base::Join(errs);
}

}  // namespace triggers::powersource
