// An editor window's items: the editor framework's form elements of an
// event turned into the interface model's editor items that the desktop
// program draws, with their visual groups, margins, pop-ups and button bars.
//
//   auto items = QK_TRY(classic.convertElementsToItems(ctx, editor.ID(), elements));
//
// The list conversion itself belongs to the view logic
// (Classic::convertEditorEventToItems and its steps, classic.h); this header
// holds the builders it uses, which need no view logic.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "common/specification/editor/element/element.h"
#include "common/specification/editor/element/group.h"
#include "ui/specification/enumerations.h"
#include "ui/specification/inmemory/records_fwd.h"

namespace ui::classic {

namespace element = ::common::specification::editor::element;

using ItemPtr = std::shared_ptr<::ui::specification::inmemory::EditorItem>;
using MarginPtr = std::shared_ptr<::ui::specification::inmemory::EditorMargin>;
using FormPtr = std::shared_ptr<::ui::specification::inmemory::Form>;
using GroupPtr = std::shared_ptr<::ui::specification::inmemory::EditorGroup>;

// The most items one editor shows: the desktop program's editor window holds
// no more. The list is cut after the element that reaches it.
inline constexpr size_t kEditorItemThreshold = 1500;
// "macOS appkit threshold met": the element conversion reached the
// threshold. Recognised by identity (base::Is), also when wrapped.
extern const base::Error ErrEditorItemThreshold;
// "unsupported element": an element of a type that makes no items.
extern const base::Error ErrUnsupportedElement;

// The path of the guide page about the editor's limits on the maker's site.
inline constexpr std::string_view kEditorLimitGuide = "/tarnwick/guide/finding-and-fixing/editor-limit/";

// The text with its HTML character references (named, decimal and
// hexadecimal) replaced by their characters, as a browser reads text.
std::string decodedText(std::string_view text);

// The form every item of one conversion submits: "editor submit" with the
// inputs "+request" = "classic.editorsubmit" and "_id" = the editor's id.
FormPtr editorSubmitForm(const std::string& editorID);

// The visual group of an element's items for one of its group states and a
// group type; null when the group is not drawn.
GroupPtr editorGroupFor(const element::Element& e, const element::GroupState& state,
                        ::ui::specification::EditorGroupType type);

// Fails with one line per repeat: "duplicate item identifier %q, seen %d
// times", the count being the earlier occurrences.
base::Error validateItemIdentifiers(const std::vector<ItemPtr>& items);

// ---- Controls made from buttons ------------------------------------------

// The form a button's control submits: the submit form's id, action and
// method, its inputs then "name" and "value" of the button, and
// "destructive" for a remove button.
FormPtr buttonForm(const element::Button& b, const FormPtr& submit);
// A clickable margin for one button.
MarginPtr marginFromButton(const element::Element& e, const element::Button& b, const FormPtr& submit);
// The pop-up item that offers several add buttons, grouped and sorted.
ItemPtr popupFromButtons(const element::Element& e, const std::vector<element::Button>& buttons,
                         const FormPtr& submit);
// A bar of small buttons, in the buttons' order (name "move" for moves).
ItemPtr barFromButtons(const element::Element& e, std::string_view name, const std::vector<element::Button>& buttons,
                       const FormPtr& submit);

// One of an item's two margin places.
struct MarginSlot {
  std::function<bool(const ::ui::specification::inmemory::EditorItem&)> isFree;
  std::function<void(::ui::specification::inmemory::EditorItem&, MarginPtr)> set;
};
const MarginSlot& leadingSlot();
const MarginSlot& trailingSlot();

// Puts each margin, in order, on the next item whose slot is free (never
// going back, passing over button bars); when the items run out, appends an
// "info" item named overflowID + "." + its position for it.
void insertMargins(std::string_view overflowID, std::vector<ItemPtr>& items, const std::vector<MarginPtr>& margins,
                   const MarginSlot& slot);

// The style of a heading at a group path: one level per dotted segment, a
// bracketed position counting as one more; "heading 5" from five on.
::ui::specification::EditorItemStyle headingStyleForGroup(std::string_view group);

}  // namespace ui::classic
