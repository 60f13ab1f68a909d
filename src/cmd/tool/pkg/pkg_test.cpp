/*
 * Builds packages with Write and has bsdtar, gzip, cpio and sha1sum take them apart, so the format
 * is judged by programs that share no code with the writer. The expected configuration file is
 * spelled out once and then compared with the marshalled bytes, the packed file and the digest in
 * the identifier. The last test runs the post-install script in a shell, with a private PATH that
 * decides which killall and touch it finds.
 */
#include "cmd/tool/pkg/pkg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/build_path_testing.h"
#include "base/exec/exec.h"
#include "base/os.h"

namespace cmd::tool::pkg {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A temporary folder removed with all its content when the test leaves its scope, also when an
// assertion ends the test early.
struct Folder {
  Folder() {
    char d[] = "/tmp/qk-cfgpkg-XXXXXX";
    path = ::mkdtemp(d);
  }
  ~Folder() { fs::remove_all(path); }
  std::string path;
};

// Runs a program to its end and gives its output. A failed run is recorded as a test failure but
// does not stop the test: the caller goes on with an empty string.
std::string Exec(const std::string& program, std::vector<std::string> args, std::optional<std::string> in = {},
                 std::string dir = "", std::vector<std::string> env = {}) {
  auto cmd = base::exec::Command(program, std::move(args));
  cmd.Stdin = std::move(in);
  cmd.Dir = std::move(dir);
  // An empty list leaves the command's Env unset instead of giving it an environment without
  // variables.
  if (!env.empty()) cmd.Env = std::move(env);
  auto out = cmd.Output();
  EXPECT_TRUE(out) << program << ": " << out.error().Message();
  return out.value_or("");
}

// One request with a parameter and one without, so both forms of an entry appear in the file; the
// argument changes the content and with it the identifier.
std::vector<api::Request> Requests(bool enabled) {
  return {{"scheduler.setenabled", {{"enabled", base::reflect::Any(enabled)}}}, {"keepalive.ping", {}}};
}

// A request without parameters has no "parameters" key at all, as the second entry shows. There is
// no line break after the closing tag, and adding one would change both the comparison and the
// digest.
const std::string kFile =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "\t<array>\n"
    "\t\t<dict>\n"
    "\t\t\t<key>parameters</key>\n"
    "\t\t\t<dict>\n"
    "\t\t\t\t<key>enabled</key>\n"
    "\t\t\t\t<true/>\n"
    "\t\t\t</dict>\n"
    "\t\t\t<key>request</key>\n"
    "\t\t\t<string>scheduler.setenabled</string>\n"
    "\t\t</dict>\n"
    "\t\t<dict>\n"
    "\t\t\t<key>request</key>\n"
    "\t\t\t<string>keepalive.ping</string>\n"
    "\t\t</dict>\n"
    "\t</array>\n"
    "</plist>";

TEST(ConfigurationFile, ExactBytes) {
  EXPECT_EQ(api::MarshalFileConfiguration(Requests(true)).value(), kFile);
}

TEST(ConfigurationPackage, PeersReadWhatItInstalls) {
  Folder tmp;
  // The "sub" folder does not exist yet and the name has no extension, so this covers the making
  // of folders and the added ".pkg" as well.
  ASSERT_FALSE(Write(tmp.path + "/sub/settings", Requests(true)));
  std::string file = tmp.path + "/sub/settings.pkg";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(Exec("/usr/bin/bsdtar", {"-tf", file}), "PackageInfo\nBom\nPayload\nScripts\n");

  // sha1sum prints the digest first and the input's name after it; the first 40 characters are the
  // digest in hexadecimal.
  std::string sha1 = Exec("/usr/bin/sha1sum", {}, kFile).substr(0, 40);
  std::string info = Exec("/usr/bin/bsdtar", {"-xOf", file, "PackageInfo"});
  EXPECT_THAT(info, HasSubstr(" identifier=\"kivo.tarnwick.file-configuration." + sha1 + "\" version=\"1.0.0\" "
                              "install-location=\"/Library/Application Support/Tarnwick\" "));
  EXPECT_THAT(info, HasSubstr(" overwrite-permissions=\"true\" relocatable=\"false\" postinstall-action=\"none\" "
                              "auth=\"root\"><payload numberOfFiles=\"3\" "));
  EXPECT_THAT(info, HasSubstr("<scripts><postinstall file=\"./postinstall\"></postinstall></scripts>"));

  // The payload: both folders and the file, owned by root, all of one time.
  std::string payload = Exec("/usr/bin/gzip", {"-dc"}, Exec("/usr/bin/bsdtar", {"-xOf", file, "Payload"}));
  std::stringstream listing(Exec("/usr/bin/cpio", {"-itv", "--quiet", "--numeric-uid-gid"}, payload));
  struct Entry {
    std::string mode, uid, gid, size, time, name;
  };
  std::vector<Entry> entries;
  for (std::string line; std::getline(listing, line);) {
    std::stringstream fields(line);
    Entry e;
    std::string links, month, day, clock;
    // Splits a cpio listing line at its blanks. This works because none of the three packed names
    // contains a space.
    fields >> e.mode >> links >> e.uid >> e.gid >> e.size >> month >> day >> clock >> e.name;
    e.time = month + " " + day + " " + clock;
    entries.push_back(e);
  }
  ASSERT_EQ(entries.size(), 3u);
  std::string size = std::to_string(kFile.size());
  const Entry want[] = {{"drwxr-xr-x", "0", "0", "0", "", "."},
                        {"drwxr-x---", "0", "0", "0", "", "./Configuration"},
                        {"-rw-r-----", "0", "0", size, "", "./Configuration/qkd.plist"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[i].mode, want[i].mode);
    EXPECT_EQ(entries[i].uid + " " + entries[i].gid, "0 0");
    EXPECT_EQ(entries[i].size, want[i].size);
    EXPECT_EQ(entries[i].name, want[i].name);
    // Write reads the clock once for all entries, so the times are compared with each other and
    // not with a fixed one.
    EXPECT_EQ(entries[i].time, entries[0].time) << "one time for every entry";
  }
  fs::create_directories(tmp.path + "/root");
  Exec("/usr/bin/cpio", {"-id", "--quiet"}, payload, tmp.path + "/root");
  EXPECT_EQ(base::ReadFile(tmp.path + "/root/Configuration/qkd.plist").value(), kFile);

  std::string scripts = Exec("/usr/bin/gzip", {"-dc"}, Exec("/usr/bin/bsdtar", {"-xOf", file, "Scripts"}));
  EXPECT_THAT(Exec("/usr/bin/cpio", {"-itv", "--quiet"}, scripts), HasSubstr("-rwx------"));
  fs::create_directories(tmp.path + "/scripts");
  Exec("/usr/bin/cpio", {"-id", "--quiet"}, scripts, tmp.path + "/scripts");
  EXPECT_EQ(base::ReadFile(tmp.path + "/scripts/postinstall").value(), kPostInstallScript);
}

TEST(ConfigurationPackage, IdentifierFollowsTheFileAndNamesGetTheExtension) {
  Folder tmp;
  auto identifier = [&](const std::string& name, bool enabled) {
    EXPECT_FALSE(Write(tmp.path + "/" + name, Requests(enabled)));
    std::string info = Exec("/usr/bin/bsdtar", {"-xOf", tmp.path + "/" + name + ".pkg", "PackageInfo"});
    size_t at = info.find("identifier=\"");
    // 90 characters reach past the whole digest: 12 for the attribute's opening, 33 for the prefix
    // and 40 for the digest make 85. A shorter cut could miss a difference near its end.
    return at == std::string::npos ? "" : info.substr(at, 90);
  };
  std::string a = identifier("a", true);
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(identifier("b", true), a);
  EXPECT_NE(identifier("c", false), a);

  // Only the last part of the path and the exact ".pkg" count: "x.PKG" gets the extension added,
  // and the dot in the folder "v1.2" is not taken for one.
  ASSERT_FALSE(Write(tmp.path + "/x.pkg", Requests(true)));
  ASSERT_FALSE(Write(tmp.path + "/x.PKG", Requests(true)));
  ASSERT_FALSE(Write(tmp.path + "/v1.2/x", Requests(true)));
  for (std::string name : {"x.pkg", "x.PKG.pkg", "v1.2/x.pkg"}) EXPECT_TRUE(fs::exists(tmp.path + "/" + name)) << name;
  EXPECT_FALSE(fs::exists(tmp.path + "/x.pkg.pkg"));

  // The output folder is a file: nothing is written.
  std::ofstream(tmp.path + "/plain") << "";
  // The parent of the target is a regular file, so the making of the folder fails and its error
  // comes back with the "file configuration" prefix.
  base::Error err = Write(tmp.path + "/plain/x", Requests(true));
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), HasSubstr("file configuration: mkdir " + tmp.path + "/plain: not a directory"));
}

// The script as the installer runs it, on another volume: the file's time
// is renewed, and no daemon is signalled.
TEST(ConfigurationPackage, PostInstallOnAnotherVolumeRenewsTheFileOnly) {
  Folder tmp;
  // Ends in a slash because the script puts "Library" directly behind its third argument.
  std::string volume = tmp.path + "/volume/";
  std::string installed = volume + "Library/Application Support/Tarnwick/Configuration/qkd.plist";
  fs::create_directories(fs::path(installed).parent_path());
  std::ofstream(installed) << kFile;
  // Set long before any day the test may run on: the script's touch renews
  // it from the file system's clock, which a clock faked for this process
  // (scripts/test-clocks) does not move.
  fs::last_write_time(installed, fs::file_time_type::clock::from_sys(
                                     std::chrono::sys_seconds(std::chrono::sys_days{std::chrono::January / 1 / 2001})));
  auto before = fs::last_write_time(installed);
  fs::create_directories(tmp.path + "/bin");
  // The script calls killall by its bare name, so with this folder first in PATH it runs this
  // link; the journal beside it shows whether it was called and with what arguments.
  fs::create_symlink(QK_COMMANDS, tmp.path + "/bin/killall");
  std::string script = tmp.path + "/postinstall";
  std::ofstream(script) << kPostInstallScript;

  // The shell takes the script's path as $0, so "/pkg" is $1 and the volume is both $2 and $3, the
  // one the script reads.
  auto cmd = base::exec::Command("/bin/sh", {script, "/pkg", volume, volume});
  cmd.Env = std::vector<std::string>{"PATH=" + tmp.path + "/bin:/usr/bin:/bin"};
  EXPECT_FALSE(cmd.Run());
  EXPECT_GT(fs::last_write_time(installed), before);
  EXPECT_EQ(base::ReadFile(installed).value(), kFile);
  EXPECT_FALSE(fs::exists(tmp.path + "/bin/killall.journal"));

  // On the startup volume it asks for the hang-up (touch is stood in for
  // by true here: nothing outside the test is touched; the stand-in finds
  // no daemon to signal and the script still succeeds).
  fs::create_symlink("/bin/true", tmp.path + "/bin/touch");
  auto root = base::exec::Command("/bin/sh", {script, "/pkg", "/", "/"});
  root.Env = std::vector<std::string>{"PATH=" + tmp.path + "/bin:/usr/bin:/bin"};
  root.Stderr = base::exec::Redirect::kCapture;
  EXPECT_FALSE(root.Run());
  // A journal that was never written reads as an empty text, so a missing call shows up as a
  // failed comparison.
  EXPECT_EQ(base::ReadFile(tmp.path + "/bin/killall.journal").value_or(""), "-HUP kivo.tarnwick.qkd\n");
}

}  // namespace
}  // namespace cmd::tool::pkg
