// The agent's warnings and notifying triggers, from the views of a test
// server, on the desktop stand-in's notification server: panels on every
// screen, one notification each, a choice sent back as its form, and
// everything withdrawn when the views or the session say so.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QJsonArray>
#include <QScreen>

#include "base/build_path_testing.h"
#include "base/x509/x509_testing.h"
#include "local/local_testing.h"
#include "local/platform.h"
#include "local/served_testing.h"
#include "notifications/app_delegate.h"
#include "notifications/notifications_testing.h"

namespace notifications {
namespace warning_test {

using local::testing::PNG;
using local::testing::RunUntil;

// The first record has an icon and two menu entries, whose form ids serve as the action keys of
// the notification. The second has an empty icon and must never be posted.
constexpr char kNotifying[] = R"([{"id":"t1","title":"Nightly","subtitle":"Performing soon, 22:30:00.",
  "message":"Scheduled by Tarnwick","icon":"icon","menuId":"notify.adjustable.ab",
  "menu":[{"text":"Delay 10 minutes","form":{"id":"delay scheduled","action":"notifying-delay-scheduled",
           "method":"POST","inputs":[{"name":"id","value":"t1"},{"name":"seconds","value":"600"}]}},
          {"text":"Cancel","form":{"id":"cancel scheduled","action":"notifying-cancel","method":"POST",
           "destructive":true,"inputs":[{"name":"id","value":"t1"}]}}]},
  {"id":"t2","title":"No picture","icon":""}])";

// Connects a real delegate to a page server and a notification server that belong to the test.
// SetUp prepares the pages but does not launch, so a test can replace a page before the delegate
// first fetches it; serving a path again replaces its page.
class Warnings : public ::testing::Test {
 protected:
  void SetUp() override {
    local::BundleIdentifier.Set("kivo.tarnwick.test");
    ResourcesFolder.Set(QK_NOTIFICATIONS_RESOURCES);
    desktop_.StartStandin();
    Serve("/status", {200, "application/json", R"({"tooltip":"Idle","text":""})"});
    Serve("/status-items", {200, "application/json", "[]"});
    Serve("/icon", {200, "image/png", PNG(32, 32)});
    Serve("/warning", {200, "application/json",
                       R"({"id":"w1","visible":true,"title":"Nightly","message":"Performing now.","icon":"icon"})"});
    Serve("/notifying", {200, "application/json", kNotifying});
  }
  // The delegate goes first, while the application, the bus and the page server it works with
  // still exist.
  void TearDown() override { delegate.reset(); }

  void Launch() {
    AppDelegate::Options options;
    {
      base::x509::testing::ReusedRSAKeys keys;  // a notary client per launch
      options.notary = local::KIVOQKLNotary::notaryWithPath(server_.NotaryPath());
    }
    options.notificationBus = desktop_.Connection();
    delegate = AppDelegate::create(options);
    delegate->applicationDidFinishLaunching();
  }
  void Serve(const std::string& path, local::testing::Page page) { server_.Serve(path, std::move(page)); }
  // Both notifications posted and answered.
  bool BothDisplayed() {
    // Polled while events are still arriving, so the null check comes first: the delegate has no
    // notifications object after it terminates.
    return delegate->notifications() != nullptr &&
           delegate->notifications()->isDisplayed("kivo.tarnwick.notifying/t1") &&
           delegate->notifications()->isDisplayed(kWarningNotificationIdentifier);
  }
  // The summaries of what was posted, in order.
  std::vector<std::string> Posted() {
    std::vector<std::string> out;
    // Positions in the argument list of Notify used throughout these tests: 3 is the summary, 4
    // the body, 5 the actions and 6 the hints.
    for (const QJsonObject& call : desktop_.Calls("Notify"))
      out.push_back(call.value("arguments").toArray()[3].toString().toStdString());
    return out;
  }

  int argc_ = 1;
  char name_[8] = "agent";
  char* argv_[2] = {name_, nullptr};
  local::platform::Application app_{argc_, argv_, true};
  testing::DesktopBus desktop_;
  local::testing::PageServer server_{"/"};
  std::shared_ptr<AppDelegate> delegate;
};

TEST_F(Warnings, ShownOnEveryScreenAndNotifiedThenWithdrawnWhenTheViewsSaySo) {
  Launch();
  const int screens = static_cast<int>(QGuiApplication::screens().size());
  // Fetching the views and posting over the bus are both asynchronous, so the test waits for
  // panels and notifications together before it looks at either.
  ASSERT_TRUE(RunUntil([&] { return delegate->warnings().size() == size_t(screens) && BothDisplayed(); }, 20))
      << ::testing::PrintToString(Posted());
  EXPECT_EQ(delegate->warnings()[0]->identifier(), "w1");
  EXPECT_EQ(delegate->warnings()[0]->windowTitle(), "Nightly");
  EXPECT_TRUE(delegate->warnings()[0]->isVisible());

  // The warning with sound; the notifying trigger silent, with its two
  // actions; the record without picture not at all.
  std::vector<QJsonObject> notify = desktop_.Calls("Notify");
  // Keyed by summary to prove that the record without picture was left out: the two expected
  // notifications share the key "Nightly", while a third would add "No picture" and make the size
  // 2.
  std::map<std::string, QJsonArray> bySummary;
  for (const auto& call : notify) bySummary[call.value("arguments").toArray()[3].toString().toStdString()] =
                                      call.value("arguments").toArray();
  ASSERT_EQ(bySummary.size(), 1u) << "both are named Nightly";
  QJsonArray warning = notify[0].value("arguments").toArray(), notifying = notify[1].value("arguments").toArray();
  // The two views are fetched independently, so either notification may be posted first. Urgency
  // tells them apart: 2 is critical, which the warning uses, and 1 is normal. When the first call
  // carries 1, the two are swapped.
  if (warning[6].toObject().value("urgency").toInt() != 2) std::swap(warning, notifying);
  EXPECT_EQ(warning[6].toObject().value("urgency").toInt(), 2);
  EXPECT_EQ(warning[4].toString(), "Performing now.");
  EXPECT_EQ(notifying[6].toObject().value("urgency").toInt(), 1);
  // Subtitle and message are joined by a line break; the warning above has no subtitle, so its
  // body is the message alone.
  EXPECT_EQ(notifying[4].toString(), "Performing soon, 22:30:00.\nScheduled by Tarnwick");
  // Actions are one flat list that alternates key and label, so two menu entries make four
  // strings.
  EXPECT_EQ(notifying[5].toArray(),
            (QJsonArray{"delay scheduled", "Delay 10 minutes", "cancel scheduled", "Cancel"}));
  EXPECT_TRUE(delegate->notifications()->isDisplayed("kivo.tarnwick.notifying/t1"));
  EXPECT_FALSE(delegate->notifications()->isDisplayed("kivo.tarnwick.notifying/t2"));

  // The same views again change nothing.
  server_.Requests();
  delegate->updateWarning();
  delegate->updateNotifying();
  size_t fetched = 0;
  ASSERT_TRUE(RunUntil([&] { return (fetched += server_.Requests().size()) >= 2; }, 20));
  // That nothing happens cannot be waited for. Both pages have been requested by now, and these
  // rounds give a mistaken second post the chance to show up before the counts are compared.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(desktop_.Calls("Notify").size(), 2u);
  EXPECT_EQ(delegate->warnings().size(), size_t(screens));

  // "Delay 10 minutes" on the desktop: its form goes to the daemon.
  uint number = warning == notify[0].value("arguments").toArray() ? 2 : 1;
  server_.Requests();
  desktop_.Control("InvokeAction", {number, "delay scheduled"});
  ASSERT_TRUE(RunUntil(
      [&] {
        // Each poll drains the recorded requests, so one that does not match is dropped; the
        // search needs just the one that carries the form's action.
        for (const std::string& request : server_.Requests())
          if (request.find("notifying-delay-scheduled") != std::string::npos) return true;
        return false;
      },
      20));

  // The warning ends and the trigger is no longer notifying.
  Serve("/warning", {200, "application/json", R"({"id":"","visible":false})"});
  Serve("/notifying", {200, "application/json", "[]"});
  delegate->updateWarning();
  delegate->updateNotifying();
  // One close call for the warning and one for the trigger; the panels disappear without the bus
  // and are checked separately.
  ASSERT_TRUE(RunUntil([&] { return delegate->warnings().empty() && desktop_.Calls("CloseNotification").size() == 2; },
                       20));
  EXPECT_FALSE(delegate->notifications()->isDisplayed(kWarningNotificationIdentifier));
}

TEST_F(Warnings, ADisconnectedSessionAndTheEndWithdrawEverything) {
  Launch();
  ASSERT_TRUE(RunUntil([&] { return !delegate->warnings().empty() && BothDisplayed(); }, 20));
  // A session that is reconnecting may come back, so this state must leave panels and
  // notifications alone; the disconnected state below is the one that withdraws them.
  delegate->sessionStateDidChange(local::KIVOQKLSessionStateReconnecting);
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(delegate->warnings().empty()) << "reconnecting keeps them";
  delegate->sessionStateDidChange(local::KIVOQKLSessionStateDisconnected);
  ASSERT_TRUE(RunUntil([&] { return delegate->warnings().empty() && desktop_.Calls("CloseNotification").size() == 2; },
                       20));

  // Established again: shown again; the end closes it all.
  delegate->sessionStateDidChange(local::KIVOQKLSessionStateEstablished);
  ASSERT_TRUE(RunUntil([&] { return !delegate->warnings().empty() && BothDisplayed(); }, 20));
  // The pages have not changed, yet both are posted a second time: withdrawing also forgets what
  // had been shown. Two before and two after make 4.
  EXPECT_EQ(Posted().size(), 4u);
  delegate->applicationWillTerminate();
  EXPECT_TRUE(delegate->warnings().empty());
  EXPECT_EQ(delegate->notifications(), nullptr);
  // Panels and the notifications object are gone as soon as the call returns, but the close calls
  // still travel over the bus and need waiting for: 2 from the disconnection and 2 from the end.
  ASSERT_TRUE(RunUntil([&] { return desktop_.Calls("CloseNotification").size() == 4; }, 20));
}

TEST_F(Warnings, AVisibleWarningWithoutIconShowsNothing) {
  // Replaced before Launch, so the delegate never sees the fixture's warning with an icon. The
  // empty trigger list makes any post the warning's doing.
  Serve("/warning", {200, "application/json", R"({"id":"w2","visible":true,"title":"Nightly","icon":""})"});
  Serve("/notifying", {200, "application/json", "[]"});
  Launch();
  // The tooltip comes from the status page and shows that the launched delegate is handling
  // answers. After that the requests are drained and the warning is fetched once more, so the
  // empty results are not just an early look.
  ASSERT_TRUE(RunUntil([&] { return delegate->statusItem()->toolTip() == "Idle"; }, 20));
  server_.Requests();
  delegate->updateWarning();
  ASSERT_TRUE(RunUntil([&] { return !server_.Requests().empty(); }, 20));
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(delegate->warnings().empty());
  EXPECT_TRUE(Posted().empty());
}

}  // namespace warning_test
}  // namespace notifications
