/*
 * Serves a tray item and its menu on the session bus. StatusNotifier holds a connection of its own
 * with two virtual objects on it: one answers for the picture, tool tip and label, the other
 * presents a QMenu's entries. Calls reach both through Answering, which brings them to the
 * object's thread, where answer() builds the reply. The setters store a value and send a signal
 * when it differs, and a panel then reads the properties it wants. Menu entries are read from the
 * QMenu at each call, under ids given out when the layout is first asked for. The item registers
 * with the watcher at the start and again whenever one appears.
 */
#include "notifications/status_notifier.h"

#include <unistd.h>

#include <QAction>
#include <QActionGroup>
#include <QBuffer>
#include <QCoreApplication>
#include <QCursor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QPixmap>
#include <QTimer>
#include <QtEndian>
#include <atomic>
#include <functional>
#include <map>

namespace notifications::detail {

// A picture as status notifier items send them: ARGB, 32 bits a pixel in
// network byte order.
struct Pixmap {
  int width = 0;
  int height = 0;
  // Holds width * height * 4 bytes, row after row from the top with no padding between rows.
  QByteArray bytes;
};

// On the bus this is (sa(iiay)ss), as the item's introspection declares it; the order of the
// fields here is the order they are sent in.
struct ToolTip {
  QString icon;
  QList<Pixmap> pixmaps;
  QString title;
  QString text;
};

// An entry of a menu's layout: its id, its properties, its entries.
struct LayoutItem {
  int id = 0;
  QVariantMap properties;
  // Sent as an array of variants, since a bus signature cannot describe a type that contains
  // itself.
  QList<LayoutItem> children;
};

struct ItemProperties {
  int id = 0;
  QVariantMap properties;
};

// The order of the stream operators makes the type's signature, here (iiay). A change of order or
// type has to be made in the reading operator and in the introspection text as well.
QDBusArgument& operator<<(QDBusArgument& out, const Pixmap& p) {
  out.beginStructure();
  out << p.width << p.height << p.bytes;
  out.endStructure();
  return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, Pixmap& p) {
  in.beginStructure();
  in >> p.width >> p.height >> p.bytes;
  in.endStructure();
  return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const ToolTip& t) {
  out.beginStructure();
  out << t.icon << t.pixmaps << t.title << t.text;
  out.endStructure();
  return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, ToolTip& t) {
  in.beginStructure();
  in >> t.icon >> t.pixmaps >> t.title >> t.text;
  in.endStructure();
  return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const LayoutItem& item) {
  out.beginStructure();
  out << item.id << item.properties;
  // The element type is named, so an entry without children still goes out as an empty array of
  // variants and the signature stays (ia{sv}av).
  out.beginArray(qMetaTypeId<QDBusVariant>());
  for (const LayoutItem& child : item.children) out << QDBusVariant(QVariant::fromValue(child));
  out.endArray();
  out.endStructure();
  return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, LayoutItem& item) {
  in.beginStructure();
  in >> item.id >> item.properties;
  in.beginArray();
  // Each child arrives wrapped in a variant and is unpacked by this same operator, one level
  // deeper for each submenu. Children are appended, so the item passed in should have none yet.
  while (!in.atEnd()) {
    QDBusVariant child;
    in >> child;
    item.children.append(qdbus_cast<LayoutItem>(child.variant()));
  }
  in.endArray();
  in.endStructure();
  return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const ItemProperties& item) {
  out.beginStructure();
  out << item.id << item.properties;
  out.endStructure();
  return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, ItemProperties& item) {
  in.beginStructure();
  in >> item.id >> item.properties;
  in.endStructure();
  return in;
}

}  // namespace notifications::detail

Q_DECLARE_METATYPE(notifications::detail::Pixmap)
Q_DECLARE_METATYPE(notifications::detail::ToolTip)
Q_DECLARE_METATYPE(notifications::detail::LayoutItem)
Q_DECLARE_METATYPE(notifications::detail::ItemProperties)

namespace notifications {

using detail::ItemProperties;
using detail::LayoutItem;
using detail::Pixmap;

namespace {

constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";
// The item's Menu property tells panels this path, and the menu object is registered under it;
// both use this constant and have to agree.
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
constexpr char kProperties[] = "org.freedesktop.DBus.Properties";

// Qt cannot send a type of one's own before its stream operators are registered, so the notifier's
// constructor calls this first. The static makes later notifiers skip the work.
void registerTypes() {
  static const bool once = [] {
    qDBusRegisterMetaType<Pixmap>();
    qDBusRegisterMetaType<QList<Pixmap>>();
    qDBusRegisterMetaType<detail::ToolTip>();
    qDBusRegisterMetaType<LayoutItem>();
    qDBusRegisterMetaType<QList<LayoutItem>>();
    qDBusRegisterMetaType<ItemProperties>();
    qDBusRegisterMetaType<QList<ItemProperties>>();
    qDBusRegisterMetaType<QList<QStringList>>();
    return true;
  }();
  (void)once;
}

// A null picture gives an empty list, which is how the property says that there is none. The
// format is the one with straight alpha, not premultiplied. Opaque red, 0xFFFF0000, leaves as the
// bytes FF FF 00 00 whatever the byte order of the machine.
QList<Pixmap> pixmaps(const QImage& picture) {
  if (picture.isNull()) return {};
  const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
  Pixmap out{argb.width(), argb.height(), QByteArray(argb.width() * argb.height() * 4, '\0')};
  auto* at = reinterpret_cast<quint32*>(out.bytes.data());
  for (int y = 0; y < argb.height(); ++y) {
    const auto* line = reinterpret_cast<const quint32*>(argb.constScanLine(y));
    for (int x = 0; x < argb.width(); ++x) *at++ = qToBigEndian(line[x]);
  }
  return {out};
}

// A value for the bus, in a variant.
template <typename T>
QVariant variant(const T& value) {
  return QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)));
}

// The answer to a call of a properties interface from named values of one
// interface (read only).
QDBusMessage answerProperties(const QDBusMessage& call, const QString& interface,
                              const std::map<QString, std::function<QVariant()>>& values) {
  // The values are functions, called only for the properties that are asked for. Get reports an
  // unknown name or a foreign interface as an error, while GetAll for a foreign interface answers
  // with an empty map.
  const QVariantList arguments = call.arguments();
  if (call.member() == "Get" && arguments.size() == 2) {
    auto it = values.find(arguments[1].toString());
    if (arguments[0].toString() != interface || it == values.end())
      return call.createErrorReply(QDBusError::UnknownProperty, arguments[1].toString());
    return call.createReply(QVariant::fromValue(QDBusVariant(it->second())));
  }
  if (call.member() == "GetAll" && arguments.size() == 1) {
    QVariantMap all;
    if (arguments[0].toString() == interface)
      for (const auto& [name, value] : values) all.insert(name, value());
    return call.createReply(QVariant::fromValue(all));
  }
  if (call.member() == "Set") return call.createErrorReply(QDBusError::PropertyReadOnly, "read-only properties");
  return call.createErrorReply(QDBusError::UnknownMethod, call.member());
}

// A virtual object that answers on its own thread, whichever thread the
// connection delivers from.
// A list of entries' identifiers as a panel sends it (ai); nothing for an
// argument of another type, whose reading as one would abort the program
// in the bus library.
std::optional<QList<int>> identifiers(const QVariant& v) {
  // A list can come already converted or still as the raw argument. The raw one is checked by its
  // signature before it is cast.
  if (v.metaType() == QMetaType::fromType<QList<int>>()) return v.value<QList<int>>();
  if (v.metaType() != QMetaType::fromType<QDBusArgument>()) return std::nullopt;
  const QDBusArgument list = v.value<QDBusArgument>();
  if (list.currentSignature() != "ai") return std::nullopt;
  return qdbus_cast<QList<int>>(list);
}

// Base of the two served objects. handleMessage() claims every call except introspection, so
// answer() has to return a message for calls it does not know too; otherwise the caller would wait
// until its time runs out.
class Answering : public QDBusVirtualObject {
 public:
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    // Introspection is the connection's, from introspect().
    if (message.interface() == "org.freedesktop.DBus.Introspectable") return false;
    QDBusConnection bus = connection;
    // On the object's own thread this runs at once; from another thread it is queued, and dropped
    // if the object is destroyed first. The message and the connection are captured by value
    // because handleMessage() may have returned by then.
    QMetaObject::invokeMethod(
        this,
        [this, message, bus]() mutable {
          // The answer is worked out even when no reply is wanted, since calls such as Activate
          // and Event act while it is being made.
          QDBusMessage reply = answer(message);
          if (message.isReplyRequired()) bus.send(reply);
        },
        Qt::AutoConnection);
    return true;
  }

 protected:
  virtual QDBusMessage answer(const QDBusMessage& message) = 0;
};

// A menu entry's text as dbusmenu writes it: "_" marks the mnemonic, "__"
// is an underscore; Qt marks with "&" and "&&" is an ampersand.
QString dbusLabel(const QString& text) {
  // "A_b && &Quit" becomes "A__b & _Quit". A single "&" at the very end marks nothing and is kept
  // as it is.
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      out += "__";
    } else if (text[i] == '&' && i + 1 < text.size()) {
      out += text[i + 1] == '&' ? QChar('&') : QChar('_');
      // Steps over the second ampersand, which would otherwise be read as the mark of the next
      // letter.
      if (text[i + 1] == '&') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A shortcut as dbusmenu lists it: each chord its modifiers and key.
QList<QStringList> dbusShortcut(const QKeySequence& sequence) {
  // Ctrl+Shift+S gives one list, Control, Shift, S; a sequence of two chords gives two lists. The
  // key is written without its modifiers, which are already listed before it.
  QList<QStringList> out;
  for (int i = 0; i < sequence.count(); ++i) {
    const QKeyCombination chord = sequence[i];
    QStringList keys;
    const Qt::KeyboardModifiers mods = chord.keyboardModifiers();
    if (mods & Qt::ControlModifier) keys << "Control";
    if (mods & Qt::AltModifier) keys << "Alt";
    if (mods & Qt::ShiftModifier) keys << "Shift";
    if (mods & Qt::MetaModifier) keys << "Super";
    keys << QKeySequence(chord.key()).toString(QKeySequence::PortableText);
    out << keys;
  }
  return out;
}

}  // namespace

// ---- The item -----------------------------------------------------------------

class StatusNotifier::Item : public Answering {
 public:
  // These fields are written by the notifier's setters, which also send the matching signal. A
  // field changed without its signal leaves the panel showing the old value until it happens to
  // read again.
  bool active = false;
  QImage picture;
  QString toolTip;
  QString label;
  std::function<void(int, int)> popup;

  // Qt asks for this text when a panel introspects the object. It is a description only: a
  // property or method added here needs its counterpart in properties() or answer(), and the other
  // way round.
  QString introspect(const QString&) const override {
    return QStringLiteral(R"xml(<interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>)xml");
  }

  QString status() const { return active ? "Active" : "Passive"; }

 protected:
  // The bus allows a call to leave out its interface, so an empty one is accepted. The number of
  // arguments is checked before they are read; a wrong number ends as an unknown method.
  QDBusMessage answer(const QDBusMessage& m) override {
    if (m.interface() == kProperties) return answerProperties(m, kItemInterface, properties());
    if (!m.interface().isEmpty() && m.interface() != kItemInterface)
      return m.createErrorReply(QDBusError::UnknownInterface, m.interface());
    const QVariantList a = m.arguments();
    // A click opens the menu, as on a menu bar; so does the menu's own
    // request. The other buttons and the wheel do nothing.
    if ((m.member() == "Activate" || m.member() == "ContextMenu") && a.size() == 2) {
      // QMenu::popup() returns without waiting for a choice, so the reply is not held up while the
      // menu is open.
      if (popup) popup(a[0].toInt(), a[1].toInt());
      return m.createReply();
    }
    if ((m.member() == "SecondaryActivate" && a.size() == 2) || (m.member() == "Scroll" && a.size() == 2))
      return m.createReply();
    return m.createErrorReply(QDBusError::UnknownMethod, m.member());
  }

 private:
  // The map is built anew for each properties call. Plain texts are copied as it is built, while
  // the picture is converted only when its function is called, so reading Status alone costs no
  // conversion.
  std::map<QString, std::function<QVariant()>> properties() const {
    auto text = [](QString s) { return [s] { return QVariant(s); }; };
    const auto none = [] { return QVariant::fromValue(QList<Pixmap>()); };
    return {
        {"Category", text("ApplicationStatus")},
        {"Id", text(QCoreApplication::applicationName())},
        {"Title", text(QGuiApplication::applicationDisplayName())},
        {"Status", text(status())},
        {"WindowId", [] { return QVariant(0); }},
        {"IconThemePath", text("")},
        {"IconName", text("")},
        {"IconPixmap", [this] { return QVariant::fromValue(pixmaps(picture)); }},
        {"OverlayIconName", text("")},
        {"OverlayIconPixmap", none},
        {"AttentionIconName", text("")},
        {"AttentionIconPixmap", none},
        {"AttentionMovieName", text("")},
        {"ToolTip", [this] { return QVariant::fromValue(detail::ToolTip{"", {}, toolTip, ""}); }},
        {"ItemIsMenu", [] { return QVariant(true); }},
        {"Menu", [] { return QVariant::fromValue(QDBusObjectPath(kMenuPath)); }},
        // The guide is the label itself: the item is as wide as its
        // content, and follows it.
        {"XAyatanaLabel", text(label)},
        {"XAyatanaLabelGuide", text(label)},
    };
  }
};

// ---- The menu -----------------------------------------------------------------

class StatusNotifier::Menu : public Answering {
 public:
  // Keeps a reference to the notifier to reach its connection, so a Menu must not outlive the
  // notifier that owns it.
  explicit Menu(StatusNotifier& owner) : owner_(owner) {}

  // With null the root stays, without entries. Ids are not started over for a new menu: a late
  // click on an entry of the old one, once that is deleted, finds no entry and cannot hit a new
  // one.
  void setRoot(QMenu* menu) {
    root_ = menu;
    if (menu != nullptr) watch(menu);
    changed();
  }
  QMenu* root() const { return root_; }

  QString introspect(const QString&) const override {
    return QStringLiteral(R"xml(<interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout"><arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/><arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/></method>
    <method name="GetGroupProperties"><arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/></method>
    <method name="GetProperty"><arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/></method>
    <method name="Event"><arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/></method>
    <method name="EventGroup"><arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/></method>
    <method name="AboutToShow"><arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/></method>
    <method name="AboutToShowGroup"><arg name="ids" type="ai" direction="in"/><arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/></method>
    <signal name="ItemsPropertiesUpdated"><arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/></signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>)xml");
  }

 protected:
  // Covers entries added, removed or changed in a watched menu. The event is passed on, so the
  // menu itself still handles it.
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::ActionAdded:
      case QEvent::ActionChanged:
      case QEvent::ActionRemoved:
        changed();
        break;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }

  QDBusMessage answer(const QDBusMessage& m) override {
    if (m.interface() == kProperties) {
      return answerProperties(m, kMenuInterface,
                              {{"Version", [] { return QVariant(3u); }},
                               {"TextDirection",
                                [] { return QVariant(QGuiApplication::isRightToLeft() ? "rtl" : "ltr"); }},
                               {"Status", [] { return QVariant("normal"); }},
                               {"IconThemePath", [] { return QVariant(QStringList()); }}});
    }
    if (!m.interface().isEmpty() && m.interface() != kMenuInterface)
      return m.createErrorReply(QDBusError::UnknownInterface, m.interface());
    const QVariantList a = m.arguments();
    const QString& member = m.member();
    if (member == "GetLayout" && a.size() == 3) {
      std::optional<LayoutItem> layout = this->layout(a[0].toInt(), a[1].toInt(), a[2].toStringList());
      if (!layout) return m.createErrorReply(QDBusError::InvalidArgs, "no such menu entry");
      // Two values in the list make the two results of the call: the revision, which the panel can
      // compare with the one LayoutUpdated announces, and the tree.
      return m.createReply(QVariantList{QVariant(revision_), QVariant::fromValue(*layout)});
    }
    if (member == "GetGroupProperties" && a.size() == 2) {
      std::optional<QList<int>> ids = identifiers(a[0]);
      if (!ids) return m.createErrorReply(QDBusError::InvalidArgs, "entries are ai");
      QList<ItemProperties> out;
      // Ids that no longer exist are left out of the answer without an error; the panel may ask
      // with a layout it read before a change.
      for (int id : *ids)
        if (std::optional<QVariantMap> p = properties(id, a[1].toStringList())) out.append({id, *p});
      return m.createReply(QVariant::fromValue(out));
    }
    if (member == "GetProperty" && a.size() == 2) {
      const QString name = a[1].toString();
      std::optional<QVariantMap> p = properties(a[0].toInt(), {name});
      if (!p) return m.createErrorReply(QDBusError::InvalidArgs, "no such menu entry");
      // An entry lists only what differs from the protocol's defaults; a
      // value that is neither could not be sent, and the call would go
      // unanswered.
      QVariant value = p->contains(name) ? p->value(name) : defaultProperty(name);
      if (!value.isValid()) return m.createErrorReply(QDBusError::InvalidArgs, "no such property");
      return m.createReply(QVariant::fromValue(QDBusVariant(value)));
    }
    if (member == "Event" && a.size() == 4) {
      if (!entryEvent(a[0].toInt(), a[1].toString())) return m.createErrorReply(QDBusError::InvalidArgs, "no such menu entry");
      return m.createReply();
    }
    if (member == "EventGroup" && a.size() == 1) {
      if (a[0].metaType() != QMetaType::fromType<QDBusArgument>() ||
          a[0].value<QDBusArgument>().currentSignature() != "a(isvu)")
        return m.createErrorReply(QDBusError::InvalidArgs, "events are a(isvu)");
      // One unknown id does not stop the rest: for the events of a known entry 3 and an unknown
      // 99, the first is carried out and the reply lists 99.
      QList<int> errors;
      const QDBusArgument events = a[0].value<QDBusArgument>();
      events.beginArray();
      while (!events.atEnd()) {
        int id = 0;
        QString eventId;
        QDBusVariant data;
        uint timestamp = 0;
        events.beginStructure();
        // The data and the time are not used but have to be read, or the next field would be read
        // from the wrong place.
        events >> id >> eventId >> data >> timestamp;
        events.endStructure();
        if (!entryEvent(id, eventId)) errors.append(id);
      }
      events.endArray();
      return m.createReply(QVariant::fromValue(errors));
    }
    // Entries are always up to date: nothing is filled on demand.
    if (member == "AboutToShow" && a.size() == 1) return m.createReply(QVariant(false));
    if (member == "AboutToShowGroup" && a.size() == 1) {
      std::optional<QList<int>> ids = identifiers(a[0]);
      if (!ids) return m.createErrorReply(QDBusError::InvalidArgs, "entries are ai");
      QList<int> errors;
      // The root, 0, has no action of its own and is always known, so it is left out of the check.
      // The first result, the entries needing an update, stays empty.
      for (int id : *ids)
        if (id != 0 && !action(id)) errors.append(id);
      return m.createReply(QVariantList{QVariant::fromValue(QList<int>()), QVariant::fromValue(errors)});
    }
    return m.createErrorReply(QDBusError::UnknownMethod, member);
  }

 private:
  // Entries come and go with their menus: one announcement a turn of the
  // loop, however many changes it saw.
  void changed() {
    // Filling a menu with twenty entries sends twenty events but one LayoutUpdated: the first sets
    // the flag and the timer, the others return here. The revision rises once per announcement,
    // from 1 to 2 for the first. Parent 0 declares the whole tree changed.
    if (announcing_) return;
    announcing_ = true;
    QTimer::singleShot(0, this, [this] {
      // Cleared before the signal is sent, so a change that comes later gets an announcement of
      // its own.
      announcing_ = false;
      ++revision_;
      owner_.bus_->send([this] {
        QDBusMessage s = QDBusMessage::createSignal(kMenuPath, kMenuInterface, "LayoutUpdated");
        s.setArguments({QVariant(revision_), QVariant(0)});
        return s;
      }());
    });
  }

  // Goes down into the submenus as well, since a menu receives events only for its own entries.
  void watch(QMenu* menu) {
    menu->installEventFilter(this);  // once, however often asked
    for (QAction* a : menu->actions())
      if (a->menu() != nullptr) watch(a->menu());
  }

  // An entry keeps its id for as long as it lives, and no id is used twice, as next_ only rises.
  // Numbering starts at 1 because 0 is the root.
  int idOf(QAction* a) {
    auto it = ids_.find(a);
    if (it != ids_.end()) return it->second;
    const int id = next_++;
    ids_[a] = id;
    actions_[id] = a;
    // Both maps drop the entry when it is destroyed. Otherwise a new action that happened to get
    // the same address would be found here and inherit the old id.
    QObject::connect(a, &QObject::destroyed, this, [this, a, id] {
      ids_.erase(a);
      actions_.erase(id);
    });
    return id;
  }
  // Null for the root, for an id never given out, and for an action that is gone.
  QAction* action(int id) const {
    auto it = actions_.find(id);
    return it != actions_.end() ? it->second.data() : nullptr;
  }
  // The menu whose entries are those of id: the root's for 0.
  QMenu* menuOf(int id) const {
    // Null stands both for an entry without a submenu and for an unknown id; layout() has ruled
    // out the second before it asks.
    if (id == 0) return root_;
    QAction* a = action(id);
    return a != nullptr ? a->menu() : nullptr;
  }

  // The value a property has where an entry leaves it out; invalid for a
  // property the protocol does not have.
  static QVariant defaultProperty(const QString& name) {
    // These have to match what properties() leaves out. An enabled entry, for example, sends no
    // "enabled", and GetProperty then answers true from here.
    static const std::map<QString, QVariant> defaults = {
        {"type", QVariant("standard")},        {"label", QVariant("")},
        {"enabled", QVariant(true)},           {"visible", QVariant(true)},
        {"icon-name", QVariant("")},           {"icon-data", QVariant(QByteArray())},
        {"toggle-type", QVariant("")},         {"toggle-state", QVariant(-1)},
        {"children-display", QVariant("")},    {"disposition", QVariant("normal")},
        {"accessible-desc", QVariant("")},     {"shortcut", QVariant::fromValue(QList<QStringList>())},
    };
    auto it = defaults.find(name);
    return it == defaults.end() ? QVariant() : it->second;
  }

  // No value means that there is no such entry; an empty map means an entry with nothing to tell.
  // An empty list of names asks for all properties, and a name the entry does not list is skipped.
  std::optional<QVariantMap> properties(int id, const QStringList& names) {
    QVariantMap p;
    if (id == 0) {
      p.insert("children-display", "submenu");
    } else {
      QAction* a = action(id);
      if (a == nullptr) return std::nullopt;
      if (a->isSeparator()) {
        p.insert("type", "separator");
      } else {
        p.insert("label", dbusLabel(a->text()));
        if (a->menu() != nullptr) p.insert("children-display", "submenu");
        if (!a->icon().isNull()) {
          QBuffer png;
          png.open(QIODevice::WriteOnly);
          // The protocol carries an entry's icon as the bytes of a PNG file, so it is encoded in
          // memory here.
          a->icon().pixmap(16).save(&png, "PNG");
          p.insert("icon-data", png.data());
        }
        if (a->isCheckable()) {
          // An action in an exclusive group is shown as a radio button, any other checkable one as
          // a check mark.
          const bool radio = a->actionGroup() != nullptr && a->actionGroup()->isExclusive();
          p.insert("toggle-type", radio ? "radio" : "checkmark");
          p.insert("toggle-state", a->isChecked() ? 1 : 0);
        }
        if (!a->shortcut().isEmpty()) p.insert("shortcut", QVariant::fromValue(dbusShortcut(a->shortcut())));
      }
      // Outside the branch above, because a separator can be disabled or hidden too.
      if (!a->isEnabled()) p.insert("enabled", false);
      if (!a->isVisible()) p.insert("visible", false);
    }
    if (names.isEmpty()) return p;
    QVariantMap chosen;
    for (const QString& name : names)
      if (p.contains(name)) chosen.insert(name, p.value(name));
    return chosen;
  }

  // Depth counts the levels below the entry: 0 gives the entry alone, 1 its direct entries, and a
  // negative depth the whole tree, as it is passed down unchanged. Null means an unknown id.
  std::optional<LayoutItem> layout(int id, int depth, const QStringList& names) {
    std::optional<QVariantMap> p = properties(id, names);
    if (!p) return std::nullopt;
    LayoutItem item{id, *p, {}};
    QMenu* menu = menuOf(id);
    if (menu == nullptr || depth == 0) return item;
    // A submenu attached after setRoot() was not watched then; it is from the moment its layout is
    // read.
    watch(menu);
    // This is where entries get their ids: an action that has not been laid out yet is unknown to
    // the other calls. Hidden entries are listed as well, with "visible" false.
    for (QAction* a : menu->actions())
      if (std::optional<LayoutItem> child = layout(idOf(a), depth < 0 ? -1 : depth - 1, names))
        item.children.append(*child);
    return item;
  }

  // A click triggers the entry after the answer; a submenu's opening asks
  // nothing of the entries.
  bool entryEvent(int id, const QString& eventId) {
    // The root exists but has no action to trigger, so its events are accepted and do nothing.
    if (id == 0) return true;
    QAction* a = action(id);
    if (a == nullptr) return false;
    // The action is the timer's context: if it is deleted before the loop turns, for instance
    // because the menu was replaced, the click is dropped. Entries with a submenu are not
    // triggered.
    if (eventId == "clicked" && a->isEnabled() && a->menu() == nullptr)
      QTimer::singleShot(0, a, [a] { a->trigger(); });
    return true;
  }

  StatusNotifier& owner_;
  // The menu belongs to someone else; the pointer becomes null when it is deleted, and the root
  // then has no entries.
  QPointer<QMenu> root_;
  uint revision_ = 1;
  bool announcing_ = false;
  int next_ = 1;
  // The two maps mirror each other: idOf() adds to both, and an action's end removes it from both.
  std::map<QAction*, int> ids_;
  std::map<int, QPointer<QAction>> actions_;
};

// ---- The notifier -------------------------------------------------------------

StatusNotifier::StatusNotifier(QObject* parent) : QObject(parent) {
  registerTypes();
  static std::atomic<int> count;
  // Process id and counter make the name unique on the bus, such as
  // org.kde.StatusNotifierItem-4321-1. It serves both as Qt's name for the connection and as the
  // service name.
  const QString name = QString("org.kde.StatusNotifierItem-%1-%2").arg(::getpid()).arg(++count);
  // A connection of its own, so that two items of a program have each its
  // objects, and an item's end takes its name off the bus.
  bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name));
  // Created before the connection is checked, because the setters use both objects without asking
  // whether there is a bus.
  item_ = std::make_unique<Item>();
  menu_ = std::make_unique<Menu>(*this);
  item_->popup = [this](int x, int y) {
    QMenu* menu = menu_->root();
    if (menu == nullptr) return;
    // A position of 0, 0 is taken as none given, and the menu opens at the pointer.
    menu->popup(x != 0 || y != 0 ? QPoint(x, y) : QCursor::pos());
  };
  if (!bus_->isConnected()) return;
  // The objects are in place before the name is taken, so a panel that sees the name can already
  // call them.
  if (!bus_->registerVirtualObject(kItemPath, item_.get()) || !bus_->registerVirtualObject(kMenuPath, menu_.get()) ||
      !bus_->registerService(name)) {
    qWarning("status item: cannot serve %s: %s", qPrintable(name), qPrintable(bus_->lastError().message()));
    return;
  }
  // Set only once everything is served; while it is empty, signal() sends nothing.
  service_ = name;
  // The watcher goes when its panel does; the panel that comes back
  // knows nothing of the items of before.
  auto* watcher = new QDBusServiceWatcher(kWatcher, *bus_, QDBusServiceWatcher::WatchForRegistration, this);
  // Registers before calling whenWatched_, so the item has already been announced to the watcher
  // when the callback runs.
  QObject::connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
    registerWithWatcher();
    if (whenWatched_) whenWatched_();
  });
  // The service watcher reports only arrivals from now on; one that is already on the bus has to
  // be asked for.
  if (watched()) registerWithWatcher();
}

// The objects leave the bus before the members they point to are destroyed. The name is read
// before the handle is dropped, as it is needed to remove the connection from Qt's list; with the
// last handle gone the connection closes and the bus releases the service name.
StatusNotifier::~StatusNotifier() {
  if (!bus_) return;
  bus_->unregisterObject(kItemPath);
  bus_->unregisterObject(kMenuPath);
  const QString name = bus_->name();
  bus_.reset();
  QDBusConnection::disconnectFromBus(name);
}

// Asks the bus and waits for its answer. Without a connection, or if the question fails, the
// result is false.
bool StatusNotifier::watched() const {
  return bus_ && bus_->isConnected() && bus_->interface() != nullptr &&
         bus_->interface()->isServiceRegistered(kWatcher).value();
}

void StatusNotifier::registerWithWatcher() {
  QDBusMessage call = QDBusMessage::createMethodCall(kWatcher, "/StatusNotifierWatcher", kWatcher,
                                                     "RegisterStatusNotifierItem");
  // Only the service name is passed; the watcher then looks for the item at the protocol's usual
  // path, so kItemPath cannot be chosen freely. The call is not waited for, and its reply is
  // ignored.
  call.setArguments({service_});
  bus_->asyncCall(call);
}

// Does nothing while the item is not served. The setters have stored their value by then, so a
// panel reads the present state later without having had the signal.
void StatusNotifier::signal(const QString& name, const QVariantList& arguments) {
  if (service_.isEmpty()) return;
  QDBusMessage s = QDBusMessage::createSignal(kItemPath, kItemInterface, name);
  s.setArguments(arguments);
  bus_->send(s);
}

void StatusNotifier::setActive(bool active) {
  // An equal value sends nothing, here and in the other setters, so callers may set on every
  // redraw without making the panel read again.
  if (item_->active == active) return;
  item_->active = active;
  signal("NewStatus", {item_->status()});
}

void StatusNotifier::setPicture(const QImage& picture) {
  // Compares the pixels, not the objects: a picture drawn anew with the same content counts as
  // unchanged.
  if (item_->picture == picture) return;
  item_->picture = picture;
  signal("NewIcon");
}

void StatusNotifier::setToolTip(const QString& toolTip) {
  if (item_->toolTip == toolTip) return;
  item_->toolTip = toolTip;
  signal("NewToolTip");
}

void StatusNotifier::setLabel(const QString& label) {
  if (item_->label == label) return;
  item_->label = label;
  // This signal carries the values themselves, the label and its guide, in agreement with the two
  // properties; NewIcon and NewToolTip carry none and leave the panel to read.
  signal("XAyatanaNewLabel", {label, label});
}

// Does not take ownership. The change is announced on the next turn of the loop, so a menu may be
// set first and filled right after.
void StatusNotifier::setMenu(QMenu* menu) { menu_->setRoot(menu); }

}  // namespace notifications
