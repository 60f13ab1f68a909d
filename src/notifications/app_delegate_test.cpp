// The agent's delegate against a TLS server whose answers each case
// chooses: the status view and its count-down, the status menu, events,
// session states and the routing of forms. The URL opener is a script that
// journals what it is asked to open.
#include "notifications/app_delegate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QMenu>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/build_path_testing.h"
#include "base/json/json.h"
#include "base/x509/x509_testing.h"
#include "local/encoding.h"
#include "local/error.h"
#include "local/local_testing.h"
#include "local/platform.h"
#include "local/served_testing.h"

namespace notifications {
namespace agent_test {

using base::reflect::Any;
using local::Dictionary;

using local::testing::Page;
using local::testing::RunUntil;
using local::testing::PNG;

Any Parse(std::string_view json) {
  Any value;
  EXPECT_FALSE(base::json::Unmarshal(json, value)) << json;
  return value;
}

// The texts of a menu's items ("-" for a divider).
std::vector<std::string> Texts(const QMenu* menu) {
  std::vector<std::string> out;
  if (menu == nullptr) return out;
  for (const QAction* action : menu->actions()) out.push_back(action->isSeparator() ? "-" : action->text().toStdString());
  return out;
}

class Agent : public ::testing::Test {
 protected:
  void SetUp() override {
    local::BundleIdentifier.Set("kivo.tarnwick.test");
    local::testing::PinLocale();
    ResourcesFolder.Set(QK_NOTIFICATIONS_RESOURCES);
    char tmpl[] = "/tmp/qk-agent.XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    // The opener journals every URL; it refuses the application's scheme
    // while the file "refuse" exists (no handler for it).
    std::ofstream(dir_ + "/opener") << "#!/bin/sh\necho \"$1\" >> " << dir_ << "/opened\n"
                                    << "case \"$1\" in x-qkaccess:*) [ -e " << dir_ << "/refuse ] && exit 1;; esac\nexit 0\n";
    ::chmod((dir_ + "/opener").c_str(), 0755);
    local::platform::Opener.Set(dir_ + "/opener");
    // No application is installed.
    std::filesystem::create_directories(dir_ + "/data");
    ::setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (dir_ + "/data").c_str(), 1);

    Serve("/status", {200, "application/json", R"({"icon":"icon","tooltip":"Idle","text":"Tarnwick"})"});
    Serve("/icon", {200, "image/png;role=template", PNG(32, 32)});
    Serve("/status-items", {200, "application/json",
                            R"([{"type":"item","text":"Start Scheduler","form":{"id":"start scheduler",)"
                            R"("action":"status-items-start-scheduler","method":"POST"}},{"type":"divider"},)"
                            R"({"type":"item","text":"Nap","subitems":[{"type":"title","text":"Delay"},)"
                            R"({"type":"item","text":"10 minutes","form":{"id":"delay scheduled",)"
                            R"("action":"status-items-delay-scheduled/t1","method":"POST",)"
                            R"("inputs":[{"name":"seconds","value":"600"}]}}]}])"});
    // No warning and nothing notifying.
    Serve("/warning", {200, "application/json", R"({"id":"","visible":false})"});
    Serve("/notifying", {200, "application/json", "[]"});
  }
  void TearDown() override {
    delegate.reset();
    local::platform::Opener.Set("xdg-open");
    std::filesystem::remove_all(dir_);
  }

  // Launches the delegate and waits for the daemon's status and menu.
  void Launch() {
    AppDelegate::Options options;
    {
      base::x509::testing::ReusedRSAKeys keys;  // a notary client per launch
      options.notary = local::KIVOQKLNotary::notaryWithPath(server_.NotaryPath());
    }
    // The agent's clock reads in UTC, whatever the machine's zone: its log
    // lines show it.
    options.clock = [this] { return now.UTC(); };
    delegate = AppDelegate::create(options);
    delegate->applicationDidFinishLaunching();
    // Every view of the established state fetched (the warning and the
    // notifying triggers too), so that no fetch of it comes later.
    std::vector<std::string> seen;
    ASSERT_TRUE(RunUntil([&] {
      for (std::string& r : Requests()) seen.push_back(std::move(r));
      return delegate->statusItem()->toolTip() == "Idle" && Texts(delegate->menu()).size() == 3 &&
             delegate->statusItem()->image() && StreamOpened() && std::ranges::count(seen, "GET /warning") >= 1 &&
             std::ranges::count(seen, "GET /notifying") >= 1;
    })) << ::testing::PrintToString(Texts(delegate->menu()));
  }

  void Serve(const std::string& path, Page page) { server_.Serve(path, std::move(page)); }
  bool StreamOpened() { return server_.StreamOpened(); }
  std::vector<std::string> Requests() { return server_.Requests(); }
  // The URLs opened since the last call. The journal is only ever read
  // (removing it could lose a line the opener writes meanwhile); a line
  // counts once its line feed is there.
  std::vector<std::string> Opened() {
    std::ifstream in(dir_ + "/opened");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines, out;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(text.substr(at, end - at));
    for (size_t i = openedTaken_; i < lines.size(); ++i) out.push_back(lines[i]);
    openedTaken_ = lines.size();
    return out;
  }
  size_t openedTaken_ = 0;
  // The log's lines, without the session's own.
  static std::vector<std::string> Logged(local::testing::LogLines& log) {
    std::vector<std::string> lines;
    for (std::string& line : log.Take())
      if (!line.starts_with("establishing event stream") && !line.starts_with("notary signature valid") &&
          !line.starts_with("opener: ") && !line.starts_with("notifications "))
        lines.push_back(std::move(line));
    return lines;
  }

  int argc_ = 1;
  char name_[8] = "agent";
  char* argv_[2] = {name_, nullptr};
  local::platform::Application app_{argc_, argv_, true};
  base::Time now = base::Unix(1'800'000'000, 0);
  std::shared_ptr<AppDelegate> delegate;
  std::string dir_;

 private:
  // The event stream is the base URL itself.
  local::testing::PageServer server_{"/"};
};

TEST_F(Agent, ShowsTheDaemonsStatusAndMenuAndTheStoppedDisplayWhenDisconnected) {
  Launch();
  StatusItem* item = delegate->statusItem();
  EXPECT_EQ(item->title(), "Tarnwick");
  EXPECT_TRUE(item->image()->isTemplate());
  EXPECT_EQ(Texts(delegate->menu()), (std::vector<std::string>{"Start Scheduler", "-", "Nap"}));
  EXPECT_EQ(delegate->menu()->title(), "Tarnwick");

  // A choice sends its form to the daemon, in a submenu too.
  Requests();
  delegate->menu()->actions()[0]->trigger();
  QMenu* row = delegate->menu()->actions()[2]->menu();
  ASSERT_NE(row, nullptr);
  ASSERT_EQ(Texts(row), (std::vector<std::string>{"Delay", "10 minutes"}));
  row->actions()[1]->trigger();
  std::vector<std::string> sent;
  ASSERT_TRUE(RunUntil([&] {
    for (std::string& r : Requests())
      if (!r.starts_with("GET ")) sent.push_back(std::move(r));
    return sent.size() >= 2;
  }));
  std::ranges::sort(sent);  // two requests at once: either may arrive first
  EXPECT_EQ(sent, (std::vector<std::string>{"POST /status-items-delay-scheduled/t1", "POST /status-items-start-scheduler"}));

  // Reconnecting keeps the display; disconnected shows the stopped one
  // and the default menu with the progress of that moment.
  delegate->sessionStateDidChange(local::KIVOQKLSessionStateReconnecting);
  QCoreApplication::processEvents();
  EXPECT_EQ(item->toolTip(), "Idle");
  EXPECT_EQ(Texts(delegate->menu()).size(), 3u);
  delegate->sessionStateDidChange(local::KIVOQKLSessionStateDisconnected);
  ASSERT_TRUE(RunUntil([&] { return Texts(delegate->menu()).size() == 4; }));
  EXPECT_EQ(item->toolTip(), "");
  EXPECT_EQ(item->title(), "");
  ASSERT_TRUE(item->image());
  EXPECT_EQ(item->image()->name(), "stopped");
  EXPECT_TRUE(item->image()->isTemplate());
  EXPECT_EQ(item->image()->size(), local::KIVOQKLEncoding::menuIconSize());
  local::Progress progress = delegate->session()->progress();
  ASSERT_EQ(Texts(delegate->menu()),
            (std::vector<std::string>{progress.localizedDescription + "\n" + progress.localizedAdditionalDescription,
                                      "-", "Check for Update…", "Remove Tarnwick…"}));
  const Dictionary* update = local::KIVOQKLEncoding::menuItemForm(*delegate->menu()->actions()[2]);
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(local::Describe(Any(*update)), R"({"action":"https://tarnwick.example/update","id":"softwareupdate"})");

  // Established again: the daemon's views return.
  delegate->sessionStateDidChange(local::KIVOQKLSessionStateEstablished);
  ASSERT_TRUE(RunUntil([&] { return item->toolTip() == "Idle" && Texts(delegate->menu()).size() == 3; }));
}

// A notary whose exchange fails before the call that started it returns,
// as an exchange's thread can run ahead of the thread that started it.
class NotaryThatFailsAtOnce : public local::KIVOQKLNotary {
 public:
  using KIVOQKLNotary::KIVOQKLNotary;
  void notariseWithCompletionHandler(CompletionHandler handler) const override {
    std::thread([&handler] { handler(nullptr, local::MakeError(local::NSPOSIXErrorDomain, ECONNREFUSED)); }).join();
  }
};

// The first notarisation failed (the session is reconnecting) before the
// launch returned: the state at creation still comes first, and with it
// the stopped display at once, not only at the next attempt.
TEST_F(Agent, TheStoppedDisplayShowsAtLaunchAlsoWhenTheFirstNotarisationEndedMeanwhile) {
  AppDelegate::Options options;
  {
    base::x509::testing::ReusedRSAKeys keys;
    options.notary = std::make_shared<NotaryThatFailsAtOnce>(dir_ + "/notary");
  }
  delegate = AppDelegate::create(options);
  delegate->applicationDidFinishLaunching();
  ASSERT_EQ(delegate->session()->state(), local::KIVOQKLSessionStateReconnecting);
  QCoreApplication::processEvents();  // the reactions the launch posted
  const auto& image = delegate->statusItem()->image();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->name(), "stopped");
  std::vector<std::string> texts = Texts(delegate->menu());
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_TRUE(texts[0].starts_with("Reconnecting…\n")) << texts[0];
}

TEST_F(Agent, AStatusRecordSetsToolTipIconAndTitleOrCountsDown) {
  Launch();
  StatusItem* item = delegate->statusItem();
  struct Case {
    std::string name;
    std::string record;   // the status view's answer
    std::string logged;   // the line it logs, "" for none
    std::string title;    // the title after it ("=" for unchanged)
    bool counting = false;
  };
  const std::string due = base::Unix(1'800'000'090, 0).UTC().Format(base::kRFC3339);
  const std::string past = base::Unix(1'800'000'000, 0).UTC().Format(base::kRFC3339);
  const std::vector<Case> cases = {
      {"text", R"({"tooltip":"t1","text":"Idle"})", "", "Idle"},
      {"no text", R"({"tooltip":"t2"})", "", ""},
      {"due ahead", R"({"tooltip":"t3","text":"unused","due":")" + due + R"("})",
       "status due date is: 2027-01-15 08:01:30 +0000 UTC", "=", true},
      {"a new record ends the count-down", R"({"tooltip":"t4","text":"Back"})", "", "Back"},
      {"due now", R"({"tooltip":"t5","text":"unused","due":")" + past + R"("})",
       "ignoring status due date in the past: due 2027-01-15 08:00:00 +0000 UTC < now 2027-01-15 08:00:00 +0000 UTC",
       ""},
  };
  for (const Case& c : cases) {
    local::testing::LogLines log;
    Serve("/status", {200, "application/json", c.record});
    std::string before = item->title().toStdString();
    delegate->updateStatus();
    std::string tooltip = local::KIVOQKLEncoding::stringFromDictionary(Parse(c.record), "tooltip", "").value();
    ASSERT_TRUE(RunUntil([&] { return item->toolTip().toStdString() == tooltip; })) << c.name;
    EXPECT_EQ(item->title().toStdString(), c.title == "=" ? before : c.title) << c.name;
    EXPECT_EQ(delegate->dueTimer() != nullptr, c.counting) << c.name;
    std::vector<std::string> lines = Logged(log);
    EXPECT_EQ(lines, c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged}) << c.name;
    if (!c.counting) continue;
    // The ticks count down a second at a time until the due time passes.
    EXPECT_EQ(delegate->dueTimer()->interval(), 1000);
    EXPECT_TRUE(delegate->dueTimer()->isActive());
    std::vector<std::string> titles;
    for (int64_t at : {1'800'000'001, 1'800'000'002, 1'800'000'090, 1'800'000'091}) {
      now = base::Unix(at, 0);
      delegate->dueTimerFired();
      titles.push_back(item->title().toStdString());
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"1m 29s", "1m 28s", "0s", ""})) << c.name;
    EXPECT_FALSE(delegate->dueTimer()->isActive()) << "stopped once past, and kept";
    now = base::Unix(1'800'000'000, 0);
  }
}

TEST_F(Agent, IconsAndMalformedViewsChangeOnlyWhatTheyShould) {
  Launch();
  StatusItem* item = delegate->statusItem();
  Serve("/broken", {200, "image/png", PNG(16, 16), {}, true});
  Serve("/page", {200, "text/html", "<html><body>not here</body></html>"});
  struct Case {
    std::string name;
    std::string path;    // the view fetched again
    std::string answer;  // its JSON
    std::string logged;  // the line that shows it was read
    bool image = true;   // an image afterwards
    size_t menu = 3;     // the menu's items afterwards
  };
  const std::vector<Case> cases = {
      {"a failed transfer keeps the icon", "/status", R"({"tooltip":"x","icon":"broken"})", "status icon error: ",
       true},
      {"an empty icon keeps it too", "/status", R"({"tooltip":"y","icon":""})", "", true},
      {"a page that is no picture clears it", "/status", R"({"tooltip":"z","icon":"page"})", "", false},
      {"a status list is logged", "/status", R"([{"tooltip":"w"}])",
       R"(request error: Error Domain=NSCocoaErrorDomain Code=2048 "Required response is array, expected dictionary." UserInfo={"URL":"status"})",
       false},
      {"a status-items object is logged", "/status-items", R"({"type":"item"})",
       R"(request error: Error Domain=NSCocoaErrorDomain Code=2048 "Required response is dictionary, expected array." UserInfo={"URL":"status-items"})",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    local::testing::LogLines log;
    Serve(c.path, {200, "application/json", c.answer});
    std::string tooltip = item->toolTip().toStdString();
    std::string expected = local::KIVOQKLEncoding::stringFromDictionary(Parse(c.answer), "tooltip", "").value();
    if (c.path == "/status") delegate->updateStatus();
    else delegate->updateStatusItems();
    std::vector<std::string> lines;
    auto read = [&] {
      if (!c.logged.empty()) {
        for (std::string& l : Logged(log)) lines.push_back(std::move(l));
        return std::ranges::any_of(lines, [&](auto& l) { return l.starts_with(c.logged); });
      }
      return item->image().has_value() == c.image && item->toolTip().toStdString() == expected;
    };
    ASSERT_TRUE(RunUntil(read));
    if (!c.logged.empty()) {
      // The transfer's own failure is logged too.
      EXPECT_EQ(std::ranges::count_if(lines, [&](auto& l) { return l.starts_with(c.logged); }), 1)
          << ::testing::PrintToString(lines);
    }
    EXPECT_EQ(item->image().has_value(), c.image);
    EXPECT_EQ(Texts(delegate->menu()).size(), c.menu);
    if (c.answer.starts_with('[') || c.path != "/status") {
      EXPECT_EQ(item->toolTip().toStdString(), tooltip);
    }
  }
}

TEST_F(Agent, EachEventNamingAViewFetchesItOnce) {
  Launch();
  Requests();
  std::vector<local::KIVOQKLEvent> events;
  for (const char* name : {"classic.status", "classic.mainwindow", "classic.status", "classic.statusitems"})
    events.push_back({name, std::nullopt, std::nullopt});
  // From the session's side: off the main thread.
  std::thread([&] { delegate->sessionEventStream(*delegate->session(), events); }).join();
  std::vector<std::string> seen;
  ASSERT_TRUE(RunUntil([&] {
    for (std::string& r : Requests())
      if (r != "GET /icon") seen.push_back(std::move(r));
    return seen.size() >= 3;
  }));
  std::ranges::sort(seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"GET /status", "GET /status", "GET /status-items"}));
}

// The status menu asked for as an action began can be answered after the
// one asked for as it ended: the later menu stays.
TEST_F(Agent, AStatusMenuAnsweredAfterALaterOneIsDropped) {
  Launch();
  auto menu = [](const char* text) {
    return std::string(R"([{"type":"item","text":")") + text + R"(","form":{"id":"x","action":"/x"}}])";
  };
  Serve("/status-items", {200, "application/json", menu("Performing Nap"), 800 * base::Millisecond});
  delegate->updateStatusItems();
  ASSERT_TRUE(RunUntil([&] { return std::ranges::count(Requests(), "GET /status-items") == 1; }))
      << "the first menu asked for";
  Serve("/status-items", {200, "application/json", menu("Nothing performing")});
  delegate->updateStatusItems();
  ASSERT_TRUE(RunUntil([&] { return Texts(delegate->menu()) == std::vector<std::string>{"Nothing performing"}; }))
      << "the later menu";
  // Past the earlier answer's delay, it changed nothing.
  RunUntil([] { return false; }, 2);
  EXPECT_EQ(Texts(delegate->menu()), std::vector<std::string>{"Nothing performing"});
}

TEST_F(Agent, FormsOpenTheApplicationOrGoToTheDaemon) {
  Launch();
  EXPECT_EQ(AppDelegate::localURLForAction("/check-for-updates"), "x-qkaccess://localhost/checkforupdates");
  EXPECT_EQ(AppDelegate::localURLForAction("/a-b/c-d?x=a-b#f-g"), "x-qkaccess://localhost/ab/cd?x=a-b#f-g");
  EXPECT_EQ(AppDelegate::localURLForAction("https://tarnwick.example/a-b"), std::nullopt);
  Serve("/check-for-updates", {200, "application/json", "{}"});
  struct Case {
    std::string name;
    std::string form;
    bool refuse;                        // no handler for the application's scheme
    std::vector<std::string> opened;    // what the opener was asked, in order
    std::vector<std::string> requests;  // what reached the daemon
    std::vector<std::string> logged;
  };
  const std::vector<Case> cases = {
      {"the application opens", R"({"id":"open","action":"https://tarnwick.example/guide"})", false,
       {"x-qkaccess://localhost"}, {}, {}},
      {"no application: the page in the browser", R"({"id":"open","action":"https://tarnwick.example/guide"})", true,
       {"x-qkaccess://localhost", "https://tarnwick.example/guide"}, {}, {}},
      {"removal", R"({"id":"removeapp"})", false, {"x-qkaccess://localhost/removeapp"}, {}, {}},
      {"a page read by get", R"({"id":"check for updates","action":"/check-for-updates","method":"get"})", false,
       {"x-qkaccess://localhost/checkforupdates"}, {}, {}},
      {"a page with an input", R"({"action":"/check-for-updates","inputs":[{"name":"x","value":"1"}]})", false, {},
       {"POST /check-for-updates"}, {}},
      {"a page posted", R"({"action":"/check-for-updates","method":"post"})", false, {},
       {"POST /check-for-updates"}, {}},
      {"no action: the caller's path", R"({"id":"delay scheduled","method":"POST"})", false, {},
       {"POST /status-items"}, {}},
      {"a page and no application", R"({"action":"/check-for-updates"})", true,
       {"x-qkaccess://localhost/checkforupdates"}, {},
       {"error opening URL: x-qkaccess://localhost/checkforupdates", "error opening application URL: (null)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    local::testing::LogLines log;
    if (c.refuse) std::ofstream(dir_ + "/refuse") << "";
    else std::filesystem::remove(dir_ + "/refuse");
    Requests();
    Any form = Parse(c.form);
    delegate->submitForm(form.As<Dictionary>(), "status-items");
    std::vector<std::string> opened, requests, lines;
    // Forms are posted: the views and pictures the agent fetches again
    // meanwhile (a second announcement of the established state) are not
    // what a form sent.
    auto sent = [&] {
      for (std::string& r : Requests())
        if (!r.starts_with("GET ")) requests.push_back(std::move(r));
    };
    ASSERT_TRUE(RunUntil(
        [&] {
          for (std::string& o : Opened()) opened.push_back(std::move(o));
          sent();
          for (std::string& l : Logged(log)) lines.push_back(std::move(l));
          return opened.size() >= c.opened.size() && requests.size() >= c.requests.size() &&
                 lines.size() >= c.logged.size();
        },
        30));
    // Nothing more follows.
    RunUntil([] { return false; }, 1);
    for (std::string& o : Opened()) opened.push_back(std::move(o));
    sent();
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(requests, c.requests);
    EXPECT_EQ(lines, c.logged);
  }
  // No form, or an item without one: nothing at all.
  delegate->submitForm(nullptr, "status-items");
  QAction bare("bare");
  delegate->performStatusItem(bare);
  RunUntil([] { return false; }, 1);
  EXPECT_EQ(Opened(), std::vector<std::string>{});
  EXPECT_EQ(Requests(), std::vector<std::string>{});
}

}  // namespace agent_test
}  // namespace notifications
