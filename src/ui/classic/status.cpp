// The status item of the menu bar (its picture and the due time of a
// notifying trigger) and the actions of the status menu, the quick schedule
// among them.
#include <set>
#include <utility>

#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "environment/environment.h"
#include "specification/inmemory/records.h"
#include "specification/views.h"
#include "ui/classic/classic.h"
#include "ui/classic/forms_internal.h"
#include "ui/describe/describe.h"
#include "ui/imageassistant/imageassistant.h"
#include "ui/specification/inmemory/records.h"

namespace ui::classic {

namespace {

// The first element of the list, as a queued trigger, without taking it.
// An element of another kind is logged under complaint and counts as none.
base::Result<std::shared_ptr<::specification::ScopedQueuedTrigger>> peekQueued(
    const base::Context& ctx, const base::Logger& logger, const rt::ScopedIteratorPtr& list,
    std::string_view complaint) {
  if (!list) return nullptr;
  rt::Element first = QK_TRY(list->Peek());
  if (!first) return nullptr;
  auto queued = first.To<std::shared_ptr<::specification::ScopedQueuedTrigger>>();
  if (!queued || !*queued) {
    logger.Error(ctx, complaint);
    return nullptr;
  }
  return *queued;
}

using MenuItemPtr = std::shared_ptr<uimodel::MenuItem>;

MenuItemPtr row(std::string text, std::string icon = "", std::shared_ptr<uimodel::Form> form = nullptr) {
  auto item = std::make_shared<uimodel::MenuItem>();
  item->PrivateType = uispec::MenuItemType::kItem;
  item->PrivateText = std::move(text);
  item->PrivateIcon = std::move(icon);
  item->PrivateForm = std::move(form);
  return item;
}

MenuItemPtr menuRow(uispec::MenuItemType type, std::string text = "") {
  auto item = std::make_shared<uimodel::MenuItem>();
  item->PrivateType = type;
  item->PrivateText = std::move(text);
  return item;
}

bool endsInDivider(const std::vector<MenuItemPtr>& rows) {
  return !rows.empty() && rows.back()->PrivateType == uispec::MenuItemType::kDivider;
}

// A section's title, after a divider unless the menu is empty or already
// ends in one.
void openSection(std::vector<MenuItemPtr>& rows, std::string title) {
  if (!rows.empty() && !endsInDivider(rows)) rows.push_back(menuRow(uispec::MenuItemType::kDivider));
  rows.push_back(menuRow(uispec::MenuItemType::kTitle, std::move(title)));
}

// Calls fn with each element of the list as a V; another kind ends the walk
// with "unexpected type". No list is an empty one.
template <class V, class F>
base::Error walkAs(const rt::ScopedIteratorPtr& list, F&& fn) {
  if (!list) return {};
  return list->Walk([&](const rt::Element& e) -> base::Error {
    auto v = e.To<std::shared_ptr<V>>();
    if (!v || !*v) return rt::ErrUnexpectedType;
    return fn(*v);
  });
}

// A form that names its action by "+request", with its inputs after it.
std::shared_ptr<uimodel::Form> requestForm(const uispec::FormIdentifier& id, std::string request,
                                           std::vector<std::shared_ptr<uimodel::Input>> more = {}) {
  std::vector<std::shared_ptr<uimodel::Input>> inputs = {detail::input("+request", std::move(request))};
  for (auto& in : more) inputs.push_back(std::move(in));
  return detail::form(id, std::nullopt, std::move(inputs));
}

// A form that opens the link: a GET without inputs.
std::shared_ptr<uimodel::Form> linkForm(const uispec::FormIdentifier& id, std::string action) {
  auto form = detail::form(id, std::move(action), {});
  form->PrivateMethod = "GET";
  form->PrivateInputs.reset();
  return form;
}

}  // namespace

// ---- The status item ------------------------------------------------------------

frame::Lent<uispec::Status> Classic::Status(const base::Context& ctx) {
  auto status = std::make_shared<uimodel::Status>();
  base::Error err = readSchedule(ctx, [&](const base::Context& c, ::specification::ScopedImpotentAPI& s) -> base::Error {
    auto current = s.Notifications.Current();
    if (current.err) return current.err;
    auto shown = QK_TRY(peekQueued(c, logger_, current.list, "expect queued trigger from current"));
    const bool notifying = shown != nullptr;
    if (!shown) {
      auto pending = s.Scheduler.Pending();
      if (pending.err) return pending.err;
      shown = QK_TRY(peekQueued(c, logger_, pending.list, "expect queued trigger from pending"));
    }
    if (!shown) {
      auto enabled = s.Scheduler.Enabled();
      if (enabled.err) return enabled.err;
      status->PrivateIcon = QK_TRY(imageassistant::UIIdentifierPathFor(
          uiiBase_, "builtin", enabled.value.value_or(false) ? "none" : "stopped"));
      return {};
    }
    auto event = shown->Event();
    if (event.err) return event.err;
    status->PrivateIcon =
        QK_TRY(imageassistant::UIIdentifierPathForScopedEvent(uiiBase_, event.value.value_or(nullptr)));
    if (!notifying) return {};
    // Only a dated trigger has a moment to count down to.
    auto trigger = shown->Trigger();
    if (trigger.err) return trigger.err;
    if (!trigger.value || !*trigger.value) return {};
    auto once = (*trigger.value)->TypeOnce();
    if (once.err) return once.err;
    if (!once.value || !*once.value) return {};
    auto date = (*once.value)->Date();
    if (date.err) return date.err;
    status->PrivateDue = date.value;
    return {};
  });
  if (err) return {nullptr, nullptr, err};
  return {status, nullptr, {}};
}

// ---- The status menu --------------------------------------------------------------

frame::Collected Classic::StatusItems(const base::Context& ctx) {
  std::vector<MenuItemPtr> rows;
  base::Error err = readSchedule(ctx, [&](const base::Context& c, ::specification::ScopedImpotentAPI& s) {
    return statusItemsBody(c, s, rows);
  });
  if (err) return {nullptr, err};
  // The collection hands out the model's interface.
  std::vector<std::shared_ptr<uispec::MenuItem>> out;
  for (MenuItemPtr& r : rows) {
    if (base::Error completed = r->ExpandDefaults_(ctx)) return {nullptr, completed};
    out.push_back(std::move(r));
  }
  auto collection = rt::NewSliceIterator(std::move(out));
  if (!collection) return {nullptr, collection.error()};
  return {*collection, {}};
}

base::Error Classic::statusItemsBody(const base::Context& ctx, ::specification::ScopedImpotentAPI& s,
                                     std::vector<std::shared_ptr<uimodel::MenuItem>>& rows) const {
  namespace spec = ::specification;
  auto enabledGot = s.Scheduler.Enabled();
  if (enabledGot.err) return enabledGot.err;
  const bool enabled = enabledGot.value.value_or(false);
  if (!enabled) {
    if (connectionCanRequest(ctx, "scheduler.setenabled")) {
      MenuItemPtr start = row("Start Scheduler", "",
                              requestForm(uispec::FormIdentifier::kStartScheduler, "classic.statusitemsstartscheduler"));
      start->PrivateId = uispec::FormIdentifier::kStartScheduler.String();
      rows.push_back(std::move(start));
    } else {
      rows.push_back(row("Scheduler Stopped"));
    }
    rows.push_back(menuRow(uispec::MenuItemType::kDivider));
  }

  // A trigger that notifies is not listed again among the scheduled ones.
  std::set<std::string, std::less<>> shown;
  auto current = s.Notifications.Current();
  if (current.err) return current.err;
  bool opened = false;
  QK_RETURN_IF_ERROR(walkAs<spec::ScopedQueuedTrigger>(
      current.list, [&](const std::shared_ptr<spec::ScopedQueuedTrigger>& queued) -> base::Error {
        MenuItemPtr item = QK_TRY(menuItemForQueuedTrigger(ctx, queued));
        if (!item) return {};
        if (!std::exchange(opened, true)) openSection(rows, "Notifying");
        auto id = queued->TriggerID();
        if (id.err) return id.err;
        shown.insert(id.value ? id.value->value : "");
        rows.push_back(std::move(item));
        return {};
      }));

  auto active = s.Scheduler.Active();
  if (active.err) return active.err;
  opened = false;
  QK_RETURN_IF_ERROR(walkAs<spec::ScopedActiveEvent>(
      active.list, [&](const std::shared_ptr<spec::ScopedActiveEvent>& performing) -> base::Error {
        auto event = performing->Event();
        if (event.err) return event.err;
        if (!event.value || !*event.value) return {};
        std::shared_ptr<uimodel::Item> item = QK_TRY(toItem(ctx, rt::Element(performing)));
        if (!std::exchange(opened, true)) openSection(rows, "Performing");
        rows.push_back(row(item->PrivateName, item->PrivateIcon));
        return {};
      }));

  if (connectionCanRequest(ctx, "ondemand.perform")) {
    auto available = s.OnDemand.Available();
    if (available.err) return available.err;
    opened = false;
    QK_RETURN_IF_ERROR(walkAs<spec::ScopedEvent>(
        available.list, [&](const std::shared_ptr<spec::ScopedEvent>& event) -> base::Error {
          std::shared_ptr<uimodel::Item> item = QK_TRY(toItem(ctx, rt::Element(event)));
          if (!std::exchange(opened, true)) openSection(rows, "On Demand");
          // Run through its criteria, whatever the form's identifier says.
          rows.push_back(row(item->PrivateName, item->PrivateIcon,
                             requestForm(uispec::FormIdentifier::kItemPerformOnDemand,
                                         "classic.statusitemstriggerondemand",
                                         {detail::input("_id", item->PrivateId)})));
          return {};
        }));
  }

  auto pending = s.Scheduler.Pending();
  if (pending.err) return pending.err;
  opened = false;
  QK_RETURN_IF_ERROR(walkAs<spec::ScopedQueuedTrigger>(
      pending.list, [&](const std::shared_ptr<spec::ScopedQueuedTrigger>& queued) -> base::Error {
        auto id = queued->TriggerID();
        if (id.err) return id.err;
        if (shown.contains(id.value ? id.value->value : "")) return {};
        MenuItemPtr item = QK_TRY(menuItemForQueuedTrigger(ctx, queued));
        if (!item) return {};
        if (!std::exchange(opened, true)) openSection(rows, "Scheduled");
        rows.push_back(std::move(item));
        return {};
      }));

  if (!rows.empty() && !endsInDivider(rows)) rows.push_back(menuRow(uispec::MenuItemType::kDivider));

  if (enabled && connectionCanRequest(ctx, "eventstore.store")) {
    std::vector<MenuItemPtr> entries;
    for (size_t i = 0; i < quickSchedule_.size(); ++i) {
      const EventPtr& event = quickSchedule_[i];
      std::string icon = QK_TRY(imageassistant::UIIdentifierPathForEvent(ctx, uiiBase_, event));
      std::string name = event->PrivateName.value_or("");
      if (name.empty()) name = "Untitled";
      entries.push_back(row(name + " in 10 minutes", std::move(icon),
                            requestForm(uispec::FormIdentifier::kQuickSchedule, "classic.statusitemsquickschedule",
                                        {detail::input("index", std::to_string(i)), detail::input("seconds", "600")})));
    }
    MenuItemPtr quick = row("Quick Schedule");
    quick->PrivateSubitems = std::move(entries);
    rows.push_back(std::move(quick));
  }

  rows.push_back(row("Open Tarnwick…", "", linkForm(uispec::FormIdentifier::kOpenTarnwick, QK_TRY(link("classic.eventstore")))));

  if (connectionCanRequest(ctx, "softwareupdate.check")) {
    auto automatic = s.SoftwareUpdate.Automatic();
    if (automatic.err) return automatic.err;
    if (automatic.value == spec::UpdateBehaviour::kManaged) return {};
    MenuItemPtr update = row("Check for Updates…", "",
                             linkForm(uispec::FormIdentifier::kSoftwareUpdate, QK_TRY(link("classic.softwareupdate"))));
    update->PrivateId = uispec::FormIdentifier::kSoftwareUpdate.String();
    auto available = s.SoftwareUpdate.Available();
    if (available.err) return available.err;
    if (available.value && !available.value->empty()) {
      update->PrivateSubtext = *available.value + " is available";
      update->PrivateUpdates = 1;
    } else {
      auto next = s.SoftwareUpdate.NextCheck();
      if (next.err) return next.err;
      std::optional<base::Time> when;
      std::string_view lead;
      if (next.value && !next.value->IsZero()) {
        when = next.value;
        lead = "Next check ";
      } else {
        auto last = s.SoftwareUpdate.LastCheck();
        if (last.err) return last.err;
        if (last.value && !last.value->IsZero()) {
          when = last.value;
          lead = "Last check ";
        }
      }
      if (when) {
        describe::Described date = describe::Date(*when);
        update->PrivateSubtext = std::string(lead) + date.text;
        detail::appendLocales(update->PrivateLocale, std::move(date.locales));
      }
    }
    rows.push_back(std::move(update));
  }
  return {};
}

// ---- The status menu's actions ----------------------------------------------------

base::Error Classic::StatusItemsStartScheduler(const base::Context& ctx) {
  return changeSchedule(ctx, [](const base::Context&, ::specification::ScopedAPI& s) {
    return s.Scheduler.SetEnabled(true);
  });
}

base::Error Classic::StatusItemsTriggerOndemand(const base::Context& ctx, const std::string& id) {
  return TriggerOndemand(ctx, id);
}

base::Error Classic::StatusItemsDelayScheduled(const base::Context& ctx, const std::string& id,
                                               const int64_t& seconds) {
  return DelayScheduled(ctx, id, seconds);
}

base::Error Classic::StatusItemsCancelScheduled(const base::Context& ctx, const std::string& id) {
  return CancelScheduled(ctx, id);
}

base::Error Classic::StatusItemsResetScheduled(const base::Context& ctx, const std::string& id) {
  return ResetScheduled(ctx, id);
}

base::Error Classic::StatusItemsPostponeNotifying(const base::Context& ctx, const std::string& id,
                                                  const int64_t& seconds) {
  return NotifyingPostpone(ctx, id, seconds);
}

base::Error Classic::StatusItemsCancelNotifying(const base::Context& ctx, const std::string& id) {
  return NotifyingCancel(ctx, id);
}

base::Error Classic::StatusItemsQuickSchedule(const base::Context& ctx, const int64_t& index, const int64_t& seconds) {
  if (index < 0 || index >= static_cast<int64_t>(quickSchedule_.size())) return base::New("invalid index");
  // A copy that shares the ready-made event's values: only its triggers
  // are its own, so the shipped list never changes.
  auto copy = std::make_shared<::specification::inmemory::Event>(*quickSchedule_[static_cast<size_t>(index)]);
  auto once = std::make_shared<::specification::inmemory::Trigger>();
  once->PrivateType = ::specification::TriggerType::kOnce;
  once->PrivateDate = environment::Now(ctx).Add(seconds * base::Second);
  once->PrivateAvailability = ::specification::Power::kWakeUp;
  copy->PrivateTriggers = std::vector<std::shared_ptr<::specification::inmemory::Trigger>>{std::move(once)};
  // Every copy has the unique ID "quick-schedule": storing one replaces the
  // one stored before.
  auto collection = QK_TRY(rt::NewSliceIterator(std::vector<EventPtr>{std::move(copy)}));
  return changeSchedule(ctx, [&](const base::Context&, ::specification::ScopedAPI& s) {
    return s.EventStore.Store(collection, false);
  });
}

}  // namespace ui::classic
