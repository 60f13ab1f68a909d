// The desktop panel's part in a quick look: draws the menu of the first
// status notifier item registered with the session bus's watcher, as a
// panel's tray does when the item is clicked, and saves a picture of it.
//
//   desktop-panel [--dark] PICTURE.png      (with DISPLAY and DBUS_SESSION_BUS_ADDRESS set)
//
// --dark draws the menu as a dark panel's: light text on a dark ground.
//
// It reads the item's "Menu" object by com.canonical.dbusmenu (GetLayout),
// builds the entries as Qt menus (labels, pictures, enabled and checked
// states, separators, submenus), opens the menu with its first submenu
// beside it, and saves both side by side. It ends with 0 once the picture
// is written, 1 when no item or no menu is found within 20 s.
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QMenu>
#include <QPalette>
#include <QPainter>
#include <QPixmap>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

namespace {

constexpr char kProperties[] = "org.freedesktop.DBus.Properties";

QVariant property(const QString& service, const QString& path, const QString& interface, const QString& name) {
  QDBusMessage call = QDBusMessage::createMethodCall(service, path, kProperties, "Get");
  call.setArguments({interface, name});
  QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  return reply.arguments().first().value<QDBusVariant>().variant();
}

// The first item's menu layout, (id, properties, children), as the reply
// holds it; none while nothing is registered or its menu is not there.
std::optional<QDBusMessage> layout() {
  QStringList items = property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                               "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems")
                          .toStringList();
  if (items.isEmpty()) return std::nullopt;
  // An item is a service, or a service and its object's path.
  QString service = items.first().section('/', 0, 0);
  QString path = items.first().contains('/') ? "/" + items.first().section('/', 1) : "/StatusNotifierItem";
  QString menu = property(service, path, "org.kde.StatusNotifierItem", "Menu").value<QDBusObjectPath>().path();
  if (menu.isEmpty()) return std::nullopt;
  QDBusMessage call = QDBusMessage::createMethodCall(service, menu, "com.canonical.dbusmenu", "GetLayout");
  call.setArguments({0, -1, QStringList()});
  QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) return std::nullopt;
  return reply;
}

// A dbusmenu label marks its mnemonic with "_" ("__" is one underscore);
// a Qt menu with "&".
QString qtLabel(QString label) {
  label.replace("&", "&&");
  QString out;
  for (int i = 0; i < label.size(); ++i) {
    if (label[i] == '_' && i + 1 < label.size() && label[i + 1] == '_') {
      out += '_';
      ++i;
    } else if (label[i] == '_') {
      out += '&';
    } else {
      out += label[i];
    }
  }
  return out;
}

// Adds the entries of a layout's list of children (each a variant holding
// an entry: id, properties, children) to menu; the argument stands at the
// list and is read past it.
void fill(QMenu* menu, const QDBusArgument& children) {
  children.beginArray();
  while (!children.atEnd()) {
    QDBusVariant variant;
    children >> variant;
    const QDBusArgument entry = variant.variant().value<QDBusArgument>();
    int id = 0;
    QVariantMap p;
    entry.beginStructure();
    entry >> id >> p;
    QMenu* sub = nullptr;
    const bool visible = p.value("visible", true).toBool();
    if (visible && p.value("type").toString() == "separator") {
      menu->addSeparator();
    } else if (visible) {
      QAction* action = nullptr;
      if (p.value("children-display").toString() == "submenu") {
        sub = menu->addMenu(qtLabel(p.value("label").toString()));
        action = sub->menuAction();
      } else {
        action = menu->addAction(qtLabel(p.value("label").toString()));
      }
      action->setEnabled(p.value("enabled", true).toBool());
      QPixmap picture;
      if (picture.loadFromData(p.value("icon-data").toByteArray())) action->setIcon(QIcon(picture));
      if (!p.value("toggle-type").toString().isEmpty()) {
        action->setCheckable(true);
        action->setChecked(p.value("toggle-state").toInt() == 1);
      }
    }
    // A submenu's entries fill it; others' are read and left.
    QMenu ignored;
    fill(sub != nullptr ? sub : &ignored, entry);
    entry.endStructure();
  }
  children.endArray();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const bool dark = argc == 3 && std::string_view(argv[1]) == "--dark";
  if (argc != 2 && !dark) {
    std::fprintf(stderr, "usage: desktop-panel [--dark] PICTURE.png\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[argc - 1]);
  if (dark) {
    QApplication::setStyle("Fusion");
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    palette.setColor(QPalette::Base, QColor(0x2b, 0x2b, 0x2b));
    palette.setColor(QPalette::Button, QColor(0x2b, 0x2b, 0x2b));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      palette.setColor(role, QColor(0xee, 0xee, 0xee));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    palette.setColor(QPalette::Highlight, QColor(0x3d, 0x6e, 0xb4));
    QApplication::setPalette(palette);
  }
  QMenu menu;
  QElapsedTimer waited;
  waited.start();
  while (menu.actions().isEmpty() && waited.elapsed() < 20000) {
    if (std::optional<QDBusMessage> reply = layout()) {
      const QDBusArgument root = reply->arguments().at(1).value<QDBusArgument>();
      int id = 0;
      QVariantMap properties;
      root.beginStructure();
      root >> id >> properties;
      fill(&menu, root);
      root.endStructure();
    }
    if (menu.actions().isEmpty()) QThread::msleep(200);
  }
  if (menu.actions().isEmpty()) {
    std::fprintf(stderr, "desktop-panel: no status notifier item with a menu\n");
    return 1;
  }
  menu.popup(QPoint(20, 20));
  // The first submenu open beside its entry, as a pointer resting there
  // leaves it.
  QMenu* sub = nullptr;
  for (QAction* action : menu.actions()) {
    if (action->menu() != nullptr && action->isEnabled()) {
      sub = action->menu();
      QRect at = menu.actionGeometry(action);
      sub->popup(menu.mapToGlobal(at.topRight()));
      menu.setActiveAction(action);
      break;
    }
  }
  int status = 1;
  QTimer::singleShot(500, [&] {
    QPixmap top = menu.grab();
    QPixmap side = sub ? sub->grab() : QPixmap();
    int subTop = sub ? sub->pos().y() - menu.pos().y() : 0;
    QPixmap picture(top.width() + side.width(), std::max(top.height(), subTop + side.height()));
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.drawPixmap(0, 0, top);
    if (sub) painter.drawPixmap(top.width(), subTop, side);
    painter.end();
    status = picture.save(out, "PNG") ? 0 : 1;
    QApplication::quit();
  });
  app.exec();
  return status;
}
