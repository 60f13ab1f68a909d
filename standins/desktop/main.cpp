// The desktop stand-in: plays the user's desktop on a session bus for the
// desktop programs' tests. It serves
//   - a status notifier watcher (org.kde.StatusNotifierWatcher) with a host
//     registered, so that tray icons are exported as status notifier items;
//   - a notification server (org.freedesktop.Notifications);
//   - a file manager (org.freedesktop.FileManager1);
//   - its own control (kivo.tarnwick.DesktopStandin): InvokeAction(id, key)
//     sends a notification's ActionInvoked signal, as a click would;
//     FailNext(member, count) makes the next count calls of that method of
//     the notification server fail (org.freedesktop.DBus.Error.Failed).
// Every call it receives is appended to the journal, one JSON object a line:
// {"interface":…,"member":…,"arguments":[…],"sender":…}, with "reply":[…]
// where it answered values (a notification's number).
//
//   desktop-standin JOURNAL     (with DBUS_SESSION_BUS_ADDRESS set)
//   desktop-standin open JOURNAL URL...
//
// The second form is the desktop's web browser and mail program (the
// handler a test's desktop files name for "https" and "mailto"): it appends
// {"interface":"open","member":"Open","arguments":[URL...]} and ends.
//
// It prints "ready" on standard output once every name is owned, and ends
// when its bus goes or on SIGTERM.
#include <signal.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <cstdio>
#include <string_view>
#include <functional>
#include <map>
#include <unistd.h>

namespace {

// The first four strings each serve twice, as the interface a Service answers for and as the bus
// name claimed near the end of main. kProperties is not claimed as a name: it is the standard
// interface through which clients read every service's properties.
constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
constexpr char kNotifications[] = "org.freedesktop.Notifications";
constexpr char kFileManager[] = "org.freedesktop.FileManager1";
constexpr char kControl[] = "kivo.tarnwick.DesktopStandin";
constexpr char kProperties[] = "org.freedesktop.DBus.Properties";

// A D-Bus value as JSON: texts, numbers and booleans as such, lists as
// arrays, dictionaries and variants opened up; anything else by signature.
QJsonValue json(const QVariant& value);

// Reading a QDBusArgument moves its position, so each begin call needs its matching end call, and
// elements can be taken only once and in order. A nested container comes out of asVariant() as
// another QDBusArgument, which json() sends back here, so the two functions recurse to any depth.
QJsonValue jsonOf(const QDBusArgument& argument) {
  switch (argument.currentType()) {
    case QDBusArgument::ArrayType: {
      QJsonArray out;
      argument.beginArray();
      while (!argument.atEnd()) out.append(json(argument.asVariant()));
      argument.endArray();
      return out;
    }
    case QDBusArgument::MapType: {
      QJsonObject out;
      argument.beginMap();
      while (!argument.atEnd()) {
        argument.beginMapEntry();
        // The key stands before the value in a map entry, so these two reads must keep their
        // order.
        QVariant key = argument.asVariant();
        QVariant value = argument.asVariant();
        argument.endMapEntry();
        // JSON keys must be texts, so a key of another type goes through its JSON form first: the
        // number 5 becomes "5".
        out.insert(json(key).toVariant().toString(), json(value));
      }
      argument.endMap();
      return out;
    }
    case QDBusArgument::StructureType: {
      QJsonArray out;
      argument.beginStructure();
      while (!argument.atEnd()) out.append(json(argument.asVariant()));
      argument.endStructure();
      return out;
    }
    default:
      // Whatever is no array, map or structure is noted only by its type, as its signature in
      // parentheses.
      return QString("(%1)").arg(argument.currentSignature());
  }
}

// The tests for D-Bus types and bytes must come before the general conversion at the end, which
// knows nothing of QDBusVariant or QDBusArgument. A variant is opened by calling json() again, so
// a variant inside a variant also ends as its plain value.
QJsonValue json(const QVariant& value) {
  if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
    return json(value.value<QDBusVariant>().variant());
  if (value.userType() == qMetaTypeId<QDBusArgument>()) return jsonOf(value.value<QDBusArgument>());
  if (value.userType() == QMetaType::QStringList) return QJsonArray::fromStringList(value.toStringList());
  // Raw bytes need not be valid text, so a byte array is written as base64.
  if (value.userType() == QMetaType::QByteArray) return QString::fromLatin1(value.toByteArray().toBase64());
  // Bytes (a notification's "urgency") as numbers.
  if (value.userType() == QMetaType::UChar) return static_cast<int>(value.toUInt());
  return QJsonValue::fromVariant(value);
}

// One Journal is shared by all the services of a run. The file is opened for appending, so earlier
// lines stay and the "open" form can add to a journal that already exists.
class Journal {
 public:
  explicit Journal(const QString& path) : file_(path) {
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append)) {
      std::fprintf(stderr, "desktop-standin: cannot open journal %s\n", qPrintable(path));
      // Without a journal a test would have nothing to check, so the program stops here with
      // status 2 before it serves anything.
      std::exit(2);
    }
  }
  // A call, and what it answered when it answered values.
  void record(const QDBusMessage& message, const QVariantList& reply = {}) {
    QJsonArray arguments;
    for (const QVariant& argument : message.arguments()) arguments.append(json(argument));
    QJsonObject answer;
    // An empty reply adds no "reply" key at all. A first Notify ends with "reply":[1], while
    // CloseNotification has only its arguments.
    if (!reply.isEmpty()) {
      QJsonArray answered;
      for (const QVariant& value : reply) answered.append(json(value));
      answer.insert("reply", answered);
    }
    // For a received message, service() is the caller's unique bus name, such as ":1.7".
    record(message.interface(), message.member(), arguments, message.service(), answer);
  }
  void record(const QString& interface, const QString& member, const QJsonArray& arguments, const QString& sender,
              const QJsonObject& more = {}) {
    QJsonObject entry{{"interface", interface}, {"member", member}, {"arguments", arguments}, {"sender", sender}};
    for (auto it = more.begin(); it != more.end(); ++it) entry.insert(it.key(), it.value());
    // Compact JSON holds no line breaks, since those within texts are escaped, so one entry is
    // exactly one line. QJsonObject keeps its keys sorted, so the order in the file is
    // alphabetical and not that of the inserts.
    file_.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
    // The flush hands the line over at once, so a test reading the file while this program runs
    // finds it there.
    file_.flush();
  }

 private:
  QFile file_;
};

// One object path: its interfaces' methods and read-only properties.
class Service : public QDBusVirtualObject {
 public:
  using Method = std::function<QVariantList(const QDBusMessage&)>;
  Service(Journal& journal, QString interface, QString xml)
      : journal_(journal), interface_(std::move(interface)), xml_(std::move(xml)) {}

  // A second handler for the same name replaces the first. The values a handler returns become the
  // reply's arguments, in order.
  void method(const QString& name, Method handler) { methods_[name] = std::move(handler); }
  // The next count calls of name answer an error.
  void failNext(const QString& name, uint count) { failures_[name] = count; }
  // The function is called anew for each request, so a property follows the state its function
  // captures.
  void property(const QString& name, std::function<QVariant()> value) { properties_[name] = std::move(value); }

  QString introspect(const QString&) const override { return xml_; }

  // Each path through here journals the call exactly once. True tells QtDBus that the message is
  // dealt with; false leaves it to QtDBus, which then answers by itself, for instance with an
  // unknown-method error.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() == kProperties) {
      journal_.record(message);
      return handleProperty(message, connection);
    }
    auto it = methods_.find(message.member());
    // D-Bus lets a caller leave the interface out, so an empty one is matched by the method's name
    // alone.
    if (it == methods_.end() || (!message.interface().isEmpty() && message.interface() != interface_)) {
      journal_.record(message);
      return false;
    }
    // After failNext("Notify", 2) the count goes 2, 1, 0 and the third call reaches the handler
    // again. A refused call never runs its handler, so it uses up no notification number. The
    // entry stays at 0, hence the test for more than 0.
    if (auto failing = failures_.find(message.member()); failing != failures_.end() && failing->second > 0) {
      --failing->second;
      journal_.record(message);
      return connection.send(message.createErrorReply(QDBusError::Failed, "refused by the desktop stand-in"));
    }
    // The handler runs first because the journal line includes its answer, and the line is written
    // before the reply is sent. A caller that has its reply can therefore already find its call in
    // the journal. Signals a handler emits go out before that reply.
    QVariantList out = it->second(message);
    journal_.record(message, out);
    if (!message.isReplyRequired()) return true;
    return connection.send(message.createReply(out));
  }

 private:
  // Answers Get and GetAll; the caller has already journaled the request, without the value
  // returned. Set, other members and wrong numbers of arguments end in the NotSupported error at
  // the bottom.
  bool handleProperty(const QDBusMessage& message, const QDBusConnection& connection) {
    const QVariantList arguments = message.arguments();
    if (message.member() == "Get" && arguments.size() == 2) {
      auto it = properties_.find(arguments[1].toString());
      if (arguments[0].toString() != interface_ || it == properties_.end())
        return connection.send(message.createErrorReply(QDBusError::UnknownProperty, arguments[1].toString()));
      // Get answers a single variant, so the value is wrapped in QDBusVariant; a bare value would
      // give the reply another signature, and clients that unwrap a variant would get nothing.
      return connection.send(message.createReply(QVariant::fromValue(QDBusVariant(it->second()))));
    }
    if (message.member() == "GetAll" && arguments.size() == 1) {
      QVariantMap all;
      // A request for another interface gets an empty map, not an error. The values need no
      // wrapping here, since a QVariantMap is sent as texts mapped to variants.
      if (arguments[0].toString() == interface_)
        for (const auto& [name, value] : properties_) all.insert(name, value());
      return connection.send(message.createReply(QVariant::fromValue(all)));
    }
    return connection.send(message.createErrorReply(QDBusError::NotSupported, "properties are read-only"));
  }

  // Only a reference: the journal must outlive the service, which main ensures by creating it
  // first.
  Journal& journal_;
  QString interface_;
  QString xml_;
  std::map<QString, Method> methods_;
  // Calls still to be refused, by method name. A new failNext overwrites the count, it does not
  // add to it, and 0 ends the refusals.
  std::map<QString, uint> failures_;
  std::map<QString, std::function<QVariant()>> properties_;
};

QString introspection(const QString& interface, const QString& members) {
  return QString(R"(<interface name="%1">%2</interface>)").arg(interface, members);
}

// Read end, then write end. It is global because a signal handler is a plain function and cannot
// capture anything.
int signalPipe[2] = {-1, -1};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The "open" form returns before the session bus is touched, so it works without one.
  if (argc >= 3 && std::string_view(argv[1]) == "open") {
    Journal journal(QString::fromLocal8Bit(argv[2]));
    QJsonArray urls;
    for (int i = 3; i < argc; ++i) urls.append(QString::fromLocal8Bit(argv[i]));
    journal.record("open", "Open", urls, QString());
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: desktop-standin JOURNAL\n       desktop-standin open JOURNAL URL...\n");
    return 2;
  }
  Journal journal(QString::fromLocal8Bit(argv[1]));
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    std::fprintf(stderr, "desktop-standin: no session bus: %s\n", qPrintable(bus.lastError().message()));
    return 1;
  }
  // Handlers call this while the event loop runs, and it holds bus by reference, so both must live
  // until main returns. The types in args make up the signal's signature, which receivers match,
  // so numbers must be unsigned where the introspection says "u".
  auto emitSignal = [&bus](const QString& path, const QString& interface, const QString& name, QVariantList args) {
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
    signal.setArguments(std::move(args));
    bus.send(signal);
  };

  // Status notifier watcher, whose own host is registered.
  QStringList items;
  Service watcher(journal, kWatcher,
                  introspection(kWatcher, R"(
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>)"));
  watcher.method("RegisterStatusNotifierItem", [&](const QDBusMessage& m) {
    // An item names its service, or only its path on the caller's.
    QString service = m.arguments().value(0).toString();
    // From the caller ":1.7", the path "/StatusNotifierItem" becomes ":1.7/StatusNotifierItem",
    // while a name such as "org.example.App" stays as it is.
    QString item = service.startsWith('/') ? m.service() + service : service;
    // Registering an item again leaves one entry in the list, but the signal below is sent each
    // time.
    if (!items.contains(item)) items.append(item);
    emitSignal("/StatusNotifierWatcher", kWatcher, "StatusNotifierItemRegistered", {item});
    return QVariantList();
  });
  watcher.method("RegisterStatusNotifierHost", [&](const QDBusMessage&) {
    emitSignal("/StatusNotifierWatcher", kWatcher, "StatusNotifierHostRegistered", {});
    return QVariantList();
  });
  watcher.property("RegisteredStatusNotifierItems", [&] { return QVariant(items); });
  watcher.property("IsStatusNotifierHostRegistered", [] { return QVariant(true); });
  watcher.property("ProtocolVersion", [] { return QVariant(0); });
  // Items whose program left the bus are dropped.
  QObject::connect(bus.interface(), &QDBusConnectionInterface::serviceOwnerChanged, &app,
                   [&](const QString& name, const QString&, const QString& owner) {
                     // The last argument is the new owner; only an empty one means the name has
                     // left the bus.
                     if (!owner.isEmpty()) return;
                     // The loop walks a copy, because removeAll changes items on the way.
                     for (const QString& item : QStringList(items)) {
                       // The slash keeps ":1.7" from also matching ":1.70/StatusNotifierItem".
                       if (item == name || item.startsWith(name + '/')) {
                         items.removeAll(item);
                         emitSignal("/StatusNotifierWatcher", kWatcher, "StatusNotifierItemUnregistered", {item});
                       }
                     }
                   });

  // Notification server.
  uint lastNotification = 0;
  Service notifications(journal, kNotifications,
                        introspection(kNotifications, R"(
    <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>)"));
  notifications.method("Notify", [&](const QDBusMessage& m) {
    uint replaces = m.arguments().value(1).toUInt();
    // Numbers start at 1, since 0 in the request means a new notification. Two new ones get 1 and
    // 2, a call replacing 1 gets 1 back, and the next new one gets 3. A replaced number is
    // returned unchecked and does not move the counter.
    return QVariantList{replaces != 0 ? replaces : ++lastNotification};
  });
  // No list of open notifications is kept, so the signal goes out for whatever number the call
  // names.
  notifications.method("CloseNotification", [&](const QDBusMessage& m) {
    // Reason 3: closed by a call.
    emitSignal("/org/freedesktop/Notifications", kNotifications, "NotificationClosed",
               {m.arguments().value(0).toUInt(), 3u});
    return QVariantList();
  });
  notifications.method("GetCapabilities", [](const QDBusMessage&) {
    return QVariantList{QStringList{"actions", "body", "body-markup", "icon-static"}};
  });
  notifications.method("GetServerInformation", [](const QDBusMessage&) {
    return QVariantList{"desktop-standin", "Tarnwick", "1.0", "1.2"};
  });

  // File manager.
  Service files(journal, kFileManager,
                introspection(kFileManager, R"(
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>)"));
  // These answer nothing and open nothing; the journal line is their whole effect.
  for (const char* name : {"ShowFolders", "ShowItems", "ShowItemProperties"})
    files.method(name, [](const QDBusMessage&) { return QVariantList(); });

  // Control: a click on a notification's action.
  Service control(journal, kControl,
                  introspection(kControl, R"(
    <method name="InvokeAction"><arg name="id" type="u" direction="in"/><arg name="key" type="s" direction="in"/></method>
    <method name="FailNext"><arg name="member" type="s" direction="in"/><arg name="count" type="u" direction="in"/></method>)"));
  // The refusals are set on the notification server's Service, so calls to the watcher, the file
  // manager and this control are not affected.
  control.method("FailNext", [&](const QDBusMessage& m) {
    notifications.failNext(m.arguments().value(0).toString(), m.arguments().value(1).toUInt());
    return QVariantList();
  });
  // The number and key are passed on unchecked, so a test can also send an action for a
  // notification that was never shown.
  control.method("InvokeAction", [&](const QDBusMessage& m) {
    emitSignal("/org/freedesktop/Notifications", kNotifications, "ActionInvoked",
               {m.arguments().value(0).toUInt(), m.arguments().value(1).toString()});
    return QVariantList();
  });

  const std::pair<const char*, std::pair<const char*, Service*>> services[] = {
      {kWatcher, {"/StatusNotifierWatcher", &watcher}},
      {kNotifications, {"/org/freedesktop/Notifications", &notifications}},
      {kFileManager, {"/org/freedesktop/FileManager1", &files}},
      {kControl, {"/kivo/tarnwick/DesktopStandin", &control}},
  };
  for (const auto& [name, at] : services) {
    // The object is registered before its name is claimed, so a client that waits for the name
    // finds the object behind it. If another program owns the name, the run ends with 1 and never
    // prints "ready".
    if (!bus.registerVirtualObject(at.first, at.second) || !bus.registerService(name)) {
      std::fprintf(stderr, "desktop-standin: cannot serve %s: %s\n", name, qPrintable(bus.lastError().message()));
      return 1;
    }
  }
  // The watcher's own host.
  bus.registerService(QString("org.kde.StatusNotifierHost-%1").arg(::getpid()));

  // SIGTERM and SIGINT end the loop.
  if (::pipe(signalPipe) == 0) {
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    struct sigaction action {};
    // A signal handler may call only async-signal-safe functions. write() is one and quit() is
    // not, so the handler writes a byte and the notifier above calls quit() from the event loop.
    action.sa_handler = [](int) { (void)!::write(signalPipe[1], "x", 1); };
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
  }
  std::printf("ready\n");
  // Standard output to a pipe is buffered, so without the flush a test waiting for "ready" would
  // not see it while the loop runs.
  std::fflush(stdout);
  return app.exec();
}
