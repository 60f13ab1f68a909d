// The items view (the collection the user chose, under the rows that say
// the scheduler is stopped, the schedule is empty or an update waits) and
// the actions of its rows: the collection and the selection, cut, copy,
// paste, export, reveal, and the forwards to the event-store and scheduler
// actions.
#include <utility>

#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/core/iterator.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "common/specification/runtime/web/attachment.h"
#include "environment/environment.h"
#include "specification/inmemory/records.h"
#include "specification/views.h"
#include "ui/classic/classic.h"
#include "ui/classic/forms_internal.h"
#include "ui/imageassistant/imageassistant.h"
#include "ui/specification/inmemory/records.h"

namespace ui::classic {

namespace {

namespace spec = ::specification;

constexpr std::string_view kExportTimeLayout = "20060102-150405";

overlay schedulerStopped(bool mayStart) {
  overlay o{uispec::FormIdentifier::kStartScheduler, "Scheduler is Stopped", "", spec::Image::kStartScheduler, "", "",
            "Start Scheduler"};
  if (mayStart) {
    o.description =
        "No events will be evaluated or performed until the Scheduler is started. Events can be added, modified, "
        "and removed while the Scheduler is stopped.";
    o.request = "scheduler.setenabled";
    o.href = "classic.togglescheduler";
  } else {
    o.description = "No events will be evaluated or performed until an administrator starts the Scheduler.";
  }
  return o;
}

overlay nothingToSchedule(bool mayStore) {
  overlay o{uispec::FormIdentifier::kNewEditor, "Nothing to Schedule", "", spec::Image::kAdd, "", "", "New Event…"};
  if (mayStore) {
    o.description = "The schedule is empty. Add a new event to get started.";
    o.request = "eventstore.store";
    o.href = "classic.editornew";
  } else {
    o.description = "The schedule is empty. Administrators can add new events.";
  }
  return o;
}

// Every identifier of the list, read at once.
base::Result<std::vector<std::string>> identifiers(const base::Context& ctx, const std::shared_ptr<rt::Iterator>& ids) {
  rt::SliceResult<std::string> read = rt::Slice<std::string>(ctx, ids.get());
  if (read.err) return std::unexpected(read.err);
  return std::move(read.list);
}

// What an export's file name says it holds: "empty", the one event's name,
// or how many events.
base::Result<std::string> exportNamePart(const base::Context& ctx, const Classic& classic,
                                         const std::vector<std::string>& uids) {
  if (uids.empty()) return "empty";
  if (uids.size() > 1) return std::to_string(uids.size()) + "-events";
  EventPtr event = QK_TRY(classic.copyEvent(ctx, uids[0]));
  if (!event) return "untitled";
  std::string name = event->PrivateName.value_or("");
  return name.empty() ? "Untitled" : name;
}

}  // namespace

// ---- The view ---------------------------------------------------------------------

void Classic::updateItems(const base::Context& ctx) {
  broadcast_.Post(ctx, broadcaster(), "classic.items");
  broadcast_.Post(ctx, broadcaster(), "classic.mainwindow");
}

frame::Lent<uispec::Items> Classic::Items(const base::Context& ctx) {
  auto items = itemsView(ctx);
  if (!items) return {nullptr, nullptr, items.error()};
  return {*items, nullptr, {}};
}

base::Result<std::shared_ptr<uimodel::Items>> Classic::itemsView(const base::Context& ctx) {
  std::shared_ptr<userstate::User> u = QK_TRY(user(ctx));
  const uispec::ItemCollection shown = u->ShowCollection();
  std::shared_ptr<uimodel::Items> items;
  if (shown == uispec::ItemCollection::kScheduler) {
    items = QK_TRY(schedulerAffecting(ctx, "classic.items", u->SelectedItemIdentifiers()));
  } else if (shown == uispec::ItemCollection::kLog) {
    items = QK_TRY(logItems(ctx));
  } else {
    items = QK_TRY(eventStoreAffecting(ctx, "classic.items", u->SelectedItemIdentifiers()));
  }
  return insertOverlayItems(ctx, std::move(items), shown);
}

base::Result<std::shared_ptr<uimodel::Items>> Classic::insertOverlayItems(const base::Context& ctx,
                                                                          std::shared_ptr<uimodel::Items> items,
                                                                          const uispec::ItemCollection& shown) {
  std::vector<std::shared_ptr<uimodel::Item>>& rows = items->PrivateItems_.items;
  // Rows of the event store come from a list of it read on this same turn
  // of the loop: it holds events, and listing them all again (every event
  // copied) to learn so would double the cost of the view.
  const bool storeHasEvents = shown != uispec::ItemCollection::kScheduler && shown != uispec::ItemCollection::kLog &&
                              !rows.empty();
  std::vector<overlay> overlays;
  QK_RETURN_IF_ERROR(readSchedule(ctx, [&](const base::Context& c, spec::ScopedImpotentAPI& s) -> base::Error {
    if (connectionCanRequest(c, "softwareupdate.check")) {
      auto automatic = s.SoftwareUpdate.Automatic();
      if (automatic.err) return automatic.err;
      if (automatic.value != spec::UpdateBehaviour::kManaged) {
        auto available = s.SoftwareUpdate.Available();
        if (available.err) return available.err;
        if (available.value && !available.value->empty()) {
          auto form = detail::form(uispec::FormIdentifier::kSoftwareUpdate, QK_TRY(link("classic.softwareupdate")), {});
          form->PrivateMethod = "GET";
          form->PrivateInputs.reset();
          auto prompt = std::make_shared<uimodel::MenuItem>();
          prompt->PrivateType = uispec::MenuItemType::kItem;
          prompt->PrivateText = "Check for Updates…";
          prompt->PrivateForm = form;
          auto row = std::make_shared<uimodel::Item>();
          row->PrivateId = uispec::FormIdentifier::kSoftwareUpdate.String();
          row->PrivateType = uispec::ItemType::kItem;
          row->PrivateName = "Update Available";
          row->PrivateDescription = *available.value + " is available to download and install.";
          row->PrivateIcon = QK_TRY(imageassistant::UIIdentifierPathFor(uiiBase_, "builtin",
                                                                        spec::Image::kActionCog.String()));
          row->PrivateForm = std::move(form);
          row->PrivatePrompt = std::move(prompt);
          rows.insert(rows.begin(), std::move(row));
        }
      }
    }
    if (shown == uispec::ItemCollection::kLog) return {};

    if (connectionCanRequest(c, "scheduler.enabled")) {
      auto enabled = s.Scheduler.Enabled();
      if (enabled.err) return enabled.err;
      if (!enabled.value.value_or(false)) {
        overlays.push_back(schedulerStopped(connectionCanRequest(c, "scheduler.setenabled")));
      }
    }
    if (!storeHasEvents && connectionCanRequest(c, "eventstore.events")) {
      auto listed = s.EventStore.Events();
      if (listed.err) return listed.err;
      if (listed.list && QK_TRY(listed.list->IsEmpty())) {
        overlays.push_back(nothingToSchedule(connectionCanRequest(c, "eventstore.store")));
      }
    }
    return {};
  }));
  std::vector<std::shared_ptr<uimodel::Item>> front = QK_TRY(convertOverlaysToItems(ctx, overlays));
  rows.insert(rows.begin(), std::make_move_iterator(front.begin()), std::make_move_iterator(front.end()));
  if (!rows.empty()) items->PrivateItems_.set = true;
  return items;
}

base::Result<std::vector<std::shared_ptr<uimodel::Item>>> Classic::convertOverlaysToItems(
    const base::Context& ctx, const std::vector<overlay>& overlays) const {
  std::vector<std::shared_ptr<uimodel::Item>> out;
  for (const overlay& o : overlays) {
    auto row = std::make_shared<uimodel::Item>();
    row->PrivateId = o.id.String();
    row->PrivateType = uispec::ItemType::kPrompt;
    row->PrivateName = o.name;
    row->PrivateDescription = o.description;
    auto prompt = std::make_shared<uimodel::MenuItem>();
    prompt->PrivateType = uispec::MenuItemType::kItem;
    prompt->PrivateText = o.prompt;
    if (o.image != spec::Image()) {
      row->PrivateIcon = QK_TRY(imageassistant::UIIdentifierPathFor(uiiBase_, "builtin", o.image.String()));
    }
    // No request: the connection may not do what the prompt stands for.
    if (!o.request.empty() && connectionCanRequest(ctx, o.request)) {
      prompt->PrivateForm = detail::form(o.id, QK_TRY(link(o.href)), {});
      prompt->PrivateForm->PrivateMethod = "POST";
      prompt->PrivateForm->PrivateInputs.reset();
    }
    row->PrivatePrompt = std::move(prompt);
    out.push_back(std::move(row));
  }
  return out;
}

// ---- The collection and the selection ---------------------------------------------

base::Error Classic::ItemsShowCollection(const base::Context& ctx, const uispec::ItemCollection& collection) {
  std::shared_ptr<userstate::User> u = QK_TRY(user(ctx));
  if (u->SetShowCollection(collection)) updateItems(ctx);
  return {};
}

base::Error Classic::ItemsSelect(const base::Context& ctx, std::shared_ptr<rt::Iterator> ids) {
  return selectItems(ctx, QK_TRY(identifiers(ctx, ids)));
}

base::Error Classic::ItemsSelectAll(const base::Context& ctx) {
  std::shared_ptr<uimodel::Items> items = QK_TRY(itemsView(ctx));
  std::vector<std::string> selectable;
  for (const auto& row : items->PrivateItems_.items) {
    if (row && row->PrivateSelectable) selectable.push_back(row->PrivateId);
  }
  return selectItems(ctx, std::move(selectable));
}

base::Error Classic::selectItems(const base::Context& ctx, const std::vector<std::string>& ids) {
  std::shared_ptr<selection::Selection> selected = selection::New(ids);
  std::shared_ptr<userstate::User> u = QK_TRY(user(ctx));
  // Rows are not looked up: a selection may name rows gone since.
  if (u->SetSelectedItemIdentifiers(std::move(selected))) updateItems(ctx);
  return {};
}

// ---- Schedule files -----------------------------------------------------------------

frame::Streamed Classic::ItemsExport(const base::Context& ctx, std::shared_ptr<rt::Iterator> id) {
  auto ids = identifiers(ctx, id);
  if (!ids) return {nullptr, ids.error()};
  return exportItems(ctx, *ids);
}

frame::Streamed Classic::ItemsCopy(const base::Context& ctx, std::shared_ptr<rt::Iterator> id) {
  return ItemsExport(ctx, std::move(id));
}

frame::Streamed Classic::ItemsCut(const base::Context& ctx, std::shared_ptr<rt::Iterator> id) {
  auto ids = identifiers(ctx, id);
  if (!ids) return {nullptr, ids.error()};
  frame::Streamed exported = exportItems(ctx, *ids);
  if (exported.err) return exported;
  auto doomed = rt::NewSliceIterator(*ids);
  if (!doomed) return {nullptr, doomed.error()};
  // The deletion records the only undo step.
  if (base::Error err = EventStoreDelete(ctx, *doomed)) return {nullptr, err};
  return exported;
}

frame::Streamed Classic::exportItems(const base::Context& ctx, const std::vector<std::string>& ids) {
  std::vector<std::string> uids;
  for (const std::string& id : ids) {
    auto uid = decodeEventID(ctx, id);
    if (!uid) return {nullptr, uid.error()};
    uids.push_back(std::move(*uid));
  }
  auto bytes = exportEvents(ctx, uids, common::plist::Format::kBinary, false);
  if (!bytes) return {nullptr, bytes.error()};
  auto part = exportNamePart(ctx, *this, uids);
  if (!part) return {nullptr, part.error()};
  const base::Time now = environment::Now(ctx);
  std::string name = now.Format(kExportTimeLayout) + "-" + *part + std::string(kScheduleExtension);
  return {rt::web::NewBytesAttachment(std::move(name), std::move(*bytes), now), {}};
}

base::Error Classic::ItemsPaste(const base::Context& ctx, std::shared_ptr<common::webform::FS> schedule) {
  // New identities: pasting adds copies and never replaces an event.
  return importEvents(ctx, schedule, {.newIdentities = true, .replaceExisting = false});
}

// ---- Reveal -----------------------------------------------------------------------

base::Error Classic::ItemsReveal(const base::Context& ctx, const std::string& id) {
  QK_RETURN_IF_ERROR(selectItems(ctx, {id}));
  return EditorOpen(ctx, id);
}

// ---- Forwards ---------------------------------------------------------------------

base::Error Classic::ItemsDelete(const base::Context& ctx, std::shared_ptr<rt::Iterator> id) {
  return EventStoreDelete(ctx, std::move(id));
}

base::Error Classic::ItemsDuplicate(const base::Context& ctx, std::shared_ptr<rt::Iterator> id) {
  return EventStoreDuplicate(ctx, std::move(id));
}

base::Error Classic::ItemsToggleEnabled(const base::Context& ctx, const std::string& id) {
  return EventStoreToggleEnabled(ctx, id);
}

base::Error Classic::ItemsSetName(const base::Context& ctx, const std::string& id, const std::string& name) {
  return EventStoreSetName(ctx, id, name);
}

base::Error Classic::ItemsTriggerOndemand(const base::Context& ctx, const std::string& id) {
  return TriggerOndemand(ctx, id);
}

base::Error Classic::ItemsPerformOndemand(const base::Context& ctx, const std::string& id) {
  return PerformOndemand(ctx, id);
}

base::Error Classic::ItemsDelayScheduled(const base::Context& ctx, const std::string& id, const int64_t& seconds) {
  return DelayScheduled(ctx, id, seconds);
}

base::Error Classic::ItemsCancelScheduled(const base::Context& ctx, const std::string& id) {
  return CancelScheduled(ctx, id);
}

base::Error Classic::ItemsResetScheduled(const base::Context& ctx, const std::string& id) {
  return ResetScheduled(ctx, id);
}

}  // namespace ui::classic
