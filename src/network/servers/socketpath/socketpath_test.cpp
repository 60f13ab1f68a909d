/*
 * Runs Setup, Cleanup and mkdirAll against real sockets, files and folders under a temporary root
 * that is made before each test and removed after it. Refusals are mostly compared by their full
 * message, and the file system is then inspected without following links, to show that what stood
 * there was left alone. Tests that take over a folder point the process-wide DedicatedFolder
 * setting at it and put the old value back before asserting on the result, since a failed ASSERT
 * leaves the test at once.
 */
#include "network/servers/socketpath/socketpath.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace network::servers::socketpath {
namespace {

namespace fs = std::filesystem;

class SocketPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID keeps test processes that run at the same time apart; remove_all clears what
    // an earlier process with the same ID may have left.
    root_ = fs::temp_directory_path() / ("qk-socketpath-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Uses lstat, so a link reports its own mode and inode, not its target's. A failed lstat marks
  // the test as failed but still returns a zeroed struct, and the caller goes on.
  static struct stat Stat(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
  }
  // Binds a unix socket at p and closes it, leaving the file behind.
  static void StaleSocket(const fs::path& p) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The copy stops one byte short of the array and addr starts zeroed, so the name stays
    // terminated even when it is cut.
    std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
    // Binding creates the file, and closing the descriptor does not remove it. The socket never
    // listens, so a connection to it is refused, which is what makes it stale.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    ::close(fd);
  }

  fs::path root_;
};

TEST_F(SocketPath, SetupRemovesStaleSocketAndMakesDirectory) {
  fs::path dir = root_ / "a" / "b";
  fs::path sock = dir / "qkd.sock";
  // An Error tests true when it holds a failure, so ASSERT_FALSE demands success. Nothing exists
  // below root_ yet: the missing socket is no failure, and both a and b have to be created.
  ASSERT_FALSE(socketpath::Setup(sock.string()));
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(Stat(dir).st_mode & 0777, 0755u);

  StaleSocket(sock);
  ASSERT_TRUE(fs::exists(fs::symlink_status(sock)));
  ASSERT_FALSE(socketpath::Setup(sock.string()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(sock)));
}

// A socket that a server still listens on is someone's address: Setup
// refuses it and leaves it reachable, whether the server keeps up with its
// connections or its backlog is full.
TEST_F(SocketPath, SetupRefusesASocketThatAServerListensOn) {
  // Both passes bind the same path. The second bind would fail with the address in use if the
  // Setup at the end of the first pass had not removed the file.
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "backlog full" : "backlog empty");
    fs::path sock = root_ / "live.sock";
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(fd, 1), 0);
    std::vector<int> waiting;
    // Only the full pass connects. Nobody accepts, so the queue of the listener fills; a
    // non-blocking connect then fails with EAGAIN where a blocking one would hang. The limit of 64
    // ends the loop if that never happens.
    for (int i = 0; full && i < 64; ++i) {
      int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      int rc = ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      waiting.push_back(c);
      if (rc != 0 && errno == EAGAIN) break;
    }
    if (full) {
      ASSERT_LT(waiting.size(), 64u) << "the backlog never filled";
    }

    // A socket removed and bound again could carry the same name, so the inode number is compared
    // as well.
    ino_t bound = Stat(sock).st_ino;
    base::Error err = socketpath::Setup(sock.string());
    EXPECT_EQ(err.Message(), "remove " + sock.string() + ": a server still listens on it");
    EXPECT_EQ(Stat(sock).st_ino, bound) << "the listener's socket file was replaced";
    for (int c : waiting) ::close(c);
    ::close(fd);
    // Its server gone, the socket is stale and goes.
    ASSERT_FALSE(socketpath::Setup(sock.string()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(sock)));
  }
}

// Cleanup removes a socket and nothing else: what stands at a configured
// path may be anyone's file.
TEST_F(SocketPath, CleanupRemovesOnlySockets) {
  // A missing file and a missing parent folder both count as already cleaned up.
  EXPECT_FALSE(Cleanup((root_ / "missing").string()));
  EXPECT_FALSE(Cleanup((root_ / "missing-dir" / "x").string()));
  fs::path sock = root_ / "s.sock";
  StaleSocket(sock);
  EXPECT_FALSE(Cleanup(sock.string()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(sock)));

  fs::path file = root_ / "file";
  std::ofstream(file) << "x";
  // An empty folder is tried beside a full one because a general remove call would succeed on the
  // empty one and fail on the full one by itself.
  fs::create_directory(root_ / "empty");
  fs::create_directories(root_ / "full" / "inside");
  // The link's target is a stale socket that Cleanup would remove if named directly, so following
  // the link would show as a missing target at the end.
  StaleSocket(root_ / "target.sock");
  fs::create_symlink(root_ / "target.sock", root_ / "link.sock");
  for (const char* name : {"file", "empty", "full", "link.sock"}) {
    fs::path p = root_ / name;
    base::Error err = Cleanup(p.string());
    EXPECT_EQ(err.Message(), "remove " + p.string() + ": not a socket");
    EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << p;
    // Setup stops there and touches nothing else.
    EXPECT_EQ(socketpath::Setup(p.string()).Message(), err.Message());
  }
  EXPECT_TRUE(fs::exists(fs::symlink_status(root_ / "target.sock")));
}

// The system reads a path only up to a NUL byte; such a path is refused
// before any system call, so the shorter path is never touched.
TEST_F(SocketPath, PathsHoldingNulAreRefused) {
  // The victim file and dir are what the system would find if it read the paths below only up to
  // their NUL byte.
  std::ofstream(root_ / "victim") << "x";
  fs::create_directory(root_ / "dir");
  ::chmod((root_ / "dir").c_str(), 0700);
  const std::string top = root_.string();
  struct Case {
    std::string path;
    base::Error (*call)(std::string_view);
    std::string op;
  };
  // The explicit lengths keep the NUL inside the string: "/victim", the NUL and ".sock" make 7 + 1
  // + 5 = 13 bytes. Setup's errors say "remove" because it runs Cleanup first and stops at its
  // failure.
  const Case cases[] = {
      {top + std::string("/victim\0.sock", 13), Cleanup, "remove"},
      {top + std::string("/victim\0.sock", 13), socketpath::Setup, "remove"},
      {top + std::string("/dir\0/x/x.sock", 14), socketpath::Setup, "remove"},
      {top + std::string("/dir\0/x", 7), mkdirAll, "mkdir"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(c.path).Message(), c.op + " " + c.path + ": invalid argument");
  }
  EXPECT_TRUE(fs::exists(root_ / "victim"));
  EXPECT_EQ(Stat(root_ / "dir").st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(root_ / "x"));
}

// A shared folder is never taken over; a folder made inside one is.
TEST_F(SocketPath, SharedAndRelativeFoldersAreRefused) {
  fs::path sticky = root_ / "sticky";
  fs::path open = root_ / "open";
  // The process's mask can cut the mode of a new folder, so the exact modes are set by chmod
  // afterwards.
  fs::create_directory(sticky);
  fs::create_directory(open);
  ::chmod(sticky.c_str(), 01777);
  ::chmod(open.c_str(), 0777);
  for (const fs::path& dir : {sticky, open}) {
    base::Error err = socketpath::Setup((dir / "s.sock").string());
    EXPECT_EQ(err.Message(), "must not be a shared directory: \"" + dir.string() + "\"");
  }
  // The mask 07777 takes in the sticky bit, which 0777 would drop.
  EXPECT_EQ(Stat(sticky).st_mode & 07777, 01777u);
  EXPECT_EQ(Stat(open).st_mode & 07777, 0777u);

  // Only the socket's own folder is judged, not its parent: mine does not exist yet, so Setup
  // makes it and may set its mode, while sticky stays as it was.
  fs::path mine = sticky / "mine";
  ASSERT_FALSE(socketpath::Setup((mine / "s.sock").string()));
  EXPECT_EQ(Stat(mine).st_mode & 07777, 0755u);
  EXPECT_EQ(Stat(sticky).st_mode & 07777, 01777u);

  // The relative paths below would resolve to the working directory, so its mode is recorded to
  // show that it does not change.
  struct stat before = Stat(".");
  EXPECT_EQ(socketpath::Setup("s.sock").Message(), "must be absolute: \"s.sock\"");
  EXPECT_EQ(socketpath::Setup("").Message(), "must be absolute: \"\"");
  EXPECT_EQ(mkdirAll(".").Message(), "must be absolute: \".\"");
  EXPECT_EQ(Stat(".").st_mode, before.st_mode);
}

// Only the dedicated folder, or one made here, is taken over: a folder the
// user chose (the regression-test folder) keeps its mode.
TEST_F(SocketPath, OnlyTheDedicatedFolderIsTakenOver) {
  fs::path tight = root_ / "tight";
  ::mkdir(tight.c_str(), 0700);
  ASSERT_FALSE(socketpath::Setup((tight / "s.sock").string()));
  EXPECT_EQ(Stat(tight).st_mode & 0777, 0700u);

  fs::path dedicated = root_ / "dedicated";
  ::mkdir(dedicated.c_str(), 0700);
  std::string kept = DedicatedFolder.Get();
  // The trailing slash is deliberate: the setting must match the socket's folder although the two
  // strings differ.
  DedicatedFolder.Set(dedicated.string() + "/");
  base::Error err = socketpath::Setup((dedicated / "s.sock").string());
  DedicatedFolder.Set(kept);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Stat(dedicated).st_mode & 0777, 0755u);
}

TEST_F(SocketPath, DirectoryModeAndRefusals) {

  // Mode 0711 differs from the 0755 that a takeover sets, so a change made through the link would
  // show.
  fs::path real = root_ / "real";
  fs::create_directory(real);
  ::chmod(real.c_str(), 0711);
  fs::path link = root_ / "link";
  fs::create_directory_symlink(real, link);
  base::Error err = socketpath::Setup((link / "s.sock").string());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "must be a directory");
  EXPECT_EQ(Stat(real).st_mode & 0777, 0711u) << "the link's target was changed";

  fs::path file = root_ / "plain";
  std::ofstream(file) << "x";
  // A lookup below a regular file gives ENOTDIR, not ENOENT, so it does not pass as a missing
  // path. Only the phrase is matched, which leaves open which step reports it.
  err = socketpath::Setup((file / "s.sock").string());
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("not a directory"), std::string::npos) << err.Message();
}

TEST_F(SocketPath, SuperuserTakesOverTheDedicatedFolderOnly) {
  if (::getuid() != 0) GTEST_SKIP() << "needs the superuser";
  std::string kept = DedicatedFolder.Get();
  for (bool dedicated : {false, true}) {
    SCOPED_TRACE(dedicated ? "dedicated" : "another");
    fs::path dir = root_ / (dedicated ? "ours" : "theirs");
    ::mkdir(dir.c_str(), 0700);
    // Giving a folder to another user needs the superuser. The group is set too, so that the check
    // below can tell that a takeover changes the owner alone.
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    if (dedicated) DedicatedFolder.Set(dir.string());
    base::Error err = socketpath::Setup((dir / "s.sock").string());
    DedicatedFolder.Set(kept);
    ASSERT_FALSE(err) << err.Message();
    struct stat st = Stat(dir);
    EXPECT_EQ(st.st_uid, dedicated ? 0u : 65534u);
    EXPECT_EQ(st.st_gid, 65534u) << "the group stays";
    EXPECT_EQ(st.st_mode & 0777, dedicated ? 0755u : 0700u);
  }
}

TEST_F(SocketPath, ChownRefusedForOtherUsersDirectory) {
  // With the superuser's rights the call below would succeed and really change the root folder.
  if (::getuid() == 0) GTEST_SKIP() << "the superuser may take any directory";
  std::string kept = DedicatedFolder.Get();
  // As the dedicated folder, / is not passed over like other existing folders, so mkdirAll gets as
  // far as the chown that the system denies.
  DedicatedFolder.Set("/");  // owned by the superuser
  base::Error err = mkdirAll("/");
  DedicatedFolder.Set(kept);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "chown /: operation not permitted");
}

}  // namespace
}  // namespace network::servers::socketpath
