// The scripting interface as a script reaches it: the application's own
// definition served on a bus of the test's own, gdbus calls on
// "kivo.tarnwick.standard", and behind them the daemon as scripts/run
// starts it on a temporary folder (its notary is the application's).
#include "app/scripting/bus.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/scripting/application_delegate.h"
#include "app/scripting/connection.h"
#include "app/scripting/sdef.h"
#include "base/build_path_testing.h"
#include "base/exec/exec.h"
#include "local/daemon_testing.h"
#include "local/platform.h"

namespace app::scripting {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kScheduler = "/kivo/tarnwick/standard/connection/scheduler";
const std::string kEventStore = "/kivo/tarnwick/standard/connection/eventstore";
const std::string kNotifications = "/kivo/tarnwick/standard/connection/notifications";
const std::string kWorkshop = "/kivo/tarnwick/standard/workshop";

// What gdbus printed: its answer, or (failed) its error line.
struct Called {
  bool ok = false;
  std::string out;
};

// Runs the main loop until done holds (at most seconds).
template <class F>
bool RunUntil(F done, int seconds) {
  auto until = Clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (Clock::now() > until) return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// One daemon, one bus and one application object for the suite: the
// notary a process reaches is chosen once, at its first use.
class ScriptBus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "app_scripting_test";
    static char* argv[] = {name, nullptr};
    app_ = new local::platform::Application(argc, argv);
    daemon_ = new local::testing::Daemon();
    ::setenv("kivo_tarnwick_notary", daemon_->NotaryPath().c_str(), 1);
    daemon_->Start();
    address_ = "unix:path=" + daemon_->dir + "/bus";
    bus_ = new base::exec::Cmd(base::exec::Command(
        "/usr/bin/dbus-daemon", {"--session", "--nofork", "--nopidfile", "--address=" + address_}));
    ASSERT_FALSE(bus_->Start());
    ASSERT_TRUE(RunUntil([] { return std::filesystem::exists(daemon_->dir + "/bus"); }, 20));
  }
  static void TearDownTestSuite() {
    if (bus_ != nullptr) {
      (void)bus_->Signal(SIGTERM);
      (void)bus_->Wait();
    }
    delete bus_;
    delete daemon_;
    delete app_;
  }

  void SetUp() override {
    ASSERT_EQ(local::KIVOQKLNotary::sharedNotary()->path(), daemon_->NotaryPath())
        << "another test reached a notary first";
    ResourcesFolder.Set(QK_APP_RESOURCES);
    KIVOQKScriptSDEF::resetSharedSDEF();
    RuntimeClasses::resetCreatedClasses();
    delegate_ = std::make_unique<KIVOQKScriptApplicationDelegate>();
    delegate_->applicationWillFinishLaunching();
    served_ = std::make_unique<ScriptingBus>();
    ASSERT_FALSE(served_->serveOnBus(address_));
  }
  void TearDown() override {
    served_.reset();
    delegate_.reset();
    SessionDeadline.Set(30 * base::Second);
    if (!running_) {
      daemon_->Start();
      running_ = true;
    }
  }

  // gdbus call METHOD ARGS on the object at path, the main loop running
  // meanwhile (the application answers on it).
  Called Call(const std::string& path, const std::string& method, std::vector<std::string> args = {}) {
    std::vector<std::string> all = {"call",          "--address",     address_, "--dest", "kivo.tarnwick.standard",
                                    "--object-path", path,            "--timeout", "90", "--method",
                                    "kivo.tarnwick.Scripting." + method};
    all.insert(all.end(), args.begin(), args.end());
    auto done = std::async(std::launch::async, [all] {
      auto cmd = base::exec::Command("/usr/bin/gdbus", all);
      cmd.Stdout = base::exec::Redirect::kCapture;
      cmd.Stderr = base::exec::Redirect::kCapture;
      base::Error err = cmd.Run();
      return Called{!err, Trimmed(err ? cmd.CapturedStderr() : cmd.CapturedStdout())};
    });
    EXPECT_TRUE(RunUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 120));
    return done.get();
  }
  Called Get(const std::string& path, const std::string& key) { return Call(path, "Get", {key}); }

  // qkctl, as a user runs it.
  static std::string Qkctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"tool", "-url", "notary://" + daemon_->NotaryPath(), "-verbose", "-format", "json"});
    auto cmd = base::exec::Command(QK_QKD, args);
    cmd.Stdout = base::exec::Redirect::kCapture;
    cmd.Stderr = base::exec::Redirect::kCapture;
    if (base::Error err = cmd.Run()) return "(failed: " + err.Message() + ") " + cmd.CapturedStderr();
    return Trimmed(cmd.CapturedStdout());
  }
  // How often the daemon served a path since it started.
  static size_t Served(const std::string& path) {
    std::string log = daemon_->Log(), needle = "local.access.url=" + path + " ";
    size_t n = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
  }
  local::KIVOQKLSession* Session() { return delegate_->connection()->connection()->session(); }

  static void StopDaemon() {
    daemon_->Stop(SIGTERM);
    running_ = false;
  }
  static void StartDaemon() {
    daemon_->Start();
    running_ = true;
  }

  static inline local::platform::Application* app_ = nullptr;
  static inline local::testing::Daemon* daemon_ = nullptr;
  static inline base::exec::Cmd* bus_ = nullptr;
  static inline std::string address_;
  static inline bool running_ = true;
  std::unique_ptr<KIVOQKScriptApplicationDelegate> delegate_;
  std::unique_ptr<ScriptingBus> served_;
};

TEST_F(ScriptBus, ReadsFollowTheDaemonAndWritesGoThroughIt) {
  ASSERT_EQ(Qkctl({"scheduler.setenabled", "enabled:boolean=true"}), "{}");
  const size_t asked = Served("/api/scheduler/enabled"), added = Served("/api/observer/add");
  EXPECT_EQ(Get(kScheduler, "enabled").out, "(<true>,)");
  EXPECT_EQ(Served("/api/scheduler/enabled"), asked + 1);
  // The variable is observed from then on (posted without waiting).
  EXPECT_TRUE(RunUntil([&] { return Served("/api/observer/add") == added + 1; }, 30));
  // Kept, and followed: a second read asks nothing.
  EXPECT_EQ(Get(kScheduler, "enabled").out, "(<true>,)");
  EXPECT_EQ(Served("/api/scheduler/enabled"), asked + 1);

  // A change by another client reaches the kept value through the event
  // stream's re-read; the reads themselves send nothing.
  ASSERT_EQ(Qkctl({"scheduler.setenabled", "enabled:boolean=false"}), "{}");
  EXPECT_TRUE(RunUntil([&] { return Served("/api/scheduler/enabled") == asked + 2; }, 30)) << daemon_->Log();
  EXPECT_TRUE(RunUntil([&] { return Get(kScheduler, "enabled").out == "(<false>,)"; }, 30));
  EXPECT_EQ(Served("/api/scheduler/enabled"), asked + 2);

  // A write goes to the daemon and drops the kept value.
  Called set = Call(kScheduler, "Set", {"enabled", "<true>"});
  EXPECT_TRUE(set.ok) << set.out;
  EXPECT_EQ(Qkctl({"scheduler.enabled"}), "true");
  EXPECT_EQ(Get(kScheduler, "enabled").out, "(<true>,)");
  Called readOnly = Call(kNotifications, "Set", {"warningperiod", "<5>"});
  EXPECT_FALSE(readOnly.ok);
  EXPECT_NE(readOnly.out.find("kivo.tarnwick.Scripting.Error: 9 Property is read only."), std::string::npos)
      << readOnly.out;
  EXPECT_EQ(Served("/api/notifications/setwarningperiod"), 0u);
  Called unknown = Call(kScheduler, "Perform", {"bogus", "{}"});
  EXPECT_NE(unknown.out.find("kivo.tarnwick.Scripting.Error: 5 The object does not respond to 'bogus'."),
            std::string::npos)
      << unknown.out;

  // A command's result is filed in the workshop until it is emptied.
  const std::string plist = daemon_->dir + "/e1.plist";
  std::ofstream(plist) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array><dict>"
                          "<key>unique ID</key><string>e1</string><key>name</key><string>e1</string>"
                          "<key>triggers</key><array/><key>criteria</key><dict><key>conditions</key><array/></dict>"
                          "<key>actions</key><array/></dict></array></plist>\n";
  ASSERT_EQ(Qkctl({"eventstore.store", "events=(plist:file://" + plist + ")"}), "{}");
  Called history = Call(kEventStore, "Perform", {"history", "{'uniqueID': <'e1'>}"});
  ASSERT_TRUE(history.ok) << history.out;
  const std::string filed = kWorkshop + "/KIVOQKScriptDynamicEventHistory/0";
  EXPECT_EQ(history.out, "(<objectpath '" + filed + "'>,)");
  EXPECT_EQ(Get(filed, "eventID").out, "(<'e1'>,)");
  // What the daemon leaves out (a count of zero) is nothing: the empty list.
  EXPECT_EQ(Get(filed, "performCount").out, "(<@av []>,)");
  EXPECT_EQ(Get(kWorkshop, "KIVOQKScriptDynamicEventHistory").out, "(<[<objectpath '" + filed + "'>]>,)");
  // The parameter as the definition names it ("for") is its key; a name
  // that is neither is refused, naming what the command takes, and the
  // daemon is not asked.
  Called named = Call(kEventStore, "Perform", {"history", "{'for': <'e1'>}"});
  ASSERT_TRUE(named.ok) << named.out;
  const std::string second = kWorkshop + "/KIVOQKScriptDynamicEventHistory/1";
  EXPECT_EQ(named.out, "(<objectpath '" + second + "'>,)");
  EXPECT_EQ(Get(second, "eventID").out, "(<'e1'>,)");
  const size_t histories = Served("/api/eventstore/history");
  for (const char* arguments : {"{'id': <'e1'>}", "{'uniqueID': <'e1'>, 'For': <'e1'>}"}) {
    Called unknown = Call(kEventStore, "Perform", {"history", arguments});
    EXPECT_FALSE(unknown.ok) << arguments;
    EXPECT_NE(unknown.out.find("kivo.tarnwick.Scripting.Error: 3 The command 'history' has no parameter '"),
              std::string::npos)
        << unknown.out;
    EXPECT_NE(unknown.out.find("'; it takes 'for' (key 'uniqueID')."), std::string::npos) << unknown.out;
  }
  Called none = Call(kWorkshop, "Perform", {"empty", "{'all': <true>}"});
  EXPECT_NE(none.out.find("Error: 3 The command 'empty' has no parameter 'all'; it takes none."), std::string::npos)
      << none.out;
  EXPECT_EQ(Served("/api/eventstore/history"), histories);
  EXPECT_TRUE(Call(kWorkshop, "Perform", {"empty", "{}"}).ok);
  EXPECT_EQ(Get(kWorkshop, "KIVOQKScriptDynamicEventHistory").out, "(<@av []>,)");

  // Introspection lists each object's children.
  auto tree = base::exec::Command("/usr/bin/gdbus", {"introspect", "--address", address_, "--dest",
                                                     "kivo.tarnwick.standard", "--object-path",
                                                     "/kivo/tarnwick/standard/connection"});
  tree.Stdout = base::exec::Redirect::kCapture;
  auto introspected = std::async(std::launch::async, [&] { return tree.Run(); });
  ASSERT_TRUE(RunUntil([&] { return introspected.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60));
  EXPECT_FALSE(introspected.get());
  for (const char* node : {"node eventstore", "node notifications", "node scheduler", "interface kivo.tarnwick.Scripting"})
    EXPECT_NE(tree.CapturedStdout().find(node), std::string::npos) << node << "\n" << tree.CapturedStdout();
}

// A Set or a command's parameter is read as the type the definition gives
// it, whatever the bus carries; a value that does not read so is refused,
// naming the property and its type, and the daemon is not asked: sent as
// no value it would take the request's default (the scheduler's "enabled"
// is true when left out).
TEST_F(ScriptBus, ValuesAreReadAsTheirPropertysTypeOrRefused) {
  struct Case {
    std::string path, key, value;
    std::string before;  // qkctl request that sets the opposite first
    std::string read;    // qkctl request that reads the daemon's value
    std::string after;   // its answer; for a refusal, the unchanged one
    std::string refusal;  // the error, when refused
  };
  const std::string on = "scheduler.setenabled enabled:boolean=true", off = "scheduler.setenabled enabled:boolean=false";
  const std::string enabled = "scheduler.enabled", period = "notifications.postponeperiod";
  const std::string tenMinutes = "notifications.setpostponeperiod seconds:integer=600";
  const std::string refused = "kivo.tarnwick.Scripting.Error: -1700 Can't make ";
  const std::vector<Case> cases = {
      {kScheduler, "enabled", "<'false'>", on, enabled, "false", ""},
      {kScheduler, "enabled", "<'no'>", on, enabled, "false", ""},
      {kScheduler, "enabled", "<'0'>", on, enabled, "false", ""},
      {kScheduler, "enabled", "<''>", on, enabled, "false", ""},
      {kScheduler, "enabled", "<' False '>", on, enabled, "false", ""},
      {kScheduler, "enabled", "<0>", on, enabled, "false", ""},
      {kScheduler, "enabled", "<'true'>", off, enabled, "true", ""},
      {kScheduler, "enabled", "<'YES'>", off, enabled, "true", ""},
      {kScheduler, "enabled", "<'1'>", off, enabled, "true", ""},
      {kScheduler, "enabled", "<1.0>", off, enabled, "true", ""},
      // A number reads as 0 or 1, never as "anything else is true".
      {kScheduler, "enabled", "<'2'>", off, enabled, "false",
       refused + "'2' into the type boolean that the property 'enabled' takes."},
      {kScheduler, "enabled", "<-3>", off, enabled, "false",
       refused + "-3 into the type boolean that the property 'enabled' takes."},
      {kScheduler, "enabled", "<0.5>", off, enabled, "false",
       refused + "0.5 into the type boolean that the property 'enabled' takes."},
      {kScheduler, "enabled", "<{'a': <1>}>", off, enabled, "false",
       refused + "{\"a\":1} into the type boolean that the property 'enabled' takes."},
      {kScheduler, "enabled", "<'maybe'>", off, enabled, "false",
       refused + "'maybe' into the type boolean that the property 'enabled' takes."},
      {kScheduler, "enabled", "<['x']>", off, enabled, "false",
       refused + "(x) into the type boolean that the property 'enabled' takes."},
      {kNotifications, "postponeperiod", "<900>", tenMinutes, period, "900", ""},
      {kNotifications, "postponeperiod", "<'3600'>", tenMinutes, period, "3600", ""},
      {kNotifications, "postponeperiod", "<1200.0>", tenMinutes, period, "1200", ""},
      {kNotifications, "postponeperiod", "<true>", tenMinutes, period, "600",
       refused + "true into the type integer that the property 'postponeperiod' takes."},
      {kNotifications, "postponeperiod", "<2.5>", tenMinutes, period, "600",
       refused + "2.5 into the type integer that the property 'postponeperiod' takes."},
      {kNotifications, "postponeperiod", "<'2147483648'>", tenMinutes, period, "600",
       refused + "'2147483648' into the type integer that the property 'postponeperiod' takes."},
      {kNotifications, "postponeperiod", "<'ten'>", tenMinutes, period, "600",
       refused + "'ten' into the type integer that the property 'postponeperiod' takes."},
      {kEventStore, "history", "{'uniqueID': <[1, 2]>}", "", "", "", refused + "(1, 2) into the type text that the parameter 'uniqueID' takes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " " + c.value);
    if (!c.before.empty()) {
      std::vector<std::string> args;
      for (size_t at = 0, next; at < c.before.size(); at = next + 1) {
        next = c.before.find(' ', at);
        if (next == std::string::npos) next = c.before.size();
        args.push_back(c.before.substr(at, next - at));
      }
      ASSERT_EQ(Qkctl(args), "{}");
    }
    const size_t asked = Served("/api/eventstore/history");
    Called set = c.key == "history" ? Call(c.path, "Perform", {c.key, c.value}) : Call(c.path, "Set", {c.key, c.value});
    if (c.refusal.empty()) {
      EXPECT_TRUE(set.ok) << set.out;
    } else {
      EXPECT_FALSE(set.ok);
      EXPECT_NE(set.out.find(c.refusal), std::string::npos) << set.out;
    }
    if (!c.read.empty()) {
      EXPECT_EQ(Qkctl({c.read}), c.after);
    } else {
      EXPECT_EQ(Served("/api/eventstore/history"), asked) << "a refused command asks nothing";
    }
  }
  EXPECT_EQ(Qkctl({"scheduler.setenabled", "enabled:boolean=true"}), "{}");
}

// A restarted daemon has forgotten what the session observed: the
// connection adds it again, so later changes still reach kept values.
TEST_F(ScriptBus, ARestartedDaemonIsObservedAgain) {
  ASSERT_EQ(Qkctl({"scheduler.setenabled", "enabled:boolean=true"}), "{}");
  ASSERT_EQ(Get(kScheduler, "enabled").out, "(<true>,)");
  local::KIVOQKLSession* session = Session();
  ASSERT_NE(session, nullptr);

  StopDaemon();
  ASSERT_TRUE(RunUntil([&] { return session->state() != local::KIVOQKLSessionStateEstablished; }, 30));
  Called unread = Get(kNotifications, "postponeperiod");
  EXPECT_FALSE(unread.ok);
  EXPECT_NE(unread.out.find("kivo.tarnwick.Scripting.Error: -400 Unable to get the value. The request failed."),
            std::string::npos)
      << unread.out;

  StartDaemon();
  ASSERT_TRUE(RunUntil([&] { return session->state() == local::KIVOQKLSessionStateEstablished; }, 30));
  // Added again, the stream started again on the session that holds it,
  // and the variable read once more after that.
  ASSERT_TRUE(RunUntil([&] { return Served("/api/observer/add") >= 1; }, 30)) << daemon_->Log();
  ASSERT_TRUE(RunUntil([&] { return Served("/api/scheduler/enabled") >= 2; }, 30)) << daemon_->Log();
  ASSERT_EQ(Qkctl({"scheduler.setenabled", "enabled:boolean=false"}), "{}");
  EXPECT_TRUE(RunUntil([&] { return Get(kScheduler, "enabled").out == "(<false>,)"; }, 30));
  EXPECT_EQ(Qkctl({"scheduler.setenabled", "enabled:boolean=true"}), "{}");
}

TEST_F(ScriptBus, WithoutADaemonTheFirstReadFailsAtOnce) {
  StopDaemon();
  auto began = Clock::now();
  Called got = Get(kScheduler, "enabled");
  EXPECT_FALSE(got.ok);
  EXPECT_NE(got.out.find("kivo.tarnwick.Scripting.Error: -400 Unable to get the value. The request failed."),
            std::string::npos)
      << got.out;
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(20)) << "the failed notarisation ends the wait";

  // Once the daemon runs, what that read meant to observe is observed.
  StartDaemon();
  ASSERT_TRUE(RunUntil([&] { return Session()->state() == local::KIVOQKLSessionStateEstablished; }, 30));
  ASSERT_TRUE(RunUntil([&] { return Served("/api/observer/add") >= 1; }, 30)) << daemon_->Log();
  ASSERT_EQ(Qkctl({"scheduler.setenabled", "enabled:boolean=false"}), "{}");
  EXPECT_TRUE(RunUntil([&] { return Get(kScheduler, "enabled").out == "(<false>,)"; }, 30));
  EXPECT_EQ(Qkctl({"scheduler.setenabled", "enabled:boolean=true"}), "{}");
}

// A notary that takes the request and never answers: the read fails once
// the (shortened) wait for the session is over.
TEST_F(ScriptBus, ANotaryThatNeverAnswersFailsTheReadAtTheDeadline) {
  StopDaemon();
  SessionDeadline.Set(2 * base::Second);
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = daemon_->NotaryPath();
  std::memcpy(addr.sun_path, path.data(), path.size());
  ::unlink(path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);

  auto began = Clock::now();
  Called got = Get(kScheduler, "enabled");
  EXPECT_GE(Clock::now() - began, std::chrono::seconds(2));
  EXPECT_FALSE(got.ok);
  EXPECT_NE(got.out.find("kivo.tarnwick.Scripting.Error: -400 Unable to get the value. The request failed."),
            std::string::npos)
      << got.out;
  // The notary's end answers the waiting notarisation (with a failure).
  ::close(listener);
  ::unlink(path.c_str());
}

// Under stress client certificates last 10 s: each renewal asks what the
// daemon observes for the session, which still holds the variable.
TEST_F(ScriptBus, RenewalsAddNothingTwice) {
  StopDaemon();
  daemon_->Start({"kivo_stress=1"});
  running_ = true;
  ASSERT_EQ(Get(kScheduler, "enabled").out, "(<true>,)");
  ASSERT_TRUE(RunUntil([&] { return Served("/api/observer/add") == 1; }, 30));
  // Each renewal reads the observed names and ends the stream it replaces.
  EXPECT_TRUE(RunUntil([&] { return Served("/api/observer/observe") >= 5; }, 40)) << daemon_->Log();
  EXPECT_EQ(Served("/api/observer/add"), 1u);
  StopDaemon();  // the next test's daemon is a plain one again
}

}  // namespace
}  // namespace app::scripting
