#include "platform/exec.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/external/external.h"
#include "platform/platform.h"
#include "platform/platform_testing.h"

namespace platform {
namespace {

using testing::LogCapture;
using testing::StandInMachine;

// The lines a scanner gives for bytes written to a pipe, then its error.
std::pair<std::vector<std::string>, std::string> Scan(std::string data) {
  auto cmd = base::exec::Command("/bin/cat");
  cmd.Stdin = std::move(data);
  auto out = cmd.StdoutPipe().value();
  EXPECT_FALSE(cmd.Start());
  lineScanner scan(out);
  std::vector<std::string> lines;
  while (auto line = scan.Next()) lines.push_back(*line);
  (void)cmd.Kill();  // cat may still be waiting to write the rest
  (void)cmd.Wait();
  return {lines, scan.Err() ? scan.Err().Message() : ""};
}

TEST(LineScannerTest, LinesAsTheLogAndStreamsSeeThem) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(Scan("a\r\nb\n\nlast").first, (Lines{"a", "b", "", "last"}));
  EXPECT_EQ(Scan("").first, Lines{});
  std::string longest(kMaxLine - 1, 'x');
  auto fits = Scan(longest + "\nnext\n");
  EXPECT_EQ(fits.first, (Lines{longest, "next"}));
  auto over = Scan("first\n" + std::string(kMaxLine, 'y') + "\nnever\n");
  EXPECT_EQ(over.first, Lines{"first"});
  EXPECT_EQ(over.second, "bufio.Scanner: token too long");
}

// Both the logged and the streaming runs read through eachLine: after an
// over-long line the child writes on into a drained pipe and ends by itself.
TEST(LineScannerTest, EachLineDrainsTheRestAfterAnOverLongLine) {
  auto cmd = base::exec::Command("/bin/cat");
  cmd.Stdin = "first\n" + std::string(4 * kMaxLine, 'y') + "\nnever\n";
  auto out = cmd.StdoutPipe().value();
  ASSERT_FALSE(cmd.Start());
  std::vector<std::string> lines;
  eachLine(out, [&](const std::string& line) { lines.push_back(line); });
  EXPECT_EQ(lines, std::vector<std::string>{"first"});
  base::Error err = cmd.Wait();
  EXPECT_FALSE(err) << err.Message();
}

class PlatformExecTest : public ::testing::Test {
 protected:
  StandInMachine machine_;
  std::shared_ptr<LogCapture> log_ = std::make_shared<LogCapture>();
  base::Logger logger_{log_};
};

TEST_F(PlatformExecTest, LoggedRunCopiesLinesAndReportsTheExit) {
  ASSERT_FALSE(machine_.Tool({"reply", "powerevents-set", "0", "out one\n", "err one\nerr two"}));
  auto cmd = external::CommandContext(base::Background(), "powerevents-set");
  EXPECT_FALSE(runWithStdOutAndErrToLog(base::Background(), cmd, logger_));
  auto errs = log_->With("stderr");
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_EQ(errs[0].attrs["stderr.output"], "err one");
  EXPECT_EQ(errs[1].attrs["stderr.output"], "err two");
  EXPECT_EQ(errs[0].attrs["cmd"], "[" + machine_.File("kivo.tarnwick.qkd.darwin") + " powerevents-set]");
  auto outs = log_->With("stdout");
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outs[0].attrs["stdout.output"], "out one");
  auto exited = log_->With("exited");
  ASSERT_EQ(exited.size(), 1u);
  EXPECT_EQ(exited[0].attrs["success"], "true");
  EXPECT_TRUE(exited[0].attrs.contains("user time"));
  EXPECT_TRUE(exited[0].attrs.contains("system time"));
  EXPECT_EQ(exited[0].attrs["pid"], std::to_string(cmd.Pid()));

  ASSERT_FALSE(machine_.Tool({"reply", "powerevents-set", "2", "", "failing\n"}));
  auto failing = external::CommandContext(base::Background(), "powerevents-set");
  base::Error err = runWithStdOutAndErrToLog(base::Background(), failing, logger_);
  EXPECT_EQ(err.Message(), "exit status 2");
  auto wait = log_->With("wait");
  ASSERT_EQ(wait.size(), 1u);
  EXPECT_EQ(wait[0].level, base::Level::kError);
  EXPECT_EQ(wait[0].attrs["error"], "exit status 2");
  EXPECT_EQ(log_->With("stderr").size(), 3u);  // the copying has ended when the run returns
  EXPECT_EQ(log_->With("exited").size(), 1u);

  // Nothing starts from a relative path; nothing is logged either.
  size_t logged = log_->Lines().size();
  external::SetPath("./kivo.tarnwick.qkd.darwin");
  auto relative = external::Command("powerevents-removeall");
  EXPECT_TRUE(runWithStdOutAndErrToLog(base::Background(), relative, logger_));
  EXPECT_EQ(log_->Lines().size(), logged);
}

// 300 KiB without a line feed: the line is over-long at once, and the child
// still has far more to write than a pipe holds.
TEST_F(PlatformExecTest, LoggedRunDrainsAnOverLongLineAndTheChildEndsByItself) {
  auto cmd = base::exec::Command("/bin/dd", {"if=/dev/zero", "bs=1024", "count=300"});
  base::Error err = runWithStdOutAndErrToLog(base::Background(), cmd, logger_);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(log_->With("stdout").size(), 0u);
  auto errs = log_->With("stderr");
  ASSERT_FALSE(errs.empty());
  EXPECT_EQ(errs[0].attrs["stderr.output"], "300+0 records in");
  auto exited = log_->With("exited");
  ASSERT_EQ(exited.size(), 1u);
  EXPECT_EQ(exited[0].attrs["success"], "true");
}

TEST_F(PlatformExecTest, StreamDeliversLinesAndClosesOnce) {
  // A stream whose process prints a last line without a line feed and ends.
  ASSERT_FALSE(machine_.Tool({"reply", "default", "0", "first\nlast"}));
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> got;
  auto s = startStreamingExec("default", logger_, [&](const std::string& line, const base::Logger& log) {
    log.Info("line seen");
    std::lock_guard lock(mu);
    got.emplace_back(line, "");
  });
  ASSERT_TRUE(s) << s.error().Message();
  ASSERT_TRUE(log_->Await("line seen", 2));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(got[0].first, "first");
    EXPECT_EQ(got[1].first, "last");
  }
  EXPECT_EQ(log_->With("line seen")[1].attrs["line"], "last");
  EXPECT_EQ(log_->With("started").size(), 1u);

  // The process has ended by itself but was not waited for: closing succeeds.
  EXPECT_FALSE((*s)->Close());
  EXPECT_EQ((*s)->Close(), base::exec::ErrProcessDone);
  EXPECT_EQ((*s)->Send("+late\n"), base::ErrClosed);
  EXPECT_EQ(log_->With("wait").size(), 0u);
}

TEST_F(PlatformExecTest, StreamClosesWhileItsReaderWaits) {
  // "audio-stream" says nothing until the machine's audio changes: the
  // reading task is blocked on the pipe when the stream is closed.
  auto s = startStreamingExec("audio-stream", logger_, [](const std::string&, const base::Logger&) {});
  ASSERT_TRUE(s) << s.error().Message();
  ASSERT_TRUE(machine_.AwaitJournal("\"run\":\"audio-stream\""));
  EXPECT_FALSE((*s)->Close());
  EXPECT_EQ((*s)->Send("late\n"), base::ErrClosed);
  EXPECT_EQ(log_->With("close").size(), 1u);
}

TEST_F(PlatformExecTest, StreamStartFailureIsLogged) {
  external::SetPath(machine_.File("missing"));
  auto s = startStreamingExec("default", logger_, [](const std::string&, const base::Logger&) {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "fork/exec " + machine_.File("missing") + ": no such file or directory");
  ASSERT_EQ(log_->With("command start").size(), 1u);
}

TEST_F(PlatformExecTest, InlineScripts) {
  std::string folder = external::System().InlineScripts;
  auto entries = [&] {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(folder)) ++n;
    return n;
  };

  auto unknown = WriteUserExecutable("#!/bin/sh\n", "no-such-user-here");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "user: unknown user no-such-user-here");
  EXPECT_EQ(entries(), 0u);
  // The account database would read "root" alone.
  auto cut = WriteUserExecutable("#!/bin/sh\n", std::string_view("root\0evil", 9));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().Message(), std::string("user: lookup username root\0evil: invalid argument", 49));
  EXPECT_EQ(entries(), 0u);

  // Giving the script to another user needs the right to; without it the
  // folder goes again.
  auto nobody = LookupUser("nobody");
  ASSERT_TRUE(nobody);
  auto made = WriteUserExecutable("#!/bin/sh\necho hi\n", "nobody");
  if (::geteuid() != 0) {
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().Message().starts_with("chown ")) << made.error().Message();
    EXPECT_EQ(entries(), 0u);
    return;
  }
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_TRUE(made->dir.starts_with(folder + "kivo.tarnwick.inline.")) << made->dir;
  EXPECT_EQ(made->file, made->dir + "/script.tmp");
  struct stat dir{}, file{};
  ASSERT_EQ(::stat(made->dir.c_str(), &dir), 0);
  ASSERT_EQ(::stat(made->file.c_str(), &file), 0);
  EXPECT_EQ(dir.st_mode & 07777, 0700u);
  EXPECT_EQ(file.st_mode & 0707, 0700u);  // 0770 less the umask's group bits, if any
  EXPECT_EQ(std::to_string(dir.st_uid), nobody->Uid);
  EXPECT_EQ(std::to_string(file.st_uid), nobody->Uid);
}

TEST_F(PlatformExecTest, PrimaryUserIsTheConsoleOwner) {
  std::string console = external::System().Console;
  if (::geteuid() != 0) {
    // Our own console file: we are no superuser, so it names us.
    auto me = PrimaryUser();
    ASSERT_TRUE(me) << me.error().Message();
    ASSERT_TRUE(me->has_value());
    EXPECT_EQ((*me)->Uid, std::to_string(::geteuid()));
  } else {
    auto root = PrimaryUser();
    ASSERT_TRUE(root);
    EXPECT_FALSE(root->has_value()) << "the superuser's console has no user";
    auto nobody = LookupUser("nobody").value();
    ASSERT_EQ(::chown(console.c_str(), std::stoi(nobody.Uid), -1), 0);
    auto user = PrimaryUser();
    ASSERT_TRUE(user && user->has_value());
    EXPECT_EQ((*user)->Username, "nobody");
  }
  std::filesystem::remove(console);
  auto missing = PrimaryUser();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "stat " + console + ": no such file or directory");
}

}  // namespace
}  // namespace platform
