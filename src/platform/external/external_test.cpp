#include "platform/external/external.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace platform::external {
namespace {

namespace fs = std::filesystem;

// Runs each test in a fresh working directory with the initial path.
class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("qk-external-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    dir_ = fs::canonical(dir_);
    fs::current_path(dir_);
    SetPath(std::string(kInitialPath));
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
    SetPath(std::string(kInitialPath));
  }
  fs::path MakeFile(const fs::path& p, mode_t mode) {
    int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    ::close(fd);
    ::chmod(p.c_str(), mode);
    return p;
  }
  std::vector<std::string> Lines(const base::Error& err) {
    std::vector<std::string> out;
    std::string m = err.Message();
    size_t start = 0;
    for (size_t nl; (nl = m.find('\n', start)) != std::string::npos; start = nl + 1) out.push_back(m.substr(start, nl - start));
    out.push_back(m.substr(start));
    return out;
  }
  fs::path old_, dir_;
};

TEST_F(ResolveTest, AbsolutePathComesBackUnchanged) {
  SetPath("/nowhere/kivo.tarnwick.qkd.darwin");
  EXPECT_EQ(EnsureAbsolutePath().value_or("fail"), "/nowhere/kivo.tarnwick.qkd.darwin");
}

TEST_F(ResolveTest, NothingFoundListsEveryFailureAndKeepsTheRelativePath) {
  fs::create_directory(dir_ / kExecutableName);  // a folder is passed over silently
  auto r = EnsureAbsolutePath();
  ASSERT_FALSE(r);
  auto lines = Lines(r.error());
  ASSERT_EQ(lines.size(), 3u) << r.error().Message();  // our folder, the bundle, the last line
  EXPECT_TRUE(lines[0].starts_with("lstat ")) << lines[0];
  EXPECT_NE(lines[0].find("/kivo.tarnwick.qkd.darwin: no such file or directory"), std::string::npos);
  EXPECT_EQ(lines[1], "lstat /Applications/Tarnwick.app/Contents/Resources/kivo.tarnwick.qkd.darwin: no such file or directory");
  EXPECT_EQ(lines[2], "stat ./kivo.tarnwick.qkd.darwin: file does not exist");
  EXPECT_EQ(Path(), kInitialPath);

  // A relative path is never started.
  auto cmd = Command("idletime");
  EXPECT_EQ(cmd.Run().Message(), "platform assistant \"./kivo.tarnwick.qkd.darwin\": path is not absolute");
}

TEST_F(ResolveTest, LinkInTheWorkingDirectoryResolvesToItsTarget) {
  fs::create_directory(dir_ / "bundle");
  auto target = MakeFile(dir_ / "bundle" / "real", 0755);
  fs::create_symlink(target, dir_ / kExecutableName);
  EXPECT_EQ(EnsureAbsolutePath().value_or("fail"), target.string());
  EXPECT_EQ(Path(), target.string());
}

TEST_F(ResolveTest, FilesOthersCouldHavePlantedAreRefused) {
  auto file = MakeFile(dir_ / kExecutableName, 0757);  // writable by others
  auto r = EnsureAbsolutePath();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Lines(r.error()).back() == "stat ./kivo.tarnwick.qkd.darwin: file does not exist");
  EXPECT_EQ(Lines(r.error()).size(), 3u) << "a refused candidate adds no line";

  ::chmod(file.c_str(), 0755);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(file.c_str(), 1, 1), 0);  // another user's file
    EXPECT_FALSE(EnsureAbsolutePath());
    ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
  }
  EXPECT_EQ(EnsureAbsolutePath().value_or("fail"), file.string());
}

TEST(SystemPathsTest, UseStandInsPointsEveryEntryAtTheFolder) {
  SystemPaths before = System();
  EXPECT_EQ(before.SwVers, "/usr/bin/sw_vers");
  UseStandIns("/m/");
  EXPECT_EQ(Path(), "/m/kivo.tarnwick.qkd.darwin");
  SystemPaths p = System();
  EXPECT_EQ(p.SwVers, "/m/sw_vers");
  EXPECT_EQ(p.UserSwitch, "/m/CGSession");
  EXPECT_EQ(p.Console, "/m/console");
  EXPECT_EQ(p.InlineScripts, "/m/tmp/");
  EXPECT_EQ(p.Shutdown, "/m/shutdown");
  EXPECT_EQ(p.Installer, "/m/installer");
  EXPECT_EQ(p.Open, "/m/open");
  SetSystem(before);
  SetPath(std::string(kInitialPath));
}

}  // namespace
}  // namespace platform::external
