#include "platform/logout.h"

#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/exec/exec.h"
#include "platform/platform_testing.h"

namespace platform {
namespace {

using testing::LogCapture;
namespace fs = std::filesystem;

// Only the process id, path and policy matter to these tests, so the two strings between them stay
// empty.
internal::Application App(int64_t pid, int64_t policy, std::string path) {
  return internal::Application{pid, "", "", std::move(path), internal::Policy{policy}};
}

// Log-out with short waits, a library folder of its own and applications
// that are this test's own children.
class LogOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps test processes that run at the same time out of each
    // other's library.
    library_ = fs::temp_directory_path() / ("qk-library-" + std::to_string(::getpid()));
    fs::create_directories(library_ / "Helper.app");
    logOutSteps s = defaultLogOutSteps();
    s.libraryDirectories = [this](const base::Context&) {
      return base::Result<std::vector<std::string>>(std::vector<std::string>{library_.string()});
    };
    // Both waits are cut to a tenth of a second because LogOut waits for real here.
    s.quitWait = 100 * base::Millisecond;
    s.terminateWait = 100 * base::Millisecond;
    setLogOutSteps(s);
  }
  void TearDown() override {
    setLogOutSteps(defaultLogOutSteps());
    // Results are dropped because a child may have ended during the test. Wait follows Kill so
    // that the child is reaped and leaves no zombie.
    for (auto& c : children_) {
      (void)c.Kill();
      (void)c.Wait();
    }
    fs::remove_all(library_);
  }
  // A child that runs until signalled.
  int64_t Child() {
    children_.push_back(base::exec::Command("/bin/sleep", {"600"}));
    // A base::Error converts to true when it holds a failure, so EXPECT_FALSE means that the call
    // succeeded.
    EXPECT_FALSE(children_.back().Start());
    return children_.back().Pid();
  }
  void Apps(const std::vector<internal::Application>& apps) {
    std::string json = "[";
    for (const auto& a : apps) {
      std::string policy = a.Policy.v == 0 ? "" : a.Policy.String();
      // The text starts as "[", so its size is 1 only before the first entry, and the comma goes
      // in from the second one on. Policy 0 is written as an empty string.
      json += (json.size() > 1 ? "," : "") + base::Sprintf(R"({"pid":%d,"path":%q,"policy":%q})", a.PID, a.Path, policy);
    }
    ASSERT_FALSE(machine_.ToolWithInput({"write", "applications.json"}, json + "]"));
  }
  std::vector<std::string> Logged(std::string_view message) {
    std::vector<std::string> out;
    for (auto& l : log_->With(message)) out.push_back(l.attrs["process"]);
    return out;
  }

  testing::StandInMachine machine_;
  fs::path library_;
  std::vector<base::exec::Cmd> children_;
  std::shared_ptr<LogCapture> log_ = std::make_shared<LogCapture>();
  base::Logger logger_{log_};
};

TEST_F(LogOutTest, NothingToQuitLogsOutAtOnce) {
  // Each application is left alone for a reason of its own: it is this process, has policy 3, has
  // policy 0, or lies in the library folder. The log counts below, 1 + 2 + 1, account for all
  // four.
  Apps({App(::getpid(), 1, "/Applications/Us.app"), App(9001, 3, "/Applications/Hidden.app"),
        App(9002, 0, "/Applications/Plain.app"), App(9003, 1, (library_ / "Helper.app").string())});
  ASSERT_FALSE(LogOut(base::Background(), logger_));
  EXPECT_TRUE(log_->With("waiting for quit").empty());
  EXPECT_TRUE(log_->With("quit").empty());
  EXPECT_EQ(machine_.JournalWith("\"effect\":\"log-out\"").size(), 1u);
  EXPECT_TRUE(machine_.JournalWith("\"run\":\"quit\"").empty());
  EXPECT_EQ(log_->With("us").size(), 1u);
  EXPECT_EQ(log_->With("daemon").size(), 2u);
  EXPECT_EQ(log_->With("within library").size(), 1u);
}

TEST_F(LogOutTest, QuitInOrderThenLogOut) {
  int64_t a = Child(), b = Child(), c = Child();
  // Process ids can wrap around, so the order of creation does not give the order of size. The
  // middle one is what remains of the sum: for 12, 10 and 11 it is 33 - 10 - 12 = 11.
  int64_t low = std::min({a, b, c}), high = std::max({a, b, c}), mid = a + b + c - low - high;
  Apps({App(low, 1, "/Applications/Low.app"), App(mid, 2, "/Applications/Mid.app"),
        App(high, 1, "/Applications/High.app")});
  ASSERT_FALSE(LogOut(base::Background(), logger_));
  // Regular before accessory, the higher process id first; all quit, so
  // nothing is terminated.
  auto quits = machine_.JournalWith("\"effect\":\"quit\"");
  ASSERT_EQ(quits.size(), 3u);
  // The quotes belong to the search text, so that process 123 is not found inside 1234.
  EXPECT_NE(quits[0].find("\"" + std::to_string(high) + "\""), std::string::npos) << quits[0];
  EXPECT_NE(quits[1].find("\"" + std::to_string(low) + "\""), std::string::npos) << quits[1];
  EXPECT_NE(quits[2].find("\"" + std::to_string(mid) + "\""), std::string::npos) << quits[2];
  EXPECT_EQ(log_->With("waiting for quit").size(), 1u);
  EXPECT_TRUE(log_->With("terminate").empty());
  EXPECT_EQ(machine_.JournalWith("\"effect\":\"log-out\"").size(), 1u);
}

TEST_F(LogOutTest, FailedQuitsAreTerminated) {
  int64_t a = Child(), b = Child();
  Apps({App(a, 1, "/Applications/A.app"), App(b, 2, "/Applications/B.app")});
  // The quit helper now exits with status 1, so both requests fail and LogOut has to go on to
  // terminate.
  ASSERT_FALSE(machine_.Tool({"reply", "quit", "1"}));
  ASSERT_FALSE(LogOut(base::Background(), logger_));
  auto failed = log_->With("quit");
  ASSERT_EQ(failed.size(), 4u);  // two requests, two failures
  // Entry 0 is the first request and entry 1 its failure. Process a comes first whatever the ids
  // are, because policy 1 goes before policy 2.
  EXPECT_EQ(failed[1].attrs["error"], base::Sprintf("quit[pid:%d]: exit status 1", a));
  EXPECT_EQ(log_->With("terminate").size(), 2u);
  EXPECT_EQ(log_->With("waiting for terminate").size(), 1u);
  // Wait has to report an error, since a signal ended the child. SIGTERM shows that LogOut ended
  // it, as TearDown would use Kill.
  for (auto& child : children_) {
    ASSERT_TRUE(child.Wait());
    EXPECT_EQ(child.State()->Signal().value_or(0), SIGTERM);
  }
  // These children are reaped by now, so TearDown must not find them again.
  children_.clear();
  EXPECT_EQ(machine_.JournalWith("\"effect\":\"log-out\"").size(), 1u);
}

TEST_F(LogOutTest, DeadlineDuringTheWaitKeepsTheUserLoggedIn) {
  Apps({App(Child(), 1, "/Applications/A.app")});
  // Starting from the current steps keeps the fixture's library folder. With 60 seconds of quit
  // wait against a context of 300 milliseconds, the deadline is what ends the wait.
  logOutSteps s = currentLogOutSteps();
  s.quitWait = 60 * base::Second;
  setLogOutSteps(s);
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 300 * base::Millisecond);
  base::Error err = LogOut(ctx, logger_);
  EXPECT_TRUE(base::Is(err, base::DeadlineExceeded)) << (err ? err.Message() : "no error");
  EXPECT_TRUE(machine_.JournalWith("\"effect\":\"log-out\"").empty());
  EXPECT_TRUE(log_->With("request log out").empty());
}

TEST_F(LogOutTest, StepsAndTheirErrors) {
  ASSERT_FALSE(machine_.Tool({"reply", "logout", "2"}));
  EXPECT_EQ(appleEventLogOut(base::Background(), true).Message(), "logout[prompt:true]: exit status 2");
  auto runs = machine_.JournalWith("\"run\":\"logout\"");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_NE(runs[0].find(R"("env":["kivo_logout_prompt"])"), std::string::npos) << runs[0];

  // To kill(2), process id 0 means the caller's own group and -1 every process it may signal, so
  // both have to be refused before a signal is sent.
  EXPECT_EQ(signalTerminate(base::Background(), 0).Message(), "find[pid:0]: invalid argument");
  EXPECT_EQ(signalTerminate(base::Background(), -1).Message(), "find[pid:-1]: invalid argument");
  auto child = base::exec::Command("/bin/true");
  // Run also waits, so the child is reaped and its id no longer names a running process.
  ASSERT_FALSE(child.Run());
  EXPECT_EQ(signalTerminate(base::Background(), child.Pid()).Message(),
            base::Sprintf("sigterm[pid:%d]: os: process already finished", child.Pid()));

  // Four lines give three directories: surrounding blanks are trimmed, the empty line is dropped,
  // and "~" becomes HOME, so " ~/Library " ends as "/Users/alice/Library".
  ASSERT_FALSE(machine_.Tool({"reply", "librarydirectories", "0", " ~/Library \n\n/Library\n~/Other\n"}));
  const char* old = std::getenv("HOME");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  ::setenv("HOME", "/Users/alice", 1);
  auto dirs = libraryDirectories(base::Background());
  ::unsetenv("HOME");
  auto unset = libraryDirectories(base::Background());
  // HOME is put back before the first assertion, since a failing ASSERT returns from the test at
  // once.
  if (old) ::setenv("HOME", saved.c_str(), 1);
  ASSERT_TRUE(dirs) << dirs.error().Message();
  EXPECT_EQ(*dirs, (std::vector<std::string>{"/Users/alice/Library", "/Library", "/Users/alice/Other"}));
  EXPECT_FALSE(unset);

  // A library directory that is no directory stops the sequence.
  logOutSteps s = currentLogOutSteps();
  s.libraryDirectories = [](const base::Context&) {
    return base::Result<std::vector<std::string>>(std::vector<std::string>{"Library"});
  };
  setLogOutSteps(s);
  EXPECT_EQ(LogOut(base::Background(), logger_).Message(), R"(must be absolute: "Library")");
  EXPECT_TRUE(machine_.JournalWith("\"effect\":\"log-out\"").empty());
}

}  // namespace
}  // namespace platform
