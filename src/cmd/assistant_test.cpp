// The assistant mode: its retry loop on a fake clock, its serving against a
// daemon socket that declines, and the mode as a process.
#include "cmd/assistant.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "assistants/assistant.h"
#include "base/build_path_testing.h"
#include "base/clock.h"
#include "base/exec/exec.h"
#include "base/exec/wait_testing.h"
#include "network/http/server.h"
#include "platform/platform_testing.h"

namespace cmd {
namespace {

namespace fs = std::filesystem;
using platform::testing::Eventually;
using platform::testing::LogCapture;

const base::Time kStart = base::Unix(1'800'000'000, 0);

// Runs retryServing on a fake clock with attempts that fail as listed (an
// empty error: a clean attempt); the attempt after the last cancels. Gives
// the seconds from the start at which each attempt ran. Waits are driven by
// advancing the clock by the expected amounts, so that a wrong wait shows
// as wrong attempt times.
std::vector<int64_t> AttemptTimes(const std::vector<base::Error>& results, const std::vector<int64_t>& waits) {
  auto clock = std::make_shared<base::FakeClock>(kStart);
  auto [ctx, cancel] = base::WithCancel(base::WithClock(base::Background(), clock));
  std::vector<int64_t> times;
  std::mutex mu;
  base::Error returned;
  std::thread loop([&, ctx = ctx, cancel = cancel] {
    size_t next = 0;
    returned = retryServing(ctx, base::Logger(std::make_shared<LogCapture>()), [&](const base::Context&) {
      std::lock_guard lock(mu);
      times.push_back(clock->Since(kStart).Nanoseconds() / base::Second.Nanoseconds());
      if (next == results.size()) {
        cancel();
        return base::Error();
      }
      return results[next++];
    });
  });
  for (int64_t w : waits) {
    if (w == 0) continue;
    clock->WaitForTimers(1);
    clock->Advance(w * base::Second);
  }
  // Only a loop that waited longer than expected is still waiting.
  Eventually([&] {
    std::lock_guard lock(mu);
    return times.size() == results.size() + 1 || clock->PendingTimers() > 0;
  });
  cancel();
  loop.join();
  EXPECT_TRUE(base::Is(returned, base::Canceled)) << returned.Message();
  return times;
}

TEST(AssistantRetry, WaitsGrowWithTheFailuresInARow) {
  base::Error failed = base::New("dial unix /x: no such file or directory");
  base::Error declined = base::Errorf("offer: %w", assistants::ErrAssistanceDeclined);
  struct Case {
    std::string name;
    std::vector<base::Error> results;
    std::vector<int64_t> waits;  // seconds, one per result
  } cases[] = {
      {"ordinary failures settle at 20 s", std::vector<base::Error>(11, failed),
       {2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20}},
      {"declined offers, wrapped or not, settle at 600 s",
       {declined, assistants::ErrAssistanceDeclined, declined, declined, declined, declined, declined, declined,
        declined, declined, declined},
       {60, 120, 180, 240, 300, 360, 420, 480, 540, 600, 600}},
      {"the latest error gives the base, the count covers both", {failed, failed, failed, declined, failed},
       {2, 4, 6, 240, 10}},
      {"a clean attempt starts the count again and waits for nothing", {failed, failed, {}, failed},
       {2, 4, 0, 2}},
      // A declined offer told by its text alone is an ordinary failure.
      {"only the sentinel counts", {base::New("assistance declined")}, {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int64_t> want{0};
    for (int64_t w : c.waits) want.push_back(want.back() + w);
    EXPECT_EQ(AttemptTimes(c.results, c.waits), want);
  }
}

TEST(AssistantRetry, EndsBetweenAttemptsWithoutError) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  int attempts = 0;
  base::Logger quiet(std::make_shared<LogCapture>());
  base::Error err = retryServing(ctx, quiet, [&](const base::Context&) {
    ++attempts;
    cancel();  // the context ends during the attempt: no other one starts
    return base::New("refused");
  });
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(base::Is(err, base::Canceled)) << err.Message();

  // Ended before the first attempt: nothing runs, no error.
  EXPECT_FALSE(retryServing(ctx, quiet, [&](const base::Context&) {
    ++attempts;
    return base::Error();
  }));
  EXPECT_EQ(attempts, 1);
}

// A daemon socket in this process that declines every offer.
class DecliningDaemon {
 public:
  explicit DecliningDaemon(const std::string& socket)
      : server_({.handler = [](base::http::ResponseWriter& w, base::http::Request&) {
          w.WriteHeader(base::http::kStatusNotAcceptable);
        }}) {
    auto ln = network::http::ListenUnix(socket);
    EXPECT_TRUE(ln);
    if (!ln) return;
    serving_ = std::thread([this, ln = *ln] { (void)server_.Serve(ln); });
  }
  ~DecliningDaemon() {
    (void)server_.Close();
    if (serving_.joinable()) serving_.join();
  }

 private:
  network::http::Server server_;
  std::thread serving_;
};

TEST(AssistantServe, ADeclinedOfferWaitsAMinutePerFailure) {
  platform::testing::StandInMachine machine;  // where graphical access is asked
  std::string socket = machine.File("assist.sock");
  DecliningDaemon daemon(socket);
  auto capture = std::make_shared<LogCapture>();
  auto clock = std::make_shared<base::FakeClock>(kStart);
  auto [ctx, cancel] = base::WithCancel(base::WithClock(base::Background(), clock));
  base::Error returned;
  std::thread serving([&, ctx = ctx] { returned = assistantServe(ctx, socket, base::Logger(capture)); });
  for (int64_t minutes : {1, 2, 3}) {
    clock->WaitForTimers(1);
    clock->Advance(minutes * base::Minute);
  }
  ASSERT_TRUE(capture->Await("waiting", 4));
  cancel();
  serving.join();
  EXPECT_TRUE(base::Is(returned, base::Canceled)) << returned.Message();

  auto assist = capture->With("assist");
  ASSERT_EQ(assist.size(), 1u);
  EXPECT_EQ(assist[0].attrs["client"], socket);
  auto responses = capture->With("response");
  ASSERT_GE(responses.size(), 4u);
  EXPECT_EQ(responses[0].level, base::Level::kError);
  EXPECT_EQ(responses[0].attrs["error"], "assistance declined");
  std::vector<std::string> waits;
  for (const auto& l : capture->With("waiting")) waits.push_back(l.attrs.at("duration"));
  waits.resize(4);
  EXPECT_EQ(waits, (std::vector<std::string>{"1m0s", "2m0s", "3m0s", "4m0s"}));
}

// qkd assistant as a process, in a folder of its own that is its home.
class AssistantProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qk-assistant.XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  void TearDown() override {
    if (proc) {
      (void)proc->Signal(SIGKILL);
      (void)proc->Wait();
    }
    fs::remove_all(dir);
  }

  std::vector<std::string> Env(std::vector<std::string> extra) const {
    std::vector<std::string> env{"HOME=" + dir, "XDG_DATA_HOME=" + dir + "/data", "PATH=/usr/bin:/bin"};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }
  // Runs to its end; standard output and error captured.
  int Run(std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr) {
    args.insert(args.begin(), "assistant");
    auto cmd = base::exec::Command(QK_QKD, std::move(args));
    cmd.Env = Env({});
    cmd.Stdout = base::exec::Redirect::kCapture;
    cmd.Stderr = base::exec::Redirect::kCapture;
    (void)cmd.Run();
    if (out) *out = cmd.CapturedStdout();
    if (err) *err = cmd.CapturedStderr();
    return cmd.State() ? cmd.State()->ExitCode() : -1;
  }
  // Starts it in the background, standard error to the file "stderr".
  void Start(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), "assistant");
    int fd = ::open((dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    proc = std::make_unique<base::exec::Cmd>(base::exec::Command(QK_QKD, std::move(args)));
    proc->Env = Env(std::move(env));
    proc->Stderr = base::exec::Redirect::kFile;
    proc->StderrFile = fd;
    ASSERT_FALSE(proc->Start());
    ::close(fd);
  }
  // Sends sig (twice: the second while it stops) and gives the exit status
  // (-1: ended by a signal).
  int Stop(int sig, int times = 1) {
    for (int i = 0; i < times; ++i) (void)proc->Signal(sig);
    (void)base::exec::testing::WaitBounded(*proc, "the assistant to exit on its signal");
    int status = proc->State() ? proc->State()->ExitCode() : -1;
    proc.reset();
    return status;
  }
  std::string Read(const std::string& path) const {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Has(const std::string& path, const std::string& what) const {
    return Read(path).find(what) != std::string::npos;
  }

  std::string dir;
  std::unique_ptr<base::exec::Cmd> proc;
};

TEST_F(AssistantProcess, FlagsEndTheProcessBeforeAnyLogIsMade) {
  std::string err;
  EXPECT_EQ(Run({"-bogus"}, nullptr, &err), 2);
  EXPECT_NE(err.find("flag provided but not defined: -bogus\nUsage of assistant:\n"), std::string::npos) << err;
  EXPECT_NE(err.find("  -addr string\n    \tAbsolute path to unix domain socket (default "
                     "\"/var/tmp/kivo.tarnwick/assist.sock\")\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("kivo.tarnwick.assistant.log\")\n"), std::string::npos) << err;

  EXPECT_EQ(Run({"-h"}, nullptr, &err), 0);
  EXPECT_TRUE(err.starts_with("Usage of assistant:\n")) << err;

  std::string out;
  EXPECT_EQ(Run({"-legal"}, &out), 0);
  EXPECT_TRUE(out.starts_with("# licences/LICENSE.txt\n\n")) << out.substr(0, 100);

  EXPECT_EQ(Run({"-log", dir}, nullptr, &err), 1);
  EXPECT_NE(err.find("log path must be a regular file: " + dir + "\n"), std::string::npos) << err;
  // Neither the default log nor its folder was made.
  EXPECT_FALSE(fs::exists(dir + "/Library"));
}

TEST_F(AssistantProcess, RetriesUntilSignalledAndAbsorbsTheNextSignal) {
  // A log in a folder still to be made, debug records asked for by the
  // override marker, and a word after the flags that is ignored.
  fs::create_directories(dir + "/data/Tarnwick");
  std::ofstream(dir + "/data/Tarnwick/log.override").close();
  std::string log = dir + "/logs/a/assistant.log";
  std::string socket = dir + "/none.sock";
  Start({"-addr", socket, "-log", log, "extra"});
  ASSERT_TRUE(Eventually([&] { return Has(log, "msg=waiting duration=2s"); })) << Read(dir + "/stderr");
  EXPECT_EQ(Stop(SIGTERM, 2), 0);

  std::string text = Read(log);
  EXPECT_NE(text.find("msg=assist client=" + socket + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("level=ERROR msg=response error="), std::string::npos) << text;
  EXPECT_NE(text.find("level=DEBUG msg=\"assistant mode\""), std::string::npos) << text;
  EXPECT_NE(text.find("msg=\"interrupt signalled\"\n"), std::string::npos) << text;
  // Every record also reaches standard error.
  EXPECT_NE(Read(dir + "/stderr").find("msg=\"interrupt signalled\"\n"), std::string::npos);
}

TEST_F(AssistantProcess, AnEmptyLogPathWritesNoFile) {
  Start({"-addr", dir + "/none.sock", "-log", ""});
  ASSERT_TRUE(Eventually([&] { return Has(dir + "/stderr", "msg=waiting"); }));
  EXPECT_EQ(Stop(SIGINT), 0);
  std::string text = Read(dir + "/stderr");
  EXPECT_NE(text.find("msg=log path=\"\"\n"), std::string::npos) << text;
  // No debug records without the marker.
  EXPECT_EQ(text.find("level=DEBUG"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(dir + "/Library"));
}

}  // namespace
}  // namespace cmd
