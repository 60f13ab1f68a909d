// The status item as the session bus carries it: a status notifier item
// (org.kde.StatusNotifierItem at /StatusNotifierItem) with its menu
// (com.canonical.dbusmenu at /MenuBar), on a bus connection of its own
// under the name org.kde.StatusNotifierItem-PID-N, registered with the
// status notifier watcher whenever one is on the bus (again when the panel
// comes back).
//
// The item carries its title as text beside the picture (the label
// property XAyatanaLabel, with XAyatanaLabelGuide and XAyatanaNewLabel,
// which hosts that draw text read), its tool tip and picture, and the
// menu's entries as the menu shows them: every change of a QMenu (entries
// added, removed or changed, in any submenu) is announced as a new layout.
// A click in the panel (Activate, ContextMenu) opens the menu where the
// panel says; a click on an entry triggers its action.
//
//   notifications::StatusNotifier notifier;
//   notifier.setPicture(picture);
//   notifier.setLabel("2m 58s");
//   notifier.setMenu(menu);
//
// Main thread only.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class QDBusConnection;
class QMenu;

namespace notifications {

class StatusNotifier : public QObject {
 public:
  explicit StatusNotifier(QObject* parent = nullptr);
  ~StatusNotifier() override;

  // The connection's name on the bus; empty without a session bus.
  const QString& service() const { return service_; }
  // A status notifier watcher is on the bus (the panel shows items).
  bool watched() const;
  // Called each time a watcher comes onto the bus.
  void whenWatched(std::function<void()> fn) { whenWatched_ = std::move(fn); }

  // Active (shown) or Passive (the panel leaves it out).
  void setActive(bool active);
  void setPicture(const QImage& picture);
  void setToolTip(const QString& toolTip);
  // The title beside the picture.
  void setLabel(const QString& label);
  // The menu offered; the item does not own it.
  void setMenu(QMenu* menu);

 private:
  class Item;
  class Menu;

  void registerWithWatcher();
  void signal(const QString& name, const QVariantList& arguments = {});

  QString service_;
  std::unique_ptr<QDBusConnection> bus_;
  std::unique_ptr<Item> item_;
  std::unique_ptr<Menu> menu_;
  std::function<void()> whenWatched_;
};

}  // namespace notifications
