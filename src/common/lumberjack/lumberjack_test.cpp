/*
 * Drives Logger against real files in a scratch folder made anew for each test, with a fake clock
 * so that backup names can be compared as whole strings. Tests lay out files with Touch, write or
 * rotate through a configured Logger, and compare Names with the expected folder content. The
 * cleaning rules are checked by calling millRunOnce directly, while the result of the worker
 * thread is awaited through Eventually. DefaultFileTest points TMPDIR at the scratch folder, so a
 * Logger without a Filename works there too.
 */
#include "common/lumberjack/lumberjack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "base/format.h"
#include "base/time.h"

namespace common::lumberjack {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

constexpr int64_t kMB = 1048576;

class LumberjackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so the template must be a writable string.
    std::string tmpl = (fs::temp_directory_path() / "lumberjack-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // The 120000000 nanoseconds are the ".120" in the backup names. Loggers share this clock, so
    // Advance takes effect in them at once.
    clock_ = std::make_shared<base::FakeClock>(
        base::Date(2025, base::Month::kMarch, 14, 9, 5, 3, 120000000, base::UTC()));
  }
  // The Loggers are locals of the test bodies, so their workers have been joined before the folder
  // is removed.
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(std::string_view name) const { return (dir_ / name).string(); }

  // Call this before the first write or rotation: those start the worker, which reads the settings
  // without a lock.
  void Configure(Logger& l, std::string_view name = "app.log") {
    l.Filename = Path(name);
    l.Clock = clock_;
  }

  // Lists folders and links as well as files. The set is sorted, which lets ElementsAre work on
  // it.
  std::set<std::string> Names() const {
    std::set<std::string> out;
    for (auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  void Touch(std::string_view name, std::string_view content = "x") {
    // The temporary stream is closed at the end of the statement, so the content is in the file
    // before the next step looks at it.
    std::ofstream(Path(name), std::ios::binary) << content;
  }

  // Waits (bounded) until pred holds; the cleaning worker runs on its own.
  template <class Pred>
  static bool Eventually(Pred pred) {
    // 1000 rounds of 10 ms wait about ten seconds in all, plus the time pred itself takes.
    for (int i = 0; i < 1000; i++) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
  }

  static int Mode(const std::string& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  // Gives the program's exit status, or -1 when it did not exit normally.
  static int Shell(const std::string& prog, const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(prog.c_str()));
      for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(prog.c_str(), argv.data());
      // Reached only when execvp fails. _exit skips the exit handlers and buffered output that the
      // child copied from the test program.
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir_;
  std::shared_ptr<base::FakeClock> clock_;
};

TEST_F(LumberjackTest, WriteLongerThanMaximumFailsAndWritesNothing) {
  Logger l;
  Configure(l);
  l.MaxSize = 1;
  // One byte over the limit is refused before the file is opened, so not even an empty app.log
  // appears.
  auto [n, err] = l.Write(std::string(kMB + 1, 'a'));
  EXPECT_EQ(n, 0u);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "write length 1048577 exceeds maximum file size 1048576");
  EXPECT_TRUE(Names().empty());

  // Exactly the limit passes: 1048576 is not greater than 1048576, and the new file starts at size
  // 0.
  auto full = l.Write(std::string(kMB, 'b'));
  EXPECT_FALSE(full.err) << full.err.Message();
  EXPECT_EQ(full.n, static_cast<size_t>(kMB));
  EXPECT_THAT(Names(), ElementsAre("app.log"));
}

TEST_F(LumberjackTest, ExistingLogThatWouldReachMaximumIsRotatedOnOpen) {
  // 1048572 old bytes plus 4 new ones make exactly 1048576. openExistingOrNew rotates when the sum
  // reaches the maximum, Write only when it exceeds it, so the same sum that moves this file aside
  // fits into one already open.
  Touch("app.log", std::string(kMB - 4, 'o'));
  Logger l;
  Configure(l);
  l.MaxSize = 1;
  ASSERT_FALSE(l.Write("abcd").err);
  EXPECT_THAT(Names(), UnorderedElementsAre("app.log", "app-2025-03-14T09-05-03.120.log"));
  EXPECT_EQ(Read(Path("app.log")), "abcd");

  // Once open, filling the file exactly to the maximum does not rotate.
  ASSERT_FALSE(l.Write(std::string(kMB - 4, 'x')).err);
  EXPECT_EQ(Names().size(), 2u);
  // One more byte does.
  clock_->Advance(base::Second);
  // The clock has moved on by a second, so this backup is stamped 04.120; without that it would
  // have become 03.121.
  ASSERT_FALSE(l.Write("y").err);
  EXPECT_THAT(Names(), UnorderedElementsAre("app.log", "app-2025-03-14T09-05-03.120.log",
                                            "app-2025-03-14T09-05-04.120.log"));
  EXPECT_EQ(Read(Path("app.log")), "y");
}

TEST_F(LumberjackTest, ExistingLogWithRoomIsAppendedTo) {
  Touch("app.log", "old\n");
  Logger l;
  Configure(l);
  ASSERT_FALSE(l.Write("new\n").err);
  EXPECT_EQ(Read(Path("app.log")), "old\nnew\n");
  EXPECT_THAT(Names(), ElementsAre("app.log"));
}

TEST_F(LumberjackTest, RotationKeepsTheModeAndNamesTheBackup) {
  struct Case {
    std::string file;
    int mode;  // 0: no old file
    std::string backup;
    int want_mode;
  };
  // The name is split at its last dot: "my.app.log" gives "my.app-" and ".log", while "app" has no
  // extension and its backup ends with the stamp. Without an old file nothing is moved aside and
  // the new file gets mode 0640, which fchmod sets regardless of the umask.
  for (const Case& c : std::vector<Case>{
           {"app.log", 0600, "app-2025-03-14T09-05-03.120.log", 0600},
           {"app.log", 0, "", 0640},
           {"app", 0644, "app-2025-03-14T09-05-03.120", 0644},
           {"my.app.log", 0604, "my.app-2025-03-14T09-05-03.120.log", 0604},
       }) {
    SCOPED_TRACE(c.file);
    // The clock stands still between rows, so a backup left by an earlier row would show up in the
    // next one's names.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    if (c.mode) {
      Touch(c.file, "before");
      ASSERT_EQ(chmod(Path(c.file).c_str(), c.mode), 0);
    }
    Logger l;
    Configure(l, c.file);
    // Nothing is open yet: close() has nothing to do, and openNew() moves aside whatever file
    // bears the name.
    ASSERT_FALSE(l.Rotate());
    ASSERT_FALSE(l.Write("after").err);
    EXPECT_EQ(Mode(Path(c.file)), c.want_mode);
    EXPECT_EQ(Read(Path(c.file)), "after");
    if (c.mode) {
      EXPECT_THAT(Names(), UnorderedElementsAre(c.file, c.backup));
      EXPECT_EQ(Read(Path(c.backup)), "before");
    } else {
      EXPECT_THAT(Names(), ElementsAre(c.file));
    }
  }
}

TEST_F(LumberjackTest, LocalTimeNamesBackupsInTheLocalZone) {
  // 09:05 UTC plus 5:30 gives the 14:35 in the expected name.
  setenv("TZ", "Asia/Kolkata", 1);  // +05:30, no daylight saving
  Touch("app.log");
  Logger l;
  Configure(l);
  l.LocalTime = true;
  ASSERT_FALSE(l.Rotate());
  EXPECT_THAT(Names(), UnorderedElementsAre("app.log", "app-2025-03-14T14-35-03.120.log"));
}

TEST_F(LumberjackTest, RotationsInOneMillisecondKeepEveryBackup) {
  Logger l;
  Configure(l);
  ASSERT_FALSE(l.Write("one").err);
  ASSERT_FALSE(l.Rotate());
  ASSERT_FALSE(l.Write("two").err);
  // The clock has not moved and .120 is taken, so openNew adds a millisecond and uses .121.
  ASSERT_FALSE(l.Rotate());
  ASSERT_FALSE(l.Write("three").err);
  EXPECT_THAT(Names(), UnorderedElementsAre("app.log", "app-2025-03-14T09-05-03.120.log",
                                            "app-2025-03-14T09-05-03.121.log"));
  EXPECT_EQ(Read(Path("app-2025-03-14T09-05-03.120.log")), "one");
  EXPECT_EQ(Read(Path("app-2025-03-14T09-05-03.121.log")), "two");

  // A compressed twin holds its name too.
  ASSERT_EQ(rename(Path("app-2025-03-14T09-05-03.120.log").c_str(),
                   Path("app-2025-03-14T09-05-03.122.log.gz").c_str()),
            0);
  // The rename above freed .120 and the clock still stands there, so "three" gets that name at the
  // first try.
  ASSERT_FALSE(l.Rotate());
  EXPECT_THAT(Names(), UnorderedElementsAre("app.log", "app-2025-03-14T09-05-03.120.log",
                                            "app-2025-03-14T09-05-03.121.log",
                                            "app-2025-03-14T09-05-03.122.log.gz"));

  // The cleaner recognises every one of them.
  Logger cleaner;
  // l has no limits and no compression set, so its worker leaves the folder alone and the removals
  // are this Logger's work.
  Configure(cleaner);
  cleaner.MaxAge = 1;
  // With MaxAge 1 the cutoff lies 24 hours before now, which is 25 hours after the clock's old
  // time, so all three backups are too old. app.log lacks the "app-" prefix and is no backup.
  clock_->Advance(49 * base::Hour);
  EXPECT_FALSE(cleaner.millRunOnce());
  EXPECT_THAT(Names(), ElementsAre("app.log"));
}

TEST_F(LumberjackTest, CleaningByCountTreatsCompressedTwinsAsOne) {
  Touch("app-2025-03-14T09-00-00.000.log");     // a, newest
  Touch("app-2025-03-14T09-00-00.000.log.gz");  // a.gz
  Touch("app-2025-03-13T09-00-00.000.log");     // b
  Touch("app-2025-03-12T09-00-00.000.log.gz");  // c
  Touch("app-2025-03-12T09-00-00.000.log");     // c's twin
  Logger l;
  Configure(l);
  // Going from newest to oldest, a and a.gz share the first place and b takes the second. c is the
  // third name, when two are already kept, so both of its files go.
  l.MaxBackups = 2;
  EXPECT_FALSE(l.millRunOnce());
  EXPECT_THAT(Names(), UnorderedElementsAre("app-2025-03-14T09-00-00.000.log", "app-2025-03-14T09-00-00.000.log.gz",
                                            "app-2025-03-13T09-00-00.000.log"));
}

TEST_F(LumberjackTest, CleaningByAge) {
  base::Time now = clock_->Now();
  auto name = [&](base::Duration ago) {
    return "app-" + now.Add(-ago).Format("2006-01-02T15-04-05.000") + ".log";
  };
  // The files are all made just now; only the stamps in their names make two of them older than
  // the 24-hour cutoff.
  Touch(name(25 * base::Hour));
  Touch(name(23 * base::Hour));
  Touch(name(25 * base::Hour) + ".gz");
  Logger l;
  Configure(l);
  l.MaxAge = 1;
  EXPECT_FALSE(l.millRunOnce());
  EXPECT_THAT(Names(), ElementsAre(name(23 * base::Hour)));
}

TEST_F(LumberjackTest, CompressionGzipsBackupsAndLeavesOtherFilesAlone) {
  std::string content;
  for (int i = 0; i < 5000; i++) content += base::Sprintf("line %d of the log\n", i);
  Touch("app-2025-03-14T09-00-00.000.log", content);
  ASSERT_EQ(chmod(Path("app-2025-03-14T09-00-00.000.log").c_str(), 0604), 0);
  // Counts as a backup but already ends in ".gz", so it is not compressed again and its content is
  // never read.
  Touch("app-2025-03-13T09-00-00.000.log.gz", "already");
  // Prefix and extension fit, but "old" does not parse as a time stamp.
  Touch("app-old.log");
  Touch("other.log");
  Touch("app.log");
  // This folder and the link below bear valid backup names; they are passed over because
  // oldLogFiles accepts only regular files and does not follow links.
  fs::create_directory(dir_ / "app-2025-03-12T09-00-00.000.log");
  Touch("secret", "do not read");
  fs::create_symlink(Path("secret"), dir_ / "app-2025-03-11T09-00-00.000.log");

  std::vector<std::string> hooked;
  Logger l;
  Configure(l);
  l.Compress = true;
  l.Permissions = [&](const std::string& path) {
    hooked.push_back(path);
    return base::Error();
  };
  EXPECT_FALSE(l.millRunOnce());
  EXPECT_THAT(Names(), UnorderedElementsAre("app-2025-03-14T09-00-00.000.log.gz",
                                            "app-2025-03-13T09-00-00.000.log.gz", "app-old.log",
                                            "other.log", "app.log", "app-2025-03-12T09-00-00.000.log",
                                            "secret", "app-2025-03-11T09-00-00.000.log"));
  std::string gz = Path("app-2025-03-14T09-00-00.000.log.gz");
  // The hook is called for the compressed file alone, after it is created and before data goes
  // into it.
  EXPECT_THAT(hooked, ElementsAre(gz));
  EXPECT_EQ(Mode(gz), 0604);
  EXPECT_EQ(Read(Path("app-2025-03-13T09-00-00.000.log.gz")), "already");
  EXPECT_EQ(Shell("gzip", {"-t", gz}), 0);
  std::string out = Path("unzipped");
  // sh takes the words after the script as $0 and $1, so the paths are not parsed as shell text.
  EXPECT_EQ(Shell("sh", {"-c", "gzip -dc \"$0\" > \"$1\"", gz, out}), 0);
  EXPECT_EQ(Read(out), content);
  // The lines differ only in their number, so real compression gets far below a quarter; merely
  // stored data would not.
  EXPECT_LT(fs::file_size(gz), content.size() / 4);
}

TEST_F(LumberjackTest, FailingHookOnCompressionKeepsTheBackup) {
  Touch("app-2025-03-14T09-00-00.000.log", "data");
  Logger l;
  Configure(l);
  l.Compress = true;
  // compressLogFile returns the hook's error unwrapped and before the step that removes the
  // source.
  l.Permissions = [](const std::string&) { return base::New("chown: not permitted"); };
  base::Error err = l.millRunOnce();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "chown: not permitted");
  EXPECT_EQ(Read(Path("app-2025-03-14T09-00-00.000.log")), "data");
}

TEST_F(LumberjackTest, WorkerCleansAfterRotation) {
  Logger l;
  Configure(l);
  l.Compress = true;
  l.MaxBackups = 1;
  ASSERT_FALSE(l.Write("first\n").err);
  ASSERT_FALSE(l.Rotate());
  clock_->Advance(base::Second);
  ASSERT_FALSE(l.Write("second\n").err);
  ASSERT_FALSE(l.Rotate());
  // The whole set is compared, so passing states such as a .log beside its .gz do not count. The
  // older backup goes whether or not it was compressed first.
  EXPECT_TRUE(Eventually([&] {
    return Names() == std::set<std::string>{"app.log", "app-2025-03-14T09-05-04.120.log.gz"};
  })) << ::testing::PrintToString(Names());
  // The .log is removed only after the .gz has been synced and closed, so the archive is complete
  // once the names match.
  EXPECT_EQ(Shell("gzip", {"-t", Path("app-2025-03-14T09-05-04.120.log.gz")}), 0);
}

TEST_F(LumberjackTest, PermissionsHook) {
  Touch("app.log", "old\n");
  std::vector<std::string> calls;
  bool fail = true;
  Logger l;
  Configure(l);
  l.Permissions = [&](const std::string& path) {
    calls.push_back(path);
    if (fail) return base::New("no such group");
    return base::Error();
  };
  // Opening an existing log calls the hook for the folder first; its failure ends the opening, so
  // the file itself is not among the calls.
  auto first = l.Write("a\n");
  ASSERT_TRUE(first.err);
  EXPECT_EQ(first.err.Message(), "no such group");
  EXPECT_EQ(first.n, 0u);
  EXPECT_THAT(calls, ElementsAre(dir_.string()));
  fail = false;
  auto second = l.Write("b\n");
  EXPECT_FALSE(second.err);
  // "a" is missing because the failed write returned before writing anything.
  EXPECT_EQ(Read(Path("app.log")), "old\nb\n");

  // A rotated-in file gets the hook as well.
  calls.clear();
  ASSERT_FALSE(l.Rotate());
  // A rotation calls the hook for the new file, not for the folder. With Compress off the worker
  // does not call it, so calls is used by this thread alone.
  EXPECT_THAT(calls, ElementsAre(Path("app.log")));
}

TEST_F(LumberjackTest, CloseThenWriteReopensForAppending) {
  Logger l;
  Configure(l);
  ASSERT_FALSE(l.Write("a").err);
  EXPECT_FALSE(l.Close());
  // A second Close finds no open file and succeeds.
  EXPECT_FALSE(l.Close());
  ASSERT_FALSE(l.Write("b").err);
  EXPECT_EQ(Read(Path("app.log")), "ab");
}

TEST_F(LumberjackTest, FailuresAreReturnedAndTheNextWriteRetries) {
  // A plain file stands where a folder is needed, so stat fails with "not a directory". Only a
  // missing file leads on to openNew; other failures are returned.
  Touch("blocker");
  Logger l;
  Configure(l, "blocker/app.log");
  auto r = l.Write("a");
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Message(), "error getting log file info: stat " + Path("blocker/app.log") + ": not a directory");
  EXPECT_EQ(r.n, 0u);
  // With the blocker gone the path is merely missing, so the next write, which still finds no file
  // open, creates the folder and the log.
  fs::remove(dir_ / "blocker");
  EXPECT_FALSE(l.Write("b").err);
  EXPECT_EQ(Read(Path("blocker/app.log")), "b");
}

TEST_F(LumberjackTest, NamesHoldingNulAreRefused) {
  Logger l;
  // The length is given because a plain literal would end at the NUL: 7 characters, the NUL and 4
  // more make 12. The system would see just "app.log", which is why the folder must stay empty.
  Configure(l, std::string("app.log\0.d/x", 12));
  auto r = l.Write("a");
  EXPECT_EQ(r.err.Message(), "open " + Path(std::string("app.log\0.d/x", 12)) + ": invalid argument");
  EXPECT_TRUE(Names().empty());
}

// The default file lives in the shared temporary folder.
class DefaultFileTest : public LumberjackTest {
 protected:
  void SetUp() override {
    LumberjackTest::SetUp();
    const char* old = getenv("TMPDIR");
    // Keeps an unset variable apart from one that is set, so that TearDown can restore either
    // state.
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("TMPDIR", dir_.c_str(), 1);
    name_ = std::string(program_invocation_short_name) + "-lumberjack.log";
  }
  // TMPDIR must be restored because the next SetUp asks temp_directory_path for its parent folder,
  // and this one is about to be deleted.
  void TearDown() override {
    if (saved_) setenv("TMPDIR", saved_->c_str(), 1);
    else unsetenv("TMPDIR");
    LumberjackTest::TearDown();
  }
  std::optional<std::string> saved_;
  std::string name_;
};

TEST_F(DefaultFileTest, LinksAreNotFollowed) {
  Touch("target", "precious");
  fs::create_symlink(Path("target"), dir_ / name_);
  Logger l;
  l.Clock = clock_;
  // An empty Filename turns link following off: lstat sees the link itself, opening it fails, and
  // openNew renames the link aside and creates a regular file in its place.
  ASSERT_FALSE(l.Write("line\n").err);
  EXPECT_EQ(Read(Path("target")), "precious");
  EXPECT_FALSE(fs::is_symlink(dir_ / name_));
  EXPECT_EQ(Read(Path(name_)), "line\n");
}

TEST_F(DefaultFileTest, SomeoneElsesFileIsMovedAside) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to give a file away";
  Touch(name_, "theirs\n");
  ASSERT_EQ(chown(Path(name_).c_str(), 65534, 65534), 0);
  Logger l;
  l.Clock = clock_;
  // Root could open the file for appending, so it is the owner check after opening that sends this
  // write to openNew.
  ASSERT_FALSE(l.Write("ours\n").err);
  EXPECT_EQ(Read(Path(name_)), "ours\n");
  struct stat st;
  ASSERT_EQ(stat(Path(name_).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  // The other owner's file is kept under a backup name beside the new one.
  EXPECT_EQ(Names().size(), 2u);
}

}  // namespace
}  // namespace common::lumberjack
