// What users are told before and while events perform: the warning panel,
// the notifications of triggers about to fire, and the adjustable trigger
// behind an "Adjust…" entry.
#include <utility>

#include "base/digest/digest.h"
#include "base/format.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "specification/views.h"
#include "ui/classic/classic.h"
#include "ui/classic/forms_internal.h"
#include "ui/describe/describe.h"
#include "ui/imageassistant/imageassistant.h"
#include "ui/specification/inmemory/records.h"

namespace ui::classic {

namespace {

// Fills the record from the first pending warning; none leaves it empty.
base::Error warningBody(::specification::ScopedImpotentAPI& s, std::string_view uiiBase, uimodel::Warning& warning) {
  // Details are layered here: the event supplies title, icon, subtitle and a stock message first,
  // then the warning's own image and message replace icon and message where they are not empty.
  // The order matters, because running the event block last would overwrite the warning's own
  // wording.
  auto pending = s.Notifications.Warning();
  if (pending.err) return pending.err;
  if (!pending.list) return {};
  // Only the first warning is shown; the others wait until it is gone.
  rt::Element first = QK_TRY(pending.list->Peek());
  if (first.IsNil()) return {};
  auto queued = first.To<std::shared_ptr<::specification::ScopedQueuedWarning>>();
  if (!queued || !*queued) return {};
  const ::specification::ScopedQueuedWarning& w = **queued;

  auto actionID = w.ActionID();
  if (actionID.err) return actionID.err;
  // A warning without an action ID is still shown, with an empty identifier.
  warning.PrivateId = actionID.value ? actionID.value->value : "";
  warning.PrivateVisible = true;

  auto event = w.Event();
  if (event.err) return event.err;
  if (event.value && *event.value) {
    auto name = (*event.value)->Name();
    if (name.err) return name.err;
    warning.PrivateTitle = name.value.value_or("");
    warning.PrivateIcon = QK_TRY(imageassistant::UIIdentifierPathForScopedEvent(uiiBase, *event.value));
    warning.PrivateSubtitle = "Performing now.";
    warning.PrivateMessage = "Scheduled by Tarnwick";
  }

  auto image = w.Image();
  if (image.err) return image.err;
  // An empty image identifier counts as no image, so the icon taken from the event stays.
  if (image.value && !image.value->empty()) {
    warning.PrivateIcon = QK_TRY(imageassistant::UIIdentifierPathForUII(uiiBase, *image.value));
  }

  auto message = w.Message();
  if (message.err) return message.err;
  if (message.value && !message.value->empty()) warning.PrivateMessage = *message.value;
  return {};
}

// A collection's element as a queued trigger; anything else is "unexpected
// type".
base::Result<std::shared_ptr<::specification::ScopedQueuedTrigger>> queuedOf(const rt::Element& e) {
  auto queued = e.To<std::shared_ptr<::specification::ScopedQueuedTrigger>>();
  if (!queued || !*queued) return std::unexpected(rt::ErrUnexpectedType);
  return *queued;
}

// The status menu's requests that a notification's actions post to the
// notifying view instead.
constexpr std::string_view kStatusItems = "classic.statusitems";
constexpr std::string_view kNotifying = "classic.notifying";

}  // namespace

// ---- Warning ------------------------------------------------------------------

frame::Lent<uispec::Warning> Classic::Warning(const base::Context& ctx) {
  // The callback fills this record through the reference it captures. On an error the half-filled
  // record is dropped and a null one returned; with nothing pending the caller gets a non-null
  // record that was never touched.
  auto warning = std::make_shared<uimodel::Warning>();
  base::Error err = readSchedule(ctx, [&](const base::Context&, ::specification::ScopedImpotentAPI& s) {
    return warningBody(s, uiiBase_, *warning);
  });
  if (err) return {nullptr, nullptr, err};
  return {warning, nullptr, {}};
}

// ---- Notifying ----------------------------------------------------------------

frame::Collected Classic::Notifying(const base::Context& ctx) {
  // The collection hands out the model's interface.
  std::vector<std::shared_ptr<uispec::Notifying>> out;
  base::Error err = readSchedule(ctx, [&](const base::Context& c, ::specification::ScopedImpotentAPI& s) -> base::Error {
    auto current = s.Notifications.Current();
    if (current.err) return current.err;
    if (!current.list) return {};
    // One bad element fails the whole call: the error ends the walk, and the records gathered so
    // far are not returned.
    return current.list->Walk([&](const rt::Element& e) -> base::Error {
      auto queued = QK_TRY(queuedOf(e));
      std::shared_ptr<uimodel::Notifying> record = QK_TRY(notifyingForQueuedTrigger(c, queued));
      // A null record means the trigger has no menu row, so it is left out without an error.
      if (record) out.push_back(std::move(record));
      return {};
    });
  });
  if (err) return {nullptr, err};
  auto collection = rt::NewSliceIterator(std::move(out));
  if (!collection) return {nullptr, collection.error()};
  return {*collection, {}};
}

// Builds the notification from the trigger's menu row, so title, icon and actions match what the
// menu shows. The result is null without an error when there is no row. The entries taken over are
// the row's own objects, edited in place through their shared pointers, so the row changes along
// with them.
base::Result<std::shared_ptr<uimodel::Notifying>> Classic::notifyingForQueuedTrigger(
    const base::Context& ctx, const std::shared_ptr<::specification::ScopedQueuedTrigger>& queued) const {
  auto triggerID = queued->TriggerID();
  if (triggerID.err) return std::unexpected(triggerID.err);
  std::shared_ptr<uimodel::MenuItem> row = QK_TRY(menuItemForQueuedTrigger(ctx, queued));
  if (!row) return nullptr;

  auto record = std::make_shared<uimodel::Notifying>();
  record->PrivateId = triggerID.value ? triggerID.value->value : "";
  record->PrivateTitle = row->PrivateText;
  record->PrivateIcon = row->PrivateIcon;
  record->PrivateSubtitle = "Triggering soon.";
  record->PrivateMessage = "Scheduled by Tarnwick";

  // Only a dated trigger says when it performs.
  auto trigger = queued->Trigger();
  if (trigger.err) return std::unexpected(trigger.err);
  if (trigger.value && *trigger.value) {
    auto once = (*trigger.value)->TypeOnce();
    if (once.err) return std::unexpected(once.err);
    if (once.value && *once.value) {
      auto date = (*once.value)->Date();
      if (date.err) return std::unexpected(date.err);
      const base::Time due = date.value.value_or(base::Time());
      // The due time is stored as read; only the wording of the subtitle goes through local time.
      record->PrivateDue = due;
      describe::Described at = describe::Time(due.Local());
      record->PrivateSubtitle = "Performing soon, " + at.text + ".";
      // The text is copied into the subtitle before the locales are moved out of the description.
      detail::appendLocales(record->PrivateLocale, std::move(at.locales));
    }
  }

  // A notification offers the first delay and the cancel of the trigger's
  // submenu, nothing else.
  std::vector<std::shared_ptr<uimodel::MenuItem>> menu;
  // These flags keep the first match of each kind. With entries "5 minutes", "1 hour" and a
  // cancel, where the first two are delays, the menu becomes "Delay 5 minutes" and the cancel; "1
  // hour" matches neither branch and is dropped.
  bool delayTaken = false;
  bool cancelTaken = false;
  static const std::vector<std::shared_ptr<uimodel::MenuItem>> kNoEntries;
  // A row without a submenu loops over the static empty list. Both arms are existing vectors, so
  // the loop refers to one of them and does not build a temporary copy.
  for (const auto& entry : row->PrivateSubitems ? *row->PrivateSubitems : kNoEntries) {
    if (!entry || !entry->PrivateForm) continue;
    const auto& id = entry->PrivateForm->PrivateId;
    // Entries without a form are skipped above, but a form without an identifier is an error. It
    // fails this record and, through the walk in Notifying, the whole collection.
    if (!id || *id == uispec::FormIdentifier()) {
      return std::unexpected(base::Errorf("subitem missing id: %v", *entry));
    }
    if (*id == uispec::FormIdentifier::kDelayScheduled && !delayTaken) {
      delayTaken = true;
      entry->PrivateText = "Delay " + entry->PrivateText;
      menu.push_back(entry);
    } else if (*id == uispec::FormIdentifier::kCancelScheduled && !cancelTaken) {
      cancelTaken = true;
      menu.push_back(entry);
    }
  }
  // With no action to offer, the record goes out with neither menu nor menu identifier set.
  if (menu.empty()) return record;

  std::string texts;
  for (const auto& entry : menu) {
    // Texts are joined after the "Delay " prefix was added and without a separator, in menu order,
    // as in "Delay 5 minutesCancel". A change to wording or order therefore changes the hashed
    // identifier.
    texts += entry->PrivateText;
    if (!entry->PrivateForm->PrivateInputs) continue;
    for (const auto& in : *entry->PrivateForm->PrivateInputs) {
      // Only the leading view name is swapped and whatever follows it is kept, so
      // "classic.statusitems" plus a rest becomes "classic.notifying" plus the same rest. Requests
      // to other views stay as they are.
      if (in->PrivateName == "+request" && in->PrivateValue.starts_with(kStatusItems)) {
        in->PrivateValue = std::string(kNotifying) + in->PrivateValue.substr(kStatusItems.size());
      }
    }
  }
  // Notifications that offer the same texts share one menu identifier.
  record->PrivateMenuId = "notify.adjustable." + base::digest::SHA1Hex(texts);
  // The move comes last because the loop above still reads the entries.
  record->PrivateMenu = std::move(menu);
  return record;
}

// ---- Adjustable trigger -----------------------------------------------------------

frame::Fetched<uispec::AdjustableTrigger> Classic::AdjustableTrigger(const base::Context& ctx, const std::string& id) {
  // Looks the trigger up by walking the pending ones until an item's identifier equals the given
  // one. The record is returned only on success; an absent list and an unmatched identifier both
  // end in the 404 below.
  auto record = std::make_shared<uimodel::AdjustableTrigger>();
  base::Error err = readSchedule(ctx, [&](const base::Context& c, ::specification::ScopedImpotentAPI& s) -> base::Error {
    auto pending = s.Scheduler.Pending();
    if (pending.err) return pending.err;
    bool found = false;
    if (pending.list) {
      QK_RETURN_IF_ERROR(pending.list->Walk([&](const rt::Element& e) -> base::Error {
        auto queued = QK_TRY(queuedOf(e));
        std::shared_ptr<uimodel::Item> item = QK_TRY(toItem(c, rt::Element(queued)));
        // The comparison uses the identifier that toItem assigns, so each trigger ahead of the
        // match is converted too, and a failing conversion there ends the lookup with its error.
        if (!item || item->PrivateId != id) return {};
        found = true;
        record->PrivateName = item->PrivateName;
        record->PrivateDate = QK_TRY(queuedTriggerDate(c, *queued));
        // The form is added only for a connection that may adjust the schedule. Others still get
        // name and date, and the form stays unset.
        if (connectionCanRequest(c, "scheduler.adjust")) {
          std::string path = QK_TRY(link("classic.adjustscheduled"));
          record->PrivateForm = detail::form(uispec::FormIdentifier::kAdjustScheduled, std::move(path),
                                             {detail::input("id", id)});
          record->PrivateForm->PrivateMethod = "POST";
        }
        // Ends the walk at the first match. This relies on Walk turning the stop value into
        // success, since the surrounding macro would otherwise return it as an error.
        return rt::ErrStopWalk;
      }));
    }
    if (!found) return rt::NewHTTPError(404, base::New("unknown queued trigger id " + id));
    return {};
  });
  if (err) return {nullptr, err};
  return {record, {}};
}

}  // namespace ui::classic
