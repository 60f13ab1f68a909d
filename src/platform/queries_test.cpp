#include "platform/queries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/io/io.h"
#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "specification/inmemory/records.h"

namespace platform {
namespace {

using testing::LogCapture;
using testing::StandInMachine;

class QueriesTest : public ::testing::Test {
 protected:
  // Makes the stand-in answer sub with out (status 0).
  void Reply(const std::string& sub, const std::string& out, int status = 0) {
    ASSERT_FALSE(machine_.Tool({"reply", sub, std::to_string(status), out}));
  }
  std::string Message(const base::Error& err) { return err ? err.Message() : ""; }

  StandInMachine machine_;
  base::Context ctx_ = base::Background();
  std::shared_ptr<LogCapture> log_ = std::make_shared<LogCapture>();
  base::Logger logger_{log_};
};

TEST_F(QueriesTest, ParsedAnswers) {
  Reply("idletime", " 300\n");
  EXPECT_EQ(IdleTime(ctx_).value_or(base::Duration()), 300 * base::Second);
  Reply("idletime", "5m\n");
  EXPECT_FALSE(IdleTime(ctx_));

  Reply("boottime", "2024-03-01T08:00:00.5+01:00\n");
  auto boot = BootTime(ctx_);
  ASSERT_TRUE(boot) << boot.error().Message();
  EXPECT_EQ(boot->UnixNano(), int64_t{1709276400} * 1000000000 + 500000000);

  Reply("supportdirectory", "\n");
  EXPECT_EQ(SupportDirectory(ctx_).value_or("?"), "Tarnwick");
  Reply("supportdirectory", "/Library/Application Support/\n");
  EXPECT_EQ(SupportDirectory(ctx_).value_or("?"), "/Library/Application Support/Tarnwick");

  struct Case {
    std::string out;
    bool want;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{{"", false, ""}, {"fullscreen\n", true, ""}, {"yes", false, "invalid response"}}) {
    Reply("fullscreen", c.out);
    auto got = FullScreen(ctx_);
    EXPECT_EQ(got ? "" : got.error().Message(), c.err) << c.out;
    if (got) {
      EXPECT_EQ(*got, c.want) << c.out;
    }
  }
  Reply("graphical", "graphical\n");
  EXPECT_TRUE(HasGraphicalAccess(ctx_).value_or(false));
  Reply("graphical", "fullscreen\n");
  EXPECT_EQ(HasGraphicalAccess(ctx_).error().Message(), "invalid response");

  Reply("powerassertions", "PreventUserIdleSystemSleep\nPreventUserIdleDisplaySleep\n Other\n\n");
  EXPECT_EQ(PowerAssertions(ctx_).value_or(std::vector<PowerAssertion>{}),
            (std::vector<PowerAssertion>{"powerassertion.unknown. Other", "powerassertion.useridle.display",
                                         "powerassertion.useridle.system"}));

  // A failed run comes back before any parsing.
  Reply("idletime", "300\n", 3);
  EXPECT_EQ(IdleTime(ctx_).error().Message(), "exit status 3");
}

TEST_F(QueriesTest, SystemVersionAndPlatform) {
  systemVersion v = parseSystemVersion(
      "ProductName:\tmacOS\nPRODUCTVERSION:\t14.4.1\nBuildVersion:\t23E224\nProductNameExtra: x\nno colon\n"
      "BuildVersion: 23E230");
  EXPECT_EQ(v.ProductName, "macOS");
  EXPECT_EQ(v.ProductVersion, "14.4.1");
  EXPECT_EQ(v.ProductBuildVersion, "23E230");

  std::string target = std::string(Platform(ctx_)).substr(std::string(Platform(ctx_)).rfind(' ') + 1);
  EXPECT_EQ(Platform(ctx_), "macOS 14.4.1 23E224; " + target);
  EXPECT_TRUE(target == "linux/amd64" || target == "linux/arm64") << target;
  EXPECT_EQ(OperatingSystemVersion(ctx_).value_or("?"), "14.4.1");

  Reply("sw_vers", "ProductName: (Tarn OS.)\nProductVersion: ...\nBuildVersion: 1A2\n");
  EXPECT_EQ(Platform(ctx_), "Tarn OS 1A2; " + target);
  Reply("sw_vers", "", 1);
  EXPECT_EQ(Platform(ctx_), target);
  EXPECT_EQ(OperatingSystemVersion(ctx_).error().Message(), "exit status 1");
}

TEST_F(QueriesTest, UserEnvironmentSortedAndTrimmed) {
  ASSERT_FALSE(machine_.ToolWithInput(
      {"write", "accounts.json"},
      R"([{"name":"alice","uid":501,"gid":20,"home":"/Users/alice","groups":["staff"],"environment":[" PATH=/bin","","HOME=/Users/alice  "]}])"));
  EXPECT_EQ(UserEnvironment(ctx_, "alice").value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"HOME=/Users/alice", "PATH=/bin"}));
  auto runs = machine_.JournalWith("\"run\":\"environment\"");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_NE(runs[0].find(R"("env":["kivo_user"])"), std::string::npos) << runs[0];
}

TEST_F(QueriesTest, PostNotificationNeedsTexts) {
  base::Error err = PostNotification(ctx_, "kivo.tarnwick.test", {{"a", std::string("x")}, {"n", int64_t{3}}});
  EXPECT_EQ(Message(err), R"(require string values: "n" = 3 (int64))");
  EXPECT_TRUE(machine_.JournalWith("post-notification").empty());

  ASSERT_FALSE(PostNotification(ctx_, "kivo.tarnwick.test", {{"a", std::string("x")}}));
  auto effects = machine_.JournalWith("\"effect\":\"notification\"");
  ASSERT_EQ(effects.size(), 1u);
  EXPECT_NE(effects[0].find(R"("context.a":"x")"), std::string::npos) << effects[0];
  EXPECT_NE(effects[0].find(R"("name":"kivo.tarnwick.test")"), std::string::npos) << effects[0];
}

TEST_F(QueriesTest, NotifyRunsUntilCancelled) {
  auto run = Notify(ctx_, "kivo.tarnwick.qkd", 8443, logger_);
  ASSERT_TRUE(run) << run.error().Message();
  ASSERT_TRUE(machine_.AwaitJournal("\"effect\":\"port\""));
  auto port = machine_.JournalWith("\"effect\":\"port\"");
  EXPECT_NE(port[0].find(R"("name":"kivo.tarnwick.qkd","port":"8443")"), std::string::npos) << port[0];
  auto started = log_->With("started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].attrs["name"], "kivo.tarnwick.qkd");
  EXPECT_EQ(started[0].attrs["value"], "8443");
  EXPECT_TRUE(log_->With("close").empty());
  // Stopping returns once the process is reaped and both tasks have ended.
  (*run)->Stop();
  EXPECT_EQ(log_->With("close").size(), 1u);
  EXPECT_TRUE(log_->With("stdin write error").empty());
  run->reset();
  EXPECT_EQ(log_->With("close").size(), 1u);

  // The context's end stops it as well; the owner still joins the tasks.
  auto [ctx, cancel] = base::WithCancel(ctx_);
  auto second = Notify(ctx, "kivo.tarnwick.qkd", 8444, logger_);
  ASSERT_TRUE(second) << second.error().Message();
  cancel();
  EXPECT_TRUE(log_->Await("close", 2));
  second->reset();
}

TEST_F(QueriesTest, ApplicationsAndTheirStream) {
  ASSERT_FALSE(machine_.ToolWithInput(
      {"write", "applications.json"},
      R"([{"pid":412,"id":"com.example.mail","local":"Mail","path":"/Applications/Mail.app","policy":"regular"}])"));
  auto apps = RunningApplications(ctx_);
  ASSERT_TRUE(apps) << apps.error().Message();
  ASSERT_EQ(apps->size(), 1u);
  EXPECT_EQ((*apps)[0].PID, 412);
  EXPECT_EQ((*apps)[0].Policy.v, internal::Policy::kRegular);

  Reply("applications", "[{\"pid\":");
  EXPECT_FALSE(RunningApplications(ctx_));

  // A stream that says two things and ends: both arrive, then the queue closes.
  Reply("applications-stream", R"({"new":[{"pid":7,"path":"/a"}]}{"old":[{"pid":7}]})");
  auto stream = ApplicationsStream(ctx_, logger_);
  ASSERT_TRUE(stream) << stream.error().Message();
  base::Chan<internal::ApplicationChanges>& queue = (*stream)->Changes();
  auto first = queue.Receive();
  ASSERT_TRUE(first);
  ASSERT_EQ(first->New.size(), 1u);
  EXPECT_EQ(first->New[0].Path, "/a");
  auto second = queue.Receive();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Old.size(), 1u);
  EXPECT_FALSE(queue.Receive());
  EXPECT_EQ(log_->With("application changes decode").size(), 1u);
  (*stream)->Close();
  EXPECT_EQ(log_->With("stopping application change stream").size(), 1u);
}

TEST_F(QueriesTest, ApplicationsStreamClosesWhileItsReaderWaits) {
  // The stand-in's stream says nothing until the applications change: the
  // reading task is blocked on the pipe when the stream is closed.
  auto stream = ApplicationsStream(ctx_, logger_);
  ASSERT_TRUE(stream) << stream.error().Message();
  ASSERT_TRUE(machine_.AwaitJournal("\"run\":\"applications-stream\""));
  (*stream)->Close();
  EXPECT_EQ(log_->With("stopping application change stream").size(), 1u);
  EXPECT_FALSE((*stream)->Changes().Receive());

  // A reader blocked on a delivery nobody receives is freed the same way.
  ASSERT_FALSE(machine_.ToolWithInput({"write", "applications.json"}, "[]"));
  auto full = ApplicationsStream(ctx_, logger_);
  ASSERT_TRUE(full) << full.error().Message();
  ASSERT_TRUE(machine_.AwaitJournal("\"run\":\"applications-stream\"", 2));
  ASSERT_FALSE(machine_.ToolWithInput({"write", "applications.json"}, R"([{"pid":9,"path":"/b"}])"));
  ASSERT_TRUE(log_->Await("starting application change stream", 2));
  full->reset();
  EXPECT_EQ(log_->With("stopping application change stream").size(), 2u);
}

TEST_F(QueriesTest, CommandsReachTheMachine) {
  ASSERT_FALSE(SystemSleep(ctx_));
  EXPECT_EQ(machine_.JournalWith("\"effect\":\"sleep\"").size(), 1u);
  ASSERT_FALSE(SwitchToLoginWindow(ctx_));
  EXPECT_EQ(machine_.JournalWith("\"effect\":\"user switch\"").size(), 1u);

  auto icon = ImageForApplication(ctx_, "com.example.mail", 0);
  ASSERT_TRUE(icon) << icon.error().Message();
  auto bytes = base::io::ReadAll(**icon);
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bytes->starts_with("\x89PNG"));
  ASSERT_TRUE(ImageForFileType(ctx_, "public.text", 32));
  auto apps = machine_.JournalWith("\"run\":\"uii-app\"");
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_NE(apps[0].find(R"("kivo":{"kivo_uii":"com.example.mail"})"), std::string::npos) << apps[0];
  auto types = machine_.JournalWith("\"run\":\"uii-filetype\"");
  ASSERT_EQ(types.size(), 1u);
  EXPECT_NE(types[0].find(R"("kivo_uii_size":"32")"), std::string::npos) << types[0];

  // What the per-user assistant passes: the in-memory description.
  auto d = std::make_shared<specification::inmemory::ApplicationDescription>();
  d->PrivatePath = "/Applications/Mail.app";
  d->PrivateArguments = std::vector<std::string>{"-x"};
  d->PrivateVisibility = specification::ApplicationVisibility::kHidden;
  ASSERT_FALSE(LaunchApplication(ctx_, d));
  auto launched = machine_.JournalWith("\"effect\":\"launch\"");
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_NE(launched[0].find(R"({\"path\":\"/Applications/Mail.app\",\"arguments\":[\"-x\"],\"visibility\":\"hidden\"})"), std::string::npos)
      << launched[0];
}

TEST(IsOwnerTest, OwnerAndMissingStatus) {
  struct stat st{};
  st.st_uid = ::geteuid();
  EXPECT_FALSE(IsOwner(&st));
  st.st_uid = ::geteuid() + 1;
  EXPECT_EQ(IsOwner(&st).Message(), "invalid ownership");
  EXPECT_EQ(IsOwner(nullptr), ErrNotSupported);
}

}  // namespace
}  // namespace platform
