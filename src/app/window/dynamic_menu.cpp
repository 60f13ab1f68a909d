/*
 * Builds a menu from a list of dictionaries and lends its items' looks to actions that carry the
 * same identifiers. setMenu replaces the QMenu, copies each identified item's look into a map and
 * compares the new list with the one it kept. updateMenuItem saves an action's first look before
 * writing the lent one, so after restore the next update brings it back. Entries and forms are
 * looked up in the kept list, while looks outlive it. A queue asks several menus in order.
 */
#include "app/window/dynamic_menu.h"

#include <QAction>
#include <QMenu>

#include "base/format.h"
#include "base/reflect/equal.h"

namespace app::window {

namespace {

using base::reflect::Any;
using local::KIVOQKLEncoding;

std::optional<std::string> identifierOf(const local::Dictionary* entry) {
  return KIVOQKLEncoding::stringFromDictionary(entry, "id", std::nullopt);
}

}  // namespace

Look Look::of(const QAction& action) {
  return {action.text(),      action.toolTip(),  action.isCheckable(), action.isChecked(),
          action.icon(),      action.shortcut(), action.isEnabled()};
}

void KIVOQKADynamicMenuItem::noteOriginal(const QAction& item) {
  // The first look wins: once updateMenuItem has written to the action, a second copy would take
  // the lent look for the original.
  if (!original_) original_ = Look::of(item);
}

void KIVOQKADynamicMenuItem::updateMenuItem(QAction& item) {
  noteOriginal(item);
  if (!current_) current_ = original_;
  if (!current_) return;
  item.setText(current_->text);
  item.setToolTip(current_->toolTip);
  item.setCheckable(current_->checkable);
  item.setChecked(current_->checked);
  // original_ can be read here because noteOriginal ran first. A listed item without a shortcut
  // leaves an action that had Ctrl+R at Ctrl+R.
  item.setIcon(!current_->icon.isNull() ? current_->icon : original_->icon);
  item.setShortcut(!current_->shortcut.isEmpty() ? current_->shortcut : original_->shortcut);
  item.setEnabled(current_->enabled);
}

std::string KIVOQKADynamicMenuItem::description() const {
  auto text = [](const std::optional<Look>& look) { return look ? look->text.toStdString() : std::string("(null)"); };
  return base::Sprintf("dynamic menu item[original: '%s', current: '%s']", text(original_), text(current_));
}

KIVOQKADynamicMenu::KIVOQKADynamicMenu() : menu_(new QMenu()) {}

KIVOQKADynamicMenu::~KIVOQKADynamicMenu() {
  if (menu_) menu_->deleteLater();
}

std::set<std::string> KIVOQKADynamicMenu::setMenu(const Any& items, local::KIVOLEncodingImageProvider* images,
                                                  const KIVOQKLEncoding::MenuAction& action) {
  // The menu on show, if any, goes once control is back in the loop.
  if (menu_) menu_->deleteLater();
  menu_ = new QMenu();
  menu_->setToolTipsVisible(true);
  const local::Array* list = items.As<local::Array>();
  if (list != nullptr) {
    auto ellipsis = [this](const std::optional<std::string>& formIdentifier) {
      return formIdentifier && appendEllipsis_.contains(*formIdentifier);
    };
    for (const Any& element : *list) {
      const local::Dictionary* entry = element.As<local::Dictionary>();
      // The ellipsis goes into a copy used only to build the action; the kept list and the
      // comparison below see the entry as given.
      std::optional<local::Dictionary> shown = KIVOQKLEncoding::menuItemWithEllipsis(entry, ellipsis);
      std::unique_ptr<QAction> item =
          KIVOQKLEncoding::menuItem(shown ? &*shown : nullptr, images, action);
      if (!item) continue;
      QAction* added = item.release();
      // addAction does not take ownership, so it is the parent that deletes the action along with
      // the menu.
      added->setParent(menu_);
      menu_->addAction(added);
      if (auto identifier = identifierOf(entry)) dynamicMenuItems_[*identifier].setMenuItem(*added);
    }
  }
  // The comparison reads items_, so it has to come before the assignment that replaces it.
  std::set<std::string> changed = changedIdentifiersBetween(items_ ? &*items_ : nullptr, list);
  if (list != nullptr)
    items_ = *list;
  else
    items_.reset();
  return changed;
}

void KIVOQKADynamicMenu::appendEllipsisToIdentifiers(const std::vector<std::string>& identifiers) {
  appendEllipsis_.insert(identifiers.begin(), identifiers.end());
}

void KIVOQKADynamicMenu::noteOriginal(const QAction& item) {
  std::string identifier = item.objectName().toStdString();
  // An identifier already entered by setMenu is skipped even if it has no original yet;
  // updateMenuItem fills that in from the action itself.
  if (identifier.empty() || dynamicMenuItems_.contains(identifier)) return;
  dynamicMenuItems_[identifier].noteOriginal(item);
}

KIVOQKADynamicMenuItem* KIVOQKADynamicMenu::dynamicMenuForIdentifier(const std::string& identifier) {
  auto it = dynamicMenuItems_.find(identifier);
  return it == dynamicMenuItems_.end() ? nullptr : &it->second;
}

const local::Dictionary* KIVOQKADynamicMenu::itemWithIdentifier(const std::optional<std::string>& identifier) const {
  // Without this test a missing identifier would equal the missing "id" of an entry such as a
  // divider and match it.
  if (!items_ || !identifier) return nullptr;
  for (const Any& element : *items_) {
    const local::Dictionary* entry = element.As<local::Dictionary>();
    if (entry != nullptr && identifierOf(entry) == identifier) return entry;
  }
  return nullptr;
}

const local::Dictionary* KIVOQKADynamicMenu::formWithIdentifier(const std::optional<std::string>& identifier) const {
  return KIVOQKLEncoding::dictionaryFromDictionary(itemWithIdentifier(identifier), "form", nullptr);
}

void KIVOQKADynamicMenu::restore() {
  // With no list kept, the next setMenu reports each identified entry as new.
  items_.reset();
  for (auto& [identifier, item] : dynamicMenuItems_) item.restore();
}

// Walks only the latest list for its answer: with a and b before, and an altered b plus c now, it
// gives b and c. The whole entry is compared, nested form included.
std::set<std::string> KIVOQKADynamicMenu::changedIdentifiersBetween(const local::Array* previous,
                                                                     const local::Array* latest) {
  std::map<std::string, const Any*> before;
  if (previous != nullptr)
    for (const Any& element : *previous)
      if (auto identifier = identifierOf(element.As<local::Dictionary>())) before[*identifier] = &element;
  std::set<std::string> changed;
  if (latest == nullptr) return changed;
  for (const Any& element : *latest) {
    auto identifier = identifierOf(element.As<local::Dictionary>());
    if (!identifier) continue;
    auto it = before.find(*identifier);
    if (it == before.end() || !base::reflect::DeepEqual(*it->second, element)) changed.insert(*identifier);
  }
  return changed;
}

KIVOQKADynamicMenuQueue::KIVOQKADynamicMenuQueue(const std::vector<KIVOQKADynamicMenu*>& menus) {
  for (KIVOQKADynamicMenu* menu : menus) append(menu);
}

// The menu prepended last is asked first. The pointers are borrowed, so the menus must outlive
// their use through the queue.
void KIVOQKADynamicMenuQueue::prepend(KIVOQKADynamicMenu* menu) {
  if (menu != nullptr) menus_.insert(menus_.begin(), menu);
}

void KIVOQKADynamicMenuQueue::append(KIVOQKADynamicMenu* menu) {
  if (menu != nullptr) menus_.push_back(menu);
}

KIVOQKADynamicMenuItem* KIVOQKADynamicMenuQueue::dynamicMenuForIdentifier(const std::string& identifier) {
  KIVOQKADynamicMenuItem* remembered = nullptr;
  for (KIVOQKADynamicMenu* menu : menus_) {
    KIVOQKADynamicMenuItem* item = menu->dynamicMenuForIdentifier(identifier);
    if (item == nullptr) continue;
    if (menu->itemWithIdentifier(identifier) != nullptr) return item;
    // Kept as a fallback while the search goes on, because a later menu may still list the
    // identifier.
    if (remembered == nullptr) remembered = item;
  }
  return remembered;
}

const local::Dictionary* KIVOQKADynamicMenuQueue::itemWithIdentifier(
    const std::optional<std::string>& identifier) const {
  for (KIVOQKADynamicMenu* menu : menus_)
    if (const local::Dictionary* item = menu->itemWithIdentifier(identifier)) return item;
  return nullptr;
}

const local::Dictionary* KIVOQKADynamicMenuQueue::formWithIdentifier(
    const std::optional<std::string>& identifier) const {
  // A menu that lists the identifier without a form is passed over, so the form may come from a
  // later menu than the entry itemWithIdentifier returns.
  for (KIVOQKADynamicMenu* menu : menus_)
    if (const local::Dictionary* form = menu->formWithIdentifier(identifier)) return form;
  return nullptr;
}

}  // namespace app::window
