// The scheduler mode as a process: qkd started the way a user starts it.
#include "cmd/scheduler.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/exec/exec.h"

namespace cmd {
namespace {

struct Ran {
  int status = -1;
  std::string out, err;
};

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

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SchedulerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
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
  std::string license = ReadText(QK_SOURCE_DIR "/LICENSE");
  ASSERT_FALSE(license.empty());
  EXPECT_TRUE(legal.out.starts_with("# licences/LICENSE.txt\n\n" + license + "\n# licences/")) << legal.out.substr(0, 200);
  EXPECT_NE(legal.out.find("\n# licences/openssl/copyright\n\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(SchedulerProcess, ALogPathThatIsNoRegularFileFails) {
  Ran r = Qkd({"scheduler", "-log", dir});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("log path must be a regular file: " + dir + "\n"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace cmd
