#include "platform/bootstrap/bootstrap.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/build_path_testing.h"
#include "common/plist/unmarshal.h"

namespace platform::bootstrap {
namespace {

namespace fs = std::filesystem;
using usermonitor::Session;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A job folder and the launchctl stand-in, both in a folder of the test's
// own, and the bootstrap's log lines.
class Agents : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qk-bootstrap-XXXXXX";
    dir = ::mkdtemp(tmpl);
    fs::create_directories(dir / "jobs");
    fs::create_directories(dir / "bin");
    fs::create_symlink(QK_COMMANDS, dir / "bin" / "launchctl");
    Settings.Set(Paths{(dir / "jobs").string(), (dir / "bin" / "launchctl").string()});
    uid = std::to_string(::getuid());
    user = ::getpwuid(::getuid())->pw_name;
  }
  void TearDown() override {
    Settings.Set(Paths{});
    fs::remove_all(dir);
  }
  Bootstrap make(std::vector<Session> sessions) {
    return Bootstrap(base::Logger(base::NewTextHandler([this](std::string_view line) {
                       log += std::string(line) + "\n";
                       return base::Error();
                     })),
                     [sessions] { return sessions; });
  }
  Session session(std::string user, int64_t id, std::string device) {
    return Session{.UserShortName = std::move(user), .ID = id, .Device = std::move(device), .Time = {}};
  }
  std::string journal() { return read(dir / "bin" / "launchctl.journal"); }
  void script(const std::string& verb, int status, const std::string& output) {
    std::ofstream(dir / "bin" / ("launchctl." + verb + ".status")) << status;
    std::ofstream(dir / "bin" / ("launchctl." + verb + ".out")) << output;
  }

  fs::path dir;
  std::string uid, user, log;
};

TEST_F(Agents, NoGraphicalSessionWritesBothAndRunsNothing) {
  auto b = make({session(user, 3, "ttys001")});
  EXPECT_FALSE(b.applyAssistants(base::Background(), true));
  EXPECT_TRUE(fs::exists(dir / "jobs" / "kivo.qknotify.plist"));
  EXPECT_TRUE(fs::exists(dir / "jobs" / "kivo.qkuser.plist"));
  EXPECT_EQ(journal(), "");
  EXPECT_NE(log.find("msg=\"assistant executable\" path="), std::string::npos) << log;
}

TEST_F(Agents, WrittenJobs) {
  auto b = make({});
  ASSERT_FALSE(b.applyAssistants(base::Background(), true));
  std::string self = executable().value();
  std::string cwd = fs::current_path().string();
  struct {
    std::string file, label;
    std::vector<std::string> args;
  } cases[] = {
      {"kivo.qknotify.plist", "kivo.qknotify",
       {"/Applications/Tarnwick.app/Contents/Resources/Tarnwick Notifications.app/Contents/MacOS/Tarnwick Notifications"}},
      {"kivo.qkuser.plist", "kivo.qkuser", {self, "assistant"}},
  };
  for (const auto& c : cases) {
    fs::path p = dir / "jobs" / c.file;
    std::string bytes = read(p);
    EXPECT_EQ(bytes.substr(0, 8), "bplist00") << c.file;
    launchdJob job;
    auto [format, err] = common::plist::Unmarshal(bytes, job);
    ASSERT_FALSE(err) << c.file;
    EXPECT_EQ(format, common::plist::Format::kBinary);
    EXPECT_EQ(job.Label, c.label);
    EXPECT_EQ(job.ProgramArguments, c.args);
    EXPECT_TRUE(job.KeepAlive);
    EXPECT_EQ(job.LimitLoadToSessionType, "Aqua");
    EXPECT_EQ(job.WorkingDirectory, cwd);
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0655u) << c.file;
  }
}

TEST_F(Agents, BootsIntoEachGraphicalSessionOnce) {
  auto b = make({session(user, 1, "console"), session(user, 2, "ttys001"), session(user, 1, "console"),
                 session("no-such-user-here", 4, "console"), session(user, 5, "console")});
  base::Error err = b.applyAssistants(base::Background(), true);
  // The unknown user is collected once per job; the others still run.
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "user: unknown user no-such-user-here\nuser: unknown user no-such-user-here");
  std::string jobs = (dir / "jobs").string();
  EXPECT_EQ(journal(), "bootstrap gui/" + uid + " " + jobs + "/kivo.qknotify.plist\n" +  //
                           "bootstrap gui/" + uid + " " + jobs + "/kivo.qknotify.plist\n" +
                           "bootstrap gui/" + uid + " " + jobs + "/kivo.qkuser.plist\n" +
                           "bootstrap gui/" + uid + " " + jobs + "/kivo.qkuser.plist\n");
}

TEST_F(Agents, ReplacesThenRemoves) {
  auto b = make({session(user, 1, "console")});
  ASSERT_FALSE(b.applyAssistants(base::Background(), true));
  std::ofstream(dir / "jobs" / "kivo.qkuser.plist") << "stale";
  size_t first = journal().size();
  ASSERT_FALSE(b.applyAssistants(base::Background(), true));
  std::string jobs = (dir / "jobs").string();
  std::string second = journal().substr(first);
  EXPECT_EQ(second, "bootout gui/" + uid + " " + jobs + "/kivo.qknotify.plist\n" +
                        "bootstrap gui/" + uid + " " + jobs + "/kivo.qknotify.plist\n" +
                        "bootout gui/" + uid + " " + jobs + "/kivo.qkuser.plist\n" +
                        "bootstrap gui/" + uid + " " + jobs + "/kivo.qkuser.plist\n");
  EXPECT_NE(read(dir / "jobs" / "kivo.qkuser.plist"), "stale");

  ASSERT_FALSE(b.applyAssistants(base::Background(), false));
  EXPECT_FALSE(fs::exists(dir / "jobs" / "kivo.qknotify.plist"));
  EXPECT_FALSE(fs::exists(dir / "jobs" / "kivo.qkuser.plist"));
  EXPECT_EQ(read(dir / "bin" / "launchctl.booted"), "");

  // Nothing left: removal runs nothing and reports nothing.
  size_t runs = journal().size();
  EXPECT_FALSE(b.applyAssistants(base::Background(), false));
  EXPECT_EQ(journal().size(), runs);
}

TEST_F(Agents, LaunchctlOutputAndFailures) {
  auto b = make({session(user, 1, "console")});
  std::string path = (dir / "jobs" / "x.plist").string();
  script("bootstrap", 0, "note\n");
  EXPECT_FALSE(b.bootJobWithSessions(base::Background(), {session(user, 1, "console")}, path, "bootstrap"));
  EXPECT_NE(log.find("level=WARN msg=launchctl args=\"" + (dir / "bin" / "launchctl").string() + " bootstrap gui/" +
                     uid + " " + path + "\" output=\"note\\n\""),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("level=ERROR"), std::string::npos);

  log.clear();
  script("bootout", 1, "refused\n");
  base::Error err = b.bootJobWithSessions(base::Background(), {session(user, 1, "console")}, path, "bootout");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "exit status 1");
  EXPECT_NE(log.find("level=ERROR msg=launchctl args="), std::string::npos) << log;
  EXPECT_NE(log.find("error=\"exit status 1\""), std::string::npos) << log;
  EXPECT_NE(log.find("level=WARN msg=launchctl"), std::string::npos) << log;
}

TEST_F(Agents, WithoutWorkingDirectoryNoJobIsWritten) {
  fs::path gone = dir / "gone";
  fs::create_directories(gone);
  fs::path before = fs::current_path();
  ASSERT_EQ(::chdir(gone.c_str()), 0);
  fs::remove(gone);
  auto b = make({session(user, 1, "console")});
  base::Error err = b.applyAssistants(base::Background(), true);
  ASSERT_EQ(::chdir(before.c_str()), 0);
  ASSERT_TRUE(err);
  std::string m = err.Message();
  EXPECT_TRUE(m.starts_with("kivo.qknotify.plist: ")) << m;
  EXPECT_NE(m.find("\nkivo.qkuser.plist: "), std::string::npos) << m;
  EXPECT_FALSE(fs::exists(dir / "jobs" / "kivo.qknotify.plist"));
  EXPECT_FALSE(fs::exists(dir / "jobs" / "kivo.qkuser.plist"));
  EXPECT_EQ(journal(), "");
}

TEST(ExpandJob, MissingProgram) {
  std::string empty = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>Label</key><string>x</string></dict></plist>)";
  auto r = expandJob(base::Background(), empty, "/bin/self");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "missing program arguments");
  EXPECT_FALSE(expandJob(base::Background(), "not a list", "/bin/self"));
}

}  // namespace
}  // namespace platform::bootstrap
