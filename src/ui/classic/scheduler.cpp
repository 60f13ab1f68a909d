// The scheduler view (what performs, what may run on demand, what is
// queued), the on-demand and queued-trigger actions, and the notify period.
#include <algorithm>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/region.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "common/specification/runtime/unique/unique.h"
#include "specification/views.h"
#include "ui/classic/classic.h"
#include "ui/classic/forms_internal.h"
#include "ui/describe/describe.h"
#include "ui/imageassistant/imageassistant.h"
#include "ui/specification/inmemory/records.h"

namespace ui::classic {

namespace {

namespace spec = ::specification;

struct groupRow {
  std::string_view id;
  std::string_view name;
  std::string_view description;
};
constexpr groupRow kPerforming{"kivo.tarnwick.ui.scheduler.active", "Performing",
                               "Events currently being evaluated or performing."};
constexpr groupRow kOnDemand{"kivo.tarnwick.ui.scheduler.available", "On Demand",
                             "Events available to trigger on-demand."};
constexpr groupRow kScheduled{"kivo.tarnwick.ui.scheduler.pending", "Scheduled",
                              "Event triggers scheduled to trigger in the future."};

std::shared_ptr<uimodel::Item> group(const groupRow& g) {
  auto row = base::MakeShared<uimodel::Item>();
  row->PrivateId = std::string(g.id);
  row->PrivateType = uispec::ItemType::kGroup;
  row->PrivateName = std::string(g.name);
  row->PrivateDescription = std::string(g.description);
  return row;
}

// A collection's element as the view it must be; anything else is
// "unexpected type".
template <class V>
base::Result<std::shared_ptr<V>> viewOf(const rt::Element& e) {
  auto v = e.To<std::shared_ptr<V>>();
  if (!v || !*v) return std::unexpected(rt::ErrUnexpectedType);
  return *v;
}

// The event a getter gave: none when it gave none.
base::Result<std::shared_ptr<spec::ScopedEvent>> eventOf(spec::Got<std::shared_ptr<spec::ScopedEvent>> got) {
  if (got.err) return std::unexpected(got.err);
  return got.value.value_or(nullptr);
}

std::shared_ptr<uimodel::MenuItem> entry(const uispec::FormIdentifier& id, std::string text, std::string subtext,
                                         std::shared_ptr<uimodel::Form> form) {
  auto item = base::MakeShared<uimodel::MenuItem>();
  item->PrivateId = id.String();
  item->PrivateType = uispec::MenuItemType::kItem;
  item->PrivateText = std::move(text);
  item->PrivateSubtext = std::move(subtext);
  item->PrivateForm = std::move(form);
  return item;
}

// Whether the event's criteria hold at least one condition.
base::Result<bool> hasConditions(const spec::ScopedEvent& event) {
  auto criteria = event.Criteria();
  if (criteria.err) return std::unexpected(criteria.err);
  if (!criteria.value || !*criteria.value) return false;
  auto conditions = (*criteria.value)->Conditions();
  if (conditions.err) return std::unexpected(conditions.err);
  if (!conditions.value || !*conditions.value) return false;
  return !QK_TRY((*conditions.value)->IsEmpty());
}

// The date of the first queued trigger of the list with that trigger ID
// (the zero time when there is none or it has no date).
base::Result<base::Time> listedTriggerDate(const base::Context& ctx, const rt::ScopedIteratorPtr& list,
                                           std::string_view triggerID) {
  base::Time found;
  if (!list) return found;
  QK_RETURN_IF_ERROR(list->Walk([&](const rt::Element& e) -> base::Error {
    auto queued = QK_TRY(viewOf<spec::ScopedQueuedTrigger>(e));
    auto id = queued->TriggerID();
    if (id.err) return id.err;
    if (!id.value || id.value->value != triggerID) return {};
    found = QK_TRY(queuedTriggerDate(ctx, *queued));
    return rt::ErrStopWalk;
  }));
  return found;
}

}  // namespace

base::Result<base::Time> queuedTriggerDate(const base::Context&, const spec::ScopedQueuedTrigger& queued) {
  auto trigger = queued.Trigger();
  if (trigger.err) return std::unexpected(trigger.err);
  if (!trigger.value || !*trigger.value) return base::Time();
  auto once = (*trigger.value)->TypeOnce();
  if (once.err) return std::unexpected(once.err);
  if (!once.value || !*once.value) return base::Time();
  auto date = (*once.value)->Date();
  if (date.err) return std::unexpected(date.err);
  return date.value.value_or(base::Time());
}

// ---- Rows -----------------------------------------------------------------------

base::Result<std::shared_ptr<uimodel::Item>> Classic::toItem(const base::Context& ctx, const rt::Element& value) const {
  auto row = base::MakeShared<uimodel::Item>();
  if (auto unique = value.Cast<rt::unique::UniqueIdentifier>()) {
    row->PrivateId = EncodeEventID(unique->UniqueIdentifierValue().second);
  }
  std::shared_ptr<spec::ScopedEvent> event;
  if (auto e = value.To<std::shared_ptr<spec::ScopedEvent>>(); e && *e) {
    event = *e;
  } else if (auto a = value.To<std::shared_ptr<spec::ScopedActiveEvent>>(); a && *a) {
    event = QK_TRY(eventOf((*a)->Event()));
  } else if (auto q = value.To<std::shared_ptr<spec::ScopedQueuedTrigger>>(); q && *q) {
    event = QK_TRY(eventOf((*q)->Event()));
  } else if (auto w = value.To<std::shared_ptr<spec::ScopedQueuedWarning>>(); w && *w) {
    event = QK_TRY(eventOf((*w)->Event()));
  }
  if (!event) return row;

  auto name = event->Name();
  if (name.err) return std::unexpected(name.err);
  row->PrivateName = name.value.value_or("");
  // Both read the event's lists from its record, without views of their
  // items.
  row->PrivateIcon = QK_TRY(imageassistant::UIIdentifierPathForScopedEvent(uiiBase_, event));
  describe::Described described = QK_TRY(describe::Event(ctx, event));
  row->PrivateDescription = std::move(described.text);
  if (!described.locales.empty()) row->PrivateLocale = std::move(described.locales);
  auto notes = event->Notes();
  if (notes.err) return std::unexpected(notes.err);
  row->PrivateTooltip = notes.value && !notes.value->empty() ? *notes.value : row->PrivateDescription;
  return row;
}

// ---- The view ---------------------------------------------------------------------

frame::Lent<uispec::Items> Classic::Scheduler(const base::Context& ctx) {
  auto items = schedulerAffecting(ctx, "classic.scheduler", selection::New());
  if (!items) return {nullptr, nullptr, items.error()};
  return {*items, nullptr, {}};
}

base::Result<std::shared_ptr<uimodel::Items>> Classic::schedulerAffecting(
    const base::Context& ctx, std::string_view view, const std::shared_ptr<const selection::Selection>& selected) {
  auto items = std::make_shared<uimodel::Items>();
  items->PrivateItems_.set = true;
  std::vector<std::shared_ptr<uimodel::Item>>& rows = items->PrivateItems_.items;
  const std::string actions = detail::actionStem(view);

  QK_RETURN_IF_ERROR(readSchedule(ctx, [&](const base::Context& c, spec::ScopedImpotentAPI& s) -> base::Error {
    // The rows' records, on the thread that makes them: a pending trigger's
    // row holds some thirty.
    base::RegionScope region;
    rows.push_back(group(kPerforming));
    auto active = s.Scheduler.Active();
    if (active.err) return active.err;
    if (active.list) {
      QK_RETURN_IF_ERROR(active.list->Walk([&](const rt::Element& e) -> base::Error {
        auto event = QK_TRY(viewOf<spec::ScopedActiveEvent>(e));
        rows.push_back(QK_TRY(toItem(c, rt::Element(event))));
        return {};
      }));
    }

    rows.push_back(group(kOnDemand));
    auto available = s.OnDemand.Available();
    if (available.err) return available.err;
    if (available.list) {
      const bool mayPerform = connectionCanRequest(c, "ondemand.perform");
      QK_RETURN_IF_ERROR(available.list->Walk([&](const rt::Element& e) -> base::Error {
        auto event = QK_TRY(viewOf<spec::ScopedEvent>(e));
        std::shared_ptr<uimodel::Item> row = QK_TRY(toItem(c, rt::Element(event)));
        row->PrivateSelectable = true;
        row->PrivateSelected = selection::Contains(selected, row->PrivateId);
        // Running an event on demand of either kind takes the right.
        if (mayPerform) {
          row->PrivateForm =
              detail::form(uispec::FormIdentifier::kItemTriggerOnDemand, std::nullopt,
                           {detail::input("+request", actions + "triggerondemand"), detail::input("id", row->PrivateId)});
        }
        auto trigger = entry(uispec::FormIdentifier::kItemTriggerOnDemand, "Trigger", "Trigger event on-demand.",
                             row->PrivateForm);
        auto perform = entry(uispec::FormIdentifier::kItemPerformOnDemand, "Perform",
                             "Perform event ignoring conditions on-demand.", nullptr);
        perform->PrivateTooltip = "Disabled as event has no conditions.";
        if (QK_TRY(hasConditions(*event))) {
          perform->PrivateTooltip = "Perform event while skipping conditions.";
          if (mayPerform) {
            perform->PrivateForm = detail::form(
                uispec::FormIdentifier::kItemPerformOnDemand, std::nullopt,
                {detail::input("+request", actions + "performondemand"), detail::input("id", row->PrivateId)});
          }
        }
        row->PrivateMenu = std::vector<std::shared_ptr<uimodel::MenuItem>>{std::move(trigger), std::move(perform)};
        rows.push_back(std::move(row));
        return {};
      }));
    }

    rows.push_back(group(kScheduled));
    auto pending = s.Scheduler.Pending();
    if (pending.err || !pending.list) return pending.err;
    detail::rowMenuParts parts;
    const std::string adjustID = uispec::FormIdentifier::kAdjustScheduled.String();
    return pending.list->Walk([&](const rt::Element& e) -> base::Error {
      auto queued = QK_TRY(viewOf<spec::ScopedQueuedTrigger>(e));
      std::shared_ptr<uimodel::Item> row = QK_TRY(toItem(c, rt::Element(queued)));
      row->PrivateSelectable = true;
      row->PrivateSelected = selection::Contains(selected, row->PrivateId);
      base::Time date = QK_TRY(queuedTriggerDate(c, *queued));
      if (!date.IsZero()) {
        describe::Described when = describe::DateTime(date.Local());
        row->PrivateDescription = std::move(when.text);
        detail::appendLocales(row->PrivateLocale, std::move(when.locales));
      }
      std::vector<std::shared_ptr<uimodel::MenuItem>> menu = QK_TRY(pendingMenuItems(c, *row, date, view, parts));
      // Opening the row adjusts its trigger.
      for (const auto& m : menu) {
        if (m->PrivateId == adjustID) row->PrivateForm = m->PrivateForm;
      }
      row->PrivateMenu = std::move(menu);
      rows.push_back(std::move(row));
      return {};
    });
  }));
  return items;
}

// ---- On demand --------------------------------------------------------------------

base::Error Classic::TriggerOndemand(const base::Context& ctx, const std::string& id) {
  return ondemandPerform(ctx, id, true);
}

base::Error Classic::PerformOndemand(const base::Context& ctx, const std::string& id) {
  return ondemandPerform(ctx, id, false);
}

base::Error Classic::ondemandPerform(const base::Context& ctx, const std::string& id, bool applyCriteria) {
  spec::UniqueID uid(QK_TRY(decodeEventID(ctx, id)));
  return changeSchedule(ctx, [&](const base::Context&, spec::ScopedAPI& s) {
    return s.OnDemand.Perform(uid, applyCriteria);
  });
}

// ---- Queued triggers --------------------------------------------------------------

base::Error Classic::AdjustScheduled(const base::Context& ctx, const std::string& id, const base::Time& date) {
  spec::UniqueID triggerID(QK_TRY(decodeEventID(ctx, id)));
  return changeSchedule(ctx, [&](const base::Context&, spec::ScopedAPI& s) {
    return s.Scheduler.Adjust(triggerID, date);
  });
}

base::Error Classic::DelayScheduled(const base::Context& ctx, const std::string& id, const int64_t& seconds) {
  spec::UniqueID triggerID(QK_TRY(decodeEventID(ctx, id)));
  base::Time date;
  QK_RETURN_IF_ERROR(readSchedule(ctx, [&](const base::Context& c, spec::ScopedImpotentAPI& s) -> base::Error {
    auto pending = s.Scheduler.Pending();
    if (pending.err) return pending.err;
    date = QK_TRY(listedTriggerDate(c, pending.list, triggerID.value));
    return {};
  }));
  if (date.IsZero()) return rt::NewHTTPError(404);
  const base::Time later = date.Add(seconds * base::Second);
  return changeSchedule(ctx, [&](const base::Context&, spec::ScopedAPI& s) {
    return s.Scheduler.Adjust(triggerID, later);
  });
}

base::Error Classic::CancelScheduled(const base::Context& ctx, const std::string& id) {
  spec::UniqueID triggerID(QK_TRY(decodeEventID(ctx, id)));
  return changeSchedule(ctx, [&](const base::Context&, spec::ScopedAPI& s) {
    return s.Scheduler.Cancel(triggerID, std::nullopt);
  });
}

base::Error Classic::ResetScheduled(const base::Context& ctx, const std::string& id) {
  spec::UniqueID triggerID(QK_TRY(decodeEventID(ctx, id)));
  return changeSchedule(ctx, [&](const base::Context&, spec::ScopedAPI& s) {
    return s.Scheduler.Reset(triggerID);
  });
}

// The notifying view's entries act on the trigger as the scheduler's do.
base::Error Classic::NotifyingDelayScheduled(const base::Context& ctx, const std::string& id, const int64_t& seconds) {
  return DelayScheduled(ctx, id, seconds);
}

base::Error Classic::NotifyingCancelScheduled(const base::Context& ctx, const std::string& id) {
  return CancelScheduled(ctx, id);
}

base::Error Classic::NotifyingCancel(const base::Context& ctx, const std::string& id) {
  spec::UniqueID triggerID(QK_TRY(decodeEventID(ctx, id)));
  return changeSchedule(ctx, [&](const base::Context&, spec::ScopedAPI& s) {
    return s.Notifications.Cancel(triggerID);
  });
}

base::Error Classic::NotifyingPostpone(const base::Context& ctx, const std::string& id, const int64_t& seconds) {
  spec::UniqueID triggerID(QK_TRY(decodeEventID(ctx, id)));
  base::Time date;
  QK_RETURN_IF_ERROR(readSchedule(ctx, [&](const base::Context& c, spec::ScopedImpotentAPI& s) -> base::Error {
    auto current = s.Notifications.Current();
    if (current.err) return current.err;
    date = QK_TRY(listedTriggerDate(c, current.list, triggerID.value));
    return {};
  }));
  if (date.IsZero()) return rt::NewHTTPError(404);
  const base::Time later = date.Add(seconds * base::Second);
  return changeSchedule(ctx, [&](const base::Context&, spec::ScopedAPI& s) {
    return s.Notifications.Postpone(triggerID, later);
  });
}

// ---- Notify period ----------------------------------------------------------------

frame::Collected Classic::NotifyPeriod(const base::Context& ctx) {
  // The collection hands out the model's interface.
  std::vector<std::shared_ptr<uispec::NotifyPeriod>> out;
  if (!connectionCanRequest(ctx, "notifications.setnotifyperiod")) {
    auto empty = rt::NewSliceIterator(std::move(out));
    if (!empty) return {nullptr, empty.error()};
    return {*empty, {}};
  }
  int64_t current = 0;
  base::Error err = readSchedule(ctx, [&](const base::Context&, spec::ScopedImpotentAPI& s) -> base::Error {
    auto got = s.Notifications.NotifyPeriod();
    if (got.err) return got.err;
    current = got.value.value_or(0);
    return {};
  });
  if (err) return {nullptr, err};

  std::vector<Period> periods = {{"2 minutes", 120}, {"5 minutes", 300}, {"15 minutes", 900}, {"30 minutes", 1800}};
  auto selected = std::find_if(periods.begin(), periods.end(), [&](const Period& p) { return p.seconds == current; });
  if (selected != periods.end()) {
    selected->enabled = true;
  } else {
    periods.push_back({base::Sprintf("%d seconds", current), current, true});
    std::stable_sort(periods.begin(), periods.end(),
                     [](const Period& a, const Period& b) { return a.seconds < b.seconds; });
  }
  for (const Period& p : periods) {
    auto record = std::make_shared<uimodel::NotifyPeriod>();
    record->PrivateText = p.text;
    auto locale = std::make_shared<uimodel::Locale>();
    locale->PrivateType = uispec::LocaleType::kDuration;
    locale->PrivateFind = p.text;
    locale->PrivateSeconds = p.seconds;
    record->PrivateLocale = {std::move(locale)};
    record->PrivateSelected = p.enabled;
    record->PrivateForm =
        detail::form(uispec::FormIdentifier::kNotifyPeriod, std::nullopt,
                     {detail::input("+request", "classic.notifyperiodset"),
                      detail::input("seconds", std::to_string(p.seconds))});
    record->PrivateForm->PrivateMethod = "POST";
    out.push_back(std::move(record));
  }
  auto collection = rt::NewSliceIterator(std::move(out));
  if (!collection) return {nullptr, collection.error()};
  return {*collection, {}};
}

base::Error Classic::NotifyPeriodSet(const base::Context& ctx, const int64_t& seconds) {
  return changeSchedule(ctx, [&](const base::Context&, spec::ScopedAPI& s) -> base::Error {
    auto former = s.Notifications.NotifyPeriod();
    if (former.err) return former.err;
    QK_RETURN_IF_ERROR(s.Notifications.SetNotifyPeriod(seconds));
    return addUndoable(ctx, "Set Notify Period",
                       {"classic.notifyperiodset", {detail::input("seconds", std::to_string(former.value.value_or(0)))}});
  });
}

base::Error Classic::SetNotifyPeriod(const base::Context& ctx, int64_t seconds) {
  return changeSchedule(ctx, [&](const base::Context&, spec::ScopedAPI& s) {
    return s.Notifications.SetNotifyPeriod(seconds);
  });
}

}  // namespace ui::classic
