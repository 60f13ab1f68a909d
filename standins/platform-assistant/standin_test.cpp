#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/build_path_testing.h"
#include "base/clock.h"
#include "base/exec/exec.h"
#include "base/format.h"
#include "base/json/json.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"
#include "machine.h"

// Tables list only the fields a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace standin {
namespace {

namespace fs = std::filesystem;

// The parse result is dereferenced unchecked, so pass only literals that are valid RFC 3339.
base::Time At(std::string_view rfc3339) { return *base::Parse(base::kRFC3339, rfc3339); }

// A fresh machine in a temporary folder, made by platform-machine.
class StandInTest : public ::testing::Test {
 protected:
  // The process id and the test's name keep folders apart when tests run in parallel processes.
  // Clearing the folder first matters when an earlier process with the same id was killed before
  // TearDown.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qk-standin-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    // An Error is false on success, so ASSERT_FALSE here and below means "it worked". A fatal
    // failure in SetUp makes the framework skip the test body, so no test uses a null m_.
    ASSERT_FALSE(Tool({"init", dir_.string()}));
    m_ = std::make_unique<Machine>(dir_.string());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs platform-machine to its end. A failure is wrapped together with the tool's standard
  // error, so that an assertion on the result shows the reason.
  base::Error Tool(std::vector<std::string> args) {
    auto cmd = base::exec::Command(QK_PLATFORM_MACHINE, std::move(args));
    cmd.Stderr = base::exec::Redirect::kCapture;
    base::Error err = cmd.Run();
    return err ? base::Errorf("%w: %s", err, cmd.CapturedStderr()) : err;
  }
  // The file name decides which command the run answers as: the default name takes a subcommand as
  // its first argument, while "sw_vers" or "shutdown" behave like the system commands so called.
  std::string Exe(std::string_view name = "kivo.tarnwick.qkd.darwin") { return (dir_ / name).string(); }
  // Reads the whole file anew at each call, so a caller sees entries added since the last one. It
  // needs a readable journal: value() is taken without a check.
  std::vector<JournalEntry> Journal() { return m_->ReadLines<JournalEntry>("journal.jsonl").value(); }
  // Waits (at most 20 seconds) until a run of sub is journalled: a stream is
  // journalled once it follows the machine.
  bool Started(std::string_view sub) {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 20 * base::Second);
    for (; !ctx.Err(); (void)base::Sleep(ctx, 10 * base::Millisecond)) {
      for (const auto& e : Journal()) {
        // An entry left by an earlier run of the same sub matches too, so this tells of a new
        // start only for a sub that the test has not run before.
        if (e.run == sub) return true;
      }
    }
    return false;
  }
  // Waits (at most 20 seconds) for an effect to be journalled.
  std::optional<JournalEntry> Effect(std::string_view effect) {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 20 * base::Second);
    for (; !ctx.Err(); (void)base::Sleep(ctx, 10 * base::Millisecond)) {
      for (const auto& e : Journal()) {
        // The first match in the journal wins. A second effect of the same name is not returned,
        // so count entries through Journal() when repeats matter.
        if (e.effect == effect) return e;
      }
    }
    return std::nullopt;
  }

  // Reads one line of a stream, waiting at most 20 seconds for it.
  static std::string Line(base::exec::Pipe& p) {
    std::string line;
    char c;
    while (true) {
      // The wait starts anew for each byte. Reading one byte at a time takes nothing past the
      // newline, which leaves the next line in the pipe for the next call.
      pollfd fd{p.fd(), POLLIN, 0};
      // Zero is a timeout and a negative value an error. The marker joins whatever had arrived, so
      // a failed comparison shows the partial line; "<end>" below does the same for a closed
      // stream.
      if (::poll(&fd, 1, 20000) <= 0) return line + "<no line>";
      if (p.Read(std::span<char>(&c, 1)).n == 0) return line + "<end>";
      if (c == '\n') return line;
      line += c;
    }
  }

  fs::path dir_;
  // Set only after init has succeeded on dir_.
  std::unique_ptr<Machine> m_;
};

TEST_F(StandInTest, EveryOneShotSubcommandAnswersAndJournals) {
  System sys;
  sys.bootTime = At("2024-01-02T03:04:05Z");
  // Measured from the real clock, so idletime's answer grows while the test runs. The expected
  // prefix "30" holds from 300 up to just under 310 seconds, which leaves the earlier cases about
  // ten seconds to finish.
  sys.lastInput = base::SystemClock()->Now().Add(-300 * base::Second);
  sys.powerAssertions = {"PreventUserIdleSystemSleep"};
  ASSERT_FALSE(m_->Write("system.json", sys));
  ASSERT_FALSE(m_->Write("accounts.json", std::vector<Account>{{"alice", 501, 20, "/Users/alice", {"staff"},
                                                                {"HOME=/Users/alice", "PATH=/usr/bin"}}}));
  // The utx case expects these fields in this order, one to a line. The empty last field accounts
  // for the blank line that ends the expected text.
  ASSERT_FALSE(m_->Write("sessions.json", std::vector<Session>{{7, 0, 250000, "alice", "console", "co", ""}}));
  ASSERT_FALSE(m_->Write("applications.json",
                         std::vector<Application>{{501, "kivo.mail", "Mail", "/Applications/Mail.app", "regular"}}));
  ASSERT_FALSE(m_->Write("power-sources.json", std::vector<PowerSource>{{.id = "1", .type = "Internal",
                                                                         .maxCapacity = 100, .currentCapacity = 50}}));
  // The input of post-notification. The nested map is journalled flat: "disk" inside "context" is
  // expected as the detail "context.disk".
  std::string note = common::plist::Marshal(
                         std::map<std::string, base::reflect::Any>{
                             {"notification", std::string("backup.done")},
                             {"context", std::map<std::string, std::string>{{"disk", "A"}}}},
                         common::plist::Format::kBinary)
                         .value();
  std::string events = common::plist::Marshal(std::vector<PowerEvent>{{At("2030-01-01T08:00:00Z"), "", 0, "wake"}},
                                               common::plist::Format::kBinary)
                           .value();

  struct Case {
    std::string run;
    std::vector<std::string> env;  // none: inherited
    std::string in;
    std::string out;     // exact standard output ("*" prefix: begins with)
    std::string effect;  // the effect journalled, if any
    // Only the keys listed here are compared; further details in the entry go unnoticed.
    std::map<std::string, std::string> detail;
  };
  // The order of the cases is part of the test, because they share one machine. output-volume
  // reads 0.5, the set case writes 0.25, and the second read must give 0.25. Likewise,
  // applications lists Mail as pid 501, launch adds Notes as pid 1000, and after quit of 501 only
  // Notes is left. Keep readers after the writers they depend on.
  std::vector<Case> cases = {
      {"output-volume", {}, "", "volume:default output device:0.5\n"},
      {"input-volume", {}, "", "volume:default input device:0.5\n"},
      {"system-output-volume", {}, "", "volume:default system output device:0.5\n"},
      {"output-mute", {}, "", "mute:default output device:false\n"},
      {"input-mute", {}, "", "mute:default input device:false\n"},
      {"system-output-mute", {}, "", "mute:default system output device:false\n"},
      {"output-volume-set", {}, "0.25", "", "volume", {{"device", "output"}, {"value", "0.25"}}},
      {"input-volume-set", {}, "1", "", "volume", {{"device", "input"}, {"value", "1"}}},
      {"system-output-volume-set", {}, "0", "", "volume", {{"device", "system-output"}, {"value", "0"}}},
      {"output-mute-set", {}, "1", "", "mute", {{"device", "output"}, {"muted", "true"}}},
      {"input-mute-set", {}, "0", "", "mute", {{"device", "input"}, {"muted", "false"}}},
      {"system-output-mute-set", {}, "1", "", "mute", {{"device", "system-output"}, {"muted", "true"}}},
      {"output-volume", {}, "", "volume:default output device:0.25\n"},
      {"system-output-mute", {}, "", "mute:default system output device:true\n"},
      {"boottime", {}, "", "2024-01-02T03:04:05Z\n"},
      {"idletime", {}, "", "*30"},  // 300 seconds and a little
      {"supportdirectory", {}, "", "/Library/Application Support\n"},
      {"environment", {"kivo_user=alice"}, "", "HOME=/Users/alice\nPATH=/usr/bin\n"},
      {"powerassertions", {}, "", "PreventUserIdleSystemSleep\n"},
      {"post-notification", {}, note, "", "notification", {{"name", "backup.done"}, {"context.disk", "A"}}},
      {"systemsleep", {}, "", "", "sleep"},
      {"fullscreen", {}, "", ""},
      {"graphical", {}, "", "graphical\n"},
      {"applications", {}, "", "[{\"pid\":501,\"id\":\"kivo.mail\",\"local\":\"Mail\",\"path\":\"/Applications/Mail.app\",\"policy\":\"regular\"}]\n"},
      {"launch", {}, "{\"path\":\"/Applications/Notes.app\"}", "", "launch", {{"description", "{\"path\":\"/Applications/Notes.app\"}"}}},
      {"quit", {}, "501", "", "quit", {{"pid", "501"}}},
      {"applications", {}, "", "[{\"pid\":1000,\"local\":\"Notes\",\"path\":\"/Applications/Notes.app\",\"policy\":\"regular\"}]\n"},
      {"uii-app", {"kivo_uii=kivo.mail", "kivo_uii_size=32"}, "", "*\x89PNG"},
      {"uii-filetype", {"kivo_uii=public.text"}, "", "*\x89PNG"},
      {"utx", {}, "", "7\n0\n250000\nalice\nconsole\nco\n\n"},
      {"logout", {}, "", "", "log-out", {{"prompt", ""}}},
      {"logout", {"kivo_logout_prompt=1"}, "", "", "log-out", {{"prompt", "1"}}},
      {"librarydirectories", {}, "", "~/Library\n/Library\n/System/Library\n"},
      {"powersources", {}, "", "*"},  // a 4-byte length, then the list
      {"powerevents-set", {}, events, "scheduled wake 2030-01-01T08:00:00Z\n", "power events", {{"action", "set"}}},
      {"powerevents", {}, "", "*<?xml"},
      {"powerevents-removeall", {}, "", "removed\n", "power events", {{"action", "removeall"}}},
  };
  for (auto& c : cases) {
    // A plain literal would end at its first zero byte, hence the explicit length of 3. With the
    // "*" stripped, the output must begin with two zero bytes, the upper half of a big-endian
    // length, so the length is under 65536.
    if (c.run == "powersources") c.out = std::string("*\0\0", 3);  // a length below 64 KiB
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(c.run);
    // Entries are only appended, so this count is also the index of the entry that the coming run
    // will write.
    size_t before = Journal().size();
    auto cmd = base::exec::Command(Exe(), {c.run});
    // A given list replaces the whole environment, which is what lets the journalled counts be
    // compared with it below.
    if (!c.env.empty()) cmd.Env = c.env;
    cmd.Stdin = c.in;
    cmd.Stderr = base::exec::Redirect::kCapture;
    auto out = cmd.Output();
    // Fatal on purpose of order: the cases that follow would otherwise be judged against a machine
    // this one failed to change.
    ASSERT_TRUE(out) << out.error().Message() << ": " << cmd.CapturedStderr();
    if (c.out.starts_with("*")) {
      EXPECT_TRUE(out->starts_with(c.out.substr(1))) << *out;
    } else {
      EXPECT_EQ(*out, c.out);
    }
    auto journal = Journal();
    // One entry for the run, and a second if it has an effect. The run comes first, at index
    // before, and its effect is the last entry.
    ASSERT_EQ(journal.size(), before + (c.effect.empty() ? 1 : 2));
    const JournalEntry& run = journal[before];
    EXPECT_EQ(run.run, c.run);
    EXPECT_EQ(run.args, std::vector<std::string>{c.run});
    // An inherited environment differs from host to host, so it is not checked. The listed
    // variables must all count in kivo as well, which holds because their names begin with
    // "kivo_"; a case with another variable would fail here.
    if (!c.env.empty()) {
      EXPECT_EQ(run.env.size(), c.env.size());
      EXPECT_EQ(run.kivo.size(), c.env.size());
    }
    if (!c.effect.empty()) {
      EXPECT_EQ(journal.back().effect, c.effect);
      // Looking up a missing key yields an empty string, so an expected empty value, as in the
      // first logout case, matches both an absent and an empty detail.
      for (const auto& [k, v] : c.detail) EXPECT_EQ(journal.back().detail[k], v) << k;
    }
  }

  std::vector<PowerEvent> listed;
  auto list = base::exec::Command(Exe(), {"powerevents"}).Output();
  ASSERT_TRUE(list);
  // The error is checked apart from the list, since a failed parse could leave the list empty too
  // and look like a successful removal.
  EXPECT_FALSE(common::plist::Unmarshal(*list, listed).err);
  EXPECT_TRUE(listed.empty()) << "removeall left the daemon's events";
}

TEST_F(StandInTest, SystemCommandsAnswerUnderTheirOwnNames) {
  // value_or turns a failed run into a text that cannot match, so one comparison covers both exit
  // status and output.
  EXPECT_EQ(base::exec::Command(Exe("sw_vers")).Output().value_or("fail"),
            "ProductName:\tmacOS\nProductVersion:\t14.4.1\nBuildVersion:\t23E224\n");
  EXPECT_FALSE(base::exec::Command(Exe("CGSession"), {"-suspend"}).Run());
  EXPECT_FALSE(base::exec::Command(Exe("shutdown"), {"-r", "now"}).Run());
  EXPECT_TRUE(base::exec::Command(Exe("shutdown"), {"now"}).Run());  // no action: refused
  auto journal = Journal();
  std::vector<std::string> effects;
  for (const auto& e : journal) {
    if (!e.effect.empty()) effects.push_back(e.effect);
  }
  // Exactly two effects, in the order of the runs. The refused shutdown adds none, yet its run is
  // expected as the journal's last entry.
  EXPECT_EQ(effects, (std::vector<std::string>{"user switch", "restart"}));
  EXPECT_EQ(journal.back().run, "shutdown");
}

TEST_F(StandInTest, InstallerAndOpenTakeOnlyTheirArguments) {
  std::string pkg = (dir_ / "update.pkg").string();
  {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the installer reads it.
    std::ofstream(pkg) << "abc";
  }
  auto out = base::exec::Command(Exe("installer"), {"-verboseR", "-package", pkg, "-target", "/"}).Output();
  ASSERT_TRUE(out);
  EXPECT_EQ(*out,
            "installer:PHASE:Preparing for installation\ninstaller:%42.9\ninstaller: The install was successful.\n");
  auto install = Effect("install");
  ASSERT_TRUE(install);
  EXPECT_EQ(install->detail["package"], pkg);
  // The SHA-256 of the three bytes "abc" written above; change the two together.
  EXPECT_EQ(install->detail["sha256"], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Two refusals: first "-verboseR" is left out, then the target is not "/".
  EXPECT_TRUE(base::exec::Command(Exe("installer"), {"-package", pkg, "-target", "/"}).Run());
  EXPECT_TRUE(base::exec::Command(Exe("installer"), {"-verboseR", "-package", pkg, "-target", "/tmp"}).Run());

  EXPECT_FALSE(base::exec::Command(Exe("open"), {"-W", "-b", "com.apple.installer", pkg}).Run());
  auto open = Effect("open installer");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->detail["package"], pkg);
  EXPECT_TRUE(base::exec::Command(Exe("open"), {"-b", "com.apple.installer", pkg}).Run());
  size_t installs = 0;
  // Each comparison adds 0 or 1. Five runs were made, three of them refused, so two effects must
  // remain.
  for (const auto& e : Journal()) installs += e.effect == "install" || e.effect == "open installer";
  EXPECT_EQ(installs, 2u) << "a refused run has no effect";
}

TEST_F(StandInTest, ScriptedRepliesAndUnknownSubcommands) {
  // The values after the subcommand are the exit status, the standard output and the standard
  // error, as the three checks below show.
  ASSERT_FALSE(Tool({"reply", dir_.string(), "idletime", "3", "5m", "oops"}));
  auto cmd = base::exec::Command(Exe(), {"idletime"});
  cmd.Stdout = base::exec::Redirect::kCapture;
  cmd.Stderr = base::exec::Redirect::kCapture;
  EXPECT_EQ(cmd.Run().Message(), "exit status 3");
  EXPECT_EQ(cmd.CapturedStdout(), "5m");
  EXPECT_EQ(cmd.CapturedStderr(), "oops");
  // With the script removed, idletime must answer by itself again and succeed.
  ASSERT_FALSE(Tool({"unreply", dir_.string(), "idletime"}));
  EXPECT_FALSE(base::exec::Command(Exe(), {"idletime"}).Run());

  // A hanging reply runs until it is killed.
  ASSERT_FALSE(Tool({"reply", dir_.string(), "systemsleep", "0", "--hang"}));
  // The deadline is what ends the hanging run: when it passes, the child is killed and Run reports
  // the signal instead of an exit status.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 200 * base::Millisecond);
  EXPECT_EQ(base::exec::CommandContext(ctx, Exe(), {"systemsleep"}).Run().Message(), "signal: killed");
  cancel();
  // A scripted reply takes the place of the subcommand's own action, so no "sleep" effect may
  // appear even though systemsleep was run.
  for (const auto& e : Journal()) EXPECT_NE(e.effect, "sleep");

  auto unknown = base::exec::Command(Exe(), {"bogus"});
  EXPECT_EQ(unknown.Run().Message(), "exit status 64");
  // A known subcommand with an argument too many is refused with the same status as an unknown
  // one.
  EXPECT_EQ(base::exec::Command(Exe(), {"idletime", "extra"}).Run().Message(), "exit status 64");
  EXPECT_TRUE(Tool({"write", dir_.string(), "audio.json"}));  // empty input is no audio record
}

// A journal that cannot be written (a full disk) takes no answer away from
// a question: membership still tells a member from one who is not, with
// the failure on standard error; an effect that cannot be journalled is not
// done, and its run fails.
TEST_F(StandInTest, AnUnwritableJournalLeavesQuestionsTheirAnswers) {
  // Two accounts on either side of the question: root belongs to "admin", the group asked about
  // below, and bob does not.
  ASSERT_FALSE(m_->Write("accounts.json", std::vector<Account>{{"root", 0, 0, "/var/root", {"wheel", "admin"}, {}},
                                                                {"bob", 502, 20, "/Users/bob", {"staff"}, {}}}));
  // From here on Journal() has no file to read, so the test relies on exit status and standard
  // error alone.
  fs::remove(dir_ / "journal.jsonl");
  fs::create_directory(dir_ / "journal.jsonl");  // no append succeeds, not even root's
  struct Case {
    const char* user;
    const char* run;
    // Empty stands for success. For bob, status 1 is the proper answer "not a member"; for
    // systemsleep it means that the effect was not carried out.
    const char* answer;  // the run's outcome
  };
  const Case cases[] = {
      {"root", "membership", ""},
      {"bob", "membership", "exit status 1"},
      {"root", "systemsleep", "exit status 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.run) + " " + c.user);
    auto cmd = base::exec::Command(Exe(), {c.run});
    cmd.Env = {std::string("kivo_user=") + c.user, "kivo_group=admin"};
    cmd.Stderr = base::exec::Redirect::kCapture;
    base::Error err = cmd.Run();
    EXPECT_EQ(err ? err.Message() : "", c.answer);
    // Expected in all three cases, the successful one included: the journal's failure is reported
    // even when the answer is unaffected.
    EXPECT_NE(cmd.CapturedStderr().find("journal: "), std::string::npos) << cmd.CapturedStderr();
  }
}

TEST_F(StandInTest, StreamsFollowEdits) {
  // Starts a stream and returns once it is journalled, so an edit made afterwards is not missed.
  // The pipes are taken before Start, as they must be in place when the child is created. Pass in
  // only for a stream that the test writes to.
  auto start = [&](const std::string& sub, base::exec::PipePtr* in) {
    auto cmd = std::make_unique<base::exec::Cmd>(base::exec::Command(Exe(), {sub}));
    if (in) *in = cmd->StdinPipe().value();
    auto out = cmd->StdoutPipe().value();
    EXPECT_FALSE(cmd->Start());
    EXPECT_TRUE(Started(sub));
    return std::make_pair(std::move(cmd), out);
  };

  auto [audio, audioOut] = start("audio-stream", nullptr);
  base::exec::PipePtr hostIn;
  auto [host, hostOut] = start("notifications", &hostIn);
  auto [def, defOut] = start("default", nullptr);
  // The stream first prints six registration lines. They must be read off here, or the later check
  // for the posted notification would meet one of them instead.
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(Line(*defOut).ends_with(" registered"));
  auto [apps, appsOut] = start("applications-stream", nullptr);
  auto [sources, sourcesOut] = start("powersources-stream", nullptr);
  // Unlike Line, this has no time limit: it blocks until the record is complete or the stream
  // ends. An ended stream gives an empty string.
  auto record = [&] {  // one length-prefixed record of the power-source stream
    std::string bytes;
    auto take = [&](size_t n) {
      std::string part(n, '\0');
      // A pipe may hand over fewer bytes than asked for, so reading goes on until n have arrived.
      for (size_t got = 0; got < n;) {
        auto r = sourcesOut->Read(std::span<char>(part.data() + got, n - got));
        if (r.n == 0) return std::string();
        got += r.n;
      }
      return part;
    };
    std::string len = take(4);
    if (len.size() != 4) return bytes;
    // The length is big-endian: bytes 0, 0, 1, 44 give 256 + 44 = 300. Going through uint8_t keeps
    // a byte above 127 from being sign-extended where char is signed.
    size_t n = (size_t(uint8_t(len[0])) << 24) | (size_t(uint8_t(len[1])) << 16) | (size_t(uint8_t(len[2])) << 8) |
               size_t(uint8_t(len[3]));
    return take(n);
  };
  std::vector<PowerSource> list;
  // The first record shows the state at the start, with no power sources. Taking it now makes the
  // next record the one caused by the edit below.
  EXPECT_FALSE(common::plist::Unmarshal(record(), list).err);
  EXPECT_TRUE(list.empty());

  // Names over standard input the notification this stream is to pass on; the "kivo.backup" posted
  // below must then come out of hostOut.
  ASSERT_FALSE(hostIn->Write("+kivo.backup\n").err);
  ASSERT_FALSE(Tool({"volume", dir_.string(), "output", "0.3"}));
  EXPECT_EQ(Line(*audioOut), "volume:default output device:0.3");
  // The stand-in's own "-set" changes reach the stream too.
  auto mute = base::exec::Command(Exe(), {"system-output-mute-set"});
  mute.Stdin = "1";
  ASSERT_FALSE(mute.Run());
  EXPECT_EQ(Line(*audioOut), "mute:default system output device:true");

  ASSERT_FALSE(Tool({"post", dir_.string(), "power.systemwillsleep"}));
  EXPECT_TRUE(Line(*defOut).ends_with(" power.systemwillsleep"));
  ASSERT_FALSE(Tool({"post", dir_.string(), "kivo.backup"}));
  EXPECT_TRUE(Line(*hostOut).ends_with(" kivo.backup"));

  auto launch = base::exec::Command(Exe(), {"launch"});
  launch.Stdin = "{\"path\":\"/Applications/Notes.app\"}";
  ASSERT_FALSE(launch.Run());
  // The stream tells what changed rather than the full list: the launched application stands under
  // "new".
  EXPECT_EQ(Line(*appsOut), "{\"new\":[{\"pid\":1000,\"local\":\"Notes\",\"path\":\"/Applications/Notes.app\",\"policy\":\"regular\"}]}");

  ASSERT_FALSE(m_->Write("power-sources.json", std::vector<PowerSource>{{.id = "1", .charging = true}}));
  EXPECT_FALSE(common::plist::Unmarshal(record(), list).err);
  // Fatal, because the next line indexes the list.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].charging, true);

  // "notify" announces the port, then stays until it is stopped.
  auto notify = base::exec::Command(Exe(), {"notify"});
  notify.Stdin = "qk 8443\n";
  ASSERT_FALSE(notify.Start());
  // notify does not exit by itself, so the test waits for its effect in the journal instead of for
  // its end. The input "qk 8443" is split into name and port.
  auto port = Effect("port");
  ASSERT_TRUE(port);
  EXPECT_EQ(port->detail["name"], "qk");
  EXPECT_EQ(port->detail["port"], "8443");

  for (auto* c : {audio.get(), host.get(), def.get(), apps.get(), sources.get(), &notify}) {
    // Killing comes first, since Wait would otherwise block on a process that keeps running. The
    // "signal: killed" result also proves that none of the six had ended before.
    EXPECT_FALSE(c->Kill());
    EXPECT_EQ(c->Wait().Message(), "signal: killed");
  }
}

TEST_F(StandInTest, LongRunsEndWithTheirParent) {
  // The shell starts the stream, tells its process id and ends when its
  // input closes: the stream is then an orphan.
  auto sh = base::exec::Command("/bin/sh", {"-c", "\"$0\" audio-stream </dev/null >/dev/null & echo $!; read x; exit 0", Exe()});
  auto in = sh.StdinPipe().value();
  auto out = sh.StdoutPipe().value();
  ASSERT_FALSE(sh.Start());
  std::string pid = Line(*out);
  // The shell may end only after the stream is known to be running; otherwise the test would not
  // show a running stream noticing the loss of its parent.
  ASSERT_TRUE(Started("audio-stream"));
  ASSERT_FALSE(in->Close());
  EXPECT_FALSE(sh.Wait());

  std::string proc = "/proc/" + pid;
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 20 * base::Second);
  // Ends when the process entry is gone, when the process is a zombie, or at the deadline. Only
  // the last leaves an error in ctx.
  while (fs::exists(proc) && !ctx.Err()) {
    std::string stat;
    // The process may vanish between the check and this open. stat then stays empty and the next
    // round finds the entry gone.
    if (FILE* f = std::fopen((proc + "/stat").c_str(), "r")) {
      char buf[512] = {};
      (void)!std::fread(buf, 1, sizeof buf - 1, f);
      std::fclose(f);
      stat = buf;
    }
    // In /proc's stat line the state follows the command name in parentheses, as in "123 (name) Z
    // 1". A zombie keeps its entry until it is reaped, so waiting for the entry to go could
    // outlast the deadline.
    if (stat.find(") Z ") != std::string::npos) break;  // ended, waiting for its reaper
    (void)base::Sleep(ctx, 20 * base::Millisecond);
  }
  // Must come before cancel(), which sets the context's error as well and would make this check
  // fail.
  EXPECT_FALSE(ctx.Err()) << "the orphaned stream is still running";
  cancel();
}

}  // namespace
}  // namespace standin
