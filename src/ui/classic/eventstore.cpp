// The event-store view and its actions: toggle enabled, rename, duplicate
// and delete.
#include <set>
#include <utility>

#include "base/base64.h"
#include "base/http/http.h"
#include "base/format.h"
#include "base/uuid.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "internal/copies/copies.h"
#include "specification/inmemory/records.h"
#include "specification/views.h"
#include "ui/classic/classic.h"
#include "ui/classic/forms_internal.h"
#include "ui/describe/describe.h"
#include "ui/imageassistant/imageassistant.h"
#include "ui/specification/inmemory/records.h"

namespace ui::classic {

namespace {

// Events of this domain count as discreet and get no row in the view.
constexpr std::string_view kEngineDomain = ".engine";

// The shortcuts of the row and list menus.
constexpr std::string_view kCutShortcut = "x";
constexpr std::string_view kCopyShortcut = "c";
constexpr std::string_view kDuplicateShortcut = "d";
// The backspace character, not a letter like the other shortcuts.
constexpr std::string_view kDeleteShortcut = "\b";

// The URL-safe base64 alphabet, with "-" and "_" in place of "+" and "/". Padding "=" is not in
// it, so a scan with this test stops there.
bool inURLAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::shared_ptr<uimodel::MenuItem> menuItem(const uispec::FormIdentifier& id, std::string text,
                                            std::string_view shortcut, std::shared_ptr<uimodel::Form> form) {
  auto item = std::make_shared<uimodel::MenuItem>();
  item->PrivateId = id.String();
  item->PrivateType = uispec::MenuItemType::kItem;
  item->PrivateText = std::move(text);
  // An empty shortcut leaves the field absent instead of storing an empty text; the toggle entry
  // relies on this.
  if (!shortcut.empty()) item->PrivateShortcut = std::string(shortcut);
  item->PrivateForm = std::move(form);
  return item;
}

// The "id" inputs of the identifiers, after the inputs given.
std::vector<std::shared_ptr<uimodel::Input>> withIDs(std::vector<std::shared_ptr<uimodel::Input>> inputs,
                                                     const std::vector<std::string>& ids) {
  for (const std::string& id : ids) inputs.push_back(detail::input("id", id));
  return inputs;
}

}  // namespace

// Gives the identifier that rows, selections and form inputs carry. decodeEventID is its inverse,
// and both must keep the same base64 variant or submitted forms would no longer find their events.
std::string EncodeEventID(std::string_view uniqueID) {
  return base::Base64Encode(uniqueID, base::Base64Encoding::kURL);
}

// An event without a domain, or with an empty one, counts as discreet too. A domain that cannot be
// read is an error, not an answer, and the caller decides what to do about it.
base::Result<bool> isDiscreetEvent(const base::Context&, const ::specification::ScopedEvent& event) {
  auto domain = event.Domain();
  if (domain.err) return std::unexpected(domain.err);
  std::string d = domain.value ? domain.value->value : "";
  return d.empty() || d == kEngineDomain;
}

// Turns a submitted identifier back into the event's unique ID. On malformed input the caller gets
// the first decoding's error; the partial decoding that follows serves only the log line.
base::Result<std::string> Classic::decodeEventID(const base::Context& ctx, std::string_view id) const {
  auto decoded = base::Base64Decode(id, base::Base64Encoding::kURL);
  if (decoded) return std::move(*decoded);
  // What the whole groups of four before the first byte outside the
  // alphabet decode to.
  size_t good = 0;
  while (good < id.size() && inURLAlphabet(id[good])) ++good;
  // Integer division cuts the good part down to whole groups: for "abcdef!x", good is 6 and 6 / 4
  // * 4 is 4, so "abcd" is decoded to three bytes. A trailing partial group is dropped.
  auto before = base::Base64Decode(id.substr(0, good / 4 * 4), base::Base64Encoding::kURL);
  if (base::http::ClientLine(ctx, logger_, "malformed event id encoding"))
    logger_.Warn(ctx, "malformed event id encoding", "id", base::Cut(before ? *before : std::string()));
  return std::unexpected(decoded.error());
}

// Keeps the order and any repeats of the submitted identifiers. A null iterator gives an empty
// list, and the first malformed identifier fails the whole call.
base::Result<std::vector<std::string>> Classic::decodeEventIDs(const base::Context& ctx, rt::Iterator* ids) const {
  std::vector<std::string> out;
  if (ids == nullptr) return out;
  QK_RETURN_IF_ERROR(rt::WalkIterator<std::string>(ctx, *ids, [&](const std::string& id) -> base::Error {
    out.push_back(QK_TRY(decodeEventID(ctx, id)));
    return {};
  }));
  return out;
}

base::Result<std::shared_ptr<::specification::ScopedEvent>> detail::scopedEvent(const rt::Element& e) {
  auto event = e.To<std::shared_ptr<::specification::ScopedEvent>>();
  // Both an element of another type and a null event pointer are refused, so callers may
  // dereference the result without a check.
  if (!event || !*event) return std::unexpected(rt::ErrUnexpectedType);
  return *event;
}

// Looks the event up by walking the store's list and hands out a copy that the actions change
// before storing it. A null result without an error means that no event has this ID; the actions
// here answer that with 404.
base::Result<EventPtr> Classic::copyEvent(const base::Context& ctx, std::string_view uniqueID) const {
  EventPtr found;
  QK_RETURN_IF_ERROR(readSchedule(
      ctx, [&](const base::Context&, ::specification::ScopedImpotentAPI& s) -> base::Error {
        auto listed = s.EventStore.Events();
        if (listed.err || !listed.list) return listed.err;
        return listed.list->Walk([&](const rt::Element& e) -> base::Error {
          auto event = QK_TRY(detail::scopedEvent(e));
          auto id = event->UniqueID();
          if (id.err) return id.err;
          // An event without an ID is passed over, whatever ID is looked for.
          if (!id.value || id.value->value != uniqueID) return {};
          found = QK_TRY(internal::CopyScoped(event));
          // The first match ends the walk, so later events are not looked at.
          return rt::ErrStopWalk;
        });
      }));
  return found;
}

// Hands the events over in a single Store call within one schedule change. The iterator is made
// first, so a failure there returns before the change begins.
base::Error Classic::storeEvents(const base::Context& ctx, std::vector<EventPtr> events) const {
  auto collection = QK_TRY(rt::NewSliceIterator(std::move(events)));
  return changeSchedule(ctx, [&](const base::Context&, ::specification::ScopedAPI& s) -> base::Error {
    return s.EventStore.Store(collection, false);
  });
}

// ---- The view -----------------------------------------------------------------

frame::Lent<uispec::Items> Classic::EventStore(const base::Context& ctx) {
  auto items = eventStoreAffecting(ctx, "classic.eventstore", selection::New());
  if (!items) return {nullptr, nullptr, items.error()};
  return {*items, nullptr, {}};
}

// Asks once whether the connection may store, then fills the items while the schedule is being
// read. Defaults are completed only after the list is built, so they cover the rows and menus made
// there.
base::Result<std::shared_ptr<uimodel::Items>> Classic::eventStoreAffecting(
    const base::Context& ctx, std::string_view view, const std::shared_ptr<const selection::Selection>& selected) {
  auto items = std::make_shared<uimodel::Items>();
  bool canStore = connectionCanRequest(ctx, "eventstore.store");
  QK_RETURN_IF_ERROR(readSchedule(ctx,
                                           [&](const base::Context& c, ::specification::ScopedImpotentAPI& s) {
                                             return eventStoreList(c, s, view, selected, canStore, *items);
                                           }));
  QK_RETURN_IF_ERROR(items->ExpandDefaults_(ctx));
  return items;
}

// Makes one row for each event that is not discreet, then a menu for the selection when more than
// one is selected. Request names are the view's name plus an operation: "classic.eventstore" gives
// "classic.eventstoredelete", while its cut goes to "classic.itemscut". The first error other than
// an unreadable domain ends the list.
base::Error Classic::eventStoreList(const base::Context& ctx, ::specification::ScopedImpotentAPI& s,
                                    std::string_view view, const std::shared_ptr<const selection::Selection>& selected,
                                    bool canStore, uimodel::Items& items) const {
  const std::string stem(view);
  // The event-store view has no cut and copy actions of its own: its
  // entries act as the main list's do, on the same rows.
  const std::string cutCopyStem = view == "classic.eventstore" ? "classic.items" : stem;
  auto listed = s.EventStore.Events();
  if (listed.err || !listed.list) return listed.err;
  const std::string removeIcon = QK_TRY(imageassistant::UIIdentifierPathFor(uiiBase_, "builtin", "remove"));
  // Marks the list as present before any row is made, so a store with only discreet events gives
  // an empty list. A store without a list has already returned above and leaves it unset.
  items.PrivateItems_.set = true;
  std::vector<std::shared_ptr<uimodel::Item>>& rows = items.PrivateItems_.items;
  QK_RETURN_IF_ERROR(listed.list->Walk([&](const rt::Element& e) -> base::Error {
    auto event = QK_TRY(detail::scopedEvent(e));
    auto discreet = isDiscreetEvent(ctx, *event);
    // An unreadable domain costs only this event its row; the errors of the other fields below end
    // the whole list.
    if (!discreet) {
      logger_.Error(ctx, "eventstore event missing domain");
      return {};
    }
    if (*discreet) return {};

    auto uid = event->UniqueID();
    if (uid.err) return uid.err;
    auto row = std::make_shared<uimodel::Item>();
    row->PrivateId = EncodeEventID(uid.value ? uid.value->value : "");
    row->PrivateSelectable = true;
    // Selections are matched by the encoded identifier, so this has to follow the encoding above.
    row->PrivateSelected = selection::Contains(selected, row->PrivateId);
    auto name = event->Name();
    if (name.err) return name.err;
    row->PrivateName = name.value.value_or("");
    auto enabled = event->Enabled();
    if (enabled.err) return enabled.err;
    // An event without the value counts as enabled. EventStoreToggleEnabled uses the same default,
    // so the menu's wording and the action's effect agree.
    row->PrivateEnabled = enabled.value.value_or(true);
    row->PrivateIcon = QK_TRY(imageassistant::UIIdentifierPathForScopedEvent(uiiBase_, event));
    describe::Described described = QK_TRY(describe::Event(ctx, event));
    row->PrivateDescription = described.text;
    if (!described.locales.empty()) row->PrivateLocale = std::move(described.locales);
    auto notes = event->Notes();
    if (notes.err) return notes.err;
    // Notes take precedence as the tooltip; absent or empty ones fall back to the description,
    // which must therefore be set by now.
    row->PrivateTooltip = notes.value && !notes.value->empty() ? *notes.value : row->PrivateDescription;

    // Without the right to store, a row keeps its texts and icon but gets no forms and no menu.
    if (canStore) {
      const std::string& id = row->PrivateId;
      // Each call builds a new form, so the row's switch and its menu entry do not share one
      // record.
      auto toggle = [&] {
        return detail::form(uispec::FormIdentifier::kItemToggleEnabled, std::nullopt,
                            {detail::input("+request", stem + "toggleenabled"), detail::input("id", id)});
      };
      row->PrivateToggleEnabled = toggle();
      row->PrivateSetName = detail::form(uispec::FormIdentifier::kItemSetName, std::nullopt,
                                         {detail::input("+request", stem + "setname"), detail::input("id", id)});
      // The editor's form names its input "event id", unlike the other forms of the row, which use
      // "id".
      row->PrivateForm = detail::form(uispec::FormIdentifier::kEditorOpen, QK_TRY(link("classic.editoropen")),
                                      {detail::input("event id", id)});
      // Cut and copy carry their route as the form's action instead of a "+request" input, so
      // their inputs hold identifiers alone.
      std::string cut = QK_TRY(link(cutCopyStem + "cut"));
      std::string copy = QK_TRY(link(cutCopyStem + "copy"));

      auto title = std::make_shared<uimodel::MenuItem>();
      title->PrivateType = uispec::MenuItemType::kTitle;
      title->PrivateText = row->PrivateName;
      title->PrivateIcon = row->PrivateIcon;
      auto remove = detail::form(uispec::FormIdentifier::kDelete, std::nullopt,
                                 {detail::input("+request", stem + "delete"), detail::input("id", id)});
      remove->PrivateDestructive = true;
      auto deleteItem = menuItem(uispec::FormIdentifier::kDelete, "Delete Event", kDeleteShortcut, remove);
      deleteItem->PrivateToolbarText = "Remove";
      deleteItem->PrivateToolbarIcon = removeIcon;
      row->PrivateMenu = std::vector<std::shared_ptr<uimodel::MenuItem>>{
          title,
          menuItem(uispec::FormIdentifier::kItemToggleEnabled, *row->PrivateEnabled ? "Disable Event" : "Enable Event",
                   "", toggle()),
          menuItem(uispec::FormIdentifier::kCut, "Cut Event", kCutShortcut,
                   detail::form(uispec::FormIdentifier::kCut, cut, {detail::input("id", id)})),
          menuItem(uispec::FormIdentifier::kCopy, "Copy Event", kCopyShortcut,
                   detail::form(uispec::FormIdentifier::kCopy, copy, {detail::input("id", id)})),
          menuItem(uispec::FormIdentifier::kDuplicate, "Duplicate Event", kDuplicateShortcut,
                   detail::form(uispec::FormIdentifier::kDuplicate, std::nullopt,
                                {detail::input("+request", stem + "duplicate"), detail::input("id", id)})),
          deleteItem,
      };
    }
    rows.push_back(std::move(row));
    return {};
  }));

  // A single selected event is served by its own row's menu. From two on, one entry acts on them
  // together: with three selected, "Delete 3 Events" carries one "+request" input followed by
  // three "id" inputs. The number comes from the selection, not from the rows made above.
  if (canStore && selection::Count(selected) > 1) {
    const std::vector<std::string> ids = selection::Identifiers(selected);
    const std::string n = std::to_string(ids.size());
    auto deleteItem =
        menuItem(uispec::FormIdentifier::kDelete, "Delete " + n + " Events", kDeleteShortcut,
                 detail::form(uispec::FormIdentifier::kDelete, std::nullopt,
                              withIDs({detail::input("+request", stem + "delete")}, ids)));
    deleteItem->PrivateToolbarText = "Remove";
    deleteItem->PrivateToolbarIcon = removeIcon;
    items.PrivateMenu.set = true;
    items.PrivateMenu.items = {
        menuItem(uispec::FormIdentifier::kCut, "Cut " + n + " Events", kCutShortcut,
                 detail::form(uispec::FormIdentifier::kCut, QK_TRY(link(cutCopyStem + "cut")), withIDs({}, ids))),
        menuItem(uispec::FormIdentifier::kCopy, "Copy " + n + " Events", kCopyShortcut,
                 detail::form(uispec::FormIdentifier::kCopy, QK_TRY(link(cutCopyStem + "copy")), withIDs({}, ids))),
        menuItem(uispec::FormIdentifier::kDuplicate, "Duplicate " + n + " Events", kDuplicateShortcut,
                 detail::form(uispec::FormIdentifier::kDuplicate, std::nullopt,
                              withIDs({detail::input("+request", stem + "duplicate")}, ids))),
        deleteItem,
    };
  }
  return {};
}

// ---- The actions ----------------------------------------------------------------

base::Error Classic::EventStoreToggleEnabled(const base::Context& ctx, const std::string& id) {
  // Undo needs no snapshot here, since the same request with the same identifier flips the value
  // back. It is registered only after the store succeeded.
  std::string uid = QK_TRY(decodeEventID(ctx, id));
  EventPtr event = QK_TRY(copyEvent(ctx, uid));
  if (!event) return rt::NewHTTPError(404);
  // An event without the value counts as enabled, so its first toggle stores false.
  event->PrivateEnabled = !event->Enabled().value.value_or(true);
  QK_RETURN_IF_ERROR(storeEvents(ctx, {event}));
  return addUndoable(ctx, "Toggle Event Enabled", {"classic.eventstoretoggleenabled", {detail::input("id", id)}});
}

base::Error Classic::EventStoreSetName(const base::Context& ctx, const std::string& id, const std::string& name) {
  std::string uid = QK_TRY(decodeEventID(ctx, id));
  EventPtr event = QK_TRY(copyEvent(ctx, uid));
  if (!event) return rt::NewHTTPError(404);
  // The former name has to be taken before it is overwritten, because undo replays this same
  // action with it. An absent name is remembered as an empty one.
  std::string former = event->PrivateName.value_or("");
  // An unchanged name neither stores the event nor adds an undo step; giving an unnamed event an
  // empty name counts as unchanged.
  if (former == name) return {};
  event->PrivateName = name;
  QK_RETURN_IF_ERROR(storeEvents(ctx, {event}));
  return addUndoable(ctx, "Change Event Name",
                     {"classic.eventstoresetname", {detail::input("id", id), detail::input("name", former)}});
}

// Every copy is made before anything is stored, so one unknown identifier answers 404 and leaves
// the schedule as it was. An identifier submitted twice yields two copies, each with its own new
// ID.
base::Error Classic::EventStoreDuplicate(const base::Context& ctx, std::shared_ptr<rt::Iterator> id) {
  std::vector<std::string> uids = QK_TRY(decodeEventIDs(ctx, id.get()));
  std::vector<EventPtr> copies;
  for (const std::string& uid : uids) {
    EventPtr event = QK_TRY(copyEvent(ctx, uid));
    if (!event) return rt::NewHTTPError(404);
    // A new event beside the original: it never replaces one.
    event->PrivateUniqueID = ::specification::UniqueID(base::NewUUIDv7().String());
    copies.push_back(std::move(event));
  }
  // Taken before the store, so that the snapshot does not contain the copies it is meant to undo.
  Replay undo = QK_TRY(snapshotForUndo(ctx));
  // The count must be read before the list is moved into storeEvents, as the undo text depends on
  // it.
  const size_t made = copies.size();
  QK_RETURN_IF_ERROR(storeEvents(ctx, std::move(copies)));
  return addUndoable(ctx, made == 1 ? "Duplicate Event" : "Duplicate Events", std::move(undo));
}

base::Error Classic::EventStoreDelete(const base::Context& ctx, std::shared_ptr<rt::Iterator> id) {
  std::vector<std::string> uids = QK_TRY(decodeEventIDs(ctx, id.get()));
  // The set drops repeats, which the count below depends on: an identifier submitted twice is one
  // event to find, not two.
  const std::set<std::string, std::less<>> doomed(uids.begin(), uids.end());
  // Has to come before the change, while the events to be deleted can still be recorded.
  Replay undo = QK_TRY(partialSnapshotForUndo(ctx, uids));
  // Only the device's own events can be deleted: the others are the
  // engine's or a server's. Each named event is removed, once every one is
  // found; the others are left as they are, not stored again, so that they
  // keep what was adjusted of their triggers (a delay, a cancel) and stay
  // queued.
  QK_RETURN_IF_ERROR(changeSchedule(ctx, [&](const base::Context&, ::specification::ScopedAPI& s) -> base::Error {
    // Finding and removing happen inside the same schedule change, with the walk only counting;
    // nothing is removed while the list is being walked.
    auto listed = s.EventStore.Events();
    if (listed.err || !listed.list) return listed.err;
    size_t found = 0;
    QK_RETURN_IF_ERROR(listed.list->Walk([&](const rt::Element& e) -> base::Error {
      auto event = QK_TRY(detail::scopedEvent(e));
      auto domain = event->Domain();
      if (domain.err) return domain.err;
      // Events of other domains are not counted, so naming one has the same result as naming an
      // unknown event.
      if (!domain.value || domain.value->value != detail::kHostDomain) return {};
      auto uid = event->UniqueID();
      if (uid.err) return uid.err;
      if (uid.value && doomed.contains(uid.value->value)) ++found;
      return {};
    }));
    // One missing event refuses the whole request: with three named and two found, 2 != 3 answers
    // 404 before the first Remove.
    if (found != doomed.size()) return rt::NewHTTPError(404);
    for (const std::string& uid : doomed) QK_RETURN_IF_ERROR(s.EventStore.Remove(::specification::UniqueID(uid)));
    return {};
  }));
  return addUndoable(ctx, doomed.size() == 1 ? "Delete Event" : "Delete Events", std::move(undo));
}

}  // namespace ui::classic
