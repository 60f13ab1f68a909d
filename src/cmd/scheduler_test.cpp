// The scheduler mode as a process: qkd started the way a user starts it.
#include "cmd/scheduler.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/build_path_testing.h"
#include "base/exec/exec.h"
#include "cmd/agents_internal.h"
#include "platform/platform_testing.h"

namespace cmd {
namespace {

// What one run of the program left; status stays -1 when there is no process state to take an exit
// code from.
struct Ran {
  int status = -1;
  std::string out, err;
};

// Runs the built qkd to its end. Run's own result is dropped because a non-zero exit is something
// the tests expect; it reaches them as status.
Ran Qkd(std::vector<std::string> args) {
  auto cmd = base::exec::Command(QK_QKD, std::move(args));
  cmd.Stdout = base::exec::Redirect::kCapture;
  cmd.Stderr = base::exec::Redirect::kCapture;
  (void)cmd.Run();
  Ran r;
  if (cmd.State()) r.status = cmd.State()->ExitCode();
  r.out = cmd.CapturedStdout();
  r.err = cmd.CapturedStderr();
  return r;
}

// A file that cannot be opened reads as empty text, which is why the licence is asserted non-empty
// before it is compared.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SchedulerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name into this array, so it cannot be a string literal.
    char tmpl[] = "/tmp/qk-qkd.XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string dir;
};

TEST_F(SchedulerProcess, FlagsEndTheProcessBeforeAnythingIsMade) {
  Ran bogus = Qkd({"scheduler", "-bogus"});
  EXPECT_EQ(bogus.status, 2);
  EXPECT_NE(bogus.err.find("flag provided but not defined: -bogus\nUsage of scheduler:\n"), std::string::npos)
      << bogus.err;
  EXPECT_NE(bogus.err.find("  -log-age int\n"), std::string::npos);

  Ran help = Qkd({"scheduler", "-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.err.starts_with("Usage of scheduler:\n")) << help.err;

  // The listing only: the test folder is not even made.
  std::string folder = dir + "/never";
  Ran legal = Qkd({"scheduler", "-legal", "-x", folder});
  EXPECT_EQ(legal.status, 0) << legal.err;
  std::string license = ReadText(std::string(QK_SOURCE_DIR) + "/LICENSE");
  ASSERT_FALSE(license.empty());
  // A heading, a blank line, the licence's text, then the next heading: this pins both the order
  // and the unchanged text.
  EXPECT_TRUE(legal.out.starts_with("# licences/LICENSE.txt\n\n" + license + "\n# licences/")) << legal.out.substr(0, 200);
  EXPECT_NE(legal.out.find("\n# licences/openssl/copyright\n\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// Without -x the defaults are the machine's own folders, so both paths are pointed at dir. The
// mode takes its lock there, then refuses a folder in the log file's place, and the error it
// returns ends the process with status 1.
TEST_F(SchedulerProcess, ALogPathThatIsNoRegularFileFails) {
  // The state's folder is there to be held: the log is the first to fail.
  Ran r = Qkd({"scheduler", "-persistence", dir, "-log", dir});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("log path must be a regular file: " + dir + "\n"), std::string::npos) << r.err;
}

// The start-up and stop steps of the agents, on a job folder and the
// launchctl stand-in of the test's own, with "bootstrap" failing.
TEST_F(SchedulerProcess, AgentsThatFailToBootAreLoggedAndRemovedAtTheStop) {
  namespace fs = std::filesystem;
  using platform::bootstrap::Paths;
  using platform::bootstrap::Settings;
  fs::create_directories(dir + "/jobs");
  fs::create_directories(dir + "/bin");
  fs::create_symlink(QK_COMMANDS, dir + "/bin/launchctl");
  std::ofstream(dir + "/bin/launchctl.bootstrap.status") << 1;
  // This setting outlives the fixture, so it is put in place before launchAgents and reset at the
  // end.
  Settings.Set(Paths{dir + "/jobs", dir + "/bin/launchctl"});
  auto capture = std::make_shared<platform::testing::LogCapture>();
  base::Logger log(capture);
  std::string user = ::getpwuid(::getuid())->pw_name;

  auto agents = launchAgents(base::Background(), log, [user] {
    return std::vector<usermonitor::Session>{{.UserShortName = user, .ID = 1, .Device = "console", .Time = {}}};
  });
  ASSERT_TRUE(agents.has_value());
  auto failed = capture->With("launch assistants");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, base::Level::kError);
  // Two jobs in one session fail to boot, and their errors are joined by a line break.
  EXPECT_EQ(failed[0].attrs["bootstrap.error"], "exit status 1\nexit status 1");
  // The launchctl runs are logged in the same group.
  EXPECT_EQ(capture->With("launchctl").at(0).attrs.count("bootstrap.args"), 1u);
  // The failed boot leaves the job files in place, so the removal below has something to delete.
  EXPECT_TRUE(fs::exists(dir + "/jobs/kivo.qknotify.plist"));
  EXPECT_TRUE(fs::exists(dir + "/jobs/kivo.qkuser.plist"));

  removeAgents(base::Background(), *agents, log);
  // Only bootstrap was set to fail, so the removal has no error to log.
  EXPECT_TRUE(capture->With("remove assistants").empty());
  EXPECT_FALSE(fs::exists(dir + "/jobs/kivo.qknotify.plist"));
  EXPECT_FALSE(fs::exists(dir + "/jobs/kivo.qkuser.plist"));
  EXPECT_NE(ReadText(dir + "/bin/launchctl.journal").find("bootout gui/"), std::string::npos);
  Settings.Set(Paths{});
}

}  // namespace
}  // namespace cmd
