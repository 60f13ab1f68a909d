// The agent's status item and menu as any program on the session bus calls
// them: each input is a run of calls, each its object (the item or the
// menu), interface, member and arguments of any D-Bus type, read from the
// input's bytes, sent on the bus to the item's connection, as a panel would
// send them. Every call is answered, a reply or an error, within a few
// seconds; nothing may crash. The item serves a menu with entries, a
// separator, a submenu and a disabled entry.
//
// Without a session bus the program runs itself again under
// dbus-run-session, on a bus of its own.
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMenu>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "notifications/status_notifier.h"

namespace {

// The input read from its start; past its end every read is zero.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  int32_t integer() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | byte();
    return static_cast<int32_t>(v);
  }
  QString text() {
    size_t n = byte() % 24;
    std::string s;
    while (n-- > 0 && !done()) s.push_back(static_cast<char>(byte()));
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// An entry of a menu's EventGroup.
struct Event {
  int id = 0;
  QString eventId;
  QDBusVariant data;
  uint timestamp = 0;
};

QDBusArgument& operator<<(QDBusArgument& out, const Event& e) {
  out.beginStructure();
  out << e.id << e.eventId << e.data << e.timestamp;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, Event& e) {
  in.beginStructure();
  in >> e.id >> e.eventId >> e.data >> e.timestamp;
  in.endStructure();
  return in;
}

}  // namespace

Q_DECLARE_METATYPE(Event)

namespace {

// One argument of a type the input picks: the types the item's and the
// menu's methods take, and others.
QVariant argument(Bytes& in, int depth = 0) {
  switch (in.byte() % 10) {
    case 0:
      return QVariant(in.integer());
    case 1:
      return QVariant(static_cast<uint>(in.integer()));
    case 2:
      return QVariant(in.text());
    case 3: {
      QStringList list;
      for (int n = in.byte() % 5; n > 0; --n) list << in.text();
      return QVariant(list);
    }
    case 4: {
      QList<int> ids;
      for (int n = in.byte() % 6; n > 0; --n) ids << in.integer() % 16;
      return QVariant::fromValue(ids);
    }
    case 5: {
      // EventGroup's a(isvu): entries, an event, data and a time.
      QList<Event> events;
      for (int n = in.byte() % 4; n > 0; --n) {
        events << Event{in.integer() % 16, in.text(), QDBusVariant(QVariant(in.integer())),
                        static_cast<uint>(in.integer())};
      }
      return QVariant::fromValue(events);
    }
    case 6:
      return QVariant::fromValue(QDBusVariant(depth < 2 ? argument(in, depth + 1) : QVariant(in.integer())));
    case 7:
      return QVariant(in.byte() % 2 == 1);
    case 8:
      return QVariant(static_cast<double>(in.integer()) / 7.0);
    default:
      return QVariant(static_cast<qlonglong>(in.integer()) << 20);
  }
}

struct Served {
  Served() {
    static int argc = 1;
    static char name[] = "status_menu_calls_fuzz";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app = new QApplication(argc, argv);
    qDBusRegisterMetaType<Event>();
    qDBusRegisterMetaType<QList<Event>>();
    menu = new QMenu();
    menu->addAction("Open &Tarnwick…");
    menu->addSeparator();
    QMenu* sub = menu->addMenu("Nap && rest");
    sub->addAction("Delay");
    sub->addAction("Cancel")->setEnabled(false);
    QAction* checked = menu->addAction("Quiet");
    checked->setCheckable(true);
    checked->setChecked(true);
    notifier = new notifications::StatusNotifier();
    notifier->setLabel("2m 58s");
    notifier->setToolTip("Tarnwick");
    notifier->setMenu(menu);
    if (notifier->service().isEmpty()) {
      std::fprintf(stderr, "status_menu_calls_fuzz: the item is not on the bus\n");
      std::abort();
    }
  }
  QApplication* app;
  QMenu* menu;
  notifications::StatusNotifier* notifier;
};

Served& served() {
  static auto* s = new Served();
  return *s;
}

const char* const kMembers[] = {"Get", "GetAll", "Set", "Activate", "ContextMenu", "SecondaryActivate", "Scroll",
                                "GetLayout", "GetGroupProperties", "GetProperty", "Event", "EventGroup",
                                "AboutToShow", "AboutToShowGroup"};
const char* const kInterfaces[] = {"org.freedesktop.DBus.Properties", "org.kde.StatusNotifierItem",
                                   "com.canonical.dbusmenu", ""};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
    // A bus of its own for the run: the program again, under the bus.
    std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
    static char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) std::abort();
    self[n] = '\0';
    args.push_back(self);
    for (int i = 1; i < *argc; ++i) args.push_back((*argv)[i]);
    args.push_back(nullptr);
    ::execvp("dbus-run-session", args.data());
    std::perror("status_menu_calls_fuzz: dbus-run-session");
    std::abort();
  }
  served();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Served& s = served();
  QDBusConnection bus = QDBusConnection::sessionBus();
  Bytes in(data, size);
  for (int calls = 0; calls < 8 && !in.done(); ++calls) {
    uint8_t pick = in.byte();
    const char* path = pick & 1 ? "/MenuBar" : "/StatusNotifierItem";
    QString interface = kInterfaces[(pick >> 1) % 4];
    if ((pick >> 3) % 8 == 7) interface = "x." + in.text();
    uint8_t which = in.byte();
    QString member = which % 16 < 14 ? kMembers[which % 16] : in.text();
    if (member.isEmpty()) member = "X";
    QDBusMessage call = QDBusMessage::createMethodCall(s.notifier->service(), path, interface, member);
    QVariantList arguments;
    for (int n = in.byte() % 5; n > 0; --n) arguments << argument(in);
    call.setArguments(arguments);

    QDBusPendingCallWatcher watcher(bus.asyncCall(call, 5000));
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    if (!watcher.isFinished()) loop.exec();
    if (!watcher.isFinished()) {
      std::fprintf(stderr, "status_menu_calls_fuzz: no answer to %s.%s\n", qPrintable(interface), qPrintable(member));
      std::abort();
    }
    QDBusMessage reply = watcher.reply();
    if (reply.type() == QDBusMessage::ErrorMessage && reply.errorName() == "org.freedesktop.DBus.Error.NoReply") {
      std::fprintf(stderr, "status_menu_calls_fuzz: %s.%s went unanswered\n", qPrintable(interface),
                   qPrintable(member));
      std::abort();
    }
  }
  // What a call opened or triggered runs, and the menu closes again.
  QCoreApplication::processEvents();
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible()) w->hide();
  return 0;
}
