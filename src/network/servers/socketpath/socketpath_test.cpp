#include "network/servers/socketpath/socketpath.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace network::servers::socketpath {
namespace {

namespace fs = std::filesystem;

class SocketPath : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("qk-socketpath-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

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
    std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    ::close(fd);
  }

  fs::path root_;
};

TEST_F(SocketPath, SetupRemovesStaleSocketAndMakesDirectory) {
  fs::path dir = root_ / "a" / "b";
  fs::path sock = dir / "qkd.sock";
  ASSERT_FALSE(socketpath::Setup(sock.string()));
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(Stat(dir).st_mode & 0777, 0755u);

  StaleSocket(sock);
  ASSERT_TRUE(fs::exists(fs::symlink_status(sock)));
  ASSERT_FALSE(socketpath::Setup(sock.string()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(sock)));
}

TEST_F(SocketPath, Cleanup) {
  EXPECT_FALSE(Cleanup((root_ / "missing").string()));
  EXPECT_FALSE(Cleanup((root_ / "missing-dir" / "x").string()));

  fs::path file = root_ / "file";
  std::ofstream(file) << "x";
  EXPECT_FALSE(Cleanup(file.string()));
  EXPECT_FALSE(fs::exists(file));

  fs::path empty = root_ / "empty";
  fs::create_directory(empty);
  EXPECT_FALSE(Cleanup(empty.string()));
  EXPECT_FALSE(fs::exists(empty));

  fs::path full = root_ / "full";
  fs::create_directories(full / "inside");
  base::Error err = Cleanup(full.string());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "remove " + full.string() + ": directory not empty");
  // Setup stops there and touches nothing else.
  EXPECT_EQ(socketpath::Setup(full.string()).Message(), err.Message());
}

TEST_F(SocketPath, DirectoryModeAndRefusals) {
  fs::path tight = root_ / "tight";
  ::mkdir(tight.c_str(), 0700);
  ASSERT_FALSE(mkdirAll(tight.string()));
  EXPECT_EQ(Stat(tight).st_mode & 0777, 0755u);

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
  err = socketpath::Setup((file / "s.sock").string());
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("not a directory"), std::string::npos) << err.Message();
}

TEST_F(SocketPath, SuperuserTakesOverAnotherUsersDirectory) {
  if (::getuid() != 0) GTEST_SKIP() << "needs the superuser";
  fs::path dir = root_ / "theirs";
  ::mkdir(dir.c_str(), 0700);
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  ASSERT_FALSE(socketpath::Setup((dir / "s.sock").string()));
  struct stat st = Stat(dir);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 65534u) << "the group stays";
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(SocketPath, ChownRefusedForOtherUsersDirectory) {
  if (::getuid() == 0) GTEST_SKIP() << "the superuser may take any directory";
  fs::path dir = "/";  // owned by the superuser
  base::Error err = mkdirAll(dir.string());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "chown /: operation not permitted");
}

}  // namespace
}  // namespace network::servers::socketpath
