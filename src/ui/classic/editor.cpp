// The editor windows: the view of every open editor of the user, the
// actions that open, position, edit, undo, save and close them, their
// prompts, and the undo steps of their edits.
#include <algorithm>
#include <utility>

#include "base/heap.h"
#include "base/io/io.h"
#include "base/http/http.h"
#include "base/json/json.h"
#include "base/uuid.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "common/specification/runtime/core/errors.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "common/specification/runtime/link/impression.h"
#include "internal/copies/copies.h"
#include "specification/inmemory/records.h"
#include "ui/classic/classic.h"
#include "ui/classic/editor_operations.h"
#include "ui/classic/forms_internal.h"
#include "ui/specification/inmemory/records.h"

namespace ui::classic {

namespace {

namespace link = ::common::specification::runtime::link;
using MenuItemPtr = std::shared_ptr<uimodel::MenuItem>;

// Whether the event reads back from what its codec writes. An edit may
// leave one that does not (a list of days padded up to an index with a day
// that has no name): such an edit fails with status 400 and is undone, so
// that the editor never keeps an event it could not read again.
base::Error eventReadsBack(const ::specification::inmemory::Event& event) {
  auto bytes = base::json::Marshal(event);
  base::Error err = bytes ? base::Error() : bytes.error();
  if (!err) {
    ::specification::inmemory::Event back;
    // The text was just written from an event already in memory, so the reader's byte budget is
    // lifted: size is judged by editorMakeRoom, not here.
    err = base::json::Unmarshal(*bytes, back, {.max_bytes = base::json::kNoBudget});  // its own text
  }
  if (err) return rt::NewHTTPError(400, base::Errorf("the edit leaves an event that does not read back: %w", err));
  return {};
}

// Puts the editor back to its state before a change that failed (why). A
// change refused for the editor's room may have built many megabytes from
// a few bytes: what it built goes back to the system.
void restoreState(const base::Context& ctx, const base::Logger& logger, userstate::Editor& editor,
                  const std::string& state, const base::Error& why) {
  // A failed restore is logged and nothing more, so the caller can still return why, the error
  // that made the change fail.
  if (base::Error restored = editor.DecodeUndoable(state)) {
    logger.Error(ctx, "editor state restore error", "error", restored);
  }
  if (rt::HTTPStatusCode(why) == 413) base::heap::ReturnMemory();
}

constexpr std::string_view kEditorBroadcast = "classic.editor";
// Undo forms name this route and carry a whole earlier state, so reverting does not depend on the
// kind of edit.
constexpr std::string_view kSetStateRoute = "classic.editorsetstate";

MenuItemPtr menuItem(const uispec::FormIdentifier& id, std::string text) {
  auto item = std::make_shared<uimodel::MenuItem>();
  item->PrivateId = id.String();
  item->PrivateType = uispec::MenuItemType::kItem;
  item->PrivateText = std::move(text);
  return item;
}

// A form naming its action by "+request", with the editor's "_id".
std::shared_ptr<uimodel::Form> requestForm(const uispec::FormIdentifier& id, std::string_view route,
                                           std::string_view editorID,
                                           std::vector<std::shared_ptr<uimodel::Input>> more = {}) {
  // The form's action stays empty because the route travels in "+request". These two inputs come
  // first and those of the caller follow in their given order.
  std::vector<std::shared_ptr<uimodel::Input>> inputs = {detail::input("+request", std::string(route)),
                                                         detail::input("_id", std::string(editorID))};
  for (auto& in : more) inputs.push_back(std::move(in));
  return detail::form(id, std::nullopt, std::move(inputs));
}

// One option of the close prompt.
MenuItemPtr promptOption(const uispec::FormIdentifier& id, std::string text, std::string tooltip,
                         std::shared_ptr<uimodel::Form> form, bool destructive) {
  auto option = menuItem(id, std::move(text));
  option->PrivateTooltip = std::move(tooltip);
  form->PrivateMethod = "POST";
  if (destructive) form->PrivateDestructive = true;
  option->PrivateForm = std::move(form);
  return option;
}

// The question before closing an editor with unsaved edits; an invalid
// event can only be discarded.
std::shared_ptr<uimodel::Prompt> closePrompt(std::string promptID, std::string_view editorID, bool invalid) {
  auto save = promptOption(uispec::FormIdentifier::kSave, "Save", "Save changes and close",
                           requestForm(uispec::FormIdentifier::kSave, "classic.editorclose", editorID,
                                       {detail::input("save", "true")}),
                           false);
  auto close = promptOption(uispec::FormIdentifier::kClose, "Don\u2019t Save", "Discard unsaved changes and close",
                            requestForm(uispec::FormIdentifier::kClose, "classic.editorclose", editorID,
                                        {detail::input("save", "false")}),
                            true);
  // Built before promptID is moved into the prompt below. In the other order this form could carry
  // an emptied ID, and editorRemovePrompt would find no match for it.
  auto cancel = promptOption(uispec::FormIdentifier::kCancel, "Cancel", "Cancel close",
                             requestForm(uispec::FormIdentifier::kCancel, "classic.editorcancelprompt", editorID,
                                         {detail::input("prompt id", promptID)}),
                             false);
  auto prompt = std::make_shared<uimodel::Prompt>();
  prompt->PrivateId = std::move(promptID);
  prompt->PrivateOptions.set = true;
  if (invalid) {
    prompt->PrivateLabel = "Do you want to discard the changes to this event?";
    prompt->PrivateDescription = "The event is invalid. You can cancel and fix the errors, or discard the changes.";
    prompt->PrivateOptions.items = {std::move(close), std::move(cancel)};
  } else {
    prompt->PrivateLabel = "Do you want to keep the changes to this event?";
    prompt->PrivateDescription = "You can choose to save your changes or discard them. You can not undo this action.";
    prompt->PrivateOptions.items = {std::move(save), std::move(close), std::move(cancel)};
  }
  return prompt;
}

}  // namespace

// Reads the first uploaded file whole. A null set of files gives 400 "file required"; a walk that
// reaches no file and an empty first file both leave bytes empty and give 400 "data required".
base::Result<std::string> readFile(const std::shared_ptr<common::webform::FS>& files) {
  if (!files) return std::unexpected(rt::NewHTTPError(400, base::New("file required")));
  std::string bytes;
  QK_RETURN_IF_ERROR(detail::walkUploadedFiles(*files, [&](const std::string& path) -> base::Result<bool> {
    std::shared_ptr<common::webform::File> file = QK_TRY(files->Open(path));
    auto read = base::io::ReadAll(*file);
    // Closed before the read result is looked at, so the file is closed whether or not the read
    // worked. If both fail, the read error is the one returned.
    base::Error closed = file->Close();
    if (!read) return std::unexpected(read.error());
    if (closed) return std::unexpected(closed);
    bytes = std::move(*read);
    return false;
  }));
  // The first file alone counts: an empty one is no data.
  if (bytes.empty()) return std::unexpected(rt::NewHTTPError(400, base::New("data required")));
  return bytes;
}

// ---- Shared -----------------------------------------------------------------

base::Result<std::shared_ptr<userstate::Editor>> Classic::editorWithID(const base::Context& ctx,
                                                                       std::string_view id) {
  std::shared_ptr<userstate::User> u = QK_TRY(user(ctx));
  auto editor = u->EditorWithID(id);
  if (!editor) return std::unexpected(rt::NewHTTPError(404, editor.error()));
  return *editor;
}

// The redirection is returned as an error value, so callers simply return it, and even the
// successful case is a non-empty error: a 302 to the editor view limited to this editor's ID.
base::Error Classic::redirectToEditor(const base::Context&, const userstate::Editor& editor) const {
  const link::Values values = {{"_unique", editor.ID()}, {"_range", "-"}};
  link::ImpressionPtr impression =
      QK_TRY(link::NewMinimalImpression("classic.editor", &values, rt::annotation::MissingAnnotator()));
  rt::web::HRefResult path = href_(rt::Element(link::LinkablePtr(impression)));
  if (path.err) return path.err;
  return rt::NewHTTPRedirection(302, path.url);
}

// Items are derived from the event, so they are rebuilt before the post; in the other order
// observers could read the old ones. A failed rebuild returns early and posts nothing.
base::Error Classic::editorDidUpdateEvent(const base::Context& ctx, userstate::Editor& editor) {
  QK_RETURN_IF_ERROR(convertEditorEventToItems(ctx, editor));
  broadcast_.Post(ctx, broadcaster(), kEditorBroadcast);
  return {};
}

// Compares the working copy with what is stored now, not with what was stored when the editor
// opened. A new event, one gone from the store and an editor without an event all count as
// unsaved, so a new editor is unsaved before its first edit.
base::Result<bool> Classic::editorHasUnsavedChanges(const base::Context& ctx, const userstate::Editor& editor) const {
  // No stored event has an empty unique ID.
  if (editor.OriginalEventID().empty()) return true;
  EventPtr stored = QK_TRY(copyEvent(ctx, editor.OriginalEventID()));
  if (!stored) return true;
  if (!editor.Event()) return true;
  return !QK_TRY(internal::Equal(*editor.Event(), *stored));
}

// Must run before NewEditor, as the test looks at the editors already open: with kMaxEditors - 1
// open one more passes, with kMaxEditors the answer is 409.
base::Error Classic::editorMayOpen(const userstate::User& user) const {
  if (user.Editors().size() >= kMaxEditors) return rt::NewHTTPError(409, base::New("too many editors"));
  return {};
}

// Checks the editor, already changed, against the limits on its own records, on the records of all
// the user's editors and on their bytes together. pending is the size of an undo step taken but
// not yet recorded, which UndoBytes does not include. After a refusal the caller has to put the
// old state back.
base::Error Classic::editorMakeRoom(const base::Context& ctx, userstate::Editor& editor, int64_t pending) {
  std::shared_ptr<userstate::User> u = QK_TRY(user(ctx));
  int64_t others = 0;
  int64_t othersRecords = 0;
  for (const std::shared_ptr<userstate::Editor>& e : u->Editors()) {
    if (e.get() == &editor) continue;
    const userstate::Editor::Holdings held = QK_TRY(e->StateHoldings());
    // The undo steps of the other editors count in full, since this method drops steps of the
    // given editor only.
    others += held.bytes + e->UndoBytes();
    othersRecords += held.records;
  }
  const userstate::Editor::Holdings state = QK_TRY(editor.StateHoldings());
  // Even without its undo steps: refused, and they stay.
  if (state.records > kMaxEditorRecords || othersRecords + state.records > kMaxUserEditorRecords ||
      others + state.bytes + pending > kMaxEditorBytes) {
    return rt::NewHTTPError(413, base::New("editor contents too large"));
  }
  // With a limit of 100, say, others at 40, a state of 30, pending 10 and 35 of undo steps, the
  // check above passes at 80 but the total is 115, so the oldest steps go until at most 20 remain.
  // The loop also ends when no step is left to drop.
  while (others + state.bytes + editor.UndoBytes() + pending > kMaxEditorBytes && editor.DropOldestUndoable()) {
  }
  return {};
}

// Applies the same limits as editorMakeRoom to the whole list, in list order. Earlier editors take
// their room first; one that is left out adds nothing to the sums, so a smaller one after it may
// still be kept.
void Classic::editorsRestore(const base::Context& ctx, userstate::User& user) const {
  int64_t bytes = 0;
  int64_t records = 0;
  std::vector<const userstate::Editor*> leftOut;
  for (const std::shared_ptr<userstate::Editor>& e : user.Editors()) {
    base::Result<userstate::Editor::Holdings> held = e->StateHoldings();
    if (held && held->records <= kMaxEditorRecords && records + held->records <= kMaxUserEditorRecords &&
        bytes + held->bytes <= kMaxEditorBytes) {
      // The contents fit, so undo steps are given up before the editor is. At a limit of 100 with
      // 80 in use, an editor of 15 with 10 of undo steps would reach 105, and loses its oldest
      // steps until at most 5 remain.
      while (bytes + held->bytes + e->UndoBytes() > kMaxEditorBytes && e->DropOldestUndoable()) {
      }
      bytes += held->bytes + e->UndoBytes();
      records += held->records;
      continue;
    }
    if (!held) {
      logger_.Warn(ctx, "editor past its room left out", "id", e->ID(), "error", held.error());
    } else {
      logger_.Warn(ctx, "editor past its room left out", "id", e->ID(), "records", held->records, "bytes",
                   held->bytes);
    }
    // Noted for the erasure after the loop, so that the list is not changed while it is walked.
    // The pointers are compared there, not followed.
    leftOut.push_back(e.get());
  }
  std::erase_if(user.PrivateEditors, [&](const std::shared_ptr<userstate::Editor>& e) {
    return std::ranges::find(leftOut, e.get()) != leftOut.end();
  });
}

// First half of a change that can be undone: it encodes the state before the change and returns it
// with a commit to call once the change is made. Callers restore from step.state after a failure
// and count its size as pending. A step whose commit is not called leaves nothing on the undo
// list.
base::Result<Classic::EditorUndoStep> Classic::addEditorUndoable(const base::Context& ctx, std::string_view id) {
  std::shared_ptr<userstate::Editor> editor = QK_TRY(editorWithID(ctx, id));
  std::string state = QK_TRY(editor->EncodeUndoable());
  // Undoing replays this form with the old state. EditorSetState then takes a step of its own, so
  // after an edit from A to B the undo brings back A and records B for the redo.
  auto form = detail::form(uispec::FormIdentifier::kUndo, std::string(kSetStateRoute),
                           {detail::input("_id", std::string(id)), detail::input("state", state, "state.json")});
  form->PrivateMethod = "POST";
  QK_RETURN_IF_ERROR(form->ExpandDefaults_(ctx));
  EditorUndoStep step;
  step.state = std::move(state);
  // Recorded on the redo list while an undo replays the form.
  step.commit = [this, ctx, editor, form]() -> base::Error {
    QK_RETURN_IF_ERROR(
        editor->AddUndoable(ctx, "Edit", "classic.editorundo", "classic.editorredo", editor->ID(), form));
    broadcast_.Post(ctx, broadcaster(), kEditorBroadcast);
    return {};
  };
  return step;
}

// ---- The view -----------------------------------------------------------------

frame::Collected Classic::Editor(const base::Context& ctx) {
  auto made = [&]() -> base::Result<std::vector<std::shared_ptr<uispec::Editor>>> {
    std::shared_ptr<userstate::User> u = QK_TRY(user(ctx));
    if (!u) return std::unexpected(rt::NewHTTPError(401));
    std::vector<std::shared_ptr<uispec::Editor>> out;
    // A rebuild posts, and observers may look at the list meanwhile.
    const std::vector<std::shared_ptr<userstate::Editor>> editors = u->Editors();
    for (const std::shared_ptr<userstate::Editor>& editor : editors) {
      // Items are not kept in the state file: the first view after a start
      // makes them.
      if (editor->Items().empty()) {
        if (base::Error err = editorDidUpdateEvent(ctx, *editor)) {
          logger_.Error(ctx, "editor items restore error", "error", err);
        }
      }
      // An error here ends the whole view, unlike one from the rebuild above, which is logged
      // while the window is still shown.
      const bool unsaved = QK_TRY(editorHasUnsavedChanges(ctx, *editor));
      const bool invalid = !editor->ErrorMessages().empty();

      auto window = std::make_shared<uimodel::Window>();
      window->PrivateId = editor->ID();
      window->PrivateUnsavedChanges = unsaved;
      if (editor->WindowState()) window->PrivateState = std::make_shared<uimodel::WindowState>(*editor->WindowState());
      window->PrivateOrderAbove = editor->WindowOrderAbove();
      window->PrivatePrompt = editor->Prompt();
      window->PrivateUndoables = editor->Undoables();

      auto menus = std::make_shared<uimodel::Menus>();
      std::vector<MenuItemPtr>& menu = menus->PrivateMenu.items;
      menus->PrivateMenu.set = true;
      auto state = menuItem(uispec::FormIdentifier::kSetWindowState, "");
      state->PrivateForm =
          requestForm(uispec::FormIdentifier::kSetWindowState, "classic.editorsetwindowstate", editor->ID());
      menu.push_back(std::move(state));
      auto order = menuItem(uispec::FormIdentifier::kSetWindowOrder, "");
      // This form links to its action directly and carries no editor ID, unlike the forms made by
      // requestForm.
      order->PrivateForm = detail::form(uispec::FormIdentifier::kSetWindowOrder, QK_TRY(link("classic.setwindoworder")), {});
      menu.push_back(std::move(order));
      menu.push_back(QK_TRY(newEditorMenuItem(ctx)));
      auto close = menuItem(uispec::FormIdentifier::kClose, "");
      // No "save" input is sent, so EditorClose decides by itself whether to prompt or to close at
      // once.
      close->PrivateForm = requestForm(uispec::FormIdentifier::kClose, "classic.editorclose", editor->ID());
      menu.push_back(std::move(close));
      if (invalid || unsaved) {
        auto save = menuItem(uispec::FormIdentifier::kSave, "Save");
        save->PrivateShortcut = "s";
        // An invalid event keeps its Save entry, with the reason as subtext, but without a form
        // there is nothing to submit.
        if (invalid) {
          save->PrivateSubtext = "Invalid event";
        } else {
          save->PrivateForm = requestForm(uispec::FormIdentifier::kSave, "classic.editorsave", editor->ID());
        }
        menu.push_back(std::move(save));
      }
      window->PrivateMenus = std::move(menus);

      // An editor may hold no event; an empty one is read in its place, and an event without a
      // name gives an empty title.
      EventPtr event = editor->Event() ? editor->Event() : std::make_shared<::specification::inmemory::Event>();
      auto name = event->Name();
      if (name.err) return std::unexpected(name.err);
      window->PrivateTitle = name.value.value_or("");
      window->PrivateSubtitle = editor->OriginalEventID().empty() ? "not scheduled" : "from the schedule";
      if (invalid) window->PrivateSubtitle = "unable to save invalid event; " + window->PrivateSubtitle;

      auto record = std::make_shared<uimodel::Editor>();
      record->PrivateId = editor->ID();
      record->PrivateWindow = std::move(window);
      record->PrivateItems.set = true;
      record->PrivateItems.items = editor->Items();
      out.push_back(std::move(record));
    }
    return out;
  }();
  if (!made) return {nullptr, made.error()};
  auto list = rt::NewSliceIterator(std::move(*made));
  if (!list) return {nullptr, list.error()};
  return {*list, {}};
}

// ---- Opening and closing ----------------------------------------------------------

base::Error Classic::EditorNew(const base::Context& ctx) {
  std::shared_ptr<userstate::User> u = QK_TRY(user(ctx));
  if (!u) return rt::NewHTTPError(401);
  QK_RETURN_IF_ERROR(editorMayOpen(*u));
  // The original event ID stays empty, which marks the event as not stored:
  // editorHasUnsavedChanges answers true for it, and EditorSave fills in the ID later.
  std::shared_ptr<userstate::Editor> editor =
      u->NewEditor("editor-" + base::NewUUIDv7().String(), std::make_shared<::specification::inmemory::Event>());
  return editorDidUpdateEvent(ctx, *editor);
}

base::Error Classic::EditorOpen(const base::Context& ctx, const std::string& eventId) {
  const std::string uniqueID = QK_TRY(decodeEventID(ctx, eventId));
  std::shared_ptr<userstate::User> u = QK_TRY(user(ctx));
  if (!u) return rt::NewHTTPError(401);
  // An event that is already open leads to its existing editor. This comes before editorMayOpen,
  // so asking for it again works even with the maximum of editors open.
  for (const std::shared_ptr<userstate::Editor>& editor : u->Editors()) {
    if (editor->OriginalEventID() == uniqueID) return redirectToEditor(ctx, *editor);
  }
  QK_RETURN_IF_ERROR(editorMayOpen(*u));
  EventPtr copy = QK_TRY(copyEvent(ctx, uniqueID));
  if (!copy) return rt::NewHTTPError(404);
  std::shared_ptr<userstate::Editor> editor = u->NewEditor("editor-" + base::NewUUIDv7().String(), std::move(copy));
  editor->SetOriginalEventID(uniqueID);
  // The editor has to exist before it can be measured, so a refusal deletes it again. pending is 0
  // because opening records no undo step.
  if (base::Error err = editorMakeRoom(ctx, *editor, 0)) {
    u->DeleteEditor(editor->ID());
    return err;
  }
  QK_RETURN_IF_ERROR(editorDidUpdateEvent(ctx, *editor));
  return redirectToEditor(ctx, *editor);
}

// save has three cases. True saves first, and a failure leaves the editor open. False discards the
// changes. Absent prompts if there are unsaved edits and returns with the editor still open, until
// an option of the prompt sends the request again with save set.
base::Error Classic::EditorClose(const base::Context& ctx, const std::string& id, const std::optional<bool>& save) {
  logger_.Debug(ctx, "editor close", "id", id);
  std::shared_ptr<userstate::Editor> editor = QK_TRY(editorWithID(ctx, id));
  // An editor nobody edited closes without asking.
  const bool unsaved = QK_TRY(editorHasUnsavedChanges(ctx, *editor)) && !editor->UndoIsEmpty();
  std::string promptID = "unsaved-close-" + base::NewUUIDv4().String();
  if (save && *save) {
    QK_RETURN_IF_ERROR(EditorSave(ctx, id));
  } else if (save) {
    if (unsaved) logger_.Debug(ctx, "discarding unsaved changes", "id", id);
  } else if (unsaved) {
    logger_.Debug(ctx, "prompting about unsaved changes before close", "id", id);
    // editorAddPrompt refuses a second prompt, so another close request without a choice returns
    // an error while one is pending.
    return editorAddPrompt(ctx, id, closePrompt(std::move(promptID), id, !editor->ErrorMessages().empty()));
  }
  std::shared_ptr<userstate::User> u = QK_TRY(user(ctx));
  u->DeleteEditor(id);
  broadcast_.Post(ctx, broadcaster(), kEditorBroadcast);
  return {};
}

base::Error Classic::EditorSetWindowState(const base::Context& ctx, const std::string& id, const int64_t& windowX,
                                          const int64_t& windowY, const int64_t& windowHeight,
                                          const int64_t& windowWidth, const int64_t& screenX, const int64_t& screenY,
                                          const int64_t& screenHeight, const int64_t& screenWidth) {
  std::shared_ptr<userstate::Editor> editor = QK_TRY(editorWithID(ctx, id));
  // The position is no part of the event, so there is no undo step and no rebuild of items, and a
  // post goes out only when SetWindowPosition returns true.
  if (editor->SetWindowPosition(detail::windowState(windowX, windowY, windowHeight, windowWidth, screenX, screenY,
                                                    screenHeight, screenWidth))) {
    broadcast_.Post(ctx, broadcaster(), kEditorBroadcast);
  }
  return {};
}

// ---- Prompts ------------------------------------------------------------------------

base::Error Classic::editorAddPrompt(const base::Context& ctx, std::string_view id,
                                     std::shared_ptr<uimodel::Prompt> prompt) {
  std::shared_ptr<userstate::Editor> editor = QK_TRY(editorWithID(ctx, id));
  // One prompt at a time: if a pending one were replaced, its Cancel option, which carries the old
  // prompt ID, would match nothing.
  if (editor->Prompt()) return base::Errorf("prompt already pending %q", editor->Prompt()->PrivateId);
  editor->SetPrompt(std::move(prompt));
  return editorDidUpdateEvent(ctx, *editor);
}

base::Error Classic::editorRemovePrompt(const base::Context& ctx, std::string_view id, std::string_view promptID) {
  std::shared_ptr<userstate::Editor> editor = QK_TRY(editorWithID(ctx, id));
  // The ID has to match, so a late cancel for an earlier prompt leaves the current one in place
  // and is no error.
  if (editor->Prompt() && editor->Prompt()->PrivateId == promptID) editor->SetPrompt(nullptr);
  return {};
}

base::Error Classic::EditorCancelPrompt(const base::Context& ctx, const std::string& id, const std::string& promptId) {
  std::shared_ptr<userstate::Editor> editor = QK_TRY(editorWithID(ctx, id));
  if (!editor->Prompt()) {
    if (base::http::ClientLine(ctx, logger_, "unexpected cancel prompt"))
      logger_.Warn(ctx, "unexpected cancel prompt", "id", base::Cut(id), "prompt-id", base::Cut(promptId));
    return base::Errorf("unknown prompt id: %q", promptId);
  }
  QK_RETURN_IF_ERROR(editorRemovePrompt(ctx, id, promptId));
  return editorDidUpdateEvent(ctx, *editor);
}

// ---- Undo, redo and replacements ------------------------------------------------------

base::Error Classic::EditorUndo(const base::Context& ctx, const std::string& id,
                                const std::optional<std::string>& undoableId) {
  std::shared_ptr<userstate::Editor> editor = QK_TRY(editorWithID(ctx, id));
  // The editor keeps the steps; the callback gives it a way to replay a step's form through
  // undoer. undoableId is handed on unset when the request names no step.
  return editor->EnqueueUndo(
      ctx, [this](const base::Context& c, const std::shared_ptr<uimodel::Form>& form) { return undoer(c, form); },
      undoableId, logger_.WithGroup("undo"));
}

base::Error Classic::EditorRedo(const base::Context& ctx, const std::string& id,
                                const std::optional<std::string>& undoableId) {
  std::shared_ptr<userstate::Editor> editor = QK_TRY(editorWithID(ctx, id));
  return editor->EnqueueRedo(
      ctx, [this](const base::Context& c, const std::shared_ptr<uimodel::Form>& form) { return undoer(c, form); },
      undoableId, logger_.WithGroup("redo"));
}

base::Error Classic::EditorSetEvent(const base::Context& ctx, const std::string& id,
                                    std::shared_ptr<common::webform::FS> event) {
  std::shared_ptr<userstate::Editor> editor = QK_TRY(editorWithID(ctx, id));
  const std::string bytes = QK_TRY(readFile(event));
  auto replaced = std::make_shared<::specification::inmemory::Event>();
  // Parsed and checked in a separate object, so a bad upload fails before the editor or its undo
  // list is touched.
  QK_RETURN_IF_ERROR(base::json::Unmarshal(bytes, *replaced));
  QK_RETURN_IF_ERROR(eventReadsBack(*replaced));
  // Has to come before SetEvent: a state encoded afterwards would hold the new event, and undoing
  // would change nothing.
  EditorUndoStep step = QK_TRY(addEditorUndoable(ctx, id));
  editor->SetEvent(std::move(replaced));
  if (base::Error err = editorMakeRoom(ctx, *editor, static_cast<int64_t>(step.state.size()))) {
    restoreState(ctx, logger_, *editor, step.state, err);
    return err;
  }
  base::Error result = editorDidUpdateEvent(ctx, *editor);
  // The event is replaced even if the rebuild failed, so the step is recorded either way. Its own
  // failure is logged, and the caller gets the result of the rebuild.
  if (base::Error err = step.commit()) logger_.Error(ctx, "redo error", "error", err);
  return result;
}

base::Error Classic::EditorSetState(const base::Context& ctx, const std::string& id,
                                    std::shared_ptr<common::webform::FS> state) {
  std::shared_ptr<userstate::Editor> editor = QK_TRY(editorWithID(ctx, id));
  const std::string bytes = QK_TRY(readFile(state));
  EditorUndoStep step = QK_TRY(addEditorUndoable(ctx, id));
  base::Error result = editor->DecodeUndoable(bytes);
  if (!result) {
    // These checks need the decoded state, so they run after the editor has taken it over, and a
    // failure has to restore the earlier one. A state without an event has nothing to read back.
    if (editor->Event()) result = eventReadsBack(*editor->Event());
    if (!result) result = editorMakeRoom(ctx, *editor, static_cast<int64_t>(step.state.size()));
    if (result) {
      restoreState(ctx, logger_, *editor, step.state, result);
      return result;
    }
  }
  if (!result) result = editorDidUpdateEvent(ctx, *editor);
  if (base::Error err = step.commit()) logger_.Error(ctx, "redo error", "error", err);
  return result;
}

base::Error Classic::EditorSubmit(const base::Context& ctx, const std::string& id, const std::string& name,
                                  const std::string& value) {
  std::shared_ptr<userstate::Editor> editor = QK_TRY(editorWithID(ctx, id));
  EditorUndoStep step = QK_TRY(addEditorUndoable(ctx, id));
  base::Error err = editorEditState(ctx, *editor, name, value);
  // Each check runs only if the ones before it passed, so err is the first failure.
  if (!err && editor->Event()) err = eventReadsBack(*editor->Event());
  if (!err) err = editorMakeRoom(ctx, *editor, static_cast<int64_t>(step.state.size()));
  // ErrEventUnchanged is an outcome, not a failure: nothing is restored and no undo step is
  // recorded, but the items are still rebuilt and posted below.
  if (err && !base::Is(err, ErrEventUnchanged)) {
    // A failed operation may have changed part of the event (a list
    // element made before its type was refused): the editor goes back to
    // the state before it, as no undo step will record the change.
    restoreState(ctx, logger_, *editor, step.state, err);
    return err;
  }
  if (!err) QK_RETURN_IF_ERROR(step.commit());
  return editorDidUpdateEvent(ctx, *editor);
}

// ---- Save and reload ------------------------------------------------------------------

base::Error Classic::EditorSave(const base::Context& ctx, const std::string& id) {
  logger_.Debug(ctx, "editor save", "id", id);
  std::shared_ptr<userstate::Editor> editor = QK_TRY(editorWithID(ctx, id));
  // An error from the callback returns before the reload below, so a refused save does not
  // overwrite the edits in the working copy.
  QK_RETURN_IF_ERROR(changeSchedule(ctx, [&](const base::Context& c, ::specification::ScopedAPI& s) -> base::Error {
    if (!editor->Event()) editor->SetEvent(std::make_shared<::specification::inmemory::Event>());
    EventPtr event = editor->Event();
    // The defaults stay in the working copy even when the store refuses it.
    QK_RETURN_IF_ERROR(event->ExpandDefaults_(c));
    auto uniqueID = event->UniqueID();
    if (uniqueID.err) return uniqueID.err;
    auto one = QK_TRY(rt::NewSliceIterator(std::vector<EventPtr>{event}));
    QK_RETURN_IF_ERROR(s.EventStore.Store(one, false));
    const std::string stored = uniqueID.value ? uniqueID.value->value : "";
    // A new event goes from an empty ID to its stored one here, and an edit that changed the ID is
    // followed too. Without this the reload would look for the event under the old ID.
    if (editor->OriginalEventID() != stored) editor->SetOriginalEventID(stored);
    return {};
  }));
  return editorReloadEvent(ctx, id);
}

// Replaces the working copy with the stored event, without an undo step, so that after a save the
// two compare equal and the editor no longer counts as unsaved. An editor whose event was not
// stored is left as it is; an event that is gone gives 404 and the working copy stays.
base::Error Classic::editorReloadEvent(const base::Context& ctx, std::string_view id) {
  std::shared_ptr<userstate::Editor> editor = QK_TRY(editorWithID(ctx, id));
  if (editor->OriginalEventID().empty()) return {};
  EventPtr copy = QK_TRY(copyEvent(ctx, editor->OriginalEventID()));
  if (!copy) return rt::NewHTTPError(404);
  editor->SetEvent(std::move(copy));
  return editorDidUpdateEvent(ctx, *editor);
}

}  // namespace ui::classic
