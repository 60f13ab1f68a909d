/*
 * Keeps the active warnings of warn actions, keyed by action id, and lists them for display. Add
 * works out the expiry, stores copies of the actions, announces the warning and schedules a timer
 * entry. A warning leaves when a timer sweep finds it expired or when the actions registry posts
 * that the action has finished, and both ways end in remove. QueuedWarnings builds new records
 * from the stored state, sorted by expiry. The warning period, used for actions that give no
 * seconds, is saved and restored as a property list. No lock is taken here, so calls and timer
 * functions must not overlap.
 */
#include "notification/warnings.h"

#include <algorithm>
#include <concepts>
#include <utility>
#include <vector>

#include "base/without_cancel.h"
#include "common/specification/runtime/core/iterator.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "environment/environment.h"
#include "internal/copies/copies.h"
#include "internal/propertylist.h"
#include "internal/utilities.h"
#include "notification/periods_internal.h"
#include "specification/inmemory/records.h"

namespace notification {

QK_DEFINE_RECORD(warningsPropertyList)

namespace {

namespace runtime = common::specification::runtime;

// What a warn action's kind view may offer.
template <class K>
concept offersSeconds = requires(const K& k) {
  { k.Seconds() } -> std::same_as<specification::Got<int64_t>>;
};
// The type must match exactly: a kind whose Message() returns anything else fails the concept
// without an error and is treated as offering no message.
template <class K>
concept offersMessage = requires(const K& k) {
  { k.Message() } -> std::same_as<specification::Got<std::string>>;
};
template <class K>
concept offersImage = requires(const K& k) {
  { k.Image() } -> std::same_as<specification::Got<std::string>>;
};
template <class K>
concept offersContext = requires(const K& k, const base::Context& ctx) {
  { k.Context(ctx) } -> std::same_as<specification::Got<specification::Collection>>;
};

// Calls fn with the action's kind view; false when it has none.
template <class F>
bool withKind(const actions::action::ActionPtr& action, F&& fn) {
  // The callers ignore a false result: with no action or no view, fn does not run and the values
  // they set beforehand stand.
  if (action == nullptr) return false;
  auto view = action->Type_();
  return view != nullptr && specification::VisitActionKind(*view, std::forward<F>(fn));
}

}  // namespace

Warnings::Warnings(broadcast::BroadcastController& broadcast, events::Events& events, actions::Actions& actions,
                   timer::Timer& timer, base::Logger logger)
    : broadcast_(broadcast), log_(std::move(logger)), events_(events), actions_(actions), timer_(timer) {
  // The dynamic_cast to const void* gives the address of the complete object, whatever base the
  // reference names. BroadcasterDidNotify compares the sender with the same expression, so the two
  // must stay alike.
  broadcast_.AddObserver(this, dynamic_cast<const void*>(&actions_), {std::string(actions::kNotificationDidFinish)});
}

Warnings::~Warnings() {
  broadcast_.RemoveObservationsBy(this);
  // The entries' functions use this registry.
  timer_.RemoveScheduledWithRole(kTimerRole);
}

std::unique_ptr<Warnings> NewWarnings(broadcast::BroadcastController& broadcast, events::Events& events,
                                      actions::Actions& actions, timer::Timer& timer, base::Logger logger) {
  return std::make_unique<Warnings>(broadcast, events, actions, timer, std::move(logger));
}

// Starts from the registry's period and lets the action's own seconds replace it. A warning of 60
// s made at T0 + 10 s expires at T0 + 70 s. The date is fixed from then on; a later change of the
// period does not move it.
base::Result<base::Time> Warnings::CreateExpiryDate(const base::Context& ctx,
                                                    const actions::action::ActionPtr& action) {
  int64_t seconds = warningPeriod_;
  base::Error err;
  withKind(action, [&](const auto& kind) {
    if constexpr (offersSeconds<std::remove_cvref_t<decltype(kind)>>) {
      auto got = kind.Seconds();
      if (got.err) {
        err = got.err;
      } else if (got.value) {
        // The test above asks whether a value is present, not whether it is nonzero, so an
        // explicit 0 replaces the period too.
        seconds = *got.value;
      }
    }
  });
  if (err) return std::unexpected(err);
  return environment::Now(ctx).Add(seconds * base::Second);
}

// A second Add for an active action id succeeds without effect: the first expiry and copies stay,
// and nothing is posted or scheduled. An error from the expiry or the copying returns before
// anything is stored, so no half-made warning is left.
base::Error Warnings::Add(const base::Context& ctx, const specification::UniqueID& eventID,
                          const std::string& actionID, const actions::action::ActionPtr& action,
                          const actions::action::ActionPtr& next) {
  if (active_.contains(actionID)) return {};
  base::Time expires = QK_TRY(CreateExpiryDate(ctx, action));
  activeWarning warning{expires, eventID, nullptr, nullptr};
  if (action != nullptr) warning.optionals = QK_TRY(internal::CopyAction(action));
  if (next != nullptr) warning.nextAction = QK_TRY(internal::CopyAction(next));
  active_.emplace(actionID, std::move(warning));
  broadcast_.Post(ctx, Identity(), kNotificationDidAdd, {{std::string(kInfoActionID), actionID}});
  // The entry outlives the caller's request, so its context must not be cancelled with it. It
  // sweeps by date instead of naming its action: if a warning due at 60 s is removed and added
  // again with expiry 90 s, the old entry at 60 s leaves the new one alone.
  timer_.ScheduleWithTime(expires, std::string(kTimerRole), [this, ctx = base::WithoutCancel(ctx)] { removeAnyExpired(ctx); });
  log_.Info(ctx, "created warning for event", "event id", eventID.value, "action id", actionID, "expires", expires);
  return {};
}

void Warnings::removeAnyExpired(const base::Context& ctx) {
  base::Time now = environment::Now(ctx);
  // The ids are copied out first because remove erases from active_, which would break the loop
  // over it. The copies also keep the id valid in remove, which still uses it after the erase.
  std::vector<std::string> expired;
  for (const auto& [actionID, warning] : active_) {
    if (warning.expires.Before(now)) expired.push_back(actionID);
  }
  for (const std::string& actionID : expired) remove(ctx, actionID);
}

// Does nothing for an unknown id, so an action that finishes without a warning, or after its
// expiry, causes no post. Erasing comes before posting, so an observer that asks for the list no
// longer finds the warning.
void Warnings::remove(const base::Context& ctx, const std::string& actionID) {
  if (active_.erase(actionID) == 0) return;
  broadcast_.Post(ctx, Identity(), kNotificationDidRemove, {{std::string(kInfoActionID), actionID}});
  log_.Info(ctx, "removing warning", "action id", actionID);
}

base::Error Warnings::BroadcasterDidNotify(const base::Context& ctx, broadcast::BroadcastController&,
                                           broadcast::Broadcaster broadcaster, std::string_view name,
                                           const broadcast::Info& info) {
  if (broadcaster != dynamic_cast<const void*>(&actions_) || name != actions::kNotificationDidFinish) {
    return broadcast::ErrUnexpectedNotification;
  }
  if (info.size() == 0) return base::New("expect info");
  // The id is expected as a std::string, not as a UniqueID.
  const std::string* actionID = info.Get<std::string>(actions::kInfoActionID);
  if (actionID == nullptr) return base::New("expect string ActionID");
  remove(ctx, *actionID);
  return {};
}

// Applies to warnings added from now on. An unchanged value returns early and posts nothing.
void Warnings::SetWarningPeriod(int64_t seconds) {
  if (seconds == warningPeriod_) return;
  warningPeriod_ = seconds;
  postPeriod();
}

void Warnings::postPeriod() {
  // Nothing of the caller's request travels with it.
  broadcast_.Post(base::Background(), Identity(), kNotificationWarningPeriod);
}

base::Result<base::reflect::Any> Warnings::CreatePropertyList(const base::Context&) {
  return base::reflect::Any(warningsPropertyList{static_cast<double>(warningPeriod_)});
}

// A stored 90.9 becomes 90. A value that cannot be read or is out of range returns before the
// setter, so the current period stays and nothing is posted.
base::Error Warnings::RestoreFromPropertyList(const base::Context&, const base::reflect::Any& value) {
  warningsPropertyList stored;
  QK_RETURN_IF_ERROR(internal::UnmarshalPropertyList(value, stored));
  SetWarningPeriod(QK_TRY(detail::WholeSeconds(stored.WarningPeriod, "warning period")));
  return {};
}

// Looks the event up by id at the time of listing, so the record shows the event as the registry
// has it now; if it is gone, the field stays unset. The action and event are copied, so the caller
// does not share the stored ones.
base::Result<std::shared_ptr<specification::inmemory::QueuedWarning>> Warnings::listed(
    const base::Context& ctx, const std::string& actionID, const activeWarning& warning) const {
  auto out = std::make_shared<specification::inmemory::QueuedWarning>();
  out->PrivateDate = warning.expires;
  out->PrivateActionID = specification::UniqueID(actionID);
  if (warning.nextAction != nullptr) out->PrivateAction = QK_TRY(internal::CopyAction(warning.nextAction));
  std::shared_ptr<events::domains::DomainEvent> event = QK_TRY(events_.Event(warning.eventID));
  if (event != nullptr) out->PrivateEvent = QK_TRY(internal::Copy(event));

  base::Error err;
  withKind(warning.optionals, [&](const auto& kind) {
    using K = std::remove_cvref_t<decltype(kind)>;
    if constexpr (offersMessage<K>) {
      auto message = kind.Message();
      if (message.err) {
        err = message.err;
        return;
      }
      out->PrivateMessage = message.value;
    }
    if constexpr (offersImage<K>) {
      auto image = kind.Image();
      if (image.err) {
        err = image.err;
        return;
      }
      out->PrivateImage = image.value;
    }
    if constexpr (offersContext<K>) {
      auto values = kind.Context(ctx);
      if (values.err) {
        err = values.err;
        return;
      }
      if (!values.value || *values.value == nullptr) return;
      runtime::IteratorCloser& list = **values.value;
      err = runtime::WalkIterator<std::shared_ptr<specification::NotificationContextValue>>(
          ctx, list, [&](const std::shared_ptr<specification::NotificationContextValue>& value) -> base::Error {
            auto name = value->Name();
            if (name.err) return name.err;
            auto text = value->Value();
            if (text.err) return text.err;
            auto copy = std::make_shared<specification::inmemory::NotificationContextValue>();
            copy->PrivateName = name.value.value_or("");
            copy->PrivateValue = text.value.value_or("");
            // Made with the first value, so an empty collection leaves the context unset instead
            // of giving an empty list.
            if (!out->PrivateContext) out->PrivateContext.emplace();
            out->PrivateContext->push_back(std::move(copy));
            return {};
          });
      // Reached after a failed walk as well, because the walk's error is kept in err and not
      // returned at once.
      internal::DeferClose(ctx, list, log_, "warning options");
    }
  });
  if (err) return std::unexpected(err);
  return out;
}

// One warning that cannot be built fails the whole list.
base::Result<specification::Collection> Warnings::QueuedWarnings(const base::Context& ctx) {
  std::vector<std::shared_ptr<specification::inmemory::QueuedWarning>> list;
  for (const auto& [actionID, warning] : active_) list.push_back(QK_TRY(listed(ctx, actionID, warning)));
  QK_RETURN_IF_ERROR(sortQueuedWarnings(list));
  return specification::Collection(QK_TRY(runtime::NewSliceIterator(std::move(list))));
}

// Orders by expiry, then by action id: (70 s, "b"), (60 s, "c"), (70 s, "a") becomes c, a, b. A
// comparison cannot return an error, so read failures are gathered and joined at the end; the same
// one may appear several times.
base::Error sortQueuedWarnings(std::vector<std::shared_ptr<specification::inmemory::QueuedWarning>>& warnings) {
  std::vector<base::Error> failures;
  auto actionID = [&](const specification::QueuedWarning& w) -> std::optional<std::string> {
    auto id = w.ActionID();
    if (id.err) {
      failures.push_back(id.err);
      return std::nullopt;
    }
    return id.value.value_or(specification::UniqueID()).value;
  };
  auto byActionID = [&](const specification::QueuedWarning& a, const specification::QueuedWarning& b) {
    // Both ids are read before the test, so a failure in either is recorded. An unreadable id
    // makes the result false.
    auto x = actionID(a);
    auto y = actionID(b);
    return x && y && *x < *y;
  };
  std::stable_sort(warnings.begin(), warnings.end(), [&](const auto& a, const auto& b) {
    auto da = a->Date();
    auto db = b->Date();
    if (da.err || db.err) {
      if (da.err) failures.push_back(da.err);
      if (db.err) failures.push_back(db.err);
      return byActionID(*a, *b);
    }
    base::Time ta = da.value.value_or(base::Time());
    base::Time tb = db.value.value_or(base::Time());
    if (!ta.Equal(tb)) return ta.Before(tb);
    return byActionID(*a, *b);
  });
  return failures.empty() ? base::Error() : base::Join(failures);
}

}  // namespace notification
