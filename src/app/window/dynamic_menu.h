// Menus the daemon describes, and the look they lend the application's own
// menu items and toolbar items. A KIVOQKADynamicMenu holds one list of
// menu-item dictionaries (a window's menus, an item's context menu), builds
// a QMenu from it and remembers, per identifier, how an action of the
// application looked when first seen (original) and how the daemon wants it
// now (current). A KIVOQKADynamicMenuQueue asks several menus in order.
//
//   menus.setMenu(description["menus"]["menu"], &images, perform);
//   app::window::KIVOQKADynamicMenuQueue queue({&mainMenus, &windowMenus});
//   if (auto* look = queue.dynamicMenuForIdentifier(id)) look->updateMenuItem(*action);
//
// An application's action takes part by bearing the daemon's identifier as
// its object name. Main thread only.
#pragma once

#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "local/encoding.h"

class QAction;

namespace app::window {

// What an action shows: a copy of its text, tool tip, checked state, icon,
// shortcut and enabled flag.
struct Look {
  QString text, toolTip;
  bool checkable = false, checked = false;
  QIcon icon;
  QKeySequence shortcut;
  bool enabled = true;
  static Look of(const QAction& action);
};

class KIVOQKADynamicMenuItem {
 public:
  // setMenuItem:  current <- the action's look.
  void setMenuItem(const QAction& item) { current_ = Look::of(item); }
  // noteOriginal:  original <- the action's look, unless there is one.
  void noteOriginal(const QAction& item);
  // updateMenuItem:  the action takes current's look (after noting its
  // original; current is original's when the daemon gave none): text, tool
  // tip, checked state and enabled flag; the icon and the shortcut, each
  // the original's where current has none.
  void updateMenuItem(QAction& item);
  // restore:  current <- original.
  void restore() { current_ = original_; }
  const std::optional<Look>& original() const { return original_; }
  const std::optional<Look>& current() const { return current_; }
  // "dynamic menu item[original: 'TEXT', current: 'TEXT']"
  std::string description() const;

 private:
  std::optional<Look> original_, current_;
};

// What a menu and a queue of menus answer.
class KIVOQKADynamicMenuProtocol {
 public:
  virtual ~KIVOQKADynamicMenuProtocol() = default;
  virtual KIVOQKADynamicMenuItem* dynamicMenuForIdentifier(const std::string& identifier) = 0;
  virtual const local::Dictionary* formWithIdentifier(const std::optional<std::string>& identifier) const = 0;
};

class KIVOQKADynamicMenu : public KIVOQKADynamicMenuProtocol {
 public:
  KIVOQKADynamicMenu();
  ~KIVOQKADynamicMenu() override;
  KIVOQKADynamicMenu(const KIVOQKADynamicMenu&) = delete;
  KIVOQKADynamicMenu& operator=(const KIVOQKADynamicMenu&) = delete;

  // setMenu:images:action:target:  a new menu from the list (the items of
  // KIVOQKLEncoding::menuItem, with an ellipsis where the form's "id" is in
  // appendEllipsis); each identified item's look becomes current. Returns
  // the identifiers new or changed since the previous list.
  std::set<std::string> setMenu(const base::reflect::Any& items, local::KIVOLEncodingImageProvider* images,
                                const local::KIVOQKLEncoding::MenuAction& action);
  // The menu of the latest list (replaced by the next; never null).
  QMenu* menu() const { return menu_; }
  // The latest list; none before the first and after restore.
  const std::optional<local::Array>& items() const { return items_; }
  void appendEllipsisToIdentifiers(const std::vector<std::string>& identifiers);

  // noteOriginal:  a new dynamic item remembering the action's look, when
  // the action has an object name no dynamic item has yet.
  void noteOriginal(const QAction& item);
  KIVOQKADynamicMenuItem* dynamicMenuForIdentifier(const std::string& identifier) override;
  // itemWithIdentifier:  the first entry of the list with that "id".
  const local::Dictionary* itemWithIdentifier(const std::optional<std::string>& identifier) const;
  const local::Dictionary* formWithIdentifier(const std::optional<std::string>& identifier) const override;
  // restore:  no list; every dynamic item back to its original look.
  void restore();

  // changedIdentifiersBetween:latest:  the identifiers of the latest list
  // whose entry is new or differs from the previous list's (a repeated id:
  // the later entry). Identifiers that left are not reported.
  static std::set<std::string> changedIdentifiersBetween(const local::Array* previous, const local::Array* latest);

 private:
  QPointer<QMenu> menu_;
  std::optional<local::Array> items_;
  std::set<std::string> appendEllipsis_;
  std::map<std::string, KIVOQKADynamicMenuItem> dynamicMenuItems_;
};

class KIVOQKADynamicMenuQueue : public KIVOQKADynamicMenuProtocol {
 public:
  KIVOQKADynamicMenuQueue() = default;
  // initWithDynamicMenus:  the menus in order, nulls dropped.
  explicit KIVOQKADynamicMenuQueue(const std::vector<KIVOQKADynamicMenu*>& menus);
  // Nulls are ignored.
  void prepend(KIVOQKADynamicMenu* menu);
  void append(KIVOQKADynamicMenu* menu);
  const std::vector<KIVOQKADynamicMenu*>& menus() const { return menus_; }

  // The dynamic item of the first menu whose list also has the identifier,
  // else of the first menu that has one.
  KIVOQKADynamicMenuItem* dynamicMenuForIdentifier(const std::string& identifier) override;
  // The first menu's answer that is not none.
  const local::Dictionary* itemWithIdentifier(const std::optional<std::string>& identifier) const;
  const local::Dictionary* formWithIdentifier(const std::optional<std::string>& identifier) const override;

 private:
  std::vector<KIVOQKADynamicMenu*> menus_;
};

}  // namespace app::window
