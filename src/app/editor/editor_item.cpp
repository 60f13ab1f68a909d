/*
 * Turns one item record of the daemon's editor view into typed fields, margins, groups and menus,
 * and turns user actions back into submit forms. Data comes in through updateWithSession, which
 * rereads the fields and then signals the views. Actions go out through perform, performLeading or
 * performTrailing, which meet in send and leave through the delegate. The flag updatingObserved_
 * links the two directions: while a record is being applied, setters store their value but send
 * nothing.
 */
#include "app/editor/editor_item.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPalette>
#include <utility>

#include "app/editor/item_views.h"
#include "base/log.h"

namespace app::editor {

using local::KIVOQKLEncoding;
using S = std::string;

namespace {

// An absent list gives nullopt, which stays distinct from a list that is present but empty.
// Elements that are not strings are dropped, so a list of "a", 3, "b" gives "a", "b".
std::optional<std::vector<std::string>> stringsFrom(const local::Dictionary& d, std::string_view key) {
  const local::Array* list = KIVOQKLEncoding::arrayFromDictionary(d, key, nullptr);
  if (list == nullptr) return std::nullopt;
  std::vector<std::string> out;
  for (const base::reflect::Any& v : *list)
    if (const auto* s = v.As<std::string>()) out.push_back(*s);
  return out;
}

}  // namespace

// ---- Groups and margins --------------------------------------------------------------------

KIVOQKAEditorGroup::Type KIVOQKAEditorGroup::typeFromDictionary(local::DictionaryArgument dictionary,
                                                                std::string_view key) {
  // An absent text becomes "" and falls through to the last return, as does an unknown one. The
  // match is exact, so "Open" gives extend.
  const std::string text = KIVOQKLEncoding::stringFromDictionary(dictionary, key, "").value_or("");
  if (text == "open") return Type::kOpen;
  if (text == "close") return Type::kClose;
  if (text == "all") return Type::kAll;
  return Type::kExtend;
}

KIVOQKAEditorGroup::Size KIVOQKAEditorGroup::sizeFromDictionary(local::DictionaryArgument dictionary,
                                                                std::string_view key) {
  const std::string text = KIVOQKLEncoding::stringFromDictionary(dictionary, key, "").value_or("");
  if (text == "small") return Size::kSmall;
  if (text == "normal") return Size::kNormal;
  if (text == "large") return Size::kLarge;
  return Size::kNone;
}

std::optional<QColor> KIVOQKAEditorGroup::colourFromDictionary(local::DictionaryArgument dictionary,
                                                               std::string_view key) {
  const std::string text = KIVOQKLEncoding::stringFromDictionary(dictionary, key, "").value_or("");
  // The palette is read on each call and the resulting colour is stored, so a group keeps its old
  // colours after a palette change until the next record is applied.
  const QPalette palette = QApplication::palette();
  if (text == "primary background") return palette.color(QPalette::Window);
  if (text == "secondary background") return palette.color(QPalette::Button);
  if (text == "warning background") {
    QColor yellow(Qt::yellow);
    // At 20 % opacity whatever is painted beneath still shows through.
    yellow.setAlphaF(0.2f);
    return yellow;
  }
  if (text == "grid") return palette.color(QPalette::Mid);
  return std::nullopt;
}

KIVOQKAEditorGroup KIVOQKAEditorGroup::fromDictionary(const local::Dictionary* d) {
  KIVOQKAEditorGroup g;
  g.identifier = KIVOQKLEncoding::stringFromDictionary(d, "id", std::nullopt);
  g.type = typeFromDictionary(d, "type");
  g.inset = sizeFromDictionary(d, "inset");
  g.strokeWidth = sizeFromDictionary(d, "strokeWidth");
  g.strokeRadius = sizeFromDictionary(d, "strokeRadius");
  g.strokeColour = colourFromDictionary(d, "strokeColour");
  g.fillColour = colourFromDictionary(d, "fillColour");
  return g;
}

// Each field is overwritten, so nothing from an earlier record survives when the new margin lacks
// a key.
void KIVOQKAEditorMargin::updateWithSessionMargin(const local::Dictionary* m) {
  visible = KIVOQKLEncoding::boolFromDictionary(m, "visible", false);
  bold = KIVOQKLEncoding::boolFromDictionary(m, "bold", false);
  text = KIVOQKLEncoding::stringFromDictionary(m, "text", "").value_or("");
  tooltip = KIVOQKLEncoding::stringFromDictionary(m, "tooltip", "").value_or("");
  subdue = KIVOQKLEncoding::boolFromDictionary(m, "subdue", false);
  const local::Dictionary* f = KIVOQKLEncoding::dictionaryFromDictionary(m, "form", nullptr);
  // A copy is kept instead of the pointer, so performLeading and performTrailing can use the form
  // after the record's dictionary has changed.
  form = f ? std::optional<local::Dictionary>(*f) : std::nullopt;
}

// ---- The item ---------------------------------------------------------------------------

KIVOQKAEditorItem::KIVOQKAEditorItem(app::window::KIVOQKAItemDelegate* delegate, std::string relativePath)
    : KIVOQKAItem(delegate, std::move(relativePath)) {}

// Defined here because the header only forward-declares QMenu, and destroying the unique_ptr menus
// needs the complete type.
KIVOQKAEditorItem::~KIVOQKAEditorItem() = default;

KIVOQKAEditorItemStyle KIVOQKAEditorItem::itemStyleFromDictionary(local::DictionaryArgument dictionary,
                                                                  std::string_view key) {
  static const std::pair<std::string_view, KIVOQKAEditorItemStyle> kStyles[] = {
      {"label", KIVOQKAEditorItemStyle::kLabel},       {"default value", KIVOQKAEditorItemStyle::kDefaultValue},
      {"error", KIVOQKAEditorItemStyle::kError},       {"heading 1", KIVOQKAEditorItemStyle::kHeading1},
      {"heading 2", KIVOQKAEditorItemStyle::kHeading2}, {"heading 3", KIVOQKAEditorItemStyle::kHeading3},
      {"heading 4", KIVOQKAEditorItemStyle::kHeading4}, {"heading 5", KIVOQKAEditorItemStyle::kHeading5},
      {"leading", KIVOQKAEditorItemStyle::kLeading},   {"body", KIVOQKAEditorItemStyle::kBody},
      {"footnote", KIVOQKAEditorItemStyle::kFootnote},
  };
  const std::string text = KIVOQKLEncoding::stringFromDictionary(dictionary, key, "").value_or("");
  // An absent style reads as "", which matches no name in the table and so ends as label, like an
  // unknown one.
  for (const auto& [name, style] : kStyles)
    if (name == text) return style;
  return KIVOQKAEditorItemStyle::kLabel;
}

std::unique_ptr<QMenu> KIVOQKAEditorItem::menuFrom(const char* key, bool titleItem) {
  const local::Dictionary& d = underlyingItem();
  const local::Array* list = KIVOQKLEncoding::arrayFromDictionary(d, key, nullptr);
  if (list == nullptr) return nullptr;
  auto menu = std::make_unique<QMenu>();
  // The title comes before the record's entries, so in a titled menu the first entry of the list
  // is the second action.
  if (titleItem) menu->addAction(QString::fromStdString(text_.value_or("")));
  // A replaced menu is deleted later and can outlive the item; the guarded pointer then turns null
  // and a late choice does nothing.
  QPointer<KIVOQKAEditorItem> self(this);
  KIVOQKLEncoding::addMenuItems(d.at(key), *menu, this, [self](QAction& item) {
    if (self) self->perform(&item);
  });
  return menu;
}

void KIVOQKAEditorItem::updateWithSession(local::KIVOQKLSession* session) {
  KIVOQKAItem::updateWithSession(session);
  // From here until the flag is cleared, setValue and setChecked only store. A view that writes
  // its control's value back while handling didUpdate would otherwise send the daemon's own change
  // back as a user change. This holds for directly connected slots; a queued one would run after
  // the flag is cleared.
  updatingObserved_ = true;
  const local::Dictionary& d = underlyingItem();
  style_ = itemStyleFromDictionary(d, "style");
  std::vector<KIVOQKAEditorGroup> group;
  // An element that is not a dictionary is passed on as null and still adds a group, so positions
  // in the vector match the list.
  if (const local::Array* list = KIVOQKLEncoding::arrayFromDictionary(d, "group", nullptr))
    for (const base::reflect::Any& element : *list) group.push_back(KIVOQKAEditorGroup::fromDictionary(element.As<local::Dictionary>()));
  // Compared before group_ is replaced. Group equality ignores the identifier, so a record that
  // changes only identifiers is stored without groupChanged. Colours are compared as resolved, so
  // a changed palette can count as a difference.
  const bool groupDiffers = group != group_ || group.size() != group_.size();
  group_ = std::move(group);
  name_ = KIVOQKLEncoding::stringFromDictionary(d, "name", std::nullopt);
  value_ = KIVOQKLEncoding::stringFromDictionary(d, "value", std::nullopt);
  format_ = KIVOQKLEncoding::stringFromDictionary(d, "format", std::nullopt);
  min_ = KIVOQKLEncoding::stringFromDictionary(d, "min", std::nullopt);
  max_ = KIVOQKLEncoding::stringFromDictionary(d, "max", std::nullopt);
  checked_ = KIVOQKLEncoding::boolFromDictionary(d, "checked", false);
  text_ = KIVOQKLEncoding::stringFromDictionary(d, "text", std::nullopt);
  placeholder_ = KIVOQKLEncoding::stringFromDictionary(d, "placeholder", std::nullopt);
  tooltip_ = KIVOQKLEncoding::stringFromDictionary(d, "tooltip", std::nullopt);
  units_ = KIVOQKLEncoding::stringFromDictionary(d, "units", std::nullopt);
  suggestions_ = stringsFrom(d, "suggestions");
  accept_ = stringsFrom(d, "accept");
  directories_ = KIVOQKLEncoding::optionalBoolFromDictionary(d, "directories", std::nullopt);
  // The old menus may be on screen: they go once the views took the new.
  std::unique_ptr<QMenu> oldPopUp = std::move(popUp_), oldButtonBar = std::move(buttonBar_);
  // Must follow the reading of text_, which menuFrom uses as the pop-up's title; any earlier and
  // the menu would carry the previous record's text.
  popUp_ = menuFrom("popUp", true);
  buttonBar_ = menuFrom("buttonBar", false);
  const local::Dictionary* submit = KIVOQKLEncoding::dictionaryFromDictionary(d, "submit", nullptr);
  submit_ = submit ? std::optional<local::Dictionary>(*submit) : std::nullopt;
  leading_.updateWithSessionMargin(KIVOQKLEncoding::dictionaryFromDictionary(d, "leading", nullptr));
  trailing_.updateWithSessionMargin(KIVOQKLEncoding::dictionaryFromDictionary(d, "trailing", nullptr));
  // Emitted once all fields are new, and before groupChanged, so handlers of either signal never
  // see a half-applied record.
  emit didUpdate();
  if (groupDiffers) emit groupChanged();
  updatingObserved_ = false;
  // Ownership passes from the unique_ptr to the event loop, so a menu whose action is still being
  // handled is not destroyed beneath it.
  if (oldPopUp) oldPopUp.release()->deleteLater();
  if (oldButtonBar) oldButtonBar.release()->deleteLater();
}

void KIVOQKAEditorItem::setValue(std::optional<std::string> value) {
  // An absent value differs from an empty one. With value_ absent, setValue("") passes this check
  // and sends a form; perform leaves "" behind, so a second setValue("") stops here.
  if (value == value_) return;
  value_ = std::move(value);
  if (updatingObserved_) return;
  base::LogPrintf("item value changed to: %s", value_.value_or("(null)"));
  perform(this);
}

void KIVOQKAEditorItem::setChecked(bool checked) {
  if (checked == checked_) return;
  checked_ = checked;
  if (updatingObserved_) return;
  base::LogPrintf("item checked changed to: %d", checked_ ? 1 : 0);
  perform(this);
}

// A null form is still sent, and inputs of nullopt means that the form carries no name and value
// from this item. Without a delegate the form is built and dropped.
void KIVOQKAEditorItem::send(const local::Dictionary* form, std::optional<local::Array> inputs) {
  auto sent = std::make_shared<app::window::KIVOQKAForm>(this, form, std::move(inputs), S("editorsubmit"),
                                                         relativePath());
  if (delegate() != nullptr) delegate()->sendForm(sent);
}

void KIVOQKAEditorItem::perform(QObject* sender) {
  // Set quietly: the form below is this action's only one.
  if (!value_) value_ = "";
  // The cast gives null for a null sender and for the item itself, which is what setValue and
  // setChecked pass; those go on to the name and value form below.
  if (auto* action = qobject_cast<QAction*>(sender)) {
    const local::Dictionary* form = KIVOQKLEncoding::menuItemForm(*action);
    base::LogPrintf("editor menu item form: %s", form ? local::Describe(*form) : S("(null)"));
    send(form, std::nullopt);
    return;
  }
  base::LogPrintf("editor item: %s = %s", name_.value_or("(null)"), *value_);
  // Each input is a dictionary with a "name" and a "value" key, so the item's own name travels as
  // the value of the input called "name". An item named "title" with value "Backup" gives name =
  // title and value = Backup. An absent name is sent as "".
  local::Array inputs = {
      base::reflect::Any(local::Dictionary{{"name", base::reflect::Any(S("name"))},
                                           {"value", base::reflect::Any(name_.value_or(""))}}),
      base::reflect::Any(local::Dictionary{{"name", base::reflect::Any(S("value"))},
                                           {"value", base::reflect::Any(*value_)}}),
  };
  send(submit_ ? &*submit_ : nullptr, std::move(inputs));
}

void KIVOQKAEditorItem::performLeading() { send(leading_.form ? &*leading_.form : nullptr, std::nullopt); }

void KIVOQKAEditorItem::performTrailing() { send(trailing_.form ? &*trailing_.form : nullptr, std::nullopt); }

// Lets menuFrom hand the item itself to addMenuItems as image provider; the request goes on to the
// KIVOQKAItem implementation.
void KIVOQKAEditorItem::imageWithRelativePath(const std::string& relativePath, local::Size size,
                                              std::function<void(std::optional<local::Image>)> completion) {
  KIVOQKAItem::imageWithRelativePath(relativePath, size, std::move(completion));
}

KIVOQKAEditorItemView* KIVOQKAEditorItem::viewController() { return KIVOQKAEditorItemView::forItem(this); }

}  // namespace app::editor
