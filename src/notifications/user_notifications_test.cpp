// The presenter against the desktop stand-in's notification server, on a
// bus of the test's own: what it posts (read from the stand-in's journal),
// what it ignores, and what a click or a close on the desktop does.
#include "notifications/user_notifications.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <atomic>
#include <filesystem>

#include "local/local_testing.h"
#include "local/platform.h"
#include "local/served_testing.h"
#include "notifications/notifications_testing.h"

namespace notifications {
namespace user_notifications_test {

// What the delegate was told, in order.
class Recorder : public KIVOQKUINotificationDelegate {
 public:
  std::vector<std::string> calls;
  void notificationPerforming(const std::string& identifier, const local::Dictionary* form) override {
    calls.push_back("performing " + identifier + " " + (form ? local::Describe(*form) : "none"));
  }
  void notificationDidPresent(const std::string& identifier) override { calls.push_back("present " + identifier); }
  void notificationDidAcknowledge(const std::string& identifier) override {
    calls.push_back("acknowledge " + identifier);
  }
};

class Presenter : public ::testing::Test {
 protected:
  void TearDown() override { presenter_.reset(); }

  void StartStandin() { desktop_.StartStandin(); }
  KIVOQKUINotifications& Make() {
    presenter_ = std::make_unique<KIVOQKUINotifications>(desktop_.Connection());
    presenter_->setDelegate(&recorder_);
    return *presenter_;
  }
  // Runs the loop until done holds (the bus answers asynchronously).
  template <class Done>
  bool Until(Done done) {
    return local::testing::RunUntil(done, 20);
  }
  std::vector<QJsonObject> Calls(const QString& member) { return desktop_.Calls(member); }
  void Control(const QString& method, const QVariantList& arguments) { desktop_.Control(method, arguments); }
  bool Logged(const std::string& line) {
    for (auto& taken : log_.Take()) lines_.push_back(std::move(taken));
    for (const auto& kept : lines_)
      if (kept == line) return true;
    return false;
  }
  static local::Dictionary Form(const std::string& id) {
    return {{"id", base::reflect::Any(id)}, {"method", base::reflect::Any(std::string("post"))}};
  }
  static local::Image Picture() {
    QImage bitmap(8, 8, QImage::Format_ARGB32);
    bitmap.fill(Qt::red);
    return local::Image(bitmap);
  }

  int argc_ = 1;
  char name_[8] = "agent";
  char* argv_[2] = {name_, nullptr};
  local::platform::Application app_{argc_, argv_, true};
  local::testing::LogLines log_;
  std::vector<std::string> lines_;
  testing::DesktopBus desktop_;
  Recorder recorder_;
  std::unique_ptr<KIVOQKUINotifications> presenter_;
};

TEST_F(Presenter, PostsOnceWithTheActionsInOrderAndTheImageInAPrivateFolder) {
  StartStandin();
  auto& presenter = Make();
  ASSERT_TRUE(Until([&] { return Logged("notifications allowed: yes"); }));

  KIVOQKUINotificationActions actions("notify.adjustable.ab12");
  actions.addActionWithIdentifier("delay scheduled", "Delay 10 minutes", false, Form("delay scheduled"));
  actions.addActionWithIdentifier("cancel scheduled", "Cancel", true, Form("cancel scheduled"));
  presenter.displayWithIdentifier("kivo.tarnwick.notifying/t1", "Nightly", "Performing soon, 22:30.",
                                  "Scheduled by Tarnwick", Picture(), false, &actions);
  ASSERT_TRUE(Until([&] { return presenter.isDisplayed("kivo.tarnwick.notifying/t1"); }));

  auto notify = Calls("Notify");
  ASSERT_EQ(notify.size(), 1u);
  QJsonArray arguments = notify[0].value("arguments").toArray();
  EXPECT_EQ(arguments[0].toString(), "Tarnwick Notifications");
  EXPECT_EQ(arguments[1].toInt(), 0);  // replaces nothing
  EXPECT_EQ(arguments[3].toString(), "Nightly");
  EXPECT_EQ(arguments[4].toString(), "Performing soon, 22:30.\nScheduled by Tarnwick");
  EXPECT_EQ(arguments[5].toArray(),
            (QJsonArray{"delay scheduled", "Delay 10 minutes", "cancel scheduled", "Cancel"}));
  QJsonObject hints = arguments[6].toObject();
  EXPECT_EQ(hints.value("urgency").toInt(), 1);
  EXPECT_TRUE(hints.value("suppress-sound").toBool());
  EXPECT_FALSE(hints.contains("sound-name"));
  EXPECT_EQ(arguments[7].toInt(), 0);  // no expiry

  // The image: a file of its own in a folder only this user can enter,
  // whose name nobody could have taken first.
  std::string image = QUrl(hints.value("image-path").toString()).toLocalFile().toStdString();
  ASSERT_TRUE(std::filesystem::is_regular_file(image)) << image;
  struct stat info{};
  ASSERT_EQ(::stat(presenter.tempDirectory().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(image.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::filesystem::path root = std::filesystem::path(presenter.tempDirectory()).parent_path();
  EXPECT_NE(root, std::filesystem::path(QDir::tempPath().toStdString()));
  EXPECT_EQ(presenter.categories(), std::set<std::string>{"notify.adjustable.ab12"});

  // The same identifier again posts nothing.
  presenter.displayWithIdentifier("kivo.tarnwick.notifying/t1", "Nightly", "", "", std::nullopt, false, nullptr);
  EXPECT_TRUE(Logged("ignoring duplicate notification kivo.tarnwick.notifying/t1: Nightly"));
  Control("FailNext", {"GetCapabilities", 0u});  // a round trip: the stand-in has seen all before it
  EXPECT_EQ(Calls("Notify").size(), 1u);

  // The presenter's end closes what it posted and takes its folder.
  presenter_.reset();
  EXPECT_FALSE(std::filesystem::exists(root));
  ASSERT_TRUE(Until([&] { return Calls("CloseNotification").size() == 1; }));
}

TEST_F(Presenter, ASoundIsCriticalAndTheBodyIsWhicheverTextIsThere) {
  StartStandin();
  auto& presenter = Make();
  presenter.displayWithIdentifier(kWarningNotificationIdentifier, "Nightly", "", "Performing now.", std::nullopt, true,
                                  nullptr);
  presenter.displayWithIdentifier("kivo.tarnwick.notifying/t2", "Other", "Soon.", "", std::nullopt, false, nullptr);
  ASSERT_TRUE(Until([&] { return presenter.isDisplayed("kivo.tarnwick.notifying/t2"); }));
  ASSERT_TRUE(Until([&] { return presenter.isDisplayed(kWarningNotificationIdentifier); }));
  // Each posting by its title: the two calls need not reach the service in
  // the order they were made (it took them the other way round a few times
  // in a thousand on a loaded machine).
  auto notify = Calls("Notify");
  ASSERT_EQ(notify.size(), 2u);
  auto titled = [&](const QString& title) {
    for (const auto& call : notify) {
      QJsonArray arguments = call.value("arguments").toArray();
      if (arguments[3].toString() == title) return arguments;
    }
    return QJsonArray();
  };
  QJsonArray warning = titled("Nightly");
  EXPECT_EQ(warning[4].toString(), "Performing now.");
  EXPECT_EQ(warning[5].toArray(), QJsonArray());
  QJsonObject hints = warning[6].toObject();
  EXPECT_EQ(hints.value("urgency").toInt(), 2);
  EXPECT_EQ(hints.value("sound-name").toString(), "dialog-warning");
  EXPECT_FALSE(hints.contains("suppress-sound"));
  EXPECT_FALSE(hints.contains("image-path"));
  EXPECT_EQ(titled("Other")[4].toString(), "Soon.");
  EXPECT_EQ(presenter.tempDirectory(), "");
}

TEST_F(Presenter, ARefusedPostingIsLoggedAndTriedAgainAtTheNextUpdate) {
  StartStandin();
  auto& presenter = Make();
  Control("FailNext", {"Notify", 1u});
  presenter.displayWithIdentifier("kivo.tarnwick.notifying/t1", "Nightly", "", "", std::nullopt, false, nullptr);
  ASSERT_TRUE(Until([&] { return Logged("user notification error: refused by the desktop stand-in"); }));
  EXPECT_FALSE(presenter.isDisplayed("kivo.tarnwick.notifying/t1"));
  presenter.displayWithIdentifier("kivo.tarnwick.notifying/t1", "Nightly", "", "", std::nullopt, false, nullptr);
  ASSERT_TRUE(Until([&] { return presenter.isDisplayed("kivo.tarnwick.notifying/t1"); }));
  EXPECT_EQ(Calls("Notify").size(), 2u);
}

TEST_F(Presenter, AChosenActionHandsItsFormOverAndAClosedNotificationStaysDisplayed) {
  StartStandin();
  auto& presenter = Make();
  KIVOQKUINotificationActions actions("m");
  actions.addActionWithIdentifier("delay scheduled", "Delay 10 minutes", false, Form("delay scheduled"));
  presenter.displayWithIdentifier("kivo.tarnwick.notifying/t1", "Nightly", "", "", std::nullopt, false, &actions);
  ASSERT_TRUE(Until([&] { return presenter.isDisplayed("kivo.tarnwick.notifying/t1"); }));
  uint number = 1;  // the stand-in numbers from 1

  Control("InvokeAction", {number, "delay scheduled"});
  ASSERT_TRUE(Until([&] { return recorder_.calls.size() == 2; }));
  Control("InvokeAction", {number, "default"});  // the notification itself
  ASSERT_TRUE(Until([&] { return recorder_.calls.size() == 4; }));
  Control("InvokeAction", {number + 7, "delay scheduled"});  // another program's
  EXPECT_EQ(recorder_.calls, (std::vector<std::string>{
                                 "acknowledge kivo.tarnwick.notifying/t1",
                                 "performing kivo.tarnwick.notifying/t1 " + local::Describe(Form("delay scheduled")),
                                 "acknowledge kivo.tarnwick.notifying/t1",
                                 "performing kivo.tarnwick.notifying/t1 none",
                             }));

  // Closed on the desktop: not posted again while it is listed.
  Control("FailNext", {"GetCapabilities", 0u});
  QDBusMessage close = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                      "org.freedesktop.Notifications", "CloseNotification");
  close.setArguments({number});
  desktop_.Connection().call(close);
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(presenter.isDisplayed("kivo.tarnwick.notifying/t1"));
  presenter.displayWithIdentifier("kivo.tarnwick.notifying/t1", "Nightly", "", "", std::nullopt, false, &actions);
  EXPECT_EQ(Calls("Notify").size(), 1u);
}

// A withdrawal takes effect at once, so that what is posted after it is
// shown after it: a posted notification, one whose posting the service has
// not answered yet (closed once it answers), and one closed on the desktop
// (posted again when it comes back). A Delay and a Reset swap a trigger
// between two identifiers, and the one that comes back was ignored as a
// duplicate, or its older posting stayed.
TEST_F(Presenter, RemovalTakesEffectAtOnceAndAPostingAfterItShows) {
  StartStandin();
  auto& presenter = Make();
  for (const char* id : {"kivo.tarnwick.notifying/a", "kivo.tarnwick.notifying/b", kWarningNotificationIdentifier})
    presenter.displayWithIdentifier(id, id, "", "", std::nullopt, false, nullptr);
  ASSERT_TRUE(Until([&] { return presenter.displayedIdentifiers().size() == 3; }));
  auto number = [&](const QString& summary) -> uint {
    for (const QJsonObject& call : Calls("Notify"))
      if (call.value("arguments").toArray()[3].toString() == summary) return call.value("reply").toArray()[0].toInt();
    return 0;
  };
  auto closed = [&](uint n) {
    return std::ranges::any_of(Calls("CloseNotification"),
                               [&](const QJsonObject& c) { return uint(c.value("arguments").toArray()[0].toInt()) == n; });
  };

  // Posted: withdrawn at once, and posted again right after.
  presenter.removeWithIdentifiers([](const std::string& id) { return id == "kivo.tarnwick.notifying/a"; });
  EXPECT_FALSE(presenter.isDisplayed("kivo.tarnwick.notifying/a"));
  presenter.displayWithIdentifier("kivo.tarnwick.notifying/a", "a again", "", "", std::nullopt, false, nullptr);
  ASSERT_TRUE(Until([&] { return presenter.isDisplayed("kivo.tarnwick.notifying/a") && number("a again") != 0; }));
  EXPECT_TRUE(closed(number("kivo.tarnwick.notifying/a")));
  EXPECT_FALSE(closed(number("a again")));
  EXPECT_TRUE(presenter.isDisplayed("kivo.tarnwick.notifying/b"));
  EXPECT_TRUE(presenter.isDisplayed(kWarningNotificationIdentifier));

  // Withdrawn before the service answered its posting: closed once it has,
  // and the posting after the withdrawal stays.
  presenter.displayWithIdentifier("kivo.tarnwick.notifying/c", "c first", "", "", std::nullopt, false, nullptr);
  presenter.removeWithIdentifiers([](const std::string& id) { return id == "kivo.tarnwick.notifying/c"; });
  presenter.displayWithIdentifier("kivo.tarnwick.notifying/c", "c second", "", "", std::nullopt, false, nullptr);
  ASSERT_TRUE(Until([&] { return number("c first") != 0 && closed(number("c first")); })) << "the first posting closed";
  ASSERT_TRUE(Until([&] { return presenter.isDisplayed("kivo.tarnwick.notifying/c") && number("c second") != 0; }));
  EXPECT_FALSE(closed(number("c second")));

  // Closed on the desktop, then withdrawn: posted again when it comes back.
  QDBusMessage close = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                      "org.freedesktop.Notifications", "CloseNotification");
  close.setArguments({number("kivo.tarnwick.notifying/b")});
  desktop_.Connection().call(close);
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(presenter.isDisplayed("kivo.tarnwick.notifying/b"));
  presenter.removeWithIdentifiers([](const std::string& id) { return id == "kivo.tarnwick.notifying/b"; });
  presenter.displayWithIdentifier("kivo.tarnwick.notifying/b", "b again", "", "", std::nullopt, false, nullptr);
  ASSERT_TRUE(Until([&] { return presenter.isDisplayed("kivo.tarnwick.notifying/b") && number("b again") != 0; }));
}

TEST_F(Presenter, WithoutAServiceNotificationsAreNotAllowed) {
  Make();
  ASSERT_TRUE(Until([&] { return Logged("notifications allowed: no"); }));
  bool reported = false;
  for (const auto& line : lines_) reported = reported || line.starts_with("notifications error: ");
  EXPECT_TRUE(reported);
}

TEST(NotificationActions, AnActionWithoutIdentifierIsLoggedAndKept) {
  local::testing::LogLines log;
  KIVOQKUINotificationActions actions("m");
  actions.addActionWithIdentifier("", "Cancel", true, {});
  ASSERT_EQ(actions.actions().size(), 1u);
  EXPECT_EQ(actions.actions()[0].title, "Cancel");
  EXPECT_TRUE(actions.actions()[0].destructive);
  auto lines = log.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("notification action missing require identifier: Cancel: ")) << lines[0];
}

}  // namespace user_notifications_test
}  // namespace notifications
