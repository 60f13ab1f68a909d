// The browser interface's view logic: one record per view of the interface
// model, built afresh from the schedule API for each request, and one
// operation per action, which changes the schedule through the same API and
// records how to undo the change.
//
//   auto classic = QK_TRY(ui::classic::New(bc, version, revision, folder + "/classic-ui", sentry, auth, api,
//                                          "/uii", logger.WithGroup("classicui")));
//   auto front = QK_TRY(ui::New(bc, classic, loop, local, logger.WithGroup("ui")));   // hands it its links and undo
//   ...
//   (void)classic->Shutdown(ctx);   // when the daemon stops: writes every user's state
//
// Views and actions run on the run loop, one request at a time (the front
// hands every request of the interface model to the loop); the record has
// no lock of its own. It is held by a shared pointer and never moves: it
// posts its broadcasts under its own address.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "authentication/sentry.h"
#include "authentication/specification/api.h"
#include "base/context.h"
#include "base/error.h"
#include "base/http/http.h"
#include "base/log.h"
#include "base/tasks.h"
#include "broadcast/broadcast.h"
#include "common/specification/editor/editor.h"
#include "common/specification/runtime/core/iterator.h"
#include "common/specification/runtime/frame/frame.h"
#include "common/specification/runtime/frame/stream.h"
#include "common/plist/value.h"
#include "common/specification/runtime/web/api.h"
#include "common/specification/runtime/web/response.h"
#include "common/webform/fs.h"
#include "network/eventstream/eventstream.h"
#include "specification/api/api.h"
#include "specification/inmemory/records_fwd.h"
#include "specification/views_fwd.h"
#include "ui/classic/userstate/store.h"
#include "ui/selection/selection.h"
#include "ui/specification/api.h"
#include "ui/specification/inmemory/records_fwd.h"

namespace ui {

// What the front hands the view logic once it has built its routes. Declared
// beside the view logic so that the front depends on it and never the
// reverse.
class HasHRefFunc {
 public:
  virtual ~HasHRefFunc() = default;
  // The route table's link function: a route name in, its path out.
  virtual void SetHRefFunc(common::specification::runtime::web::HRefFunc href) = 0;
};

class HasUndo {
 public:
  virtual ~HasUndo() = default;
  // The in-process router that replays recorded undo forms.
  virtual void SetUndoHandler(base::http::Handler handler) = 0;
};

class HasRights {
 public:
  virtual ~HasRights() = default;
  // Whether the request's caller holds the rights of the schedule API's
  // routes names (an action's option "enforce"): the access check's
  // refusal when not. The front asks it on the run loop before the
  // action's form is decoded.
  virtual base::Error EnforceRights(const base::Context& ctx, const std::vector<std::string>& names) const = 0;
};

}  // namespace ui

namespace ui::classic {

namespace rt = ::common::specification::runtime;
namespace frame = ::common::specification::runtime::frame;
namespace uispec = ::ui::specification;
namespace uimodel = ::ui::specification::inmemory;
using EventPtr = std::shared_ptr<::specification::inmemory::Event>;

// The access check of the view logic: the sentry's rule check, and who the
// request's user is.
class SentryWithUserID : public rt::Sentry, public userstate::HasUserID {};

// The daemon's sentry in that shape.
std::shared_ptr<SentryWithUserID> WithUserID(std::shared_ptr<const authentication::Sentry> sentry);

// ---- View dependencies ----------------------------------------------------

// One view of the interface model and the interface variables whose change
// makes it stale.
struct ViewDependency {
  std::string view;
  std::vector<std::string> variables;
};
// Every view, in a fixed order.
const std::vector<ViewDependency>& ViewDependencies();
// The table turned round: every view names itself, every variable the views
// that depend on it (in table order).
const std::map<std::string, std::vector<std::string>, std::less<>>& ViewsByName();
// The filter of the front's event stream: each event becomes the views its
// name makes stale, each view once per batch (carrying the identifier of the
// first event that named it); names the table does not know are dropped.
network::eventstream::FilterFunc EventStreamFilter();

// ---- Wire identifiers -----------------------------------------------------

// A row's identifier: the unique ID in the URL-safe base64 alphabet, padded
// with "=".
std::string EncodeEventID(std::string_view uniqueID);

// Whether a stored event is left out of the lists: no domain, or the
// engine's own continuation events. An unreadable domain is an error.
base::Result<bool> isDiscreetEvent(const base::Context& ctx, const ::specification::ScopedEvent& event);

// The date of the queued trigger's current trigger when that is a once
// trigger, else the zero time.
base::Result<base::Time> queuedTriggerDate(const base::Context& ctx, const ::specification::ScopedQueuedTrigger& queued);

// One choice of the notify-period view.
struct Period {
  std::string text;
  int64_t seconds = 0;
  bool enabled = false;  // the current period
};

// The file-name extensions offered for schedule imports, in order.
inline constexpr std::string_view kScheduleExtension = ".qk-schedule";
inline constexpr std::string_view kEventExtension = ".qk-event";

// The most records (dictionaries and list items, nested ones included) the
// files of one import may hold together, counted before any is decoded: the
// API's bound on a request body. A few bytes ("<dict/>") decode into a
// whole event record; the daemon's own export of the largest schedule the
// API is sized for (10,000 events with a trigger and an action each) holds
// 40,000, so that its re-import, and the undo of an import, a deletion or
// a duplication, which import what they undo whole, still fit.
inline constexpr uint64_t kMaxImportRecords = rt::web::kDefaultMaxBodyRecords;

// What one user's editors keep (all anonymous clients share one user):
// this many editors at most, and their working states with every undo and
// redo step this many bytes at most together (events are a few KB).
inline constexpr size_t kMaxEditors = 32;
inline constexpr int64_t kMaxEditorBytes = 8 << 20;
// And the records their items are built from (Editor::StateHoldings): a
// few bytes of text make a record, and each record or list item of an
// event costs its editor's build of the items a few tenths of a
// millisecond and makes one item or more (an empty trigger five), so an
// event past kMaxEditorRecords would show cut at kEditorItemThreshold in
// all but its leanest shapes. The user's editors together hold at most
// kMaxUserEditorRecords, which also bounds the first view after a start,
// when every editor builds its items.
inline constexpr int64_t kMaxEditorRecords = 1024;
inline constexpr int64_t kMaxUserEditorRecords = 4 * kMaxEditorRecords;

class Classic;
namespace detail {
class rowMenuParts;
}  // namespace detail

// ---- Log rows ---------------------------------------------------------------

// What a log row shows of the event its message names.
struct eventPresentation {
  std::string name;
  std::string icon;  // the image path of the event's picture
};

// The events of one request as log rows show them. The event store is read
// once, at the first look-up, and never for a request whose messages name
// no event. Belongs to one request (and its read-only scope).
class presentationAssistant {
 public:
  presentationAssistant(const ::specification::ScopedImpotentAPI& api, std::string uiiBase)
      : api_(api), uiiBase_(std::move(uiiBase)) {}

  // The presentation of the stored event with that unique ID; none when no
  // event the lists show has it. A failure to fill the cache is the
  // look-up's.
  base::Result<std::optional<eventPresentation>> eventWithEventID(const base::Context& ctx,
                                                                  std::string_view uniqueID);
  // Reads every listed event but the discreet ones into the cache. An event
  // that cannot be read is left out and its failure remembered: they are
  // returned joined once the walk is done (the cache exists from the walk
  // on, whatever it gives).
  base::Error primeCache(const base::Context& ctx);

 private:
  const ::specification::ScopedImpotentAPI& api_;
  std::string uiiBase_;
  std::optional<std::map<std::string, eventPresentation, std::less<>>> cache_;
};

// One row the items view puts above the collection's, before it becomes an
// item: its prompt posts to the route href when the connection may make the
// schedule-API request (empty: it may not, and the prompt has no form).
struct overlay {
  uispec::FormIdentifier id;  // the prompt's form; its text is the row's "id"
  std::string name;
  std::string description;
  ::specification::Image image;  // a built-in picture; none when 0
  std::string request;
  std::string href;
  std::string prompt;
};

base::Result<std::shared_ptr<Classic>> New(broadcast::BroadcastController& bc, std::string version,
                                           std::string revision, std::string stateFolder,
                                           std::shared_ptr<SentryWithUserID> sentry,
                                           std::shared_ptr<const authentication::specification::API> auth,
                                           std::shared_ptr<::specification::API> api, std::string uiiBase,
                                           base::Logger logger);

class Classic final : public uispec::ClassicUI, public ui::HasHRefFunc, public ui::HasUndo, public ui::HasRights {
 public:
  // Stops the replays still running (see Shutdown).
  ~Classic() override;
  Classic(const Classic&) = delete;
  Classic& operator=(const Classic&) = delete;

  // ---- Wiring ----
  void SetHRefFunc(rt::web::HRefFunc href) override;
  void SetUndoHandler(base::http::Handler handler) override;
  // Without an access check every request passes: the schedule API's own
  // sentry still decides each call.
  base::Error EnforceRights(const base::Context& ctx, const std::vector<std::string>& names) const override;
  // The host domain's events as its store holds them (the domain field as
  // stored, not the listing's), called on the run loop. The undo snapshots
  // hold these, so that replaying one stores again only what the undone
  // step changed: an event stored back with other bytes loses its trigger
  // adjustments and cancellations. Without it the snapshots take the
  // listing's copies.
  using StoredEventsFunc = std::function<base::Result<std::vector<std::shared_ptr<::specification::Event>>>()>;
  void SetStoredEvents(StoredEventsFunc stored) { storedEvents_ = std::move(stored); }
  // Ends the undo replays still running and waits for them, removes the
  // state files of users the machine no longer has, then writes every
  // loaded user's state; both steps always run, their errors joined.
  base::Error Shutdown(const base::Context& ctx);

  // The ready-made events of the status menu's quick schedule, in order.
  const std::vector<EventPtr>& QuickSchedule() const { return quickSchedule_; }
  // The editor with every block document, one for the process. The
  // documents are read by the first call, whichever thread makes it (the
  // others wait for it), their bodies parsed as each is first shown: read
  // at start they were most of a fresh daemon's memory.
  static base::Result<const common::specification::editor::Editor*> EventEditor();

  // ---- Views and actions ----
  frame::Lent<uispec::Items> EventStore(const base::Context& ctx) override;
  base::Error EventStoreDelete(const base::Context& ctx, std::shared_ptr<rt::Iterator> id) override;
  base::Error EventStoreDuplicate(const base::Context& ctx, std::shared_ptr<rt::Iterator> id) override;
  base::Error EventStoreSetName(const base::Context& ctx, const std::string& id, const std::string& name) override;
  base::Error EventStoreToggleEnabled(const base::Context& ctx, const std::string& id) override;
  frame::Streamed ExportSchedule(const base::Context& ctx) override;
  base::Error ImportSchedule(const base::Context& ctx, std::shared_ptr<common::webform::FS> schedule,
                             const bool& replaceExisting) override;
  frame::Collected ImportScheduleExtensions(const base::Context& ctx) override;
  base::Error MainWindowRedo(const base::Context& ctx, const std::optional<std::string>& undoableId) override;
  base::Error MainWindowUndo(const base::Context& ctx, const std::optional<std::string>& undoableId) override;
  std::string String() const override { return "Classic"; }

  // ---- Sign-in, about and notifications ----
  frame::Lent<uispec::AuthenticationState> Authentication(const base::Context& ctx) override;
  base::Error Authenticate(const base::Context& ctx, std::shared_ptr<rt::Iterator> replies) override;
  base::Error CancelAuthenticate(const base::Context& ctx) override;
  base::Error Deauthenticate(const base::Context& ctx) override;
  frame::Lent<uispec::About> About(const base::Context& ctx) override;
  frame::Lent<uispec::Warning> Warning(const base::Context& ctx) override;

  // ---- The other views and actions of the interface model ----
  base::Error AdjustScheduled(const base::Context& ctx, const std::string& id, const base::Time& date) override;
  frame::Fetched<uispec::AdjustableTrigger> AdjustableTrigger( const base::Context& ctx, const std::string& id) override;
  base::Error CancelScheduled(const base::Context& ctx, const std::string& id) override;
  frame::Lent<uispec::CheckForUpdates> CheckForUpdates( const base::Context& ctx) override;
  base::Error CheckForUpdatesCheck(const base::Context& ctx) override;
  base::Error CheckForUpdatesInstall(const base::Context& ctx) override;
  base::Error DelayScheduled(const base::Context& ctx, const std::string& id, const int64_t& seconds) override;
  frame::Collected Editor(const base::Context& ctx) override;
  base::Error EditorCancelPrompt(const base::Context& ctx, const std::string& id, const std::string& promptId) override;
  base::Error EditorClose(const base::Context& ctx, const std::string& id, const std::optional<bool>& save) override;
  base::Error EditorNew(const base::Context& ctx) override;
  base::Error EditorOpen(const base::Context& ctx, const std::string& eventId) override;
  base::Error EditorRedo(const base::Context& ctx, const std::string& id, const std::optional<std::string>& undoableId) override;
  base::Error EditorSave(const base::Context& ctx, const std::string& id) override;
  base::Error EditorSetEvent(const base::Context& ctx, const std::string& id, std::shared_ptr<common::webform::FS> event) override;
  base::Error EditorSetState(const base::Context& ctx, const std::string& id, std::shared_ptr<common::webform::FS> state) override;
  base::Error EditorSetWindowState(const base::Context& ctx, const std::string& id, const int64_t& windowX, const int64_t& windowY, const int64_t& windowHeight, const int64_t& windowWidth, const int64_t& screenX, const int64_t& screenY, const int64_t& screenHeight, const int64_t& screenWidth) override;
  base::Error EditorSubmit(const base::Context& ctx, const std::string& id, const std::string& name, const std::string& value) override;
  base::Error EditorUndo(const base::Context& ctx, const std::string& id, const std::optional<std::string>& undoableId) override;
  frame::Lent<uispec::Items> Items( const base::Context& ctx) override;
  base::Error ItemsCancelScheduled(const base::Context& ctx, const std::string& id) override;
  frame::Streamed ItemsCopy( const base::Context& ctx, std::shared_ptr<rt::Iterator> id) override;
  frame::Streamed ItemsCut( const base::Context& ctx, std::shared_ptr<rt::Iterator> id) override;
  base::Error ItemsDelayScheduled(const base::Context& ctx, const std::string& id, const int64_t& seconds) override;
  base::Error ItemsDelete(const base::Context& ctx, std::shared_ptr<rt::Iterator> id) override;
  base::Error ItemsDuplicate(const base::Context& ctx, std::shared_ptr<rt::Iterator> id) override;
  frame::Streamed ItemsExport( const base::Context& ctx, std::shared_ptr<rt::Iterator> id) override;
  base::Error ItemsPaste(const base::Context& ctx, std::shared_ptr<common::webform::FS> schedule) override;
  base::Error ItemsPerformOndemand(const base::Context& ctx, const std::string& id) override;
  base::Error ItemsResetScheduled(const base::Context& ctx, const std::string& id) override;
  base::Error ItemsReveal(const base::Context& ctx, const std::string& id) override;
  base::Error ItemsSelect(const base::Context& ctx, std::shared_ptr<rt::Iterator> ids) override;
  base::Error ItemsSelectAll(const base::Context& ctx) override;
  base::Error ItemsSetName(const base::Context& ctx, const std::string& id, const std::string& name) override;
  base::Error ItemsShowCollection(const base::Context& ctx, const uispec::ItemCollection& collection) override;
  base::Error ItemsToggleEnabled(const base::Context& ctx, const std::string& id) override;
  base::Error ItemsTriggerOndemand(const base::Context& ctx, const std::string& id) override;
  frame::Lent<uispec::Items> Log(const base::Context& ctx) override;
  frame::Lent<uispec::Window> MainWindow( const base::Context& ctx) override;
  base::Error MainWindowCancelPrompt(const base::Context& ctx, const std::string& promptId) override;
  base::Error MainWindowSetState(const base::Context& ctx, const int64_t& windowX, const int64_t& windowY, const int64_t& windowHeight, const int64_t& windowWidth, const int64_t& screenX, const int64_t& screenY, const int64_t& screenHeight, const int64_t& screenWidth) override;
  base::Error MainWindowSetToolbarState(const base::Context& ctx, std::shared_ptr<rt::Iterator> items, const uispec::ToolbarStyle& style) override;
  frame::Collected NotifyPeriod(const base::Context& ctx) override;
  base::Error NotifyPeriodSet(const base::Context& ctx, const int64_t& seconds) override;
  frame::Collected Notifying(const base::Context& ctx) override;
  base::Error NotifyingCancel(const base::Context& ctx, const std::string& id) override;
  base::Error NotifyingCancelScheduled(const base::Context& ctx, const std::string& id) override;
  base::Error NotifyingDelayScheduled(const base::Context& ctx, const std::string& id, const int64_t& seconds) override;
  base::Error NotifyingPostpone(const base::Context& ctx, const std::string& id, const int64_t& seconds) override;
  base::Error PerformOndemand(const base::Context& ctx, const std::string& id) override;
  base::Error ResetScheduled(const base::Context& ctx, const std::string& id) override;
  frame::Lent<uispec::Items> Scheduler( const base::Context& ctx) override;
  base::Error SetWindowOrder(const base::Context& ctx, std::shared_ptr<rt::Iterator> windowId) override;
  frame::Lent<uispec::Status> Status( const base::Context& ctx) override;
  frame::Collected StatusItems(const base::Context& ctx) override;
  base::Error StatusItemsCancelNotifying(const base::Context& ctx, const std::string& id) override;
  base::Error StatusItemsCancelScheduled(const base::Context& ctx, const std::string& id) override;
  base::Error StatusItemsDelayScheduled(const base::Context& ctx, const std::string& id, const int64_t& seconds) override;
  base::Error StatusItemsPostponeNotifying(const base::Context& ctx, const std::string& id, const int64_t& seconds) override;
  base::Error StatusItemsQuickSchedule(const base::Context& ctx, const int64_t& index, const int64_t& seconds) override;
  base::Error StatusItemsResetScheduled(const base::Context& ctx, const std::string& id) override;
  base::Error StatusItemsStartScheduler(const base::Context& ctx) override;
  base::Error StatusItemsTriggerOndemand(const base::Context& ctx, const std::string& id) override;
  base::Error ToggleRemoteManagement(const base::Context& ctx) override;
  base::Error ToggleScheduler(const base::Context& ctx, const std::optional<bool>& withoutPrompt) override;
  base::Error TriggerOndemand(const base::Context& ctx, const std::string& id) override;

  // ---- Shared by the views and actions ----

  // Whether the request may run the schedule API route: never without a
  // sentry.
  bool connectionCanRequest(const base::Context& ctx, std::string_view route) const;
  // The path of a route; before the front hands its link function over,
  // every link fails with status 501 and "nil href in ui/classic".
  base::Result<std::string> link(std::string_view route) const;
  // The unique ID behind a row identifier; a malformed one is logged
  // ("malformed event id encoding") and fails with the decoder's error.
  base::Result<std::string> decodeEventID(const base::Context& ctx, std::string_view id) const;
  // A deep copy of the stored event (any domain) with the unique ID; none
  // when there is none.
  base::Result<EventPtr> copyEvent(const base::Context& ctx, std::string_view uniqueID) const;
  // Adds each event to the device's domain, or replaces the one there with
  // its unique ID.
  base::Error storeEvents(const base::Context& ctx, std::vector<EventPtr> events) const;
  // The rows of the stored events for the view, forms and menus included
  // when the request may store events.
  base::Result<std::shared_ptr<uimodel::Items>> eventStoreAffecting(
      const base::Context& ctx, std::string_view view, const std::shared_ptr<const selection::Selection>& selected);

  // ---- Log, items and status ----

  // The rows of the recent log messages, newest first, under the heading
  // row; empty for a connection that may not read the log.
  base::Result<std::shared_ptr<uimodel::Items>> logItems(const base::Context& ctx);
  // One log message as a row; a message whose "event id" names a presented
  // event becomes that event's row, which reveals it.
  base::Result<std::shared_ptr<uimodel::Item>> logMessageToItem(const base::Context& ctx,
                                                                presentationAssistant& presentation,
                                                                ::specification::ScopedLogMessage& message) const;
  // Posts "classic.items", then "classic.mainwindow": what the items view
  // and the main window's menus show has changed.
  void updateItems(const base::Context& ctx);
  // The items view: the rows of the user's collection under the overlays.
  base::Result<std::shared_ptr<uimodel::Items>> itemsView(const base::Context& ctx);
  // Puts the overlay rows in front of the collection's rows: "Scheduler is
  // Stopped" and "Nothing to Schedule" (never over the log), then "Update
  // Available".
  base::Result<std::shared_ptr<uimodel::Items>> insertOverlayItems(const base::Context& ctx,
                                                                   std::shared_ptr<uimodel::Items> items,
                                                                   const uispec::ItemCollection& shown);
  base::Result<std::vector<std::shared_ptr<uimodel::Item>>> convertOverlaysToItems(
      const base::Context& ctx, const std::vector<overlay>& overlays) const;
  // Replaces the user's selection; announces through updateItems when the
  // identifiers differ.
  base::Error selectItems(const base::Context& ctx, const std::vector<std::string>& ids);
  // The schedule file of the rows' events (every event for none), named by
  // the request's time and what it holds.
  frame::Streamed exportItems(const base::Context& ctx, const std::vector<std::string>& ids);
  // The status menu's rows, in the scope.
  base::Error statusItemsBody(const base::Context& ctx, ::specification::ScopedImpotentAPI& s,
                              std::vector<std::shared_ptr<uimodel::MenuItem>>& rows) const;

  // ---- Schedule files ----

  struct ImportOptions {
    bool newIdentities = false;  // every read event gets a new unique ID
    bool replaceExisting = false;  // the device's events become the read ones
  };
  // Reads every schedule file of the tree (names in lexical order, folders
  // walked into), then stores all their events at once and records the undo
  // step "Import Schedule". Nothing is stored unless every file reads.
  base::Error importEvents(const base::Context& ctx, const std::shared_ptr<common::webform::FS>& files,
                           ImportOptions options);
  // The stored events with those unique IDs (every listed event when none
  // is given; only the device's own with deviceOnly), in the store's order,
  // as a property list of the format (with snapshot, as an undo snapshot's
  // document: XML whose dates are exact).
  base::Result<std::string> exportEvents(const base::Context& ctx, const std::vector<std::string>& uniqueIDs,
                                         common::plist::Format format, bool deviceOnly, bool snapshot = false) const;
  // The undo snapshots' events: the device's events as stored (those with
  // the unique IDs, or all), as an XML property list whose dates keep their
  // fractions and offsets.
  base::Result<std::string> exportStoredEvents(const base::Context& ctx, const std::vector<std::string>& uniqueIDs) const;

  // ---- Undo ----

  // A replay of the main window's undo step: the route and the form's inputs.
  struct Replay {
    std::string route;
    std::vector<std::shared_ptr<uimodel::Input>> inputs;
  };
  // Records on the requesting user's main-window list the form that undoes
  // what the action did, then posts "classic.mainwindow".
  base::Error addUndoable(const base::Context& ctx, std::string_view name, Replay replay);
  // An import of the device's events as they stand, replacing all of them;
  // the partial one imports the events with those unique IDs beside the
  // others.
  base::Result<Replay> snapshotForUndo(const base::Context& ctx) const;
  base::Result<Replay> partialSnapshotForUndo(const base::Context& ctx, const std::vector<std::string>& uniqueIDs) const;
  // Starts the replay of one recorded form on a task of its own, acting for
  // the request's connection.
  base::Error undoer(const base::Context& ctx, const std::shared_ptr<uimodel::Form>& form);

  // ---- Editor items (editor_items.cpp) ----

  // Rebuilds the editor's items from its event: validated, turned into form
  // elements through the event editor (with the editor's exclusions,
  // variables and the validation messages), completed and converted. The
  // items and messages are replaced together, and only on success.
  base::Error convertEditorEventToItems(const base::Context& ctx, userstate::Editor& editor);
  // The event's validation messages by field path ("event.name"); none for
  // no event. A validator that fails is a failure, not a message.
  base::Result<userstate::ErrorMessageMap> validateEvent(const base::Context& ctx, const EventPtr& event) const;
  // Completes the suggestions of image-identifier and user elements in
  // place; a failed user look-up is returned at once.
  base::Error augmentElements(const base::Context& ctx,
                              std::vector<common::specification::editor::element::Element>& elements) const;
  // The editor's items: every element's items with their visual groups,
  // cut at the item threshold (with a note before and after), completed
  // with the model's defaults; repeated identifiers fail.
  base::Result<std::vector<std::shared_ptr<uimodel::EditorItem>>> convertElementsToItems(
      const base::Context& ctx, const std::string& editorID,
      const std::vector<common::specification::editor::element::Element>& elements) const;
  // The items of one element, its buttons placed as margins, a pop-up, a
  // bar or items; an anchor or unknown kind fails "unsupported element".
  base::Result<std::vector<std::shared_ptr<uimodel::EditorItem>>> convertElementToItems(
      const base::Context& ctx, const common::specification::editor::element::Element& e,
      const std::shared_ptr<uimodel::Form>& submit) const;

  // ---- Editor windows (editor.cpp, editor_edit.cpp) ----

  // The requesting user's first open editor with the id; status 404 "not
  // found" when there is none.
  base::Result<std::shared_ptr<userstate::Editor>> editorWithID(const base::Context& ctx, std::string_view id);
  // A 302 to the editor's view, as the error value the web layer answers
  // with a redirection.
  base::Error redirectToEditor(const base::Context& ctx, const userstate::Editor& editor) const;
  // An undo step of the editor: its state captured now ("event",
  // "exclusions", "var"), and the commit that records, once the change is
  // made, the form restoring that state as "Edit", then posts
  // "classic.editor".
  struct EditorUndoStep {
    std::string state;
    std::function<base::Error()> commit;
  };
  base::Result<EditorUndoStep> addEditorUndoable(const base::Context& ctx, std::string_view id);
  // Rebuilds the editor's items and posts "classic.editor"; a failed rebuild
  // posts nothing.
  base::Error editorDidUpdateEvent(const base::Context& ctx, userstate::Editor& editor);
  // Whether the working event differs (as JSON) from the stored event it
  // was opened from; always true when no such event is stored.
  base::Result<bool> editorHasUnsavedChanges(const base::Context& ctx, const userstate::Editor& editor) const;
  // Makes room in the user's bounds (kMaxEditorBytes, kMaxEditorRecords,
  // kMaxUserEditorRecords) for what the editor holds now and for the undo
  // step of pending bytes about to be recorded, by forgetting the editor's
  // own oldest undo steps. Fails 413 "editor contents too large", its steps
  // kept, when its records are past either bound or the user's editors
  // would keep more bytes even without them; the caller then restores the
  // editor's state. Called before the items are built from the change.
  base::Error editorMakeRoom(const base::Context& ctx, userstate::Editor& editor, int64_t pending);
  // Leaves out of a user read from its file every editor past those
  // bounds, each counted in the list's order beside those kept before it,
  // with a log line naming it; the editors kept forget their oldest undo
  // steps as an edit would. Runs before any request sees the user.
  void editorsRestore(const base::Context& ctx, userstate::User& user) const;
  // 409 "too many editors" when the user has kMaxEditors open.
  base::Error editorMayOpen(const userstate::User& user) const;
  // Applies one submitted key ("path" or "path:operation") and its value to
  // the editor's event, exclusions or variables. ErrEventUnchanged: nothing
  // to undo. A failure may leave the event partly changed.
  base::Error editorEditState(const base::Context& ctx, userstate::Editor& editor, std::string_view name,
                              std::string_view value);
  // The editor's one pending prompt: adding fails while one is pending;
  // removing clears it only when the id matches, and posts nothing.
  base::Error editorAddPrompt(const base::Context& ctx, std::string_view id, std::shared_ptr<uimodel::Prompt> prompt);
  base::Error editorRemovePrompt(const base::Context& ctx, std::string_view id, std::string_view promptID);
  // Replaces the working event by a copy of the stored one; nothing for an
  // editor of an event never stored, status 404 when it is gone.
  base::Error editorReloadEvent(const base::Context& ctx, std::string_view id);

  // ---- Scheduler, queued triggers and the main window ----

  // The row of an event, an active event or a queued trigger: "id" from
  // the value's unique identifier, name, icon, description (with its
  // placeholders) and tooltip from its event. A value without an event
  // gives a row with only its "id".
  base::Result<std::shared_ptr<uimodel::Item>> toItem(const base::Context& ctx, const rt::Element& value) const;
  // The scheduler's rows for the view (whose route name prefixes the
  // request names of the row forms): the active events, the events
  // available on demand and the pending triggers, each under its group row.
  base::Result<std::shared_ptr<uimodel::Items>> schedulerAffecting(
      const base::Context& ctx, std::string_view view, const std::shared_ptr<const selection::Selection>& selected);
  // The status menu's entry of one queued trigger, with the submenu of what
  // the request may do with it; none when the trigger has no event.
  base::Result<std::shared_ptr<uimodel::MenuItem>> menuItemForQueuedTrigger(
      const base::Context& ctx, const std::shared_ptr<::specification::ScopedQueuedTrigger>& queued) const;
  // The notification of a trigger that notifies now: its row's name and
  // picture, when it performs, and the first delay and the cancel of its
  // submenu, posted to the notifying view.
  base::Result<std::shared_ptr<uimodel::Notifying>> notifyingForQueuedTrigger(
      const base::Context& ctx, const std::shared_ptr<::specification::ScopedQueuedTrigger>& queued) const;
  // "Adjust…": a GET of the "adjust" field of the item in the view's list.
  base::Result<std::shared_ptr<uimodel::MenuItem>> adjustMenuItem(std::string_view view, std::string_view itemID) const;
  // The entry's path, made through the view's links, and the entry with a
  // path made already.
  base::Result<std::string> adjustPath(std::string_view view, std::string_view itemID) const;
  static std::shared_ptr<uimodel::MenuItem> adjustMenuItemAt(std::string path);
  // The path of the adjust entry of a row of a pending list, made once for
  // the list where it can be (parts).
  base::Result<std::string> listedAdjustPath(std::string_view view, std::string_view itemID,
                                             detail::rowMenuParts& parts) const;
  // The context menu of a pending trigger's row in the view; date is the
  // trigger's date (the zero time when it has none). The menu holds the
  // parts it shares with the other rows of its list from parts.
  base::Result<std::vector<std::shared_ptr<uimodel::MenuItem>>> pendingMenuItems(const base::Context& ctx,
                                                                                 const uimodel::Item& item,
                                                                                 const base::Time& date,
                                                                                 std::string_view view,
                                                                                 detail::rowMenuParts& parts) const;
  // Performs the event of the row identifier on demand, through its
  // criteria or straight to its actions.
  base::Error ondemandPerform(const base::Context& ctx, const std::string& id, bool applyCriteria);
  // Sets the notify period without recording an undo step.
  base::Error SetNotifyPeriod(const base::Context& ctx, int64_t seconds);

  // The main window's menus and toolbar items for the request.
  base::Result<std::shared_ptr<uimodel::Menus>> mainWindowMenus(const base::Context& ctx);
  // "New Event", completed with the model's defaults.
  base::Result<std::shared_ptr<uimodel::MenuItem>> newEditorMenuItem(const base::Context& ctx) const;
  // How many events the scope's event store lists.
  static base::Result<int64_t> eventstoreCount(::specification::ScopedImpotentAPI& s);
  // The requesting user's main-window prompt: adding fails while one is
  // pending; removing clears whatever is pending. Both post
  // "classic.mainwindow" when they change it.
  base::Error addMainWindowPrompt(const base::Context& ctx, std::shared_ptr<uimodel::Prompt> prompt);
  base::Error removeMainWindowPrompt(const base::Context& ctx, std::string_view promptID);

 private:
  friend base::Result<std::shared_ptr<Classic>> New(broadcast::BroadcastController&, std::string, std::string,
                                                    std::string, std::shared_ptr<SentryWithUserID>,
                                                    std::shared_ptr<const authentication::specification::API>,
                                                    std::shared_ptr<::specification::API>, std::string, base::Logger);
  Classic(broadcast::BroadcastController& bc, base::Logger logger, std::string stateFolder);

  // The address the view logic posts under.
  broadcast::Broadcaster broadcaster() const { return dynamic_cast<const void*>(this); }
  base::Result<std::shared_ptr<userstate::User>> user(const base::Context& ctx);
  // A read-only and a mutating scope of the schedule API.
  base::Error readSchedule(const base::Context& ctx, ::specification::API::ImpotentFuncRef fn) const;
  base::Error changeSchedule(const base::Context& ctx, ::specification::API::FuncRef fn) const;
  base::Error eventStoreList(const base::Context& ctx, ::specification::ScopedImpotentAPI& s, std::string_view view,
                             const std::shared_ptr<const selection::Selection>& selected, bool canStore,
                             uimodel::Items& items) const;
  // The unique IDs behind a collection of row identifiers, in order.
  base::Result<std::vector<std::string>> decodeEventIDs(const base::Context& ctx, rt::Iterator* ids) const;
  void replay(base::Context ctx, base::http::Request req);

  broadcast::BroadcastController& broadcast_;
  base::Logger logger_;
  std::string version_;
  std::string revision_;
  rt::web::HRefFunc href_;
  std::string uiiBase_;
  std::shared_ptr<SentryWithUserID> sentry_;
  std::shared_ptr<const authentication::specification::API> auth_;
  std::shared_ptr<::specification::API> api_;
  std::vector<EventPtr> quickSchedule_;
  base::http::Handler undoHandler_;
  StoredEventsFunc storedEvents_;
  userstate::Store state_;

  // The undo replays: their tasks and the context that ends them.
  base::Context replays_;
  base::CancelFunc cancelReplays_;
  base::Tasks replayTasks_;
};

}  // namespace ui::classic
