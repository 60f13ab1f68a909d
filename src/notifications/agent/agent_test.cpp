// The agent on a desktop: under an X server (xvfb-run) and a session bus
// of its own (dbus-run-session) with the desktop stand-in as panel host,
// against the daemon on a temporary folder. What the agent shows is read as
// a panel reads it (the status notifier item's properties, its menu by
// com.canonical.dbusmenu, choices by the menu's "clicked" events) or from
// the delegate's object tree; URLs reach journalling handlers in the
// test's own XDG folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QFile>
#include <QScreen>
#include <QLabel>
#include <QGuiApplication>
#include <QJsonObject>
#include <QJsonDocument>
#include <QJsonArray>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>

#include "base/build_path_testing.h"
#include "base/format.h"
#include "base/json/json.h"
#include "base/x509/x509_testing.h"
#include "local/daemon_testing.h"
#include "local/encoding.h"
#include "local/local_testing.h"
#include "local/platform.h"
#include "local/served_testing.h"
#include "notifications/app_delegate.h"
#include "notifications/status_notifier.h"

namespace notifications {
namespace agent_test {

using base::reflect::Any;
using local::Dictionary;
using local::testing::RunUntil;

// One entry of a menu as the panel sees it.
struct Node {
  int id = 0;
  QVariantMap properties;
  std::vector<Node> children;
  QString label() const { return properties.value("type").toString() == "separator" ? "-" : properties.value("label").toString(); }
};

Node ReadNode(const QDBusArgument& argument) {
  Node node;
  argument.beginStructure();
  argument >> node.id >> node.properties;
  argument.beginArray();
  while (!argument.atEnd()) {
    QDBusVariant child;
    argument >> child;
    node.children.push_back(ReadNode(child.variant().value<QDBusArgument>()));
  }
  argument.endArray();
  argument.endStructure();
  return node;
}

std::vector<std::string> Labels(const Node& menu) {
  std::vector<std::string> out;
  for (const Node& child : menu.children) out.push_back(child.label().toStdString());
  return out;
}

const Node* Find(const Node& menu, const std::function<bool(const Node&)>& match) {
  for (const Node& child : menu.children)
    if (match(child)) return &child;
  return nullptr;
}

// A list of pictures (a(iiay), ARGB in network byte order): those whose
// bytes fill them.
std::vector<QImage> ReadPictures(const QDBusArgument& argument) {
  std::vector<QImage> pictures;
  argument.beginArray();
  while (!argument.atEnd()) {
    int w = 0, h = 0;
    QByteArray bytes;
    argument.beginStructure();
    argument >> w >> h >> bytes;
    argument.endStructure();
    if (w <= 0 || h <= 0 || bytes.size() != w * h * 4) continue;
    QImage picture(w, h, QImage::Format_ARGB32);
    const auto* at = reinterpret_cast<const uchar*>(bytes.constData());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x, at += 4)
        picture.setPixel(x, y, qRgba(at[1], at[2], at[3], at[0]));
    pictures.push_back(picture);
  }
  argument.endArray();
  return pictures;
}
// Their sizes.
std::vector<std::pair<int, int>> ReadPixmaps(const QDBusArgument& argument) {
  std::vector<std::pair<int, int>> sizes;
  for (const QImage& picture : ReadPictures(argument)) sizes.emplace_back(picture.width(), picture.height());
  return sizes;
}

// A picture as a panel of that colour shows it, and how many of its pixels
// stand out from the panel (a luma apart of a third of the range or more).
std::pair<QImage, int> OnPanel(const QImage& picture, QColor panel) {
  QImage shown(picture.size(), QImage::Format_RGB32);
  shown.fill(panel);
  QPainter(&shown).drawImage(0, 0, picture);
  int standing = 0;
  const int ground = qGray(panel.rgb());
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x)
      if (std::abs(qGray(shown.pixel(x, y)) - ground) >= 85) ++standing;
  return {shown, standing};
}

// A panel on a bus connection of its own: every call waits for its answer
// while the main loop runs, so that an agent in this process answers too.
class Panel {
 public:
  Panel() : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "panel")) {}
  ~Panel() { QDBusConnection::disconnectFromBus("panel"); }

  QDBusMessage Call(const QString& service, const QString& path, const QString& interface, const QString& method,
                    const QVariantList& arguments = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(arguments);
    QDBusPendingCall pending = bus_.asyncCall(call, 10'000);
    QDBusPendingCallWatcher watcher(pending);
    RunUntil([&] { return watcher.isFinished(); }, 15);
    return pending.reply();
  }
  QVariant Property(const QString& service, const QString& path, const QString& interface, const QString& name) {
    QDBusMessage reply = Call(service, path, "org.freedesktop.DBus.Properties", "Get", {interface, name});
    return reply.arguments().value(0).value<QDBusVariant>().variant();
  }
  // The status notifier item registered last ("" while none is).
  QString Item() {
    QStringList items = Property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                 "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems")
                            .toStringList();
    return items.isEmpty() ? QString() : items.last().section('/', 0, 0);
  }
  QString ToolTip(const QString& item) {
    const QDBusArgument argument =
        Property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip").value<QDBusArgument>();
    QString icon, title, text;
    argument.beginStructure();
    argument >> icon;
    ReadPixmaps(argument);
    argument >> title >> text;
    argument.endStructure();
    return title;
  }
  QVariant ItemProperty(const QString& item, const QString& name) {
    return Property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", name);
  }
  // The sizes of the icon's pictures.
  std::vector<std::pair<int, int>> IconPixmap(const QString& item) {
    const QDBusArgument argument =
        Property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap").value<QDBusArgument>();
    return ReadPixmaps(argument);
  }
  std::vector<QImage> IconPictures(const QString& item) {
    const QDBusArgument argument =
        Property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap").value<QDBusArgument>();
    return ReadPictures(argument);
  }
  // The menu; entries come as the daemon's answers do, so callers ask
  // until it is what they wait for.
  Node Layout(const QString& item) {
    QString menu = Property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Menu")
                       .value<QDBusObjectPath>()
                       .path();
    QDBusMessage reply = Call(item, menu, "com.canonical.dbusmenu", "GetLayout", {0, -1, QStringList()});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) return {};
    return ReadNode(reply.arguments()[1].value<QDBusArgument>());
  }
  // A click on an entry.
  void Click(const QString& item, int id) {
    QString menu = Property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Menu")
                       .value<QDBusObjectPath>()
                       .path();
    Call(item, menu, "com.canonical.dbusmenu", "Event",
         {id, "clicked", QVariant::fromValue(QDBusVariant(0)), static_cast<uint>(QDateTime::currentSecsSinceEpoch())});
  }
  QDBusConnection& bus() { return bus_; }

 private:
  QDBusConnection bus_;
};

// The labels an item announces (XAyatanaNewLabel), as a host that draws
// them hears them.
class LabelSignals : public QObject {
  Q_OBJECT
 public:
  LabelSignals(QDBusConnection& bus, const QString& item) {
    EXPECT_TRUE(bus.connect(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "XAyatanaNewLabel", this,
                            SLOT(announced(QString, QString))));
  }
  std::vector<std::pair<std::string, std::string>> seen;

 public slots:
  void announced(const QString& label, const QString& guide) { seen.emplace_back(label.toStdString(), guide.toStdString()); }
};

// The graphical application as the bus would start it: it records its
// activations.
class Application : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != "org.freedesktop.Application") return false;
    activations.push_back(message.member().toStdString());
    return connection.send(message.createReply());
  }
  std::vector<std::string> activations;
};

class Agent : public ::testing::Test {
 protected:
  void SetUp() override {
    local::BundleIdentifier.Set("kivo.tarnwick.notifications.test");
    ResourcesFolder.Set(QK_NOTIFICATIONS_RESOURCES);
    xdg_ = daemon.dir + "/xdg";
    for (const char* folder : {"data/applications", "config"}) std::filesystem::create_directories(xdg_ + "/" + folder);
    // Handlers that journal the URLs they are given.
    std::ofstream(xdg_ + "/handler") << "#!/bin/sh\necho \"$1\" >> " << xdg_ << "/opened\n";
    ::chmod((xdg_ + "/handler").c_str(), 0755);
    std::ofstream(xdg_ + "/config/mimeapps.list") << "[Default Applications]\n";
    Handler("https", true);
    Handler("x-qkaccess", true);
    env_ = {"XDG_DATA_HOME=" + xdg_ + "/data", "XDG_DATA_DIRS=" + xdg_ + "/data", "XDG_CONFIG_HOME=" + xdg_ + "/config",
            "XDG_CONFIG_DIRS=" + xdg_ + "/config",
            // No browser to fall back on: a scheme without handler fails.
            "BROWSER=false",
            // No desktop of the developer's: the opener reads the handlers
            // above (on one that names its own desktop it asks that
            // desktop's opener, which this desktop lacks).
            "XDG_CURRENT_DESKTOP=X-Generic"};
    for (const std::string& e : env_) {
      auto at = e.find('=');
      ::setenv(e.substr(0, at).c_str(), e.substr(at + 1).c_str(), 1);
    }

    StartStandin();
  }
  void StartStandin() {
    standin_.setProgram(QK_DESKTOP_STANDIN);
    standin_.setArguments({QString::fromStdString(daemon.dir + "/desktop.jsonl")});
    standin_.start();
    ASSERT_TRUE(standin_.waitForReadyRead(20000)) << standin_.readAllStandardError().toStdString();
    ASSERT_EQ(standin_.readLine().trimmed(), "ready");
  }
  void TearDown() override {
    delegate.reset();
    standin_.terminate();
    standin_.waitForFinished(10000);
  }

  // A desktop entry that handles the scheme, made the default, or none.
  void Handler(const std::string& scheme, bool present) {
    std::string entry = xdg_ + "/data/applications/" + scheme + "-journal.desktop";
    if (!present) {
      std::filesystem::remove(entry);
      return;
    }
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=" << scheme << " journal\nExec=" << xdg_
                         << "/handler %u\nMimeType=x-scheme-handler/" << scheme << ";\n";
    std::ofstream(xdg_ + "/config/mimeapps.list", std::ios::app) << "x-scheme-handler/" << scheme << "=" << scheme << "-journal.desktop\n";
  }
  std::vector<std::string> Opened() {
    std::ifstream in(xdg_ + "/opened");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // qkctl through the daemon's notary: its standard output.
  std::string Qkctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"tool", "-url", "notary://" + daemon.NotaryPath(), "-format", "json"});
    auto cmd = base::exec::Command(QK_QKD, args);
    cmd.Stdout = base::exec::Redirect::kCapture;
    cmd.Stderr = base::exec::Redirect::kCapture;
    (void)cmd.Run();
    EXPECT_TRUE(cmd.State() && cmd.State()->ExitCode() == 0) << base::Sprintf("%q", args) << cmd.CapturedStderr() << cmd.CapturedStdout();
    return cmd.CapturedStdout();
  }

  // The agent program against the notary of the daemon not started, with
  // the test's desktop and these variables besides; its output merged.
  void StartProgram(QProcess& agent, const QStringList& more = {}) {
    agent.setProgram(QK_AGENT);
    QStringList environment = QProcess::systemEnvironment();
    for (const std::string& e : env_) environment.append(QString::fromStdString(e));
    environment.append(QString::fromStdString("kivo_tarnwick_notary=" + daemon.NotaryPath()));
    environment.append(more);
    agent.setEnvironment(environment);
    agent.setProcessChannelMode(QProcess::MergedChannels);
    agent.start();
    ASSERT_TRUE(agent.waitForStarted());
  }

  // clock: where the delegate's "now" comes from (the system's when empty).
  void Launch(AppDelegate::Clock clock = {}) {
    AppDelegate::Options options;
    {
      base::x509::testing::ReusedRSAKeys keys;  // a notary client per launch
      options.notary = local::KIVOQKLNotary::notaryWithPath(daemon.NotaryPath());
    }
    options.clock = std::move(clock);
    delegate = AppDelegate::create(options);
    delegate->applicationDidFinishLaunching();
  }
  bool Stopped() {
    auto& image = delegate->statusItem()->image();
    return image && image->name() == "stopped" && delegate->menu() != nullptr &&
           delegate->menu()->actions().size() == 4;
  }

  int argc_ = 1;
  char name_[8] = "agent";
  char* argv_[2] = {name_, nullptr};
  local::platform::Application app_{argc_, argv_, true};
  local::testing::Daemon daemon;
  std::shared_ptr<AppDelegate> delegate;
  std::vector<std::string> env_;
  std::string xdg_;
  QProcess standin_;
};

TEST_F(Agent, TheProgramStartsStoppedOffersItsMenuAndEndsOnSIGTERM) {
  // No daemon: the notary is not there.
  QProcess agent;
  ASSERT_NO_FATAL_FAILURE(StartProgram(agent));

  Panel panel;
  QString item;
  ASSERT_TRUE(RunUntil([&] { return !(item = panel.Item()).isEmpty(); }, 20)) << agent.readAll().toStdString();
  Node menu;
  ASSERT_TRUE(RunUntil([&] { return (menu = panel.Layout(item)).children.size() == 4; }, 20))
      << agent.readAll().toStdString();
  EXPECT_EQ(panel.ToolTip(item), "");
  auto sizes = panel.IconPixmap(item);
  EXPECT_FALSE(sizes.empty()) << "the stopped picture";
  std::vector<std::string> labels = Labels(menu);
  EXPECT_TRUE(labels[0].starts_with("Connecting…\n") || labels[0].starts_with("Reconnecting…\n")) << labels[0];
  EXPECT_EQ(std::vector(labels.begin() + 1, labels.end()),
            (std::vector<std::string>{"-", "Check for Update…", "Remove Tarnwick…"}));
  // What a panel lists the item by, and no text beside the stopped picture.
  EXPECT_EQ(panel.ItemProperty(item, "Title").toString(), "Tarnwick Notifications");
  EXPECT_EQ(panel.ItemProperty(item, "Id").toString(), "Tarnwick Notifications");
  EXPECT_EQ(panel.ItemProperty(item, "Category").toString(), "ApplicationStatus");
  EXPECT_EQ(panel.ItemProperty(item, "Status").toString(), "Active");
  EXPECT_EQ(panel.ItemProperty(item, "XAyatanaLabel").toString(), "");
  // Hosts that look before they read find the label and its signal.
  QDBusMessage described = panel.Call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Introspectable", "Introspect");
  EXPECT_TRUE(described.arguments().value(0).toString().contains(R"(<signal name="XAyatanaNewLabel">)"))
      << described.errorMessage().toStdString();

  // The panel restarts: its new watcher knows no items until the agent
  // registers again.
  standin_.terminate();
  ASSERT_TRUE(standin_.waitForFinished(10000));
  StartStandin();
  ASSERT_TRUE(RunUntil([&] { return !(item = panel.Item()).isEmpty(); }, 20)) << agent.readAll().toStdString();
  ASSERT_TRUE(RunUntil([&] { return (menu = panel.Layout(item)).children.size() == 4; }, 20));

  // "Check for Update…" asks the application; without a handler for its
  // scheme the maker's page opens in the browser.
  const Node* update = Find(menu, [](const Node& n) { return n.label() == "Check for Update…"; });
  ASSERT_NE(update, nullptr);
  panel.Click(item, update->id);
  ASSERT_TRUE(RunUntil([&] { return Opened().size() == 1; }, 20)) << agent.readAll().toStdString();
  EXPECT_EQ(Opened(), std::vector<std::string>{"x-qkaccess://localhost/softwareupdate"});
  Handler("x-qkaccess", false);
  panel.Click(item, update->id);
  ASSERT_TRUE(RunUntil([&] { return Opened().size() == 2; }, 20)) << agent.readAll().toStdString();
  EXPECT_EQ(Opened()[1], "https://tarnwick.example/update");

  agent.terminate();  // SIGTERM
  ASSERT_TRUE(agent.waitForFinished(20000));
  EXPECT_EQ(agent.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(agent.exitCode(), 0) << agent.readAll().toStdString();
}

// A panel's click on an entry of the item's menu triggers it only while the
// entry is enabled: one the menu shows disabled does nothing, whether it was
// disabled itself or is hidden (which the toolkit's own trigger lets pass).
TEST_F(Agent, AClickOnADisabledEntryOfTheMenuTriggersNothing) {
  QMenu menu;
  std::map<std::string, int> triggered;
  auto add = [&](const char* label) {
    QAction* a = menu.addAction(label);
    QObject::connect(a, &QAction::triggered, [&triggered, label] { ++triggered[label]; });
    return a;
  };
  add("On");
  add("Off")->setEnabled(false);
  add("Hidden")->setVisible(false);
  StatusNotifier notifier;
  notifier.setMenu(&menu);
  Panel panel;
  ASSERT_TRUE(RunUntil([&] { return panel.Item() == notifier.service(); }, 10)) << "the item at the watcher";
  Node layout;
  ASSERT_TRUE(RunUntil([&] { return (layout = panel.Layout(notifier.service())).children.size() == 3; }, 10))
      << "the menu's three entries";
  auto entry = [&](const QString& label) {
    const Node* n = Find(layout, [&](const Node& e) { return e.label() == label; });
    EXPECT_NE(n, nullptr) << label.toStdString();
    return n != nullptr ? *n : Node{};
  };
  const Node on = entry("On"), off = entry("Off"), hidden = entry("Hidden");
  EXPECT_EQ(off.properties.value("enabled", true).toBool(), false);
  EXPECT_EQ(hidden.properties.value("enabled", true).toBool(), false);

  // Clicks are answered in the order they came: once the enabled entry's
  // has triggered it, the others' were dealt with.
  panel.Click(notifier.service(), off.id);
  panel.Click(notifier.service(), hidden.id);
  panel.Click(notifier.service(), on.id);
  EXPECT_TRUE(RunUntil([&] { return triggered["On"] == 1; }, 10)) << "the enabled entry's click";
  EXPECT_EQ(triggered, (std::map<std::string, int>{{"On", 1}})) << "a click triggered a disabled entry";
}

// Every call of a panel is answered: a property an entry leaves out has its
// default (a GetProperty of "enabled" on an enabled entry went unanswered,
// the reply's empty value could not be sent), an unknown one is an error,
// and so are arguments of the wrong type.
TEST_F(Agent, EveryCallOfThePanelIsAnswered) {
  QMenu menu;
  menu.addAction("On");
  menu.addAction("Off")->setEnabled(false);
  StatusNotifier notifier;
  notifier.setMenu(&menu);
  Panel panel;
  Node layout;
  ASSERT_TRUE(RunUntil([&] { return (layout = panel.Layout(notifier.service())).children.size() == 2; }, 10))
      << "the menu's two entries";
  const int on = layout.children[0].id, off = layout.children[1].id;
  auto property = [&](int id, const QString& name) {
    return panel.Call(notifier.service(), "/MenuBar", "com.canonical.dbusmenu", "GetProperty", {id, name});
  };
  struct Case {
    int id;
    QString name;
    QVariant want;  // invalid: an error
  };
  for (const Case& c : std::vector<Case>{{on, "enabled", true},
                                         {off, "enabled", false},
                                         {on, "visible", true},
                                         {on, "label", "On"},
                                         {on, "type", "standard"},
                                         {on, "toggle-state", -1},
                                         {on, "no such thing", {}},
                                         {99, "label", {}}}) {
    SCOPED_TRACE(c.name.toStdString() + " of entry " + std::to_string(c.id));
    QDBusMessage reply = property(c.id, c.name);
    if (!c.want.isValid()) {
      EXPECT_EQ(reply.errorName(), "org.freedesktop.DBus.Error.InvalidArgs") << reply.errorMessage().toStdString();
      continue;
    }
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(reply.arguments().value(0).value<QDBusVariant>().variant(), c.want);
  }
  // Lists of entries of another type than ai: reading one as ai aborted the
  // program from inside the bus library.
  for (const auto& [method, arguments] : std::vector<std::pair<QString, QVariantList>>{
           {"EventGroup", {7}},
           {"GetGroupProperties", {QStringList{"a"}, QStringList()}},
           {"AboutToShowGroup", {QStringList{"a"}}},
           {"AboutToShowGroup", {QVariant::fromValue(QDBusVariant(1))}}}) {
    QDBusMessage reply = panel.Call(notifier.service(), "/MenuBar", "com.canonical.dbusmenu", method, arguments);
    EXPECT_EQ(reply.errorName(), "org.freedesktop.DBus.Error.InvalidArgs")
        << method.toStdString() << ": " << reply.errorMessage().toStdString();
  }
  QDBusMessage shown =
      panel.Call(notifier.service(), "/MenuBar", "com.canonical.dbusmenu", "AboutToShowGroup", {QVariant::fromValue(QList<int>{on, 99})});
  ASSERT_EQ(shown.type(), QDBusMessage::ReplyMessage) << shown.errorMessage().toStdString();
  EXPECT_EQ(qdbus_cast<QList<int>>(shown.arguments().value(1)), QList<int>{99}) << "the unknown entry named";
}

// The item is the agent's own on the bus, whatever the toolkit's platform:
// on one whose theme exports no tray icon over the bus (here the offscreen
// platform) a toolkit tray icon never reached the watcher, and the panel
// never had an item.
TEST_F(Agent, TheProgramOffersItsItemOnAToolkitPlatformWithoutATray) {
  QProcess agent;
  ASSERT_NO_FATAL_FAILURE(StartProgram(agent, {"QT_QPA_PLATFORM=offscreen"}));
  Panel panel;
  QString item;
  ASSERT_TRUE(RunUntil([&] { return !(item = panel.Item()).isEmpty(); }, 20)) << agent.readAll().toStdString();
  ASSERT_TRUE(RunUntil([&] { return panel.Layout(item).children.size() == 4; }, 20)) << agent.readAll().toStdString();
  EXPECT_FALSE(panel.IconPixmap(item).empty()) << "the stopped picture";
  agent.terminate();
  ASSERT_TRUE(agent.waitForFinished(20000));
  EXPECT_EQ(agent.exitCode(), 0) << agent.readAll().toStdString();
}

// The seconds of a count-down title ("2m 58s").
std::optional<int> Seconds(const std::string& title) {
  QRegularExpressionMatch m =
      QRegularExpression(QRegularExpression::anchoredPattern(R"((?:(\d+)m )?(\d+)s)")).match(QString::fromStdString(title));
  if (!m.hasMatch()) return std::nullopt;
  return (m.hasCaptured(1) ? m.captured(1).toInt() * 60 : 0) + m.captured(2).toInt();
}

TEST_F(Agent, CountsDownToTheNextTriggerAndShowsStoppedWhileTheDaemonIsGone) {
  daemon.Start();
  Qkctl({"scheduler.setenabled", "enabled:boolean=true"});
  Qkctl({"notifications.setnotifyperiod", "seconds:integer=900"});

  // The count-down reads a clock of the test's, which stands still but for
  // the seconds the test moves it on: each tick of the due timer shows the
  // time left by that clock, however late the ticks come.
  const base::Time launched = base::SystemClock()->Now();
  auto advanced = std::make_shared<std::atomic<int64_t>>(0);
  Launch([launched, advanced] { return launched.Add(advanced->load() * base::Second); });
  StatusItem* item = delegate->statusItem();
  // Idle (nothing scheduled): the picture alone, titled by the program's
  // name in a panel's list of items.
  ASSERT_TRUE(RunUntil([&] { return !Stopped() && item->image().has_value(); }, 30)) << daemon.Log();
  // A host that draws text beside an item hears each new label.
  Panel panel;
  QString shown;
  ASSERT_TRUE(RunUntil([&] { return !(shown = panel.Item()).isEmpty(); }, 20));
  LabelSignals announced(panel.bus(), shown);
  EXPECT_EQ(panel.ItemProperty(shown, "Title").toString(), QGuiApplication::applicationDisplayName());
  EXPECT_EQ(panel.ItemProperty(shown, "Status").toString(), "Active");
  EXPECT_EQ(panel.ItemProperty(shown, "XAyatanaLabel").toString(), "");
  EXPECT_EQ(panel.ToolTip(shown), "");

  // Under three minutes by the test's clock, so that seconds show.
  std::string due = launched.Add(3 * base::Minute - 5 * base::Second).UTC().Format(base::kRFC3339);
  std::ofstream(daemon.dir + "/events.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array><dict>"
         "<key>unique ID</key><string>nap</string><key>name</key><string>Nap</string>"
         "<key>triggers</key><array><dict><key>type</key><string>once</string><key>date</key><date>"
      << due
      << "</date></dict></array><key>criteria</key><dict><key>conditions</key><array/></dict>"
         "<key>actions</key><array><dict><key>type</key><string>sleep</string></dict></array></dict></array></plist>\n";
  Qkctl({"eventstore.store", "events=(plist:file://" + daemon.dir + "/events.plist)"});

  int ticks = 0;
  const QTimer* counted = nullptr;
  auto awaitTicks = [&](int more) {
    const int until = ticks + more;
    return RunUntil(
        [&] {
          // A new status record replaces the timer.
          if (delegate->dueTimer() != counted && (counted = delegate->dueTimer()) != nullptr)
            QObject::connect(counted, &QTimer::timeout, [&ticks] { ++ticks; });
          return ticks >= until;
        },
        30);
  };
  ASSERT_TRUE(awaitTicks(1)) << daemon.Log();
  std::optional<int> first = Seconds(item->title().toStdString());
  ASSERT_TRUE(first) << item->title().toStdString();
  EXPECT_LE(*first, 179);
  EXPECT_GE(*first, 120);
  std::vector<std::pair<std::string, std::string>> titles;
  for (int step = 0; step <= 3; ++step) {
    *advanced = step;
    ASSERT_TRUE(awaitTicks(2));
    EXPECT_EQ(Seconds(item->title().toStdString()), *first - step) << step << ": " << item->title().toStdString();
    // The label is the title shown, its guide the same text.
    EXPECT_EQ(panel.ItemProperty(shown, "XAyatanaLabel").toString(), item->title());
    EXPECT_EQ(panel.ItemProperty(shown, "XAyatanaLabelGuide").toString(), item->title());
    titles.emplace_back(item->title().toStdString(), item->title().toStdString());
  }
  // Each title announced once, in turn.
  ASSERT_TRUE(RunUntil([&] { return announced.seen.size() >= titles.size(); }, 10))
      << ::testing::PrintToString(announced.seen);
  EXPECT_EQ(std::vector(announced.seen.end() - titles.size(), announced.seen.end()), titles);
  // The tray's picture: the title drawn, as wide as the item's length.
  ASSERT_TRUE(RunUntil([&] { return !delegate->statusItemResize()->animating(); }, 5));
  QImage picture = item->picture();
  EXPECT_EQ(picture.width(), std::lround(item->length()));
  EXPECT_GT(item->length(), item->thickness() * 1.2) << "wider than the picture alone";
  std::filesystem::create_directories(QK_AGENT_OUTPUT);
  EXPECT_TRUE(picture.save(QString(QK_AGENT_OUTPUT) + "/countdown.png"));
  EXPECT_FALSE(panel.IconPixmap(shown).empty());
  // What the panel shows as the tool tip: the status's own, else the
  // count-down (panels draw no text beside an item).
  EXPECT_EQ(panel.ToolTip(shown), item->shownToolTip());
  EXPECT_FALSE(panel.ToolTip(shown).isEmpty());

  // "10 minutes" under "Delay" in the trigger's row of the status menu
  // moves the trigger.
  // The row's own menu needs the connection's rights: a status menu
  // fetched as the session was established can come without it, and
  // nothing is announced when the rights arrive. The menu is fetched again
  // as the next event would have it fetched.
  Node menu;
  const Node* row = nullptr;
  auto start = std::chrono::steady_clock::now();
  bool refetched = false;
  ASSERT_TRUE(RunUntil(
      [&] {
        menu = panel.Layout(shown);
        row = Find(menu, [](const Node& n) { return n.label().startsWith("Nap"); });
        if (row != nullptr && !row->children.empty()) return true;
        if (!refetched && std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) {
          refetched = true;
          delegate->updateStatusItems();
        }
        return false;
      },
      30))
      << ::testing::PrintToString(Labels(menu));
  const Node* delay = nullptr;
  bool underDelay = false;
  for (const Node& entry : row->children) {
    if (entry.label() == "Delay") underDelay = true;
    if (underDelay && entry.label().startsWith("10 minutes")) {
      delay = &entry;
      break;
    }
  }
  ASSERT_NE(delay, nullptr) << ::testing::PrintToString(Labels(*row));
  // A click on the item opens the same menu where the panel says.
  panel.Call(shown, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", {40, 12});
  ASSERT_TRUE(RunUntil([&] { return delegate->menu()->isVisible(); }, 10));
  EXPECT_EQ(delegate->menu()->pos(), QPoint(40, 12));
  EXPECT_EQ(delegate->menu()->actions().size(), qsizetype(menu.children.size()));
  delegate->menu()->hide();
  std::string later = base::Parse(base::kRFC3339, due)->Add(10 * base::Minute).UTC().Format(base::kRFC3339);
  std::string pending;
  {
    // Under a full test run the form's transfer has failed once ("action
    // error: … partial file") without the trigger moving: a choice whose
    // form failed so is made once more, as its user would.
    local::testing::LogLines log;
    std::vector<std::string> lines;
    auto failed = [&] {
      for (std::string& l : log.Take()) lines.push_back(std::move(l));
      return std::ranges::any_of(lines, [](const std::string& l) { return l.starts_with("action error: "); });
    };
    auto moved = [&] { return (pending = Qkctl({"scheduler.pending"})).find(later) != std::string::npos; };
    panel.Click(shown, delay->id);
    RunUntil([&] { return moved() || failed(); }, 20);
    if (!moved() && failed()) {
      panel.Click(shown, delay->id);
      RunUntil(moved, 20);
    }
    ASSERT_TRUE(moved()) << pending << ::testing::PrintToString(lines);
  }

  // The daemon stops: the stopped display and the default menu.
  daemon.Stop(SIGTERM);
  ASSERT_TRUE(RunUntil([&] { return Stopped(); }, 30));
  EXPECT_EQ(delegate->dueTimer(), nullptr);
  EXPECT_EQ(item->title(), "");
  EXPECT_EQ(item->toolTip(), "");
  EXPECT_EQ(panel.ItemProperty(shown, "XAyatanaLabel").toString(), "");
  ASSERT_TRUE(RunUntil([&] { return !announced.seen.empty() && announced.seen.back().first.empty(); }, 10));

  // The stopped picture as the panel has it: square, its shape centred,
  // and standing out from a light panel and from a dark one.
  std::vector<QImage> pictures;
  ASSERT_TRUE(RunUntil([&] { return !(pictures = panel.IconPictures(shown)).empty(); }, 10));
  const QImage& stopped = pictures.front();
  EXPECT_EQ(stopped.width(), stopped.height());
  int left = stopped.width(), right = -1, top = stopped.height(), bottom = -1;
  for (int y = 0; y < stopped.height(); ++y)
    for (int x = 0; x < stopped.width(); ++x)
      if (qAlpha(stopped.pixel(x, y)) > 0) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  ASSERT_GE(right, left) << "an empty picture";
  EXPECT_LE(std::abs(left - (stopped.width() - 1 - right)), 1) << left << " to " << right;
  EXPECT_LE(std::abs(top - (stopped.height() - 1 - bottom)), 1) << top << " to " << bottom;
  for (const auto& [name, colour] : std::vector<std::pair<std::string, QColor>>{
           {"light", QColor(0xf2, 0xf2, 0xf2)}, {"dark", QColor(0x22, 0x22, 0x26)}}) {
    auto [onPanel, standing] = OnPanel(stopped, colour);
    EXPECT_GE(standing, stopped.width() * stopped.height() / 12) << "on a " << name << " panel";
    // Four times as large, as a person would look at it.
    EXPECT_TRUE(onPanel.scaled(onPanel.size() * 4, Qt::KeepAspectRatio, Qt::FastTransformation)
                    .save(QString::fromStdString(std::string(QK_AGENT_OUTPUT) + "/status-item-" + name + ".png")));
  }
  ASSERT_TRUE(RunUntil([&] { return Labels(menu = panel.Layout(shown)).size() == 4; }, 10));
  EXPECT_EQ(Labels(menu)[2], "Check for Update…");
  // Back again: the daemon's status returns.
  daemon.Start();
  ASSERT_TRUE(RunUntil([&] { return !Stopped() && delegate->dueTimer() != nullptr; }, 30)) << daemon.Log();

  // A page of the daemon with an input, or posted, goes to the daemon.
  auto served = [&] {
    std::string log = daemon.Log();
    size_t n = 0;
    for (size_t at = 0; (at = log.find("local.access.url=/check-for-updates", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  for (std::string_view json : {R"({"action":"/check-for-updates","method":"post"})",
                                R"({"action":"/check-for-updates","inputs":[{"name":"x","value":"1"}]})"}) {
    size_t before = served();
    Any form;
    ASSERT_FALSE(base::json::Unmarshal(json, form));
    delegate->submitForm(form.As<Dictionary>(), "status-items");
    EXPECT_TRUE(RunUntil([&] { return served() > before; }, 20)) << json;
  }
  EXPECT_EQ(Opened(), std::vector<std::string>{});

  // Nothing slept on the stand-in machine.
  auto journal = base::exec::Command(QK_PLATFORM_MACHINE, {"journal", daemon.machine});
  journal.Stdout = base::exec::Redirect::kCapture;
  ASSERT_FALSE(journal.Run());
  EXPECT_EQ(journal.CapturedStdout().find("sleep"), std::string::npos) << journal.CapturedStdout();
}

TEST_F(Agent, APageOfTheDaemonOpensInTheApplicationOrActivatesIt) {
  Launch();
  Dictionary form{{"id", Any(std::string("check for updates"))}, {"action", Any(std::string("/check-for-updates"))}};
  delegate->submitForm(&form, "status-items");
  ASSERT_TRUE(RunUntil([&] { return Opened().size() == 1; }, 20));
  EXPECT_EQ(Opened(), std::vector<std::string>{"x-qkaccess://localhost/checkforupdates"});

  // No handler for the scheme: the installed application is activated on
  // the bus.
  Handler("x-qkaccess", false);
  std::ofstream(xdg_ + "/data/applications/kivo.tarnwick.standard.desktop")
      << "[Desktop Entry]\nType=Application\nName=Tarnwick\nDBusActivatable=true\n";
  Panel panel;
  Application application;
  ASSERT_TRUE(panel.bus().registerVirtualObject("/kivo/tarnwick/standard", &application));
  ASSERT_TRUE(panel.bus().registerService("kivo.tarnwick.standard"));
  local::testing::LogLines log;
  delegate->submitForm(&form, "status-items");
  ASSERT_TRUE(RunUntil([&] { return !application.activations.empty(); }, 20));
  EXPECT_EQ(application.activations, std::vector<std::string>{"Activate"});
  std::vector<std::string> lines = log.Take();
  EXPECT_NE(std::ranges::find(lines, "error opening URL: x-qkaccess://localhost/checkforupdates"), lines.end())
      << ::testing::PrintToString(lines);
  EXPECT_EQ(Opened().size(), 1u);
  panel.bus().unregisterService("kivo.tarnwick.standard");
  panel.bus().unregisterObject("/kivo/tarnwick/standard");
}


// ---- Notifying triggers and warnings ------------------------------------------

// An event of the store in the property-list form qkctl sends: a once
// trigger at due (or none), on demand or not, then its actions.
std::string EventPlist(const std::string& id, const std::string& name, std::optional<base::Time> due,
                       const std::string& actions, bool onDemand = false) {
  std::string triggers =
      due ? "<dict><key>type</key><string>once</string><key>date</key><date>" + due->UTC().Format(base::kRFC3339) +
                "</date></dict>"
          : "";
  return "<dict><key>unique ID</key><string>" + id + "</string><key>name</key><string>" + name +
         "</string><key>triggers</key><array>" + triggers + "</array>" +
         (onDemand ? "<key>behaviours</key><array><string>can perform on demand</string></array>" : "") +
         "<key>criteria</key><dict><key>conditions</key><array/></dict><key>actions</key><array>" + actions +
         "</array></dict>";
}
constexpr char kSleep[] = "<dict><key>type</key><string>sleep</string></dict>";

class Notices : public Agent {
 protected:
  void Store(const std::vector<std::string>& events) {
    std::ofstream out(daemon.dir + "/events.plist");
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array>";
    for (const std::string& e : events) out << e;
    out << "</array></plist>\n";
    out.close();
    Qkctl({"eventstore.store", "events=(plist:file://" + daemon.dir + "/events.plist)"});
  }
  // The notification server's calls of one method, from the stand-in's
  // journal.
  std::vector<QJsonObject> Calls(const QString& member) {
    QFile file(QString::fromStdString(daemon.dir + "/desktop.jsonl"));
    std::vector<QJsonObject> out;
    if (!file.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : file.readAll().split('\n')) {
      QJsonObject entry = QJsonDocument::fromJson(line).object();
      if (entry.value("interface") == "org.freedesktop.Notifications" && entry.value("member") == member)
        out.push_back(entry);
    }
    return out;
  }
  // The postings whose summary begins with the event's name (a warning's
  // names the continuation that shows it, "Careful...").
  std::vector<QJsonObject> Posted(const QString& summary) {
    std::vector<QJsonObject> out;
    for (const QJsonObject& call : Calls("Notify"))
      if (call.value("arguments").toArray()[3].toString().startsWith(summary)) out.push_back(call);
    return out;
  }
  static uint Number(const QJsonObject& notify) { return notify.value("reply").toArray()[0].toInt(); }
  bool Closed(uint number) {
    for (const QJsonObject& call : Calls("CloseNotification"))
      if (uint(call.value("arguments").toArray()[0].toInt()) == number) return true;
    return false;
  }
  void Invoke(uint number, const QString& key) {
    Panel panel;
    QDBusMessage reply = panel.Call("kivo.tarnwick.DesktopStandin", "/kivo/tarnwick/DesktopStandin",
                                    "kivo.tarnwick.DesktopStandin", "InvokeAction", {number, key});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  }
  std::string Journal() {
    std::ifstream in(daemon.dir + "/desktop.jsonl");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string MachineJournal() {
    auto journal = base::exec::Command(QK_PLATFORM_MACHINE, {"journal", daemon.machine});
    journal.Stdout = base::exec::Redirect::kCapture;
    EXPECT_FALSE(journal.Run());
    return journal.CapturedStdout();
  }
};

TEST_F(Notices, NotifyingTriggersAreNotificationsWhoseActionsReachTheDaemon) {
  daemon.Start();
  Qkctl({"scheduler.setenabled", "enabled:boolean=true"});
  Qkctl({"notifications.setnotifyperiod", "seconds:integer=900"});
  // The agent first, its views read: a request that reaches the daemon on
  // a new connection before the connection's certificate is confirmed is
  // answered as an unauthenticated one (a notification without actions).
  Launch();
  ASSERT_TRUE(RunUntil([&] { return !Stopped() && delegate->statusItem()->image().has_value(); }, 30));
  RunUntil([] { return false; }, 2);
  base::Time now = base::SystemClock()->Now();
  base::Time nightly = base::Unix(now.Add(5 * base::Minute).Unix(), 0);
  Store({EventPlist("nightly", "Nightly", nightly, kSleep),
         EventPlist("second", "Second", now.Add(6 * base::Minute), kSleep)});
  // Both posted, and the service's answers read (a choice is known by the
  // number they gave).
  ASSERT_TRUE(RunUntil(
      [&] {
        return Posted("Nightly").size() == 1 && Posted("Second").size() == 1 &&
               delegate->notifications()->displayedIdentifiers().size() == 2;
      },
      30))
      << daemon.Log();

  // Silent, its time and where it comes from, then Delay and Cancel.
  QJsonArray notify = Posted("Nightly")[0].value("arguments").toArray();
  QString body = notify[4].toString();
  EXPECT_TRUE(body.startsWith("Performing soon, ") && body.endsWith(".\nScheduled by Tarnwick")) << body.toStdString();
  QJsonArray actions = notify[5].toArray();
  ASSERT_EQ(actions.size(), 4);
  EXPECT_EQ(actions[1].toString(), "Delay 10 minutes");
  EXPECT_EQ(actions[3].toString(), "Cancel");
  EXPECT_EQ(notify[6].toObject().value("urgency").toInt(), 1);
  EXPECT_TRUE(notify[6].toObject().value("suppress-sound").toBool());
  // The two menus are the same: one category.
  EXPECT_EQ(delegate->notifications()->categories().size(), 1u);

  // "Delay 10 minutes" on the desktop moves the trigger.
  std::string delayed = nightly.Add(10 * base::Minute).UTC().Format(base::kRFC3339);
  Invoke(Number(Posted("Nightly")[0]), actions[0].toString());
  std::string pending;
  ASSERT_TRUE(RunUntil(
      [&] {
        Any value;
        if (base::json::Unmarshal(pending = Qkctl({"scheduler.pending"}), value)) return false;
        return pending.find(delayed.substr(0, 16)) != std::string::npos;
      },
      30))
      << pending << " lacks " << delayed;
  // Never two postings of the trigger shown at once.
  size_t shown = Posted("Nightly").size();
  size_t closed = 0;
  for (const QJsonObject& call : Posted("Nightly")) closed += Closed(Number(call));
  EXPECT_LE(shown - closed, 1u);

  // "Cancel" on the second: no longer notifying, its notification closed.
  QJsonObject second = Posted("Second")[0];
  Invoke(Number(second), second.value("arguments").toArray()[5].toArray()[2].toString());
  ASSERT_TRUE(RunUntil([&] { return Closed(Number(second)); }, 30)) << Qkctl({"notifications.current"});
  EXPECT_EQ(Qkctl({"notifications.current"}).find("Second"), std::string::npos);
  EXPECT_EQ(MachineJournal().find("sleep"), std::string::npos);
}

// Delay, Reset, Delay, Reset from the status menu on one event: the daemon
// swaps the trigger between two identifiers, so the notification of each
// step is posted for an identifier shown two steps before. After each step
// exactly one notification of the event shows, with the pending time and
// its Delay and Cancel buttons.
TEST_F(Notices, DelayAndResetFromTheMenuEachShowTheirTime) {
  daemon.Start();
  Qkctl({"scheduler.setenabled", "enabled:boolean=true"});
  Qkctl({"notifications.setnotifyperiod", "seconds:integer=900"});
  Launch();
  ASSERT_TRUE(RunUntil([&] { return !Stopped() && delegate->statusItem()->image().has_value(); }, 30));
  base::Time now = base::SystemClock()->Now();
  const base::Time nightly = base::Unix(now.Add(5 * base::Minute).Unix(), 0);
  Store({EventPlist("nightly", "Nightly", nightly, kSleep)});

  // The value of a form's input.
  auto inputOf = [](const Dictionary* form, const std::string& name) -> std::optional<std::string> {
    if (const local::Array* inputs = local::KIVOQKLEncoding::arrayFromDictionary(form, "inputs", nullptr))
      for (const Any& input : *inputs)
        if (local::KIVOQKLEncoding::stringFromDictionary(input, "name", "") == name)
          return local::KIVOQKLEncoding::stringFromDictionary(input, "value", "");
    return std::nullopt;
  };
  // The event's entry of the status menu, and its item whose form is id
  // (with the input seconds when given) for a trigger other than the one
  // named (the menu of the step before names the trigger it replaced).
  auto item = [&](const std::string& id, const std::string& seconds, const std::string& notTrigger,
                  std::string& trigger) -> QAction* {
    if (delegate->menu() == nullptr) return nullptr;
    for (QAction* entry : delegate->menu()->actions()) {
      if (!entry->text().startsWith("Nightly") || entry->menu() == nullptr) continue;
      for (QAction* action : entry->menu()->actions()) {
        const Dictionary* form = local::KIVOQKLEncoding::menuItemForm(*action);
        if (form == nullptr || local::KIVOQKLEncoding::stringFromDictionary(form, "id", "") != id) continue;
        if (!seconds.empty() && inputOf(form, "seconds") != seconds) continue;
        trigger = inputOf(form, "_id").value_or("");
        if (trigger != notTrigger) return action;
      }
    }
    return nullptr;
  };
  // The notifications of the event on show: posted and not closed.
  auto shown = [&] {
    std::vector<QJsonObject> out;
    for (const QJsonObject& call : Posted("Nightly"))
      if (!Closed(Number(call))) out.push_back(call);
    return out;
  };
  // One on show, its time the one given (hours and minutes as the daemon
  // writes them, in either clock), with Delay and Cancel.
  auto showsTime = [&](base::Time at, std::string& seen) {
    std::vector<QJsonObject> on = shown();
    seen = std::to_string(on.size()) + " shown";
    if (on.size() != 1) return false;
    QJsonArray arguments = on[0].value("arguments").toArray();
    QString body = arguments[4].toString();
    QJsonArray actions = arguments[5].toArray();
    seen += ": " + body.toStdString();
    QRegularExpressionMatch time = QRegularExpression("(\\d{1,2}):(\\d{2})").match(body);
    const QTime local = QDateTime::fromSecsSinceEpoch(at.Unix()).time();
    return time.hasMatch() && time.captured(2).toInt() == local.minute() &&
           time.captured(1).toInt() % 12 == local.hour() % 12 && actions.size() == 4 &&
           actions[1].toString().startsWith("Delay ") && actions[3].toString() == "Cancel";
  };
  std::string seen;
  ASSERT_TRUE(RunUntil([&] { return showsTime(nightly, seen); }, 30)) << "the first notification: " << seen;

  const struct {
    const char* step;
    const char* form;
    const char* seconds;
    base::Time pending;
  } steps[] = {
      {"Delay", "delay scheduled", "600", nightly.Add(10 * base::Minute)},
      {"Reset", "reset scheduled", "", nightly},
      {"Delay again", "delay scheduled", "600", nightly.Add(10 * base::Minute)},
      {"Reset again", "reset scheduled", "", nightly},
  };
  // Each step replaces the queued trigger by one of another identifier: the
  // next step is taken from the menu that names the new one, not from the
  // menu of the step before while the agent has yet to be told.
  std::string last, trigger;
  for (const auto& step : steps) {
    QAction* action = nullptr;
    ASSERT_TRUE(RunUntil([&] { return (action = item(step.form, step.seconds, last, trigger)) != nullptr; }, 20))
        << step.step << ": its entry in the status menu for a trigger other than " << last << " (last seen "
        << trigger << ")";
    last = trigger;
    action->trigger();
    const std::string due = step.pending.UTC().Format(base::kRFC3339).substr(0, 16);
    std::string pending;
    ASSERT_TRUE(RunUntil([&] { return (pending = Qkctl({"scheduler.pending"})).find(due) != std::string::npos; }, 30))
        << step.step << ": " << pending << " lacks " << due;
    EXPECT_TRUE(RunUntil([&] { return showsTime(step.pending, seen); }, 30))
        << step.step << ": the notification of " << due << ": " << seen << "\n" << Journal();
  }
}

TEST_F(Notices, AWarningShowsAPanelOnEveryScreenUntilItEnds) {
  daemon.Start();
  Qkctl({"scheduler.setenabled", "enabled:boolean=true"});
  auto warn = [](int seconds) {
    return "<dict><key>type</key><string>warn</string><key>seconds</key><integer>" + std::to_string(seconds) +
           "</integer><key>message</key><string>Careful now.</string></dict>" + std::string(kSleep);
  };
  // A performing event is not offered on demand again: the second
  // scenario has an event of its own.
  Store({EventPlist("careful", "Careful", std::nullopt, warn(5), true),
         EventPlist("hold", "Hold", std::nullopt, warn(60), true)});
  Launch();
  ASSERT_TRUE(RunUntil([&] { return delegate->statusItem()->toolTip() != "" || !Stopped(); }, 30));
  const auto screens = QGuiApplication::screens();
  Qkctl({"ondemand.perform", "unique ID=careful"});
  ASSERT_TRUE(RunUntil([&] { return delegate->warnings().size() == size_t(screens.size()); }, 30)) << daemon.Log();

  // One panel on each screen: a third of its smaller side wide, centred in
  // its available area, the event's name, picture and message.
  std::filesystem::create_directories(QK_AGENT_OUTPUT);
  for (qsizetype i = 0; i < screens.size(); ++i) {
    const auto& panel = delegate->warnings()[i];
    QRect area = screens[i]->availableGeometry();
    EXPECT_EQ(panel->screen(), screens[i]);
    EXPECT_EQ(panel->width(), std::lround(std::min(screens[i]->geometry().width(), screens[i]->geometry().height()) / 3.0));
    EXPECT_LE(std::abs(panel->geometry().center().x() - area.center().x()), 1);
    EXPECT_LE(std::abs(panel->geometry().center().y() - area.center().y()), 1);
    EXPECT_TRUE(panel->windowTitle().startsWith("Careful")) << panel->windowTitle().toStdString();
    ASSERT_NE(panel->messageField(), nullptr);
    EXPECT_EQ(panel->messageField()->text(), "Careful now.");
    EXPECT_FALSE(panel->picture().isNull());
    QCoreApplication::processEvents();
    screens[i]->grabWindow(0).save((QString(QK_AGENT_OUTPUT) + "/warning-screen-%1.png").arg(i));
  }
  ASSERT_TRUE(RunUntil([&] { return Posted("Careful").size() == 1; }, 20)) << Journal();
  QJsonObject warning = Posted("Careful")[0];
  EXPECT_EQ(warning.value("arguments").toArray()[6].toObject().value("urgency").toInt(), 2);
  EXPECT_EQ(warning.value("arguments").toArray()[4].toString(), "Performing now.\nCareful now.");

  // The warning ends (its five seconds, then the stand-in's sleep): the
  // panels close and so does its notification.
  ASSERT_TRUE(RunUntil([&] { return delegate->warnings().empty() && Closed(Number(warning)); }, 30)) << daemon.Log();

  // Another warning, then the daemon stops while it shows: all of it goes.
  // The warning is read as its event would have it read (the event's
  // delivery is the first scenario's): under a loaded machine the stream's
  // event has been seen to come late.
  Qkctl({"ondemand.perform", "unique ID=hold"});
  delegate->updateWarning();
  ASSERT_TRUE(RunUntil([&] { return !delegate->warnings().empty() && Posted("Hold").size() == 1; }, 30))
      << daemon.Log();
  ASSERT_TRUE(RunUntil([&] { return delegate->notifications()->isDisplayed(kWarningNotificationIdentifier); }, 20));
  daemon.Stop(SIGTERM);
  ASSERT_TRUE(RunUntil([&] { return delegate->warnings().empty() && Closed(Number(Posted("Hold")[0])); }, 30));

  // The agent's end takes its picture folder.
  std::string folder = delegate->notifications()->tempDirectory();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(std::filesystem::exists(folder));
  delegate->applicationWillTerminate();
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// The status menu's pictures are legible whatever colours the panel draws
// the menu in: each entry's exported picture, over a dark and a light
// menu's background, has its shape apart from the background (templates
// were exported black, and vanished into a dark menu). The stand-in panel
// draws the menu both ways (the test's output keeps the pictures).
TEST_F(Agent, TheMenusPicturesAreLegibleOnDarkAndLightMenus) {
  daemon.Start();
  Launch();
  Panel panel;
  QString item;
  ASSERT_TRUE(RunUntil([&] { return !(item = panel.Item()).isEmpty(); }, 20)) << "the status item";
  std::vector<QImage> pictures;
  std::function<void(const Node&)> collect = [&](const Node& node) {
    QImage picture;
    if (picture.loadFromData(node.properties.value("icon-data").toByteArray())) pictures.push_back(picture);
    for (const Node& child : node.children) collect(child);
  };
  ASSERT_TRUE(RunUntil([&] {
    pictures.clear();
    collect(panel.Layout(item));
    return pictures.size() >= 3;
  }, 30)) << "entries with pictures: " << pictures.size() << " " << daemon.Log();
  for (QColor background : {QColor(0x2b, 0x2b, 0x2b), QColor(0xf2, 0xf2, 0xf2)}) {
    for (size_t i = 0; i < pictures.size(); ++i) {
      QImage over(pictures[i].size(), QImage::Format_RGB32);
      over.fill(background);
      QPainter(&over).drawImage(0, 0, pictures[i]);
      int shape = 0, apart = 0;
      for (int y = 0; y < over.height(); ++y)
        for (int x = 0; x < over.width(); ++x) {
          if (qAlpha(pictures[i].pixel(x, y)) < 128) continue;
          ++shape;
          if (std::abs(qGray(over.pixel(x, y)) - qGray(background.rgb())) >= 100) ++apart;
        }
      EXPECT_GE(apart, std::max(4, shape / 10))
          << "picture " << i << " on " << background.name().toStdString() << ": " << apart << " of " << shape
          << " pixels apart from the background";
    }
  }
  std::filesystem::create_directories(QK_AGENT_OUTPUT);
  for (const char* look : {"light", "dark"}) {
    QProcess drawing;
    QStringList args;
    if (std::string(look) == "dark") args << "--dark";
    args << QString(QK_AGENT_OUTPUT) + "/status-menu-" + look + ".png";
    drawing.start(QK_DESKTOP_PANEL, args);
    ASSERT_TRUE(RunUntil([&] { return drawing.state() == QProcess::NotRunning; }, 30)) << "the panel's picture";
    EXPECT_EQ(drawing.exitCode(), 0) << drawing.readAllStandardError().toStdString();
  }
}


}  // namespace agent_test
}  // namespace notifications

#include "agent_test.moc"
