/*
 * Keeps the state of a user's main window and of the editors opened from it, and measures how much
 * of it there is. User builds on Common, which carries the toolbar, window, prompt and undo state,
 * and adds a list of shared Editor records that are created, found, sorted and deleted by
 * identifier. The setters that return a bool report whether the record is to be taken as changed.
 * An editor's undoable part goes to JSON and back as one unit, and StateHoldings derives its
 * figures from that same encoding and the fields behind it.
 */
#include "ui/classic/userstate/records.h"

#include <algorithm>

#include "base/json/json.h"
#include "specification/inmemory/records.h"
#include "ui/specification/inmemory/records.h"

namespace ui::classic::userstate {

QK_DEFINE_RECORD(Common)
QK_DEFINE_RECORD(EditorUndoable)
QK_DEFINE_RECORD(Editor)
QK_DEFINE_RECORD(User)

const base::Error ErrNotFound = base::New("not found");

namespace {

std::shared_ptr<uimodel::WindowState> zeroWindowState() { return std::make_shared<uimodel::WindowState>(); }

// The records (objects) and list items (array elements) within the value
// of the member key of the JSON object in text, as the encoder writes it.
// Member names and text values are skipped whole, escapes included.
int64_t recordsAndItemsOf(std::string_view text, std::string_view key) {
  // One pass with a stack of open containers instead of a parse, so no values are built. It trusts
  // the text to be well formed, as the encoder's output is.
  int64_t n = 0;
  std::vector<char> open;  // the containers around the scan
  std::string_view topKey;
  bool wantKey = false;
  bool counting = false;
  auto skipString = [&](size_t i) {
    // Yields the index of the closing quote. A backslash skips two characters, so an escaped quote
    // does not end the string; in unterminated text the result is at or past the end, which stops
    // the outer loop.
    size_t end = i + 1;
    while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    return end;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case ' ': case '\t': case '\n': case '\r': case ':':
        continue;
      case ',':
        // After a comma a string is a member name only inside an object; within an array it is a
        // value and has to be counted as an item.
        wantKey = !open.empty() && open.back() == '{';
        continue;
      case '}': case ']':
        if (!open.empty()) open.pop_back();
        wantKey = false;
        continue;
      default:
        break;
    }
    if (c == '"' && wantKey) {
      const size_t end = skipString(i);
      // Only names at depth one can select the value to count, so a nested member that is also
      // called key changes nothing. The name is compared as written, with its escapes left in.
      if (open.size() == 1) topKey = text.substr(i + 1, end - i - 1);
      wantKey = false;
      i = end;
      continue;
    }
    // A value begins: a member's of the object at the top decides whether
    // what follows is counted.
    if (open.size() == 1) counting = open[0] == '{' && topKey == key;
    // An object that is itself an array element adds two, one as item and one as record. For
    // {"event":[{"a":1},2],"x":[3]} and the key event, the array adds 0, the object 2, its member
    // 0 and the number 2 adds 1, giving 3; x switches counting off.
    if (counting && !open.empty()) n += (open.back() == '[') + (c == '{');
    if (c == '{' || c == '[') {
      open.push_back(c);
      wantKey = c == '{';
    } else if (c == '"') {
      i = skipString(i);
    } else {
      // A number, true, false or null: up to what ends it.
      while (i + 1 < text.size() && std::string_view(",]} \t\n\r").find(text[i + 1]) == std::string_view::npos) ++i;
    }
  }
  return n;
}

}  // namespace

// ---- Common -----------------------------------------------------------------

bool Common::SetToolbarItemIdentifiers(std::vector<std::string> ids) {
  if (ids == PrivateToolbarItemIdentifiers) return false;
  PrivateToolbarItemIdentifiers = std::move(ids);
  return true;
}

bool Common::SetToolbarStyle(std::optional<::ui::specification::ToolbarStyle> style) {
  if (style == PrivateToolbarStyle) return false;
  PrivateToolbarStyle = style;
  return true;
}

// Two nulls are equal, but null differs from a state whose numbers are all zero. Only the eight
// window and screen numbers are compared.
bool equalWindowPositions(const std::shared_ptr<const uimodel::WindowState>& a,
                          const std::shared_ptr<const uimodel::WindowState>& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return a->PrivateWindowX == b->PrivateWindowX && a->PrivateWindowY == b->PrivateWindowY &&
         a->PrivateWindowHeight == b->PrivateWindowHeight && a->PrivateWindowWidth == b->PrivateWindowWidth &&
         a->PrivateScreenX == b->PrivateScreenX && a->PrivateScreenY == b->PrivateScreenY &&
         a->PrivateScreenHeight == b->PrivateScreenHeight && a->PrivateScreenWidth == b->PrivateScreenWidth;
}

bool Common::SetWindowPosition(const std::shared_ptr<const uimodel::WindowState>& state) {
  if (equalWindowPositions(PrivateWindowState, state)) return false;
  // The numbers are copied into the existing record rather than the pointer being replaced, so its
  // other fields survive and the caller's state is not shared. A null state writes zeros.
  if (!PrivateWindowState) PrivateWindowState = zeroWindowState();
  const uimodel::WindowState zeros;
  const uimodel::WindowState& from = state ? *state : zeros;
  auto& to = *PrivateWindowState;
  to.PrivateWindowX = from.PrivateWindowX;
  to.PrivateWindowY = from.PrivateWindowY;
  to.PrivateWindowHeight = from.PrivateWindowHeight;
  to.PrivateWindowWidth = from.PrivateWindowWidth;
  to.PrivateScreenX = from.PrivateScreenX;
  to.PrivateScreenY = from.PrivateScreenY;
  to.PrivateScreenHeight = from.PrivateScreenHeight;
  to.PrivateScreenWidth = from.PrivateScreenWidth;
  return true;
}

bool Common::SetWindowOrderAbove(std::optional<std::string> above) {
  if (above == PrivateWindowOrderAbove) return false;
  PrivateWindowOrderAbove = std::move(above);
  return true;
}

bool Common::SetPrompt(std::shared_ptr<uimodel::Prompt> prompt) {
  PrivatePrompt = std::move(prompt);
  // Reports a change without comparing, even when the same prompt is set again.
  return true;
}

// Creates the undo record on first use, so a state that came without one still works. The
// reference is good only until PrivateUndo is replaced, as reset does.
undo::Undo& Common::undo() {
  if (!PrivateUndo) PrivateUndo = std::make_shared<undo::Undo>();
  return *PrivateUndo;
}

// Sums the name and value sizes of the form inputs on both stacks; labels, identifiers and other
// fields are left out, so this is less than the encoded size.
int64_t Common::UndoBytes() const {
  if (!PrivateUndo) return 0;
  int64_t n = 0;
  for (const undo::Stack* stack : {&PrivateUndo->UndoStack, &PrivateUndo->RedoStack}) {
    for (const auto& entry : stack->Entries) {
      if (!entry || !entry->InternalForm || !entry->InternalForm->PrivateInputs) continue;
      for (const auto& in : *entry->InternalForm->PrivateInputs) {
        if (in) n += static_cast<int64_t>(in->PrivateName.size() + in->PrivateValue.size());
      }
    }
  }
  return n;
}

// Removes a single entry from the front: from the undo stack while it has any, then from the redo
// stack. False means both are empty, so a loop that trims to a limit must stop there.
bool Common::DropOldestUndoable() {
  if (!PrivateUndo) return false;
  for (undo::Stack* stack : {&PrivateUndo->UndoStack, &PrivateUndo->RedoStack}) {
    if (stack->Entries.empty()) continue;
    stack->Entries.erase(stack->Entries.begin());
    return true;
  }
  return false;
}

std::shared_ptr<uimodel::Undoables> Common::Undoables() const {
  // Being const, this answers from a temporary empty Undo instead of creating the member.
  return PrivateUndo ? PrivateUndo->Undoables() : undo::Undo().Undoables();
}

base::Error Common::EnqueueUndo(const base::Context& ctx, const undo::RunFunc& run,
                                const std::optional<std::string>& id, const base::Logger& logger) {
  return undo().EnqueueUndo(ctx, run, id, logger);
}

base::Error Common::EnqueueRedo(const base::Context& ctx, const undo::RunFunc& run,
                                const std::optional<std::string>& id, const base::Logger& logger) {
  return undo().EnqueueRedo(ctx, run, id, logger);
}

base::Error Common::AddUndoable(const base::Context& ctx, std::string_view label, std::string_view undoAction,
                                std::string_view redoAction, const std::optional<std::string>& windowID,
                                std::shared_ptr<uimodel::Form> internalForm) {
  return undo().Add(ctx, label, undoAction, redoAction, windowID, std::move(internalForm));
}

void Common::reset() {
  PrivateUndo = std::make_shared<undo::Undo>();
  PrivateWindowState = zeroWindowState();
}

// ---- Editor -----------------------------------------------------------------

std::shared_ptr<Editor> newEditor(std::string id, EventPtr event) {
  auto e = std::make_shared<Editor>();
  e->reset();
  e->PrivateID = std::move(id);
  e->PrivateUndoable.PrivateEvent = std::move(event);
  e->PrivateUndoable.PrivateExclusions = common::specification::editor::Exclusions::New();
  return e;
}

bool Editor::SetOriginalEventID(std::string id) {
  if (id == PrivateOriginalEventID) return false;
  PrivateOriginalEventID = std::move(id);
  return true;
}

bool Editor::SetEvent(EventPtr event) {
  PrivateUndoable.PrivateEvent = std::move(event);
  return true;
}

bool Editor::SetItems(std::vector<std::shared_ptr<uimodel::EditorItem>> items, ErrorMessageMap messages) {
  PrivateItems = std::move(items);
  PrivateErrorMessages = std::move(messages);
  return true;
}

base::Error Editor::SetVar(const std::string& name, std::string value) {
  PrivateUndoable.PrivateVar[name] = std::move(value);
  return {};
}

base::Result<std::string> Editor::EncodeUndoable() const { return base::json::Marshal(PrivateUndoable); }

base::Error Editor::DecodeUndoable(std::string_view bytes) {
  // The editor's own undo state: no request's budget.
  EditorUndoable decoded;
  QK_RETURN_IF_ERROR(base::json::Unmarshal(bytes, decoded, {.max_bytes = base::json::kNoBudget}));
  // Assigned only once the whole text has decoded, so a failure leaves the current state
  // untouched.
  PrivateUndoable = std::move(decoded);
  return {};
}

// Encodes the state afresh on each call, so the cost grows with the state. Records are the event's
// objects and items, one per exclusion path plus its blocks, and one per variable: an event
// counting 3, one path with 2 blocks and 2 variables give 3 + 3 + 2 = 8.
base::Result<Editor::Holdings> Editor::StateHoldings() const {
  const std::string state = QK_TRY(EncodeUndoable());
  Holdings h{.bytes = static_cast<int64_t>(state.size()), .records = recordsAndItemsOf(state, "event")};
  if (const auto& x = PrivateUndoable.PrivateExclusions; x && x->ForPath) {
    for (const auto& [path, blocks] : *x->ForPath) h.records += 1 + static_cast<int64_t>(blocks.size());
  }
  h.records += static_cast<int64_t>(PrivateUndoable.PrivateVar.size());
  return h;
}

// ---- User -------------------------------------------------------------------

std::shared_ptr<User> newUser() {
  auto u = std::make_shared<User>();
  u->reset();
  return u;
}

bool User::SetShowCollection(ItemCollection collection) {
  if (collection == PrivateShowCollection) return false;
  PrivateShowCollection = collection;
  return true;
}

bool User::SetSelectedItemIdentifiers(std::shared_ptr<selection::Selection> s) {
  // Null over null is no change, and it is settled here before Equal is asked.
  if (!PrivateSelectedItemIdentifiers) {
    if (!s) return false;
  } else if (selection::Equal(PrivateSelectedItemIdentifiers, s)) {
    return false;
  }
  PrivateSelectedItemIdentifiers = std::move(s);
  return true;
}

void User::SortEditorsByID(const std::vector<std::string>& ids) {
  std::map<std::string_view, int> position;
  // The keys are views into ids, which outlives the map. A repeated identifier keeps its last
  // position.
  for (size_t i = 0; i < ids.size(); ++i) position[ids[i]] = static_cast<int>(i);
  auto at = [&](const std::shared_ptr<Editor>& e) {
    auto it = position.find(e->PrivateID);
    // Editors not named in ids get -1 and so come first, in their former order thanks to the
    // stable sort: c, a, b sorted by {b, a} becomes c, b, a.
    return it == position.end() ? -1 : it->second;
  };
  std::stable_sort(PrivateEditors.begin(), PrivateEditors.end(),
                   [&](const auto& a, const auto& b) { return at(a) < at(b); });
}

std::shared_ptr<Editor> User::NewEditor(std::string id, EventPtr event) {
  auto e = newEditor(std::move(id), std::move(event));
  // The list and the caller share the same record, so later changes through the returned pointer
  // show in the user's state.
  PrivateEditors.push_back(e);
  return e;
}

base::Result<std::shared_ptr<Editor>> User::EditorWithID(std::string_view id) const {
  for (const auto& e : PrivateEditors) {
    if (e->PrivateID == id) return e;
  }
  return std::unexpected(ErrNotFound);
}

void User::DeleteEditor(std::string_view id) {
  // Removes every editor with this identifier; an unknown one is silently ignored, whereas
  // EditorWithID returns ErrNotFound.
  std::erase_if(PrivateEditors, [&](const auto& e) { return e->PrivateID == id; });
}

void User::reset() {
  // Replaces the undo history and the window state; the editors and the selection are left as they
  // are.
  Common::reset();
  PrivateShowCollection = ItemCollection::kEventStore;
}

}  // namespace ui::classic::userstate
