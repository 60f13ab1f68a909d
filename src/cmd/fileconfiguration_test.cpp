// The daemon's configuration file written in place, as root, on a folder
// and a killall stand-in of the test's own.
#include "cmd/fileconfiguration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/build_path_testing.h"
#include "base/exec/exec.h"
#include "base/exec/wait_testing.h"
#include "base/os.h"

namespace cmd {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Gives each test a fresh folder under /tmp and points the process-wide settings at it, so neither
// the real configuration folder nor the real killall is used.
class InPlace : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves dir empty. TearDown still runs, which is why it checks dir before
    // removing anything.
    if (::geteuid() != 0) GTEST_SKIP() << "writes as root only";
    // mkdtemp overwrites the X's in place, so it needs a writable array, not a string literal.
    char d[] = "/tmp/qk-inplace-XXXXXX";
    dir = ::mkdtemp(d);
    fs::create_directories(dir + "/bin");
    fs::create_symlink(QK_COMMANDS, dir + "/bin/killall");
    FileConfigurationSettings.Set({dir + "/Tarnwick/Configuration", dir + "/bin/killall"});
  }
  void TearDown() override {
    // An empty initialiser brings back the default paths for tests that follow.
    FileConfigurationSettings.Set({});
    ::unsetenv("kivo_killall_pid");
    if (!dir.empty()) fs::remove_all(dir);
  }
  base::Error Apply() {
    return applyFileConfiguration(base::Background(), {{"keepalive.ping", {}}});
  }
  std::string folder() const { return dir + "/Tarnwick/Configuration"; }

  std::string dir;
};

TEST_F(InPlace, WritesTheFileThenSignalsTheDaemon) {
  // A process of the test's own stands for the daemon.
  auto daemon = base::exec::Command("/bin/sleep", {"60"});
  ASSERT_FALSE(daemon.Start());
  ::setenv("kivo_killall_pid", std::to_string(daemon.Pid()).c_str(), 1);
  // A strict mask tells the two modes apart: the folder's 0750 is set by fchmod and survives,
  // while the new file's 0640 is cut to 0600.
  mode_t mask = ::umask(0077);
  base::Error err = Apply();
  ::umask(mask);
  ASSERT_FALSE(err) << err.Message();
  (void)base::exec::testing::WaitBounded(daemon, "the stand-in daemon's end by SIGHUP");
  ASSERT_TRUE(daemon.State());
  // Ending by SIGHUP shows that the signal reached the process, not just that the command ran.
  EXPECT_EQ(daemon.State()->Signal(), SIGHUP);
  EXPECT_EQ(base::ReadFile(dir + "/bin/killall.journal").value(), "-HUP kivo.tarnwick.qkd\n");

  struct stat st {};
  ASSERT_EQ(::stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u) << "exactly, whatever the mask";
  EXPECT_EQ(st.st_uid, 0u);
  ASSERT_EQ(::stat((folder() + "/qkd.plist").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "a new file under the mask";
  EXPECT_THAT(base::ReadFile(folder() + "/qkd.plist").value(), HasSubstr("<string>keepalive.ping</string>"));

  // An existing file is truncated and keeps its mode; a failing signal
  // fails the write, which stays.
  ::chmod((folder() + "/qkd.plist").c_str(), 0640);
  // The padding makes the old file longer than the new text, so a missing truncation would leave
  // x's after the closing tag.
  std::ofstream(folder() + "/qkd.plist", std::ios::app) << std::string(10000, 'x');
  // Makes the next killall run exit with status 1.
  std::ofstream(dir + "/bin/killall.status") << 1;
  err = Apply();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "file configuration: exit status 1");
  std::string text = base::ReadFile(folder() + "/qkd.plist").value();
  EXPECT_TRUE(text.ends_with("</plist>")) << text.size();
  ASSERT_EQ(::stat((folder() + "/qkd.plist").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Tries three plants in turn: a link as the folder, a link as the file, and a FIFO as the file.
// None may lead to a change or a signal.
TEST_F(InPlace, PlantedLinksAreRefused) {
  std::string target = dir + "/elsewhere";
  fs::create_directories(target);
  ::chmod(target.c_str(), 0777);
  fs::create_directories(dir + "/Tarnwick");
  fs::create_directory_symlink(target, folder());
  base::Error err = Apply();
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), HasSubstr("file configuration: open " + folder() + ": "));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // Following the link would have turned this 0777 into 0750.
  EXPECT_EQ(st.st_mode & 07777, 0777u);
  EXPECT_TRUE(fs::is_empty(target));

  // Removes the link itself; its target stays.
  fs::remove(folder());
  fs::create_directories(folder());
  std::string victim = dir + "/victim";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, folder() + "/qkd.plist");
  err = Apply();
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), HasSubstr("file configuration: open " + folder() + "/qkd.plist: "));
  // The victim's text would be gone if the file had been truncated or written through the link.
  EXPECT_EQ(base::ReadFile(victim).value(), "keep");

  fs::remove(folder() + "/qkd.plist");
  // Nobody reads this FIFO, so the non-blocking open for writing fails by itself. The message
  // therefore names the open step, not the regular-file check.
  ASSERT_EQ(::mkfifo((folder() + "/qkd.plist").c_str(), 0600), 0);
  err = Apply();
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), HasSubstr("file configuration: open " + folder() + "/qkd.plist: "));
  // The journal is written when killall runs, so its absence covers all three refusals above.
  EXPECT_FALSE(fs::exists(dir + "/bin/killall.journal"));
}

// Anyone but root is refused before anything is written.
TEST(InPlaceAsNobody, RootIsRequired) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  // The user is changed in a child process, because this one must stay root for other tests.
  auto cmd = base::exec::Command("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                                      QK_QKCTL, "-verbose", "-as-file-configuration", "keepalive.ping"});
  cmd.Stderr = base::exec::Redirect::kCapture;
  // True means that Run returned an error, here for the non-zero exit status.
  EXPECT_TRUE(cmd.Run());
  ASSERT_TRUE(cmd.State());
  EXPECT_EQ(cmd.State()->ExitCode(), 1);
  // The name for this ID differs between systems, so it is looked up. The fallback also ends in a
  // newline, which lets pop_back strip either one.
  std::string name = base::exec::Command("/usr/bin/id", {"-nu", "65534"}).Output().value_or("nobody\n");
  name.pop_back();
  EXPECT_THAT(cmd.CapturedStderr(), HasSubstr("user root (0) is required: " + name + " (65534)\n"));
}

}  // namespace
}  // namespace cmd
