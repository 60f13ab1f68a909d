// The software-update mode as a process: qkd softwareupdate against a
// loopback update feed, on a stand-in machine, its lines read back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "base/build_path_testing.h"
#include "base/exec/exec.h"
#include "base/json/json.h"
#include "base/clock.h"
#include "softwareupdate/feed_testing.h"

namespace cmd::softwareupdatemode {
namespace {

// What a line decodes to, as far as the tests look.
struct Locale {
  // find is the text in the message that holds the date, and date is the instant it stands for;
  // the first test reads both back and rebuilds the expected line from them.
  std::string type, find, date;
};
QK_RECORD(Locale, QK_FIELD(type, "json:\"type\""), QK_FIELD(find, "json:\"find\""), QK_FIELD(date, "json:\"date\""))
QK_DEFINE_RECORD(Locale)

const std::string kIntroduction =
    "Tarnwick can automatically check for software updates. It is important to keep your software up to date to "
    "maintain security.";

// One feed item. The first argument is the version to compare, the second the one shown to the
// user: Feed("99999999.0.0", "9.9") is offered as "9.9". Both go into the XML unescaped, so they
// must hold no quotes or markup.
std::string Feed(const std::string& version, const std::string& shortVersion) {
  return R"(<?xml version="1.0"?><rss version="2.0" xmlns:u="https://tarnwick.invalid/feed"><channel><item>)"
         R"(<enclosure u:shortVersionString=")" +
         shortVersion + R"(" u:version=")" + version + R"(" url="/pkg/Tarnwick.pkg"/></item></channel></rss>)";
}

struct ModeRun {
  // Stays -1 when the process could not be started or left no state, so a test that expects 0
  // fails then too.
  int status = -1;
  std::vector<std::string> lines;  // standard output
  std::string err;
};

class SoftwareUpdateMode : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name into this buffer, so it has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qk-su.XXXXXX";
    dir = ::mkdtemp(tmpl);
    machine = dir + "/machine";
    auto init = base::exec::Command(QK_PLATFORM_MACHINE, {"init", machine});
    ASSERT_FALSE(init.Run());
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // qkd softwareupdate ARGS on the stand-in machine, reading the feed at
  // path of the server (trusted through the system store's variable);
  // onLine sees each line of standard output as it comes.
  ModeRun Mode(std::vector<std::string> args, const std::string& feed, bool withMachine = true,
               const std::function<void(const std::string&)>& onLine = {}) {
    // args is the function's own copy, so the caller's list, such as the one in a Case, stays as
    // it was.
    args.insert(args.begin(), "softwareupdate");
    auto cmd = base::exec::Command(QK_QKD, args);
    std::vector<std::string> env = {"TZ=UTC", "kivo_update=" + feed, "SSL_CERT_FILE=" + server.CAFile()};
    if (withMachine) env.push_back("kivo_machine=" + machine);
    // The rest of the environment is passed on without its kivo_ variables. A machine or feed set
    // outside the test would otherwise reach the process, and the run with withMachine false would
    // find a machine after all.
    for (char** e = environ; *e != nullptr; ++e) {
      if (!std::string_view(*e).starts_with("kivo_")) env.emplace_back(*e);
    }
    cmd.Env = env;
    ModeRun r;
    auto out = cmd.StdoutPipe();
    if (!out) {
      ADD_FAILURE() << out.error().Message();
      return r;
    }
    // Each run gets a file of its own for standard error. A file needs no reader, so the process
    // cannot block on a full pipe while the loop below reads standard output alone.
    const std::string errPath = dir + "/stderr-" + std::to_string(++runs);
    int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    cmd.Stderr = base::exec::Redirect::kFile;
    cmd.StderrFile = errFd;
    base::Error started = cmd.Start();
    ::close(errFd);
    if (started) {
      ADD_FAILURE() << started.Message();
      return r;
    }
    // Holds the piece of a line that a read broke off: reads of "ab\ncd" and "e\n" give the lines
    // "ab" and "cde". A last piece without a line break is not counted as a line.
    std::string pending;
    char buf[4096];
    for (;;) {
      auto got = (*out)->Read(std::span<char>(buf, sizeof buf));
      pending.append(buf, got.n);
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
        r.lines.push_back(pending.substr(0, nl));
        // Called before the next read, while the process may still be running; the held feed is
        // released from here.
        if (onLine) onLine(r.lines.back());
      }
      // Checked after the bytes were taken over, so that what comes together with an error still
      // counts.
      if (got.n == 0 || got.err) break;
    }
    (void)cmd.Wait();
    r.status = cmd.State() ? cmd.State()->ExitCode() : -1;
    std::ifstream err(errPath);
    r.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    return r;
  }

  softwareupdate::testing::FeedServer server;
  std::string dir, machine;
  int runs = 0;
};

TEST_F(SoftwareUpdateMode, NothingNewerEndsWithTheLastCheckedRecord) {
  // The feed answers only once the first line has been read: that line
  // shows the check under way.
  server.Handle("/feed", softwareupdate::testing::FeedServer::Answer(200, Feed("1.0.0", "1.0")).Held());
  // Filled from the first line alone; the callback returns early on later ones, so the feed is
  // released once.
  std::string checking;
  ModeRun r = Mode({}, server.URL("/feed"), true, [&](const std::string& line) {
    if (!checking.empty()) return;
    checking = line;
    server.Release();
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // At least the line written during the check and the one written when it has ended.
  ASSERT_GE(r.lines.size(), 2u) << r.err;

  // While checking: the status, no percentage, no action identifier.
  EXPECT_NE(checking.find(R"("progress":-1,"status":"Checking")"), std::string::npos) << checking;
  EXPECT_NE(checking.find(R"("action":{"id":"","type":"item")"), std::string::npos) << checking;
  EXPECT_NE(checking.find(R"("form":{"id":"check for update","method":"post"})"), std::string::npos) << checking;
  EXPECT_NE(checking.find("No check has been performed recently."), std::string::npos) << checking;

  // The last line, exactly: today's date in the process's zone (UTC here)
  // and its instant.
  const std::string& last = r.lines.back();
  struct {
    std::vector<Locale> locale;
  } got;
  size_t at = last.find(R"("locale":)");
  ASSERT_NE(at, std::string::npos) << last;
  // The key with its colon is 9 characters long, so at + 9 is the opening bracket, and the length
  // takes in the closing one: with at = 100 and the bracket at 150, the 42 characters from 109 to
  // 150.
  std::string locales = last.substr(at + 9, last.find(']', at) - at - 8);
  ASSERT_FALSE(base::json::Unmarshal(locales, got.locale)) << locales;
  ASSERT_EQ(got.locale.size(), 1u);
  const std::string day = got.locale[0].find;
  EXPECT_EQ(day, base::SystemClock()->Now().UTC().Format("2006-01-02"));
  EXPECT_TRUE(got.locale[0].date.starts_with(day + "T") && got.locale[0].date.ends_with("Z")) << got.locale[0].date;
  // The literals are raw, so \n and \r here are the two-character escapes of the JSON text and not
  // control characters.
  EXPECT_EQ(last, R"({"title":"Check for Updates","message":")" + kIntroduction + R"(\n\nLast checked on )" + day +
                      R"( and no update was available.","locale":[{"type":"date","find":")" + day +
                      R"(","date":")" + got.locale[0].date +
                      R"("}],"action":{"id":"check for update","type":"item","icon":"","text":"Check","subtext":"",)"
                      R"("tooltip":"Check for available updates.","shortcut":"\r","form":{"id":"check for update",)"
                      R"("method":"post"}}})");
  // Only warnings and errors reach standard error.
  EXPECT_EQ(r.err.find("level=DEBUG"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("level=INFO"), std::string::npos) << r.err;

  // -verbose changes standard error only.
  server.Handle("/feed", softwareupdate::testing::FeedServer::Answer(200, Feed("1.0.0", "1.0")));
  // The feed now answers without being held, as this run has no callback that would release it.
  ModeRun verbose = Mode({"-verbose"}, server.URL("/feed"));
  EXPECT_EQ(verbose.status, 0);
  EXPECT_NE(verbose.err.find("level=DEBUG"), std::string::npos) << verbose.err;
  ASSERT_EQ(verbose.lines.size(), r.lines.size());
  // Cuts the instant, which differs between runs, from its key up to the closing quote of its
  // value; the key with its opening quote is 8 characters. The day in the message and in "find"
  // stays and is still compared.
  auto undated = [](std::string line) {
    size_t at = line.find(R"("date":")");
    return at == std::string::npos ? line : line.erase(at, line.find('"', at + 8) - at);
  };
  EXPECT_EQ(undated(verbose.lines.back()), undated(last));
}

TEST_F(SoftwareUpdateMode, AnUpdateOffersItsInstallation) {
  server.Handle("/feed", softwareupdate::testing::FeedServer::Answer(200, Feed("99999999.0.0", "9.9")));
  ModeRun r = Mode({}, server.URL("/feed"));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_FALSE(r.lines.empty());
  // Compares the whole record, so a leftover "status", "progress" or "locale" would fail as well.
  // The message names the short version, not the one that was compared.
  EXPECT_EQ(r.lines.back(),
            R"({"title":"Check for Updates","message":")" + kIntroduction +
                R"(\n\nAn update \"9.9\" is available to download and install.","action":{"id":"install update",)"
                R"("type":"item","icon":"","text":"Install","subtext":"","tooltip":"Download and install the )"
                R"(update.","shortcut":"\r","form":{"id":"install update","method":"post"}}})");
}

TEST_F(SoftwareUpdateMode, FailuresShowInTheLinesOrEndTheProcess) {
  // Nothing answers on port 9: a network error, and still status 0.
  ModeRun refused = Mode({}, "https://127.0.0.1:9/feed");
  EXPECT_EQ(refused.status, 0) << refused.err;
  ASSERT_FALSE(refused.lines.empty());
  // The text looked for has no closing quote, so whatever the message says after these words is
  // left open.
  EXPECT_NE(refused.lines.back().find(R"("status":"A network error occurred)"), std::string::npos)
      << refused.lines.back();
  EXPECT_NE(refused.lines.back().find(R"("id":"check for update")"), std::string::npos) << refused.lines.back();

  struct Case {
    std::vector<std::string> args;
    bool machine;
    int status;
    std::string err;  // in standard error
  };
  // All three runs end before the mode's first report: two while the flags are read, one when the
  // system's version is asked for. That is why no line may appear.
  for (const Case& c : std::vector<Case>{
           {{"-bogus"}, true, 2, "flag provided but not defined: -bogus"},
           {{"-h"}, true, 0, "Install available update."},
           // Without the stand-in machine the system's version cannot be read.
           {{}, false, 1, ""},
       }) {
    SCOPED_TRACE(c.args.empty() ? "no machine" : c.args[0]);
    ModeRun r = Mode(c.args, "https://127.0.0.1:9/feed", c.machine);
    EXPECT_EQ(r.status, c.status) << r.err;
    // The message is built on failure alone, so front() is not reached when there are no lines.
    EXPECT_TRUE(r.lines.empty()) << r.lines.front();
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // For this case the wording is left open; it is enough that something was said.
    if (c.status == 1) {
      EXPECT_FALSE(r.err.empty());
    }
  }
}

TEST_F(SoftwareUpdateMode, InstallWithoutAnUpdateEndsWithItsOwnLine) {
  server.Handle("/feed", softwareupdate::testing::FeedServer::Answer(200, Feed("1.0.0", "1.0")));
  // Gives the number of lines a check alone writes, against which the run with -install is
  // measured.
  ModeRun checked = Mode({}, server.URL("/feed"));
  ModeRun installed = Mode({"-install"}, server.URL("/feed"));
  ASSERT_EQ(installed.status, 0) << installed.err;
  // The installation finds nothing to fetch (it checks again) and ends; its
  // line follows the check's.
  ASSERT_GT(installed.lines.size(), checked.lines.size());
  EXPECT_NE(installed.lines.back().find("and no update was available."), std::string::npos)
      << installed.lines.back();
  EXPECT_EQ(installed.lines.back().find("\"status\""), std::string::npos) << installed.lines.back();
  // Nothing was installed.
  auto journal = base::exec::Command(QK_PLATFORM_MACHINE, {"journal", machine}).Output();
  ASSERT_TRUE(journal);
  // Searches the whole journal, which both runs share, for the bare word, so any entry that
  // contains it fails the test.
  EXPECT_EQ(journal->find("install"), std::string::npos) << *journal;
}

}  // namespace
}  // namespace cmd::softwareupdatemode
