// What the browser interface remembers for one user: the main window's
// state, the item collection it shows, the selected items and the open
// editor windows, each window with its undo and redo lists.
//
// The store (store.h) keeps one User per user and writes it as JSON; the
// views and actions read and change the records on the run loop, and post a
// change only when a setter reports one.
//
//   auto editor = user->NewEditor("editor-" + uuid, event);
//   if (user->SetShowCollection(ItemCollection::kScheduler)) post("classic.mainwindow");
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/reflect/reflect.h"
#include "common/specification/editor/exclusions.h"
#include "specification/inmemory/records_fwd.h"
#include "ui/selection/selection.h"
#include "ui/specification/enumerations.h"
#include "ui/specification/inmemory/records_fwd.h"
#include "ui/undo/undo.h"

namespace ui::classic::userstate {

namespace uimodel = ::ui::specification::inmemory;
using ::ui::specification::ItemCollection;
using EventPtr = std::shared_ptr<::specification::inmemory::Event>;
// Field path to the validation messages of the event's value there.
using ErrorMessageMap = std::map<std::string, std::vector<std::string>>;

// "not found": no editor has the identifier (EditorWithID).
extern const base::Error ErrNotFound;

// The window state shared by the main window and the editor windows.
struct Common {
  std::vector<std::string> PrivateToolbarItemIdentifiers;
  std::optional<::ui::specification::ToolbarStyle> PrivateToolbarStyle;
  std::shared_ptr<uimodel::WindowState> PrivateWindowState;
  std::optional<std::string> PrivateWindowOrderAbove;
  std::shared_ptr<uimodel::Prompt> PrivatePrompt;
  // Absent in a file that lacks it: it reads as two empty lists, and the
  // operations that add to or replay it make it first.
  std::shared_ptr<undo::Undo> PrivateUndo;

  const std::vector<std::string>& ToolbarItemIdentifiers() const { return PrivateToolbarItemIdentifiers; }
  bool SetToolbarItemIdentifiers(std::vector<std::string> ids);
  const std::optional<::ui::specification::ToolbarStyle>& ToolbarStyle() const { return PrivateToolbarStyle; }
  bool SetToolbarStyle(std::optional<::ui::specification::ToolbarStyle> style);
  const std::shared_ptr<uimodel::WindowState>& WindowState() const { return PrivateWindowState; }
  // Copies the eight numbers (zeros for none); the record never keeps the
  // caller's object.
  bool SetWindowPosition(const std::shared_ptr<const uimodel::WindowState>& state);
  const std::optional<std::string>& WindowOrderAbove() const { return PrivateWindowOrderAbove; }
  bool SetWindowOrderAbove(std::optional<std::string> above);
  const std::shared_ptr<uimodel::Prompt>& Prompt() const { return PrivatePrompt; }
  // Always stores, and always reports a change.
  bool SetPrompt(std::shared_ptr<uimodel::Prompt> prompt);

  std::shared_ptr<uimodel::Undoables> Undoables() const;
  base::Error EnqueueUndo(const base::Context& ctx, const undo::RunFunc& run, const std::optional<std::string>& id,
                          const base::Logger& logger);
  base::Error EnqueueRedo(const base::Context& ctx, const undo::RunFunc& run, const std::optional<std::string>& id,
                          const base::Logger& logger);
  base::Error AddUndoable(const base::Context& ctx, std::string_view label, std::string_view undoAction,
                          std::string_view redoAction, const std::optional<std::string>& windowID,
                          std::shared_ptr<uimodel::Form> internalForm);
  bool UndoIsEmpty() const { return !PrivateUndo || PrivateUndo->IsEmpty(); }
  // The bytes the undo and redo lists keep: their replayed forms' inputs.
  int64_t UndoBytes() const;
  // Forgets the oldest undo step (else the oldest redo step); false when
  // both lists are empty.
  bool DropOldestUndoable();

  // Two empty lists and a window state of zeros; the rest stays.
  void reset();

 private:
  undo::Undo& undo();
};
QK_RECORD(Common, QK_FIELD(PrivateToolbarItemIdentifiers, "json:\"toolbarItemIdentifiers,omitempty\""),
          QK_FIELD(PrivateToolbarStyle, "json:\"toolbarStyle,omitempty\""),
          QK_FIELD(PrivateWindowState, "json:\"windowState,omitempty\""),
          QK_FIELD(PrivateWindowOrderAbove, "json:\"windowOrderAbove,omitempty\""),
          QK_FIELD(PrivatePrompt, "json:\"prompt,omitempty\""), QK_FIELD(PrivateUndo, "json:\"undo,omitempty\""))

// True when both are absent or the same object, false when one is absent,
// else whether the eight numbers are equal.
bool equalWindowPositions(const std::shared_ptr<const uimodel::WindowState>& a,
                          const std::shared_ptr<const uimodel::WindowState>& b);

// The part of an editor that undo snapshots capture.
struct EditorUndoable {
  EventPtr PrivateEvent;
  std::optional<common::specification::editor::Exclusions> PrivateExclusions;
  std::map<std::string, std::string> PrivateVar;
};
QK_RECORD(EditorUndoable, QK_FIELD(PrivateEvent, "json:\"event,omitempty\""),
          QK_FIELD(PrivateExclusions, "json:\"exclusions,omitempty\""), QK_FIELD(PrivateVar, "json:\"var,omitempty\""))

// One editor window.
struct Editor : Common {
  std::string PrivateID;
  std::string PrivateOriginalEventID;
  EditorUndoable PrivateUndoable;
  // The items last computed for the window and their messages; not stored.
  std::vector<std::shared_ptr<uimodel::EditorItem>> PrivateItems;
  ErrorMessageMap PrivateErrorMessages;

  const std::string& ID() const { return PrivateID; }
  const std::string& OriginalEventID() const { return PrivateOriginalEventID; }
  bool SetOriginalEventID(std::string id);
  const EventPtr& Event() const { return PrivateUndoable.PrivateEvent; }
  // Always stores, and always reports a change.
  bool SetEvent(EventPtr event);
  const std::optional<common::specification::editor::Exclusions>& Exclusions() const {
    return PrivateUndoable.PrivateExclusions;
  }
  std::optional<common::specification::editor::Exclusions>& Exclusions() { return PrivateUndoable.PrivateExclusions; }
  const std::vector<std::shared_ptr<uimodel::EditorItem>>& Items() const { return PrivateItems; }
  const ErrorMessageMap& ErrorMessages() const { return PrivateErrorMessages; }
  // Stores both, and always reports a change.
  bool SetItems(std::vector<std::shared_ptr<uimodel::EditorItem>> items, ErrorMessageMap messages);
  // A copy of the variables.
  std::map<std::string, std::string> Vars() const { return PrivateUndoable.PrivateVar; }
  base::Error SetVar(const std::string& name, std::string value);

  // The editor undoable as one compact JSON object ("event", "exclusions",
  // "var"; absent parts left out).
  base::Result<std::string> EncodeUndoable() const;
  // Replaces the event, exclusions and variables together from bytes that
  // EncodeUndoable wrote; on a decoding error the editor is unchanged.
  base::Error DecodeUndoable(std::string_view bytes);

  // What the editor's working state holds, as the state file writes it:
  // the bytes of EncodeUndoable, and its records, which the items are
  // built from: every record and list item of the event, every path with
  // excluded blocks and each block excluded there, and every variable. The
  // last match and continuity of the block choices are not counted: each
  // build of the items writes them anew from the event and the exclusions.
  struct Holdings {
    int64_t bytes = 0;
    int64_t records = 0;
  };
  base::Result<Holdings> StateHoldings() const;
};
QK_RECORD(Editor, QK_BASE(Common), QK_FIELD(PrivateID, "json:\"id,omitempty\""),
          QK_FIELD(PrivateOriginalEventID, "json:\"originalEventId,omitempty\""), QK_EMBED(PrivateUndoable),
          QK_HIDDEN(PrivateItems), QK_HIDDEN(PrivateErrorMessages))

// A fresh editor: its id and event, exclusions of three empty dictionaries,
// empty undo lists and a window state of zeros.
std::shared_ptr<Editor> newEditor(std::string id, EventPtr event);

// One user.
struct User : Common {
  std::string PrivateUID;
  ItemCollection PrivateShowCollection;
  // Written as {} when present: the members stay in memory.
  std::shared_ptr<selection::Selection> PrivateSelectedItemIdentifiers;
  std::vector<std::shared_ptr<Editor>> PrivateEditors;

  // The user id.
  const std::string& String() const { return PrivateUID; }
  ItemCollection ShowCollection() const { return PrivateShowCollection; }
  bool SetShowCollection(ItemCollection collection);
  const std::shared_ptr<selection::Selection>& SelectedItemIdentifiers() const {
    return PrivateSelectedItemIdentifiers;
  }
  bool SetSelectedItemIdentifiers(std::shared_ptr<selection::Selection> selection);

  // In window order.
  const std::vector<std::shared_ptr<Editor>>& Editors() const { return PrivateEditors; }
  // A stable sort by each editor's position in ids (its last one when
  // listed twice; -1, so first, when not listed).
  void SortEditorsByID(const std::vector<std::string>& ids);
  // Appends a fresh editor; ids are not checked for uniqueness.
  std::shared_ptr<Editor> NewEditor(std::string id, EventPtr event);
  // The first editor with the id, or ErrNotFound.
  base::Result<std::shared_ptr<Editor>> EditorWithID(std::string_view id) const;
  // Removes every editor with the id.
  void DeleteEditor(std::string_view id);

  // The Common reset and the collection "event store".
  void reset();
};
QK_RECORD(User, QK_BASE(Common), QK_FIELD(PrivateUID, "json:\"uid\""),
          QK_FIELD(PrivateShowCollection, "json:\"showCollection,omitempty\""),
          QK_FIELD(PrivateSelectedItemIdentifiers, "json:\"selectedItemIdentifiers,omitempty\""),
          QK_FIELD(PrivateEditors, "json:\"editors,omitempty\""))

// A fresh user: empty undo lists, a window state of zeros and the
// collection "event store".
std::shared_ptr<User> newUser();

}  // namespace ui::classic::userstate
