#include "base/lockfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/os.h"

namespace base {
namespace {

std::string Content(const std::string& path) { return ReadFile(path).value_or("<unreadable>"); }

// Another process holds the file: its id is named, and once it has ended,
// however it ended, the lock is this process's. The lock's own file says
// whose it is while it is held and nothing after.
TEST(LockFile, AnotherProcessHoldsItUntilItEnds) {
  char tmpl[] = "/tmp/qk-lockfile-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, path = dir + "/held.pid";

  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls in the child of a threaded process. It holds the
    // lock until the parent closes its end of release.
    ::close(ready[0]);
    ::close(release[1]);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
    struct flock l{};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    char ok = (fd >= 0 && ::fcntl(fd, F_SETLK, &l) == 0) ? 'y' : 'n';
    (void)::write(ready[1], &ok, 1);
    char c;
    (void)::read(release[0], &c, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  pollfd p{ready[0], POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1) << "gave up waiting for the child's lock";
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');

  auto refused = LockFile(path);
  ASSERT_FALSE(refused.has_value());
  auto* held = As<HeldError>(refused.error());
  ASSERT_NE(held, nullptr) << refused.error().Message();
  EXPECT_EQ(held->pid, child);
  EXPECT_EQ(refused.error().Message(), "lock " + path + ": held by process " + std::to_string(child));

  ::close(release[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(ready[0]);
  {
    auto mine = LockFile(path);
    ASSERT_TRUE(mine.has_value()) << mine.error().Message();
    EXPECT_EQ(Content(path), std::to_string(::getpid()) + "\n");
  }
  EXPECT_EQ(Content(path), "");
  std::filesystem::remove_all(dir);
}

TEST(LockFile, ALinkOrAFolderIsRefused) {
  char tmpl[] = "/tmp/qk-lockfile-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  std::ofstream(dir + "/target") << "kept\n";
  std::filesystem::create_symlink(dir + "/target", dir + "/link.pid");
  std::filesystem::create_directory(dir + "/folder.pid");

  auto link = LockFile(dir + "/link.pid");
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().Message(), "open " + dir + "/link.pid: too many levels of symbolic links");
  EXPECT_EQ(Content(dir + "/target"), "kept\n");
  auto folder = LockFile(dir + "/folder.pid");
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().Message(), "open " + dir + "/folder.pid: is a directory");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace base
