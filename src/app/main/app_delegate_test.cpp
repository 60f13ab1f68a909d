#include "app/main/app_delegate.h"

#include <QDateTimeEdit>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>

#include "app/main/bundle.h"
#include "app/main/main_testing.h"
#include "app/window/window_testing.h"
#include "base/build_path_testing.h"
#include "base/exec/exec.h"
#include "base/json/json.h"
#include <fstream>
#include "local/platform.h"
#include "softwareupdate/feed_testing.h"

namespace app::main {
namespace app_delegate_test {

using testing::desktop;
using testing::RunUntil;

class Delegate : public testing::WithApplication {
 protected:
  void SetUp() override {
    WithApplication::SetUp();
    if (!IsSkipped()) Launch();
  }
  // A program run as a user would run it, waited for (a child's exit is
  // reaped off the main loop, which keeps turning).
  int Run(const std::string& program, std::vector<std::string> args) {
    auto cmd = std::make_shared<base::exec::Cmd>(base::exec::Command(program, std::move(args)));
    cmd->Stdout = base::exec::Redirect::kCapture;
    cmd->Stderr = base::exec::Redirect::kCapture;
    std::atomic<int> status{-2};
    std::thread waiter([&] {
      (void)cmd->Run();
      status = cmd->State() ? cmd->State()->ExitCode() : -1;
    });
    RunUntil([&] { return status != -2; }, 60);
    waiter.join();
    return status;
  }
  // The URLs the desktop's browser was handed.
  std::vector<std::string> Opened() {
    std::vector<std::string> out;
    for (const std::string& line : desktop->Journal()) {
      base::reflect::Any entry;
      if (base::json::Unmarshal(line, entry)) continue;
      const local::Dictionary* d = entry.As<local::Dictionary>();
      if (d == nullptr || !d->contains("interface") || *d->at("interface").As<std::string>() != "open") continue;
      for (const auto& url : *d->at("arguments").As<local::Array>()) out.push_back(*url.As<std::string>());
    }
    return out;
  }

};

TEST_F(Delegate, PerformsItsURLsFromAnyProgram) {
  testing::Presented presented;
  // A URL while connecting waits for the first state change.
  delegate->openURL("x-qkaccess://localhost/notify-period");
  EXPECT_EQ(controller->notifyPeriodSheet(), nullptr);
  ASSERT_TRUE(Established());
  ASSERT_TRUE(RunUntil([&] { return controller->notifyPeriodSheet() != nullptr; }));
  controller->notifyPeriodSheet()->cancel();
  EXPECT_EQ(controller->notifyPeriodSheet(), nullptr);
  ASSERT_TRUE(delegate->servingBus());

  // xdg-open hands the scheme's URLs to the application's desktop file: a
  // second start, which hands them over.
  // The journal is the desktop's, kept across a run's tests: the page this
  // start opens is the one after those already there.
  const size_t opened = Opened().size();
  EXPECT_EQ(Run("/usr/bin/xdg-open", {"x-qkaccess://localhost/removeapp?x=1"}), 0);
  ASSERT_TRUE(RunUntil([&] { return Opened().size() > opened; })) << testing::ReadAll(desktop->journal);
  EXPECT_EQ(Opened().back(), "https://tarnwick.example/remove?v=0.1.0");

  // The daemon sees a URL's rest as a GET, which changes nothing.
  EXPECT_EQ(Run("/usr/bin/xdg-open", {"x-qkaccess://localhost/main-window-undo"}), 0);
  EXPECT_TRUE(RunUntil([&] { return desktop->daemon->Log().find("/main-window-undo") != std::string::npos; }));

  // Another scheme, and a rest that names another host: the 400 error; the
  // session stays.
  const char* refused =
      "The requested URL can not be performed. The URL is not recognised. | ";
  EXPECT_EQ(Run(QK_TARNWICK, {"X-QKACCESS://localhost"}), 0);
  ASSERT_TRUE(RunUntil([&] { return presented.texts.size() == 1; }));
  EXPECT_EQ(presented.texts[0], refused);
  std::string base = controller->session()->signature()->baseURL().host;
  EXPECT_EQ(Run(QK_TARNWICK, {"x-qkaccess://localhost//" + base + "/x"}), 0);
  ASSERT_TRUE(RunUntil([&] { return presented.texts.size() == 2; }));
  EXPECT_EQ(presented.texts[1], refused);
  testing::Spin(300);
  EXPECT_EQ(controller->session()->state(), local::KIVOQKLSessionStateEstablished);

  // A second start with a URL opens its sheet and ends with 0.
  EXPECT_EQ(Run(QK_TARNWICK, {"x-qkaccess://localhost/notify-period"}), 0);
  ASSERT_TRUE(RunUntil([&] { return controller->notifyPeriodSheet() != nullptr; }));
  testing::Screenshot(controller->notifyPeriodSheet(), "notify-period");
}

// What a URL handed to the application asks of the daemon: a rest that
// would reach another host or scheme from the daemon's base URL is refused
// with the URL.
TEST(ActionOfURL, StaysOnTheDaemonsHost) {
  struct Case {
    std::string url;
    std::optional<std::string> action;
  };
  for (const Case& c : std::vector<Case>{
           {"x-qkaccess://localhost/notify-period", "/notify-period"},
           {"x-qkaccess://localhost/removeapp?x=1", "/removeapp?x=1"},
           {"x-qkaccess://localhost", ""},
           {"x-qkaccess:notify-period", "notify-period"},
           {"x-qkaccess://localhost/a:b", "/a:b"},
           {"x-qkaccess:?q=a:b", "?q=a:b"},
           {"X-QKACCESS://localhost/notify-period", std::nullopt},
           {"https://localhost/notify-period", std::nullopt},
           {"notify-period", std::nullopt},
           {"x-qkaccess://localhost//other.example/x", std::nullopt},
           {"x-qkaccess:http://other.example/x", std::nullopt},
           {"x-qkaccess:https:other", std::nullopt},
           {"x-qkaccess://localhost?x", "?x"},
       }) {
    EXPECT_EQ(actionOfURL(c.url), c.action) << c.url;
  }
}

TEST_F(Delegate, OpensItsPagesAndShowsItsFiles) {
  ASSERT_TRUE(Established());
  // A second start without arguments brings the window back.
  controller->window()->hide();
  EXPECT_EQ(Run(QK_TARNWICK, {}), 0);
  EXPECT_TRUE(RunUntil([&] { return controller->window()->isVisible(); }));

  size_t opened = Opened().size();
  delegate->showHelp();
  delegate->contactSupport();
  delegate->releaseNotes();
  ASSERT_TRUE(RunUntil([&] { return Opened().size() == opened + 3; })) << testing::Join(Opened());
  std::vector<std::string> all = Opened();
  std::vector<std::string> pages(all.begin() + static_cast<long>(opened), all.end());
  std::sort(pages.begin(), pages.end());
  EXPECT_EQ(pages, (std::vector<std::string>{"https://tarnwick.example/guide?v=0.1.0",
                                             "https://tarnwick.example/version?v=0.1.0",
                                             "mailto:support@tarnwick.example"}));

  // The file manager selects the user's log file (a Library folder that
  // exists) and, for "reveal-app", the bundle.
  std::string home = desktop->dir + "/home";
  std::filesystem::create_directories(home + "/Library");
  std::string oldHome = ::getenv("HOME") ? ::getenv("HOME") : "";
  ::setenv("HOME", home.c_str(), 1);
  delegate->showLog();
  ::setenv("HOME", oldHome.c_str(), 1);
  local::Dictionary reveal = {{"id", base::reflect::Any(std::string("reveal-app"))}};
  controller->sendForm(std::make_shared<app::window::KIVOQKAForm>(nullptr, &reveal));
  auto shown = [&] {
    std::vector<std::string> out;
    for (const std::string& line : desktop->Journal())
      if (line.find("\"ShowItems\"") != std::string::npos) out.push_back(line);
    return out;
  };
  ASSERT_TRUE(RunUntil([&] { return shown().size() >= 2; })) << testing::Join(desktop->Journal());
  std::string calls = testing::Join(shown());
  EXPECT_NE(calls.find("file://" + home + "/Library/Logs/kivo.tarnwick/kivo.tarnwick.assistant.log"),
            std::string::npos)
      << calls;
  EXPECT_NE(calls.find("file://" + bundleFolder() + "\""), std::string::npos) << calls;
}

TEST_F(Delegate, TheNotifyPeriodSheetSetsThePeriod) {
  ASSERT_TRUE(Established());
  ASSERT_TRUE(SignIn());
  auto period = [&] { return desktop->Qkctl({"notifications.notifyperiod"}); };
  auto before = period();
  ASSERT_EQ(before.first, 0) << before.second;
  delegate->openURL("x-qkaccess://localhost/notify-period");
  ASSERT_TRUE(RunUntil([&] { return controller->notifyPeriodSheet() != nullptr; }));
  KIVOQKANotifyPeriodSheet* sheet = controller->notifyPeriodSheet();
  ASSERT_GE(sheet->radioButtons().size(), 2u);
  // The option that is not the current one.
  QRadioButton* other = sheet->radioButtons()[sheet->radioButtons()[0]->isChecked() ? 1 : 0];
  other->click();
  sheet->findChild<QPushButton*>("apply")->click();
  EXPECT_EQ(controller->notifyPeriodSheet(), nullptr);
  EXPECT_TRUE(RunUntil([&] { return period() != before; })) << period().second;

  // None on: Apply sends nothing.
  auto now = period();
  delegate->openURL("x-qkaccess://localhost/notify-period");
  ASSERT_TRUE(RunUntil([&] { return controller->notifyPeriodSheet() != nullptr; }));
  for (QRadioButton* radio : controller->notifyPeriodSheet()->radioButtons()) {
    radio->setAutoExclusive(false);
    radio->setChecked(false);
  }
  controller->notifyPeriodSheet()->apply();
  testing::Spin(500);
  EXPECT_EQ(period(), now);
}

TEST_F(Delegate, AnAdjustFormOpensOneSheetForItsTrigger) {
  ASSERT_TRUE(Established());
  ASSERT_TRUE(SignIn());
  controller->sendForm(app::window::KIVOQKAForm::withAction(nullptr, "/scheduler/T%201/adjust"));
  KIVOQKAAdjustTriggerSheet* sheet = controller->adjustTriggerSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->triggerID(), "T 1");
  // Begun once the window stands where its description puts it: while
  // that description is on its way the sheet waits for it.
  EXPECT_TRUE(RunUntil([&] { return sheet->isVisible(); })) << "the adjust sheet shown";
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  // The daemon knows no such trigger: the sheet stays without a record.
  testing::Spin(500);
  EXPECT_EQ(sheet->windowTitle().toStdString(), "Adjust \"-\"");
  EXPECT_FALSE(sheet->adjustButton()->isEnabled());
  controller->sendForm(app::window::KIVOQKAForm::withAction(nullptr, "/scheduler/T2/adjust"));
  EXPECT_EQ(controller->adjustTriggerSheet(), sheet) << "one sheet at a time";
  EXPECT_EQ(sheet->triggerID(), "T 1");
  sheet->cancel();
  EXPECT_EQ(controller->adjustTriggerSheet(), nullptr);
}

TEST_F(Delegate, TheAdjustSheetMovesAQueuedTrigger) {
  ASSERT_TRUE(Established());
  ASSERT_TRUE(SignIn());
  QDateTime due = QDateTime::currentDateTimeUtc().addSecs(3600);
  // A property list: its dates are dates.
  std::string file = desktop->dir + "/nap.plist";
  std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><array><dict>"
                      << "<key>name</key><string>Nap</string><key>triggers</key><array><dict><key>type</key>"
                      << "<string>once</string><key>date</key><date>" << due.toString(Qt::ISODate).toStdString()
                      << "</date></dict></array><key>actions</key><array><dict><key>type</key><string>sleep</string>"
                      << "</dict></array></dict></array></plist>";
  auto stored = desktop->Qkctl({"eventstore.store", "events=(plist:file://" + file + ")"});
  ASSERT_EQ(stored.first, 0) << stored.second;
  // The scheduler's rows: the queued trigger's row opens its adjust form.
  QAction* scheduler = testing::MenuItem(controller->window(), "scheduler");
  ASSERT_TRUE(RunUntil([&] { return scheduler->isEnabled(); }));
  scheduler->trigger();
  auto napRow = [&]() -> KIVOQKALocalItem* {
    for (const auto& item : controller->table().items()) {
      auto* row = dynamic_cast<KIVOQKALocalItem*>(item.get());
      const std::string action =
          local::KIVOQKLEncoding::stringFromDictionary(row->form(), "action", "").value_or("");
      if (row->name() == "Nap" && action.ends_with("/adjust")) return row;
    }
    return nullptr;
  };
  ASSERT_TRUE(RunUntil([&] { return napRow() != nullptr; }));
  QDateTime opened = QDateTime::currentDateTime();
  napRow()->perform();
  KIVOQKAAdjustTriggerSheet* sheet = controller->adjustTriggerSheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(RunUntil([&] { return sheet->adjustButton()->isEnabled(); }));
  EXPECT_EQ(sheet->windowTitle().toStdString(), "Adjust \"Nap\"");
  EXPECT_EQ(sheet->datePicker()->dateTime().toSecsSinceEpoch(), due.toSecsSinceEpoch());
  sheet->datePicker()->setDateTime(opened);
  EXPECT_GE(sheet->datePicker()->dateTime(), opened.addSecs(59)) << "not less than a minute ahead";
  testing::Screenshot(sheet, "adjust-trigger");
  QDateTime moved = QDateTime::fromSecsSinceEpoch((due.toSecsSinceEpoch() / 60 + 60) * 60, Qt::UTC);
  sheet->datePicker()->setDateTime(moved.toLocalTime());
  sheet->adjustButton()->click();
  EXPECT_EQ(controller->adjustTriggerSheet(), nullptr);
  const std::string expected = moved.toString(Qt::ISODate).toStdString();
  EXPECT_TRUE(RunUntil([&] { return desktop->Qkctl({"scheduler.pending"}).second.find(expected) != std::string::npos; }))
      << expected << " " << desktop->Qkctl({"scheduler.pending"}).second;
  // Back to the event store for the other tests.
  testing::MenuItem(controller->window(), "event store")->trigger();
  testing::Spin(300);
}

TEST_F(Delegate, ChecksForUpdatesThroughTheDaemonOrTheTool) {
  ASSERT_TRUE(Established());
  ASSERT_TRUE(SignIn());
  // Established: the daemon's record, no run of the tool.
  local::Dictionary form = {{"id", base::reflect::Any(std::string("softwareupdate"))}};
  controller->sendForm(std::make_shared<app::window::KIVOQKAForm>(nullptr, &form));
  ASSERT_NE(controller->checkForUpdatesSheet(), nullptr);
  EXPECT_EQ(controller->toolRuns(), 0);
  EXPECT_EQ(controller->checkForUpdatesSheet()->title()->text().toStdString(),
            local::KIVOQKLEncoding::stringFromDictionary(*controller->checkForUpdates(), "title", "").value_or(""));
  testing::Screenshot(controller->checkForUpdatesSheet(), "check-for-updates-daemon");

  // Disconnected: the sheet fed by the session ends; the tool feeds the next.
  softwareupdate::testing::FeedServer server;
  server.Handle("/feed", softwareupdate::testing::FeedServer::Answer(
                             200, R"(<?xml version="1.0"?><rss version="2.0" xmlns:u="https://tarnwick.invalid/feed">)"
                                  R"(<channel><item><enclosure u:shortVersionString="9.9" u:version="99999999.0.0")"
                                  R"( url="/pkg/Tarnwick.pkg"/></item></channel></rss>)"));
  ::setenv("kivo_update", server.URL("/feed").c_str(), 1);
  ::setenv("kivo_machine", desktop->daemon->machine.c_str(), 1);
  ::setenv("SSL_CERT_FILE", server.CAFile().c_str(), 1);
  desktop->daemon->Stop(SIGKILL);
  ASSERT_TRUE(RunUntil([&] { return controller->checkForUpdatesSheet() == nullptr; }));
  EXPECT_FALSE(controller->checkForUpdatesWithSession());
  controller->sendForm(std::make_shared<app::window::KIVOQKAForm>(nullptr, &form));
  ASSERT_NE(controller->checkForUpdatesSheet(), nullptr);
  EXPECT_EQ(controller->toolRuns(), 1);
  KIVOQKACheckForUpdatesSheet* sheet = controller->checkForUpdatesSheet();
  // The tool's records follow one another; the last offers the update.
  ASSERT_TRUE(RunUntil([&] {
    return sheet->action()->isEnabled() && sheet->actionForm() &&
           local::KIVOQKLEncoding::stringFromDictionary(*sheet->actionForm(), "id", "") == "install update";
  }, 60)) << sheet->status()->text().toStdString();
  testing::Screenshot(sheet, "check-for-updates-tool");
  // Its action installs through the tool: the package is fetched.
  sheet->action()->click();
  EXPECT_EQ(controller->toolRuns(), 2);
  EXPECT_EQ(controller->toolArguments(), (std::vector<std::string>{"-install"}));
  EXPECT_TRUE(RunUntil([&] {
    for (const auto& request : server.Requests())
      if (request.target == "/pkg/Tarnwick.pkg") return true;
    return false;
  }, 60));
  EXPECT_TRUE(RunUntil([&] { return !controller->toolRunning(); }, 60));
  ::unsetenv("kivo_update");
  ::unsetenv("kivo_machine");
  ::unsetenv("SSL_CERT_FILE");
  desktop->daemon->Start();
}



TEST_F(Delegate, ASecondStartImportsTheScheduleFilesItIsGiven) {
  ASSERT_TRUE(Established());
  ASSERT_TRUE(SignIn());
  const local::Dictionary* form = controller->windowMenus().formWithIdentifier(std::string("import schedule"));
  ASSERT_NE(form, nullptr);
  const std::string action = local::KIVOQKLEncoding::stringFromDictionary(form, "action", "").value_or("");
  ASSERT_FALSE(action.empty());
  // The served line of this address alone: its value ends at a space, and
  // "/import-schedule-extensions", which the window fetches as it opens
  // (late on a loaded machine), must not count.
  const std::string served = "local.access.url=" + action + " ";
  auto count = [&] {
    const std::string log = desktop->daemon->Log();
    size_t n = 0;
    for (size_t at = log.find(served); at != std::string::npos; at = log.find(served, at + 1)) ++n;
    return n;
  };
  const size_t before = count();
  const std::string dir = desktop->dir + "/files";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/a.QK-SCHEDULE") << "<plist version=\"1.0\"><dict/></plist>";
  std::ofstream(dir + "/b.txt") << "text";
  EXPECT_EQ(Run(QK_TARNWICK, {dir + "/a.QK-SCHEDULE", dir + "/b.txt"}), 0);
  EXPECT_TRUE(RunUntil([&] { return count() == before + 1; })) << count() - before;
  testing::Spin(500);
  EXPECT_EQ(count(), before + 1) << "the text file is not sent";
}

}  // namespace app_delegate_test
}  // namespace app::main
