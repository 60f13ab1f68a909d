#include "cmd/tool/debug/debug.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/build_path_testing.h"
#include "base/exec/exec.h"
#include "base/log.h"
#include "base/os.h"

namespace cmd::tool::debug {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

std::string Exec(const std::string& program) {
  auto out = base::exec::Command(program).Output();
  EXPECT_TRUE(out);
  return out.value_or("");
}

TEST(Query, String) {
  EXPECT_EQ((query{"ls", {"-l", "/x/"}, {"a", "b"}, {}, ""}).String(), "ls -l /x/ [match:a,b]");
  EXPECT_EQ((query{"kextstat", {}, {}, {"com.apple"}, ""}).String(), "kextstat [exclude:com.apple]");
  EXPECT_EQ((query{"", {"list"}, {}, {}, ""}).String(), " list");
  EXPECT_EQ((query{"", {}, {}, {}, ""}).String(), "");
}

// The stand-ins first in the search path, a state file with a secret, and
// the report written into a folder of the test's own.
class Report : public ::testing::Test {
 protected:
  void SetUp() override {
    char d[] = "/tmp/qk-debug-XXXXXX";
    dir = ::mkdtemp(d);
    fs::create_directories(dir + "/bin");
    // kmutil left out: a command this machine does not have.
    for (std::string name : {"system_profiler", "kextstat", "systemextensionsctl", "launchctl", "defaults", "log"}) {
      fs::create_symlink(QK_COMMANDS, dir + "/bin/" + name);
    }
    std::ofstream(dir + "/state.plist") << "secret-key-material";
    oldPath = ::getenv("PATH");
    ::setenv("PATH", (dir + "/bin:/usr/bin:/bin").c_str(), 1);
    Settings.Set(Paths{QK_QKCTL, dir + "/state.plist", 2 * base::Second});
    base::SetLogOutput([this](std::string_view line) {
      log += line;
      return base::Error();
    });
  }
  void TearDown() override {
    ::setenv("PATH", oldPath.c_str(), 1);
    Settings.Set(Paths{});
    base::SetLogOutput(base::StderrWriter());
    fs::remove_all(dir);
  }
  // The report's text, and its compressed bytes.
  std::string Text(const std::string& path) {
    auto cmd = base::exec::Command("/usr/bin/gzip", {"-dc", path});
    auto out = cmd.Output();
    EXPECT_TRUE(out) << out.error().Message();
    return out.value_or("");
  }
  // The block of the row whose heading holds heading: from the heading to
  // the end of its closing fence.
  static std::string Block(const std::string& text, const std::string& heading) {
    size_t at = text.find(heading);
    if (at == std::string::npos) return "";
    size_t open = text.find("\n```\n", at);
    size_t close = text.find("\n```\n", open + 5);
    return text.substr(at, close + 5 - at);
  }

  std::string dir, oldPath, log;
};

TEST_F(Report, RowsInOrderWithTheirOutputFiltered) {
  std::ofstream(dir + "/bin/launchctl.list.out") << "123 0 kivo.qkuser\n- 0 other.job\n";
  std::ofstream(dir + "/bin/log.stall").close();
  std::string path = dir + "/report";
  ASSERT_FALSE(Debug(base::Background(), path));

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::string gz = base::ReadFile(path).value();
  ASSERT_GT(gz.size(), 10u);
  EXPECT_EQ(gz.substr(3, 5), std::string("\x08\0\0\0\0", 5)) << "a name, and the time 0";
  EXPECT_THAT(gz.substr(10, 32), MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}--qkctl-debug\\.markdown"));
  EXPECT_EQ(gz[42], '\0');

  std::string text = Text(path);
  std::string host = base::Hostname().value();
  EXPECT_THAT(text.substr(0, text.find('\n') + 2),
              MatchesRegex("# qkctl debug / \"" + host +
                           "\" / [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[+-][0-9]{2}:[0-9]{2})\n\n"));
  // Every heading, in order, with the resolved command.
  size_t at = 0;
  for (const std::string& heading : std::vector<std::string>{
           "## 1/15: `/usr/bin/id`", "## 3/15: `" + dir + "/bin/system_profiler SPSoftwareDataType`",
        "## 4/15: `" + dir + "/bin/kextstat [exclude:com.apple]`", "## 5/15: ` inspect`",
        "## 7/15: `" + dir + "/bin/launchctl list [match:kivo]`", "## 9/15: `/usr/bin/ls -l /Library/LaunchDaemons/",
        "## 12/15: `" + std::string(QK_QKCTL) + " -verbose build.revision`", "## 14/15: `/usr/bin/ls -l " + dir + "/state.plist`",
        "## 15/15: `" + dir + "/bin/log show --predicate process contains \"kivo\" --last 6h`"}) {
    size_t next = text.find(heading, at);
    ASSERT_NE(next, std::string::npos) << heading << "\n" << text;
    at = next;
  }

  EXPECT_EQ(Block(text, "## 1/15"), "## 1/15: `/usr/bin/id`\n\nEnsure the user is an administrator of the computer.\n\n```\n" +
                                         Exec("/usr/bin/id") + "\n```\n");
  // Excluded output that ends in a newline ends in an empty line.
  EXPECT_EQ(Block(text, "## 4/15"),
            "## 4/15: `" + dir + "/bin/kextstat [exclude:com.apple]`\n\nCheck for third party kernel extensions.\n\n```\n"
            "Index Refs Address Size Wired Name (Version) UUID <Linked Against>\n"
            "  181    0 0 0 0 org.example.driver (1.2) 0 <8 6 5 3 1>\n\n\n```\n");
  // A missing command: its look-up failure, only its arguments, nothing run.
  EXPECT_EQ(Block(text, "**look up error \"kmutil\""),
            "**look up error \"kmutil\": exec: \"kmutil\": executable file not found in $PATH**\n"
            "## 5/15: ` inspect`\n\nList all kexts in the currently active collection.\n\n```\n\n```\n");
  EXPECT_THAT(Block(text, "## 7/15"), HasSubstr("\n```\n123 0 kivo.qkuser\n\n```\n"));
  // The installed tool shows how it connects.
  EXPECT_THAT(Block(text, "## 12/15"), HasSubstr("connecting to: "));
  // The state file is listed, never shown.
  EXPECT_THAT(Block(text, "## 14/15"), HasSubstr(" " + dir + "/state.plist\n"));
  EXPECT_EQ(text.find("secret-key-material"), std::string::npos);
  // A stalled command is killed at the limit; what it printed stays.
  EXPECT_THAT(Block(text, "## 15/15"), HasSubstr("\n```\nFiltering the log data"));
  // The failures (kmutil, the tool without a daemon, the stalled log) once.
  EXPECT_THAT(log, HasSubstr(" ERROR debug errors errors=\"[exec: \\\"kmutil\\\": "));
  EXPECT_THAT(log, HasSubstr("log: context deadline exceeded"));
}

TEST_F(Report, AFailedRowKeepsItsWholeOutput) {
  std::ofstream(dir + "/bin/launchctl.list.out") << "123 0 kivo.qkuser\n- 0 other.job";
  std::ofstream(dir + "/bin/launchctl.list.status") << 3;
  Settings.Set(Paths{dir + "/no/qkctl", dir + "/state.plist", 2 * base::Second});
  std::string path = dir + "/report";
  ASSERT_FALSE(Debug(base::Background(), path));
  std::string text = Text(path);
  EXPECT_THAT(Block(text, "## 7/15"), HasSubstr("\n```\n123 0 kivo.qkuser\n- 0 other.job\n```\n"));
  EXPECT_THAT(text, HasSubstr("**look up error \"" + dir + "/no/qkctl\": "));

  // Only the file can fail the report.
  EXPECT_TRUE(Debug(base::Background(), dir + "/missing/report"));
}

}  // namespace
}  // namespace cmd::tool::debug
