/*
 * Checks the entry decisions on literal inputs, without starting a mode. Selection runs through a
 * table of argument vectors, and the group look-ups use a map in place of the system's groups. The
 * exit-status test replaces the process-wide log output with a list of lines and must put it back
 * before that list is gone.
 */
#include "cmd/entry/entry.h"

#include <gtest/gtest.h>

#include "base/log.h"

namespace cmd::entry {
namespace {

using Args = std::vector<std::string>;

TEST(SelectTest, ModeWordThenExecutableNameThenScheduler) {
  struct Case {
    Args argv;
    subcommand mode;
    Args args;
  };
  const Case cases[] = {
      {{"qkd"}, subcommand::kScheduler, {}},
      {{"/usr/local/bin/qkctl", "-v", "x"}, subcommand::kTool, {"-v", "x"}},
      {{"QKCTL"}, subcommand::kTool, {}},
      {{"/opt/KIVO.Tarnwick.QKUser", "-addr", "a"}, subcommand::kAssistant, {"-addr", "a"}},
      {{"kivo.tarnwick.qkd", "-b"}, subcommand::kScheduler, {"-b"}},
      // The mode word wins over the executable's name and is dropped.
      {{"qkctl", "scheduler", "-b"}, subcommand::kScheduler, {"-b"}},
      {{"qkd", "assistant"}, subcommand::kAssistant, {}},
      // Words compare exactly: "Tool" is no mode word, "qkd" no known name.
      {{"qkd", "Tool", "-help"}, subcommand::kScheduler, {"Tool", "-help"}},
      // The update mode has a word but no executable name.
      {{"qkd", "softwareupdate", "-install"}, subcommand::kSoftwareUpdate, {"-install"}},
      {{"softwareupdate"}, subcommand::kScheduler, {}},
      {{"/x/softwareupdate", "-install"}, subcommand::kScheduler, {"-install"}},
      // A word as the executable's directory counts for nothing.
      {{"qkctl/qkd", "x"}, subcommand::kScheduler, {"x"}},
      {{}, subcommand::kScheduler, {}},
  };
  for (const Case& c : cases) {
    Selection s = Select(c.argv);
    // Calling front() on an empty vector is undefined, so the row without arguments gets a label
    // of its own.
    std::string where = c.argv.empty() ? "(none)" : c.argv.front();
    EXPECT_EQ(s.mode, c.mode) << where;
    EXPECT_EQ(s.args, c.args) << where;
  }
  EXPECT_EQ(Word(subcommand::kSoftwareUpdate), "softwareupdate");
}

TEST(DeriveRevisionTest, StampThenVersionControlThenModified) {
  // A set stamp wins even when the revision is known and the working copy was modified.
  EXPECT_EQ(deriveRevision("20250101.120000", {"abc", "2025-01-01T00:00:00Z", "true"}), "20250101.120000");
  EXPECT_EQ(deriveRevision("", {"abc123", "2025-01-01T00:00:00Z", "false"}), "2025-01-01T00:00:00Z-abc123");
  EXPECT_EQ(deriveRevision("", {"abc123", "2025-01-01T00:00:00Z", "true"}), "2025-01-01T00:00:00Z-abc123-modified");
  // Only the exact text "true" means modified.
  EXPECT_EQ(deriveRevision("", {"abc123", "T", "TRUE"}), "T-abc123");
  // Neither stamp nor revision.
  EXPECT_EQ(deriveRevision("", {"", "2025", "true"}), "modified");
  // Default facts have an empty revision, so they take the same branch as the line above.
  EXPECT_EQ(deriveRevision("", {}), "modified");
}

TEST(ExitStatusTest, CancellationIsSuccessOtherErrorsAreWrittenOnce) {
  std::vector<std::string> lines;
  // The sink refers to the local list, so it must not stay installed after this test returns.
  base::SetLogOutput([&](std::string_view line) -> base::Error {
    lines.emplace_back(line);
    return {};
  });
  EXPECT_EQ(ExitStatus({}), 0);
  EXPECT_EQ(ExitStatus(base::Canceled), 0);
  // The wrapped cancellation counts like the bare one, despite its added text.
  EXPECT_EQ(ExitStatus(base::Errorf("engine: %w", base::Canceled)), 0);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(ExitStatus(base::Errorf("log path must be a regular file: %s", "/tmp")), 1);
  EXPECT_EQ(ExitStatus(base::DeadlineExceeded), 1);
  // This comes before the ASSERT below, which returns from the test on failure and would leave the
  // sink pointing at a dead list.
  base::SetLogOutput(base::StderrWriter());
  // Two lines for the two calls that returned 1; the three that returned 0 wrote none.
  ASSERT_EQ(lines.size(), 2u);
  // Only the end is compared, with a leading space, because the logger puts its own prefix before
  // the message.
  EXPECT_TRUE(lines[0].ends_with(" log path must be a regular file: /tmp\n")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" context deadline exceeded\n")) << lines[1];
}

TEST(GroupLookupTest, OnlySystemsWithoutWheelAndAdminAreAdapted) {
  auto system = [](std::map<std::string, std::string> groups) {
    // The inner closure copies the map, since the outer parameter is gone once the look-up is
    // returned.
    return [groups](std::string_view name) -> base::Result<std::string> {
      auto it = groups.find(std::string(name));
      if (it == groups.end()) return std::unexpected(base::Errorf("group: unknown group %s", name));
      return it->second;
    };
  };
  // The optional is empty here: either group alone is enough for the system's own look-up to stay
  // in use.
  EXPECT_FALSE(GroupLookupForSystem(system({{"wheel", "0"}})));
  EXPECT_FALSE(GroupLookupForSystem(system({{"admin", "80"}})));

  auto adapted = GroupLookupForSystem(system({{"sudo", "27"}, {"staff", "50"}}));
  ASSERT_TRUE(adapted);
  // The map has no "wheel", so this "0" is the adapter's constant, while the 27 below is the ID of
  // "sudo".
  EXPECT_EQ((*adapted)("wheel").value_or("?"), "0");
  EXPECT_EQ((*adapted)("admin").value_or("?"), "27");
  EXPECT_EQ((*adapted)("staff").value_or("?"), "50");
  // Other names pass straight through, and so does the system's error for an unknown one.
  EXPECT_EQ((*adapted)("nobody").error().Message(), "group: unknown group nobody");

  // Without "sudo" either, "admin" stays unknown.
  auto bare = GroupLookupForSystem(system({}));
  ASSERT_TRUE(bare);
  EXPECT_FALSE((*bare)("admin"));
}

}  // namespace
}  // namespace cmd::entry
