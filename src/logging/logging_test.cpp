/*
 * Tests the log service end to end, from a record logged through the combined logger to the kept
 * message, the posted notification and the line in the file. The fixture joins a service to a
 * looped broadcast controller and to a text handler that collects lines, both sharing one level
 * variable. Because messages are handled on another thread, tests send an excluded barrier record
 * before they read the results. The permission tests stand apart: they call the hook builder
 * directly, and several of them need root.
 */
#include "logging/logging.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "broadcast/looped_testing.h"
#include "persistence/persistence_testing.h"
#include "specification/inmemory/records.h"

namespace logging {
namespace {

using ::testing::ElementsAre;
using specification::MessageLevel;

// The log file's stand-in: a text handler on the shared level variable.
struct FileLines {
  // Guards the lines, which are appended on whichever thread logs and read by the test.
  std::mutex mu;
  std::vector<std::string> lines;
  base::Logger Logger(std::shared_ptr<base::LevelVar> level) {
    // The handler keeps a pointer to this object, so the object must outlive the loggers made
    // here.
    return base::Logger(base::NewTextHandler(
        [this](std::string_view line) -> base::Error {
          std::lock_guard lock(mu);
          lines.emplace_back(line);
          return {};
        },
        {.level = std::move(level)}));
  }
  std::vector<std::string> Get() {
    std::lock_guard lock(mu);
    return lines;
  }
};

class LoggingTest : public ::testing::Test {
 protected:
  // The variable starts at debug, so a later reading of information proves that New set it. The
  // observer is registered on the loop, where the controller is used.
  LoggingTest() {
    service = New(base::Background(), looped.controller(), file.Logger(level), level, {"observer"});
    looped.OnLoop([&] { looped.Observe(service.get()); });
  }
  // Joins the consumer while the controller it posts to still exists.
  ~LoggingTest() override { service.reset(); }

  // Every message logged before has been handled once this returns: the
  // consumer takes one message at a time, and this one (excluded) only
  // after the others.
  void Settle() { service->Base().WithGroup("observer").Info("barrier"); }

  // Settles first, so the list includes whatever the calling thread logged before. The barrier
  // isn't in it, as its group is excluded.
  std::vector<std::string> Messages() {
    Settle();
    std::vector<std::string> out;
    for (const MessagePtr& m : service->Recent()) out.push_back(m->PrivateMessage);
    return out;
  }

  broadcast::testing::Looped looped;
  std::shared_ptr<base::LevelVar> level = std::make_shared<base::LevelVar>(base::Level::kDebug);
  FileLines file;
  std::unique_ptr<Logger> service;
};

// Besides the named levels, tries values that match none: -3 and 12 fall to information, and the
// filters notice and 0 fall to the warning threshold.
TEST(LoggingLevels, SeveritiesAndThresholds) {
  struct {
    base::Level severity;
    MessageLevel want;
  } severities[] = {
      {base::Level::kDebug, MessageLevel::kDebug},   {base::Level::kInfo, MessageLevel::kInformation},
      {base::Level::kWarn, MessageLevel::kError},    {base::Level::kError, MessageLevel::kError},
      {base::Level(-3), MessageLevel::kInformation}, {base::Level(12), MessageLevel::kInformation},
  };
  for (const auto& c : severities) {
    EXPECT_EQ(MessageLevelOf(c.severity), c.want) << static_cast<int>(c.severity);
  }
  struct {
    MessageLevel filter;
    base::Level want;
  } filters[] = {
      {MessageLevel::kDebug, base::Level::kDebug}, {MessageLevel::kInformation, base::Level::kInfo},
      {MessageLevel::kError, base::Level::kWarn},  {MessageLevel::kNotice, base::Level::kWarn},
      {MessageLevel(0), base::Level::kWarn},
  };
  for (const auto& c : filters) EXPECT_EQ(ThresholdOf(c.filter), c.want) << c.filter.code;
}

// Follows one record with groups, bound attributes and awkward text through the handler, next to a
// plain record that shows the empty forms.
TEST_F(LoggingTest, MessageFromRecord) {
  // The attribute is bound between two groups to show that the path still reads "scheduler.queue"
  // and that the attribute comes before those of the record.
  base::Logger log = service->Base().WithGroup("scheduler").With("domain", ".engine").WithGroup("queue");
  log.Warn("queued", "count", 3, "text", "a\nb \"c\"", "err", base::New("boom"));
  service->Base().Info("plain");
  Settle();

  auto recent = service->Recent();
  ASSERT_EQ(recent.size(), 2u);
  const auto& m = *recent[0];
  ASSERT_TRUE(m.PrivateUniqueID.has_value());
  // A UUID in text form: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(m.PrivateUniqueID->value.size(), 36u);
  EXPECT_NE(m.PrivateUniqueID->value, recent[1]->PrivateUniqueID->value);
  EXPECT_EQ(m.PrivateLevel, MessageLevel::kError);
  EXPECT_TRUE(m.PrivateTime.has_value());
  EXPECT_EQ(m.PrivateGroup, "scheduler.queue");
  EXPECT_EQ(m.PrivateMessage, "queued");
  std::vector<std::string> attrs;
  // The leading bar in the expected strings shows an empty attribute group: the group path belongs
  // to the message, not to its attributes.
  for (const auto& a : m.PrivateAttributes.items) attrs.push_back(a->PrivateGroup + "|" + a->PrivateKey + "=" + a->PrivateValue);
  EXPECT_THAT(attrs, ElementsAre("|domain=.engine", "|count=3", "|text=a\nb \"c\"", "|err=boom"));
  // The same values as above, but quoted: the line break becomes \n and the inner quotes are
  // escaped.
  EXPECT_EQ(m.PrivateDetail, R"(domain=".engine" count="3" text="a\nb \"c\"" err="boom")");

  EXPECT_EQ(recent[1]->PrivateGroup, "");
  EXPECT_EQ(recent[1]->PrivateDetail, "");
  EXPECT_TRUE(recent[1]->PrivateAttributes.items.empty());
}

TEST_F(LoggingTest, KeepsTheLastHundredAndPostsEachDeferred) {
  // One more than the limit, so exactly the first message must fall out, leaving m2 to m101.
  for (int i = 1; i <= 101; ++i) service->Base().Info("m" + std::to_string(i));
  auto messages = Messages();
  ASSERT_EQ(messages.size(), 100u);
  EXPECT_EQ(messages.front(), "m2");
  EXPECT_EQ(messages.back(), "m101");
  // One post for each of the 101 messages, including the one no longer kept; the barrier is
  // excluded before the post and adds none.
  ASSERT_TRUE(looped.Await(101));
  for (const auto& r : looped.Got()) EXPECT_EQ(r.name, "logging.didsend");
}

// Exclusion is by exact path, so neither a subgroup of "observer" nor a name that merely begins
// with it is dropped.
TEST_F(LoggingTest, ExcludesExactGroupPaths) {
  service->Base().WithGroup("observer").Info("dropped");
  service->Base().WithGroup("observer").WithGroup("x").Info("kept");
  service->Base().WithGroup("observers").Info("kept too");
  EXPECT_THAT(Messages(), ElementsAre("kept", "kept too"));
}

// The filter drives the shared variable: the log file follows it, while the
// kept messages always hold information and above.
TEST_F(LoggingTest, FilterLevelDrivesTheFileButNotTheKeptMessages) {
  // New set the shared variable from the filter "information".
  EXPECT_EQ(level->Level(), base::Level::kInfo);
  // Dropped by both handlers: the threshold is information, and debug passes the service's handler
  // only while the filter allows it.
  service->Base().Debug("debug dropped");

  looped.OnLoop([&] { service->SetFilterLevel(base::Background(), MessageLevel::kError); });
  EXPECT_EQ(level->Level(), base::Level::kWarn);
  // Below the file's warning threshold, so it appears among the messages but not in the file.
  service->Base().Info("info kept");
  service->Base().Warn("warn kept");

  // The file is still at warning when this change is logged, which is why the expected lines hold
  // a single "set logging level".
  looped.OnLoop([&] { service->SetFilterLevel(base::Background(), MessageLevel::kDebug); });
  service->Base().Debug("debug kept");

  EXPECT_THAT(Messages(), ElementsAre("set logging level", "info kept", "warn kept", "set logging level", "debug kept"));
  std::vector<std::string> written;
  for (const std::string& line : file.Get()) {
    // The barrier reaches the file, since exclusion happens in the consumer and not in the logger.
    // Cutting at "level=" removes what varies, such as the time.
    if (line.find("barrier") == std::string::npos) written.push_back(line.substr(line.find("level=")));
  }
  EXPECT_THAT(written, ElementsAre("level=INFO msg=\"set logging level\" from=information to=error\n",
                                   "level=WARN msg=\"warn kept\"\n",
                                   "level=DEBUG msg=\"debug kept\"\n"));
}

TEST_F(LoggingTest, SetFilterLevelPostsOnlyOnAChange) {
  looped.OnLoop([&] {
    // Information is already the level, so this call must return before it logs or posts.
    service->SetFilterLevel(base::Background(), MessageLevel::kInformation);
    EXPECT_TRUE(looped.Names().empty());
    service->SetFilterLevel(base::Background(), MessageLevel::kDebug);
    // At once, not at the end of the cycle.
    EXPECT_THAT(looped.Names(), ElementsAre("logging.didsetfilter"));
  });
  EXPECT_EQ(service->FilterLevel(), MessageLevel::kDebug);
  // One entry for two calls: the first changed nothing and so logged nothing.
  EXPECT_THAT(Messages(), ElementsAre("set logging level"));
}

// The cases run in order on one service and build on each other: the stored 0 is expected to leave
// the debug level set by the case before it.
TEST_F(LoggingTest, PersistsAndRestoresTheFilterLevel) {
  using persistence::testing::CanonicalXML;
  using persistence::testing::PlistValue;
  auto plist = [](std::string_view dict) {
    return PlistValue(std::string(R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)") +
                      std::string(dict) + "</plist>");
  };
  struct {
    const char* stored;
    MessageLevel want;
  } cases[] = {
      {"<dict><key>filter level</key><integer>8</integer></dict>", MessageLevel::kDebug},
      {"<dict><key>filter level</key><integer>0</integer></dict>", MessageLevel::kDebug},  // ignored
      {"<dict/>", MessageLevel::kInformation},
      {"<dict><key>filter level</key><integer>42</integer></dict>", MessageLevel(42)},  // no range check
  };
  looped.OnLoop([&] {
    for (const auto& c : cases) {
      EXPECT_FALSE(service->RestoreFromPropertyList(base::Background(), plist(c.stored))) << c.stored;
      EXPECT_EQ(service->FilterLevel(), c.want) << c.stored;
    }
    // A string where a number belongs makes the restore fail, and the level stays at the 42 of the
    // last case.
    EXPECT_TRUE(service->RestoreFromPropertyList(base::Background(),
                                                 plist("<dict><key>filter level</key><string>x</string></dict>")));
    EXPECT_EQ(service->FilterLevel(), MessageLevel(42));
    // Sets a known level, so the property list written below must hold 7.
    service->SetFilterLevel(base::Background(), MessageLevel::kInformation);
  });
  auto value = service->CreatePropertyList(base::Background());
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(CanonicalXML(*value), CanonicalXML(plist("<dict><key>filter level</key><integer>7</integer></dict>")));
}

// Checks that the consumer goes on taking messages after its context ended but no longer keeps
// them; the service itself is still alive.
TEST(Logging, DropsMessagesOnceItsContextEnded) {
  broadcast::testing::Looped looped;
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // The file's side is discarded, and the null level makes the service create a variable of its
  // own.
  auto service = New(ctx, looped.controller(), base::Logger(base::NewTextHandler([](std::string_view) {
                                                  return base::Error();
                                                })),
                     nullptr, {"observer"});
  service->Base().Info("kept");
  service->Base().WithGroup("observer").Info("barrier");  // "kept" is handled once this returns
  cancel();
  // Logging twice is what makes the check below reliable: the second send can't be taken until the
  // consumer has finished with the first.
  service->Base().Info("dropped");
  service->Base().Info("dropped");  // taken only after the one before was handled
  ASSERT_EQ(service->Recent().size(), 1u);
  EXPECT_EQ(service->Recent()[0]->PrivateMessage, "kept");
  service.reset();
}

// The group's name is looked up through the mapping given (the system's
// own name for "admin"), without a warning; without one, in the database.
TEST(LoggingPermissions, GroupIsFoundThroughTheMapping) {
  if (::getuid() != 0) GTEST_SKIP() << "only root gives log files to a group";
  std::vector<std::string> lines;
  // Collects the warnings, so the test can show that the mapped look-up logged nothing.
  base::Logger logger(base::NewTextHandler([&](std::string_view line) {
    lines.emplace_back(line);
    return base::Error();
  }));
  // The mapping answers with "0" whatever the system's group database says about the name, so the
  // test doesn't depend on a group "admin" existing.
  auto mapped = ApplyPermissions(base::Background(), "admin", logger, [](std::string_view name) -> base::Result<std::string> {
    if (name == "admin") return std::string("0");
    return std::unexpected(base::New("lookup failed"));
  });
  EXPECT_TRUE(mapped);
  EXPECT_TRUE(lines.empty()) << lines.front();
  // A group that does not exist is unavailable; a look-up that fails is
  // logged with its error.
  EXPECT_FALSE(ApplyPermissions(base::Background(), "no-such-group-for-tests", logger));
  // The failure comes from the mapping and isn't an unknown-group error, so it takes the other
  // branch, the one that logs the error text.
  EXPECT_FALSE(ApplyPermissions(base::Background(), "other", logger, [](std::string_view) -> base::Result<std::string> {
    return std::unexpected(base::New("lookup failed"));
  }));
  // One line from each of the two failed calls; the mapped call added none.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("level=WARN msg=\"group unavailable\" group=no-such-group-for-tests"), std::string::npos)
      << lines[0];
  // An unknown group is reported by name alone, without an error attribute.
  EXPECT_EQ(lines[0].find("error="), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("level=WARN msg=\"looking up group id\" group=other error=\"lookup failed\""),
            std::string::npos)
      << lines[1];
}

// A user id without an account: "current user unavailable", no error text.
TEST(LoggingPermissions, AnUnknownCurrentUserIsUnavailable) {
  if (::getuid() != 0) GTEST_SKIP() << "only root can take on an id without an account";
  // Carries the child's log lines back: memory written after the fork isn't shared with the
  // parent.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The user id is changed in a child process, because giving up root can't be undone and would
  // affect the tests that follow.
  if (child == 0) {
    ::close(out[0]);
    // Status 2 marks a failed setuid, apart from 1 for an unexpected hook and 0 for the expected
    // empty one. _exit leaves at once, without running the parent's exit handlers a second time.
    if (::setuid(54329) != 0) ::_exit(2);
    base::Logger logger(base::NewTextHandler([&](std::string_view line) {
      (void)!::write(out[1], line.data(), line.size());
      return base::Error();
    }));
    ::_exit(ApplyPermissions(base::Background(), "admin", logger) ? 1 : 0);
  }
  ::close(out[1]);
  std::string logged;
  char buf[512];
  // Reads until end of file, which comes once the child has exited: the parent has closed its own
  // writing end, and an open one would keep this loop waiting.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) logged.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Tells a normal exit from death by a signal, for which the exit status would mean nothing.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(logged.find("level=WARN msg=\"current user unavailable\"\n"), std::string::npos) << logged;
}

// Runs the hook on a real file and then on a missing path. Without root, it checks that no hook is
// made even for a group that exists.
TEST(LoggingPermissions, HookChangesOnlyTheGroup) {
  base::Logger quiet(base::NewTextHandler([](std::string_view) { return base::Error(); }));
  EXPECT_FALSE(ApplyPermissions(base::Background(), "no-such-group-for-tests", quiet));
  auto hook = ApplyPermissions(base::Background(), "root", quiet);
  if (::getuid() != 0) {
    EXPECT_FALSE(hook);
    return;
  }
  ASSERT_TRUE(hook);
  char dir[] = "/tmp/logging-test-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/qkd.log";
  std::ofstream(path) << "x";
  // Moves the file to user 1 and group 1 first; as root's own file, an owner reset to 0 would go
  // unnoticed.
  ASSERT_EQ(::chown(path.c_str(), 1, 1), 0);
  EXPECT_FALSE(hook(path));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The owner stays 1 while the group went from 1 to 0, the id of the group root.
  EXPECT_EQ(st.st_uid, 1u);
  EXPECT_EQ(st.st_gid, 0u);
  // A failure is only written to standard error, as a line of its own: the
  // next record must not be glued to it.
  std::string errors = std::string(dir) + "/stderr";
  // Keeps a copy of standard error, so it can be put back after the hook's output has been caught
  // in a file.
  int saved = ::dup(STDERR_FILENO);
  int file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, STDERR_FILENO);
  ::close(file);
  // Returns no error although the chown fails, so a caller can't learn of the failure from the
  // result.
  EXPECT_FALSE(hook(std::string(dir) + "/missing"));
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::stringstream written;
  written << std::ifstream(errors).rdbuf();
  // Compares the whole output, so both the final line break and the absence of further text are
  // checked.
  EXPECT_EQ(written.str(), "[ERROR] log file permission error: chown " + std::string(dir) +
                               "/missing: no such file or directory\n");
  ::unlink(errors.c_str());
  ::unlink(path.c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace logging
