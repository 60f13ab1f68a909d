// The desktop stand-in on a session bus of the test's own (the test runs
// under dbus-run-session): what a panel, a notification server and a file
// manager answer, and the journal of every call.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "base/build_path_testing.h"

namespace {

// Records the notification signals the stand-in sends.
class Signals : public QObject {
  Q_OBJECT

 public:
  // Both lists keep the order of arrival: the notification's id first, then the action key or the
  // closing reason.
  std::vector<std::pair<uint, QString>> invoked;
  std::vector<std::pair<uint, uint>> closed;

 public slots:
  void actionInvoked(uint id, const QString& key) { invoked.emplace_back(id, key); }
  void notificationClosed(uint id, uint reason) { closed.emplace_back(id, reason); }
};

class DesktopStandin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    journal_ = dir_.filePath("journal.jsonl");
    standin_.setProgram(QK_DESKTOP_STANDIN);
    standin_.setArguments({journal_});
    standin_.start();
    ASSERT_TRUE(standin_.waitForReadyRead(20000)) << standin_.readAllStandardError().toStdString();
    ASSERT_EQ(standin_.readLine().trimmed(), "ready");
  }
  void TearDown() override {
    standin_.terminate();  // SIGTERM
    EXPECT_TRUE(standin_.waitForFinished(10000));
    EXPECT_EQ(standin_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(standin_.exitCode(), 0);
  }

  // Blocks until the reply comes. A refusal is returned as a message of type ErrorMessage, so the
  // caller has to look at the type.
  QDBusMessage Call(const QString& service, const QString& path, const QString& interface, const QString& method,
                    const QVariantList& arguments = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(arguments);
    return bus_.call(call);
  }
  QVariant Property(const QString& service, const QString& path, const QString& interface, const QString& name) {
    QDBusMessage reply = Call(service, path, "org.freedesktop.DBus.Properties", "Get", {interface, name});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    // Get answers with a D-Bus variant, which Qt wraps in QDBusVariant; the plain value lies one
    // level deeper. After an error reply the result is an invalid QVariant.
    return reply.arguments().value(0).value<QDBusVariant>().variant();
  }
  // The journal's entries: interface.member and the arguments as JSON.
  std::vector<std::string> Journal() {
    QFile file(journal_);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    std::vector<std::string> out;
    for (const QByteArray& line : file.readAll().split('\n')) {
      // Splitting after the final line end leaves an empty last piece.
      if (line.isEmpty()) continue;
      QJsonObject entry = QJsonDocument::fromJson(line).object();
      // The sender is the caller's unique bus name, such as ":1.7". It differs from run to run, so
      // it is checked here and left out of the returned text.
      EXPECT_TRUE(entry.value("sender").toString().startsWith(':'));
      QByteArray arguments = QJsonDocument(entry.value("arguments").toArray()).toJson(QJsonDocument::Compact);
      out.push_back((entry.value("interface").toString() + "." + entry.value("member").toString()).toStdString() +
                    " " + arguments.toStdString());
    }
    return out;
  }
  // Runs the event loop until the condition holds, or gives up after ten seconds. The slots of
  // Signals run in here, which is why tests wait with this and not with a plain sleep.
  template <class F>
  bool RunUntil(F done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      if (timer.elapsed() > 10000) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }

  // One application for the whole run: the session bus's connection is
  // bound to the first one made.
  static QCoreApplication& App() {
    // QCoreApplication keeps references to argc and argv, so all of these must live as long as it
    // does; hence static storage.
    static int argc = 1;
    static char name[8] = "test";
    static char* argv[2] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
  }
  // Members are initialised in the order declared: the application has to exist before bus_ opens
  // the session bus. On destruction standin_ goes before dir_, so the process is gone when its
  // folder is removed.
  QCoreApplication& app_ = App();
  QTemporaryDir dir_;
  QString journal_;
  QProcess standin_;
  QDBusConnection bus_ = QDBusConnection::sessionBus();
};

TEST_F(DesktopStandin, AWatcherWithAHostRegistersItems) {
  const QString watcher = "org.kde.StatusNotifierWatcher";
  EXPECT_EQ(Property(watcher, "/StatusNotifierWatcher", watcher, "IsStatusNotifierHostRegistered"), QVariant(true));
  // The item gives only its object path. The watcher has to put the caller's unique name before
  // it, giving for example ":1.7/StatusNotifierItem".
  QDBusMessage reply = Call(watcher, "/StatusNotifierWatcher", watcher, "RegisterStatusNotifierItem", {"/StatusNotifierItem"});
  EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  EXPECT_EQ(Property(watcher, "/StatusNotifierWatcher", watcher, "RegisteredStatusNotifierItems").toStringList(),
            QStringList{bus_.baseService() + "/StatusNotifierItem"});
  // An unknown property is refused.
  QDBusMessage unknown = Call(watcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                              {watcher, "Nothing"});
  EXPECT_EQ(unknown.type(), QDBusMessage::ErrorMessage);
}

TEST_F(DesktopStandin, NotificationsAreNumberedAndTheirActionsInvokedOnRequest) {
  Signals seen;
  const QString server = "org.freedesktop.Notifications";
  const QString path = "/org/freedesktop/Notifications";
  // Connected before the first call, so that no signal can be missed.
  ASSERT_TRUE(bus_.connect(server, path, server, "ActionInvoked", &seen, SLOT(actionInvoked(uint, QString))));
  ASSERT_TRUE(bus_.connect(server, path, server, "NotificationClosed", &seen, SLOT(notificationClosed(uint, uint))));
  // The types matter as much as the values: 0u travels as an unsigned id and -1 as a signed
  // timeout. Actions are pairs of key and label, here "default"/"Open" and "delay"/"Delay".
  QVariantList notify{"Tarnwick Notifications", 0u, "", "Sleep in 5 minutes", "The computer will sleep.",
                      QStringList{"default", "Open", "delay", "Delay"}, QVariantMap{{"category", "device"}},
                      -1};
  QDBusMessage first = Call(server, path, server, "Notify", notify);
  ASSERT_EQ(first.type(), QDBusMessage::ReplyMessage) << first.errorMessage().toStdString();
  EXPECT_EQ(first.arguments().value(0).toUInt(), 1u);
  notify[1] = 1u;  // replaces the first
  EXPECT_EQ(Call(server, path, server, "Notify", notify).arguments().value(0).toUInt(), 1u);
  // Zero asks for a new notification. It gets 2 and not 3, since the replacement above kept id 1
  // and used up no number.
  notify[1] = 0u;
  EXPECT_EQ(Call(server, path, server, "Notify", notify).arguments().value(0).toUInt(), 2u);
  EXPECT_TRUE(Call(server, path, server, "GetCapabilities").arguments().value(0).toStringList().contains("actions"));

  Call("kivo.tarnwick.DesktopStandin", "/kivo/tarnwick/DesktopStandin", "kivo.tarnwick.DesktopStandin",
       "InvokeAction", {1u, "delay"});
  Call(server, path, server, "CloseNotification", {2u});
  // Signals are delivered by the event loop and not with the replies, so both have to be waited
  // for.
  ASSERT_TRUE(RunUntil([&] { return !seen.invoked.empty() && !seen.closed.empty(); }));
  EXPECT_EQ(seen.invoked, (std::vector<std::pair<uint, QString>>{{1u, "delay"}}));
  // Reason 3 means closed by a CloseNotification call. The single entry also shows that replacing
  // notification 1 did not report it as closed.
  EXPECT_EQ(seen.closed, (std::vector<std::pair<uint, uint>>{{2u, 3u}}));

  std::vector<std::string> journal = Journal();
  // Six calls were made: three Notify, then GetCapabilities, InvokeAction and CloseNotification.
  // The assertion also guards journal[0] and back() below.
  ASSERT_GE(journal.size(), 6u);
  EXPECT_EQ(journal[0],
            "org.freedesktop.Notifications.Notify [\"Tarnwick Notifications\",0,\"\",\"Sleep in 5 minutes\","
            "\"The computer will sleep.\",[\"default\",\"Open\",\"delay\",\"Delay\"],{\"category\":\"device\"},-1]");
  EXPECT_EQ(journal.back(), "org.freedesktop.Notifications.CloseNotification [2]");
}

TEST_F(DesktopStandin, TheFileManagerShowsNothingButJournalsWhatItWasAsked) {
  const QString manager = "org.freedesktop.FileManager1";
  QDBusMessage reply = Call(manager, "/org/freedesktop/FileManager1", manager, "ShowItems",
                            {QStringList{"file:///tmp/a.qk-schedule"}, ""});
  EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  // Compares the whole journal, so any further entry fails the test. The list of files is one
  // argument, hence the nested brackets.
  EXPECT_EQ(Journal(), std::vector<std::string>{
                           "org.freedesktop.FileManager1.ShowItems [[\"file:///tmp/a.qk-schedule\"],\"\"]"});
}

}  // namespace

#include "standin_test.moc"
