/*
 * Judges queued power triggers against a change from one power source record to the next and posts
 * those whose threshold was crossed. BroadcasterDidNotify checks the name and takes both records
 * out of the info map, then apply walks the queue, evaluates capacity and seconds separately and
 * combines the two results. The numeric routines work on getters, so a value is read only when an
 * earlier step has not settled the answer. Observations are tied to the create and release hooks
 * set in the constructor.
 */
#include "triggers/powerremaining/powerremaining.h"

#include <utility>
#include <vector>

namespace triggers::powerremaining {

namespace {

using ::powersource::SourcePtr;

// The create and release hooks both loop over this list, so what is observed and what is given up
// stay the same.
const std::vector<std::string> kNames = {std::string(::powersource::kSecondsRemainingDidChange),
                                         std::string(::powersource::kCurrentCapacityDidChange)};

// Wraps a typed getter so that the numeric routines see one form: a failure stays an error, unset
// becomes nullopt and a value is widened to int64_t.
template <class T>
NumberGetter Number(std::function<specification::Got<T>()> get) {
  return [get = std::move(get)]() -> base::Result<std::optional<int64_t>> {
    QK_GET(got, get());
    if (!got) return std::nullopt;
    return static_cast<int64_t>(*got);
  };
}

// Inclusive in both directions: with threshold 20, the value 20 is reached whether charging or
// not, 21 only while charging and 19 only while not.
bool reached(bool charging, int64_t value, int64_t threshold) {
  return charging ? value >= threshold : value <= threshold;
}

}  // namespace

// The getters run in order and stop early: an unset threshold returns with set false before either
// record is read, so a trigger without this parameter is not hurt by an unreadable record. Once
// the threshold is known, set is true on all later returns, including those for a missing value.
// Example, not charging with threshold 20: 21 to 20 gives reachedNow true and reachedBefore false,
// a crossing; 20 to 19 gives true for both, which is none.
Evaluation evaluateNumber(bool charging, const NumberGetter& trigger, const NumberGetter& current,
                          const NumberGetter& previous) {
  auto threshold = trigger();
  if (!threshold) return {.err = threshold.error()};
  if (!*threshold) return {};
  auto now = current();
  if (!now) return {.set = true, .err = now.error()};
  if (!*now) return {.set = true};
  auto before = previous();
  if (!before) return {.set = true, .err = before.error()};
  if (!*before) return {.set = true};
  // Both flags stay false, so a capacity resting at 20 does not fire again when only the seconds
  // have changed.
  if (**before == **now) return {.set = true};
  return {.reachedNow = reached(charging, **now, **threshold),
          .reachedBefore = reached(charging, **before, **threshold),
          .set = true};
}

// Unlike evaluateNumber this ignores the previous value, so it also accepts a value that passed
// the threshold long ago.
base::Result<bool> isNumberWithinRange(bool charging, const NumberGetter& trigger, const NumberGetter& current) {
  auto threshold = QK_TRY(trigger());
  if (!threshold) return false;
  auto now = QK_TRY(current());
  if (!now) return false;
  return reached(charging, *now, *threshold);
}

Trigger::Trigger(broadcast::BroadcastController& broadcast, broadcast::Broadcaster bridge, base::Logger logger)
    : trigger::Base(broadcast, std::move(logger)), ScopedObserver(broadcast), bridge_(bridge) {
  // The hooks capture this, so they hold only as long as the object stays where it was
  // constructed.
  DidCreate = [this](const base::Context&) -> base::Error {
    for (const std::string& name : kNames) Broadcast.AddObserver(this, bridge_, {name});
    return {};
  };
  DidRelease = [this](const base::Context&) -> base::Error {
    for (const std::string& name : kNames) Broadcast.RemoveObserver(this, bridge_, {name});
    return {};
  };
  DidAdd = [this](const base::Context& ctx, const specification::UniqueID& id, const trigger::TriggerPtr&) {
    return NotifyAs(ctx, trigger::Identity(*this), trigger::kAdded, id);
  };
  DidRemove = [this](const base::Context& ctx, const specification::UniqueID& id) {
    return NotifyAs(ctx, trigger::Identity(*this), trigger::kRemoved, id);
  };
}

std::unique_ptr<Trigger> New(broadcast::BroadcastController& broadcast, broadcast::Broadcaster bridge,
                             base::Logger logger) {
  return std::make_unique<Trigger>(broadcast, bridge, std::move(logger));
}

base::Error Trigger::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                          broadcast::Broadcaster, std::string_view name,
                                          const broadcast::Info& info) {
  if (name != ::powersource::kSecondsRemainingDidChange && name != ::powersource::kCurrentCapacityDidChange) {
    return broadcast::ErrUnexpectedNotification;
  }
  // An info map is never absent: an empty one stands for none.
  if (info.size() == 0) return base::New("require non-nil info");
  // Two cases are refused: no entry under the key, and an entry that holds a null pointer. Past
  // these checks apply can dereference both records.
  const SourcePtr* previous = info.Get<SourcePtr>(::powersource::kInfoPrevious);
  if (previous == nullptr || *previous == nullptr) return base::New("require previous");
  const SourcePtr* current = info.Get<SourcePtr>(::powersource::kInfoCurrent);
  if (current == nullptr || *current == nullptr) return base::New("require current");
  return apply(ctx, *previous, *current);
}

base::Error Trigger::apply(const base::Context& ctx, const SourcePtr& previous, const SourcePtr& current) {
  // Problems are gathered here and the callback returns an empty error, so one bad trigger does
  // not keep the others from being judged.
  std::vector<base::Error> errs;
  base::Error walked = Walk([&](const specification::UniqueID& id, const trigger::TriggerPtr& t) -> base::Error {
    // The cast gives null for a trigger of another kind, which is recorded as an error.
    auto view = t ? std::dynamic_pointer_cast<specification::TriggerPowerRemaining>(t->Type_()) : nullptr;
    if (view == nullptr) {
      errs.push_back(trigger::ErrUnexpectedTriggerType);
      return {};
    }
    auto filter = view->Filter(ctx);
    if (filter.err) {
      errs.push_back(filter.err);
      return {};
    }
    if (filter.value) {
      // The filter is held against the current record alone; a mismatch is logged and skipped, not
      // reported as an error.
      auto matched = ::powersource::MatchesFilter(ctx, current, *filter.value, Logger);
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
    // The flag comes from the current record and gives the direction for both values. Previous 79
    // unplugged and current 80 charging, with threshold 80, are both compared as rising: 79 is
    // short of it, 80 reaches it, so it fires.
    auto chargingFlag = current->Charging();
    if (chargingFlag.err) {
      errs.push_back(chargingFlag.err);
      return {};
    }
    // Unset: not charging, so the values are watched falling.
    bool charging = chargingFlag.value.value_or(false);

    // The getters capture view, current and previous by reference, so they must not be kept beyond
    // this callback.
    NumberGetter capacity = Number<int64_t>([&] { return view->Capacity(); });
    NumberGetter currentCapacity =
        Number<specification::PowerSourceCapacity>([&] { return current->CurrentCapacity(); });
    NumberGetter previousCapacity =
        Number<specification::PowerSourceCapacity>([&] { return previous->CurrentCapacity(); });
    NumberGetter seconds = Number<int64_t>([&] { return view->SecondsRemaining(); });
    NumberGetter currentSeconds = Number<int64_t>([&] { return current->SecondsRemaining(); });
    NumberGetter previousSeconds = Number<int64_t>([&] { return previous->SecondsRemaining(); });

    Evaluation byCapacity = evaluateNumber(charging, capacity, currentCapacity, previousCapacity);
    if (byCapacity.err) errs.push_back(byCapacity.err);
    Evaluation bySeconds = evaluateNumber(charging, seconds, currentSeconds, previousSeconds);
    if (bySeconds.err) errs.push_back(bySeconds.err);
    // A parameter that could not be read cannot be judged: no firing on
    // half the trigger (an unreadable threshold would otherwise count as
    // unset, which fires on every change).
    if (byCapacity.err || bySeconds.err) return {};

    bool fires = false;
    // With neither parameter set there is no threshold to cross, so any change that passes the
    // filter fires.
    if (!byCapacity.set && !bySeconds.set) {
      fires = true;
    } else if (byCapacity.set && !bySeconds.set) {
      fires = byCapacity.Crossed();
    } else if (!byCapacity.set && bySeconds.set) {
      fires = bySeconds.Crossed();
    } else {
      // Both: one of them crosses while the other is within range now.
      base::Result<bool> within = false;
      // Testing one side is enough. If both cross at once, the seconds are within range now as
      // well, so the first branch already gives true. Example with 20 percent and 3600 seconds: 21
      // to 20 crosses; at 3000 seconds it fires, at 5000 it does not.
      if (byCapacity.Crossed()) {
        within = isNumberWithinRange(charging, seconds, currentSeconds);
      } else if (bySeconds.Crossed()) {
        within = isNumberWithinRange(charging, capacity, currentCapacity);
      }
      // Tests whether the range check could be read, not its answer; a failed read is recorded and
      // fires stays false.
      if (!within) {
        errs.push_back(within.error());
      } else {
        fires = *within;
      }
    }
    if (!fires) return {};

    Logger.Info(ctx, "power remaining trigger firing", "current", ::powersource::SourceLogValue(current));
    if (base::Error err = NotifyAs(ctx, trigger::Identity(*this), trigger::kTriggered, id)) errs.push_back(err);
    return {};
  });
  // An error from the walk itself is joined after those of the single triggers.
  if (walked) errs.push_back(walked);
  return base::Join(errs);
}

}  // namespace triggers::powerremaining
