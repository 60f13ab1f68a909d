#include "executables/executables.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "base/build_path_testing.h"
#include "base/wait_testing.h"
#include "platform/platform_testing.h"
#include "specification/inmemory/records.h"

namespace executables {
namespace {

// A started program's exit, waited for within the bound.
template <class Started>
Exit Exited(const Started& process) {
  return base::testing::Await(std::async(std::launch::async, [&] { return process->Wait(); }), "the probe to exit");
}

namespace fs = std::filesystem;
using specification::inmemory::EnvironmentVariable;
using specification::inmemory::External;

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

struct AccountJSON {
  std::string name;
  uint32_t uid, gid;
  std::string home;
  std::vector<std::string> environment;
  std::string JSON() const {
    std::string env;
    for (const auto& e : environment) env += (env.empty() ? "" : ",") + ("\"" + e + "\"");
    return base::Sprintf(R"({"name":"%s","uid":%d,"gid":%d,"home":"%s","groups":[],"environment":[%s]})", name, uid,
                         gid, home, env);
  }
};

// A stand-in machine with the probe copied in, the current account listed,
// PATH pointing at the machine's folder alone, and a scratch folder.
class Externals : public ::testing::Test {
 protected:
  void SetUp() override {
    probe_ = machine_.File("probe");
    fs::copy_file(QK_PROBE, probe_, fs::copy_options::overwrite_existing);
    fs::permissions(probe_, fs::perms(0755));
    fs::permissions(machine_.dir(), fs::perms(0755));
    passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    me_ = {pw->pw_name, pw->pw_uid, pw->pw_gid, pw->pw_dir, {"LOGIN_ONLY=yes", "HOME=/login/home"}};
    accounts_ = {me_};
    WriteAccounts();
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    ::setenv("PATH", machine_.dir().c_str(), 1);
    scratch_ = fs::temp_directory_path() / ("qk-exec-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(scratch_);
  }
  void WriteAccounts() {
    std::string json = "[";
    for (const auto& a : accounts_) json += (json.size() > 1 ? "," : "") + a.JSON();
    ASSERT_FALSE(machine_.ToolWithInput({"write", "accounts.json"}, json + "]"));
  }
  std::shared_ptr<External> Probe(std::vector<std::string> args = {}) {
    auto e = std::make_shared<External>();
    e->PrivateType = specification::ExternalType::kExternal;
    e->PrivateExecutable = probe_;
    e->PrivateUser = me_.name;
    if (!args.empty()) e->PrivateArguments = std::move(args);
    e->PrivateRedirectStandardOut = Scratch("out");
    return e;
  }
  std::shared_ptr<External> Script(std::string text, std::optional<int64_t> encoding = std::nullopt) {
    auto e = Probe();
    e->PrivateType = specification::ExternalType::kInline;
    e->PrivateExecutable.reset();
    e->PrivateInline = std::move(text);
    if (encoding) e->PrivateEncoding = specification::Encoding(*encoding);
    return e;
  }
  static void AddEnv(External& e, std::string name, std::string value) {
    auto v = std::make_shared<EnvironmentVariable>();
    v->PrivateName = std::move(name);
    v->PrivateValue = std::move(value);
    if (!e.PrivateAdditionalEnvironment) e.PrivateAdditionalEnvironment.emplace();
    e.PrivateAdditionalEnvironment->push_back(v);
  }
  std::string Scratch(const std::string& name) const { return (scratch_ / name).string(); }
  std::vector<std::string> ScriptFolders() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(machine_.File("tmp"))) out.push_back(entry.path().string());
    return out;
  }

  platform::testing::StandInMachine machine_;
  platform::testing::LogCapture log_;
  base::Logger logger_{std::shared_ptr<base::Handler>(&log_, [](base::Handler*) {})};
  std::string probe_;
  AccountJSON me_;
  std::vector<AccountJSON> accounts_;
  std::string old_path_;
  fs::path scratch_;
};

TEST_F(Externals, RunsWithItsArgumentsDirectoryEnvironmentAndFiles) {
  auto e = Probe({"a", "b c"});
  e->PrivateExecutable = "probe";  // through PATH
  e->PrivateWorkingDirectory = scratch_.string();
  e->PrivateRedirectStandardError = Scratch("err");
  AddEnv(*e, "HOME", "/extra/home");
  AddEnv(*e, "TMPDIR", "/extra/tmp");
  {
    std::ofstream old(Scratch("out"));
    old << std::string(10000, 'x');
  }
  auto started = Start(base::Background(), e, logger_);
  ASSERT_TRUE(started) << started.error().Message();
  EXPECT_EQ((*started)->Args(), (std::vector<std::string>{"probe", "a", "b c"}));
  EXPECT_GT((*started)->Pid(), 0);
  Exit exit = Exited(*started);
  EXPECT_TRUE(exit.success);
  EXPECT_FALSE(exit.err);

  auto out = Lines(Slurp(Scratch("out")));
  EXPECT_EQ(out.front(), "uid=" + std::to_string(me_.uid)) << "the old content was not truncated";
  for (const char* want : {"arg=a", "arg=b c"}) EXPECT_TRUE(Has(out, want)) << want;
  EXPECT_TRUE(Has(out, "cwd=" + fs::canonical(scratch_).string()));
  std::vector<std::string> env;
  for (const auto& l : out) {
    if (l.starts_with("env=")) env.push_back(l.substr(4));
  }
  // Additional variables win over the login environment, which wins over
  // the computed entries; nothing of this process's environment crosses.
  EXPECT_EQ(env, (std::vector<std::string>{"USER=" + me_.name, "LOGNAME=" + me_.name, "LOGIN_ONLY=yes",
                                           "HOME=/extra/home", "TMPDIR=/extra/tmp"}));
  EXPECT_EQ(Slurp(Scratch("err")), "probe stderr\n");
  EXPECT_EQ(log_.With("started").size(), 1u);
  ASSERT_EQ(log_.With("exited").size(), 1u);
  EXPECT_EQ(log_.With("exited")[0].attrs["success"], "true");
}

TEST_F(Externals, FailedStartsRunNothing) {
  fs::create_symlink("/bin/true", machine_.File("true-link"));
  struct Case {
    std::string name;
    std::function<void(External&)> change;
    std::string want;
  } cases[] = {
      {"path naming nothing", [&](External& e) { e.PrivateExecutable = machine_.File("missing"); },
       "no such file or directory"},
      {"bare name not on the path", [](External& e) { e.PrivateExecutable = "missing"; },
       "executable file not found in $PATH"},
      {"system program", [](External& e) { e.PrivateExecutable = "/bin/true"; }, "outside the stand-in folder"},
      {"link to a system program", [&](External& e) { e.PrivateExecutable = machine_.File("true-link"); },
       "outside the stand-in folder"},
      {"empty user", [](External& e) { e.PrivateUser = ""; }, "unknown user"},
      {"unknown group", [](External& e) { e.PrivateGroup = "qk-no-such-group"; }, "unknown group"},
      {"unknown encoding",
       [](External& e) {
         e.PrivateType = specification::ExternalType::kInline;
         e.PrivateInline = "x";
         e.PrivateEncoding = specification::Encoding(9);
       },
       "unknown inline script encoding: "},
      {"unopenable output", [&](External& e) { e.PrivateRedirectStandardOut = Scratch("no/such/dir/out"); },
       "no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = Probe();
    c.change(*e);
    auto started = Start(base::Background(), e, logger_);
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().Message().find(c.want), std::string::npos) << started.error().Message();
  }
  EXPECT_TRUE(log_.With("started").empty());
  EXPECT_TRUE(ScriptFolders().empty());
}

TEST_F(Externals, WithoutAStandInFolderEveryProgramIsRefused) {
  ASSERT_TRUE(detail::TestBuild());
  EXPECT_FALSE(detail::CheckStandIn(probe_, ""));
  EXPECT_FALSE(detail::CheckStandIn(machine_.File("kivo.tarnwick.qkd.darwin"), ""));
  EXPECT_TRUE(base::Is(detail::CheckStandIn("/bin/true", ""), ErrOutsideStandIn));
  platform::external::SetPath("kivo.tarnwick.qkd.darwin");
  EXPECT_TRUE(base::Is(detail::CheckStandIn(probe_, ""), ErrOutsideStandIn));
  auto started = Start(base::Background(), Probe(), logger_);
  ASSERT_FALSE(started);
  EXPECT_TRUE(log_.With("started").empty());
}

TEST_F(Externals, InlineScriptsLiveInAFolderOfTheirOwnUntilTheExit) {
  fs::create_directories(Scratch("kept"));
  std::ofstream(Scratch("kept/file")) << "mine";
  std::string text = "#!" + probe_ + "\n";
  struct Case {
    std::optional<int64_t> encoding;
    std::string want_bytes;
    bool starts;
  } cases[] = {
      {std::nullopt, text, true},
      {5, "\xFF\xFE", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding.value_or(0));
    auto e = Script(text, c.encoding);
    AddEnv(*e, "PROBE_AWAIT", Scratch("go"));
    fs::remove(Scratch("go"));
    auto started = Start(base::Background(), e, logger_);
    if (!c.starts) {
      ASSERT_FALSE(started);
      EXPECT_TRUE(ScriptFolders().empty());
      continue;
    }
    ASSERT_TRUE(started) << started.error().Message();
    auto folders = ScriptFolders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_THAT(fs::path(folders[0]).filename().string(), ::testing::MatchesRegex(R"(kivo\.tarnwick\.inline\.[0-9]+)"));
    std::string script = folders[0] + "/script.tmp";
    EXPECT_EQ(Slurp(script), c.want_bytes);
    struct stat st{};
    ASSERT_EQ(::stat(script.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, me_.uid);
    // The run-as user may plant links in its folder: removal never follows.
    fs::create_directory_symlink(Scratch("kept"), folders[0] + "/planted");
    std::ofstream(Scratch("go")) << "";
    Exit exit = Exited(*started);
    EXPECT_TRUE(exit.success) << exit.err.Message();
    EXPECT_TRUE(Has(Lines(Slurp(Scratch("out"))), "arg=" + script));
    EXPECT_TRUE(ScriptFolders().empty());
    EXPECT_EQ(Slurp(Scratch("kept/file")), "mine");
  }
}

TEST(EncodeAs, WritesEachEncodingsBytes) {
  struct Case {
    std::optional<int64_t> encoding;
    std::string want;
  } cases[] = {
      {std::nullopt, "a\xC3\xA9"},
      {1, "\xEF\xBB\xBF" "a\xC3\xA9"},
      {2, "a\xC3\xA9"},
      {3, std::string("\xFE\xFF\0a\0\xE9\xD8\x3D\xDE\x00", 10)},
      {4, std::string("\0a\0\xE9\xD8\x3D\xDE\x00", 8)},
      {5, std::string("\xFF\xFE" "a\0\xE9\0\x3D\xD8\x00\xDE", 10)},
      {6, std::string("a\0\xE9\0\x3D\xD8\x00\xDE", 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding.value_or(0));
    std::optional<specification::Encoding> enc;
    if (c.encoding) enc = specification::Encoding(*c.encoding);
    auto got = encodeAs("a\xC3\xA9\xF0\x9F\x98\x80", enc);  // a, e-acute, U+1F600
    ASSERT_TRUE(got) << got.error().Message();
    std::string want = c.want;
    if (!c.encoding || *c.encoding <= 2) want += "\xF0\x9F\x98\x80";
    EXPECT_EQ(*got, want);
  }
  auto bad = encodeAs("x", specification::Encoding(0));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "unknown inline script encoding: ");
}

TEST_F(Externals, CreateProcessNamesProcessesAndAnnouncesLaunchAndExit) {
  platform::testing::LoopedBroadcasts b;
  Executables svc(b.controller(), logger_);
  b.Observe(&svc);

  auto failing = Probe();
  failing->PrivateExecutable = machine_.File("missing");
  auto exits3 = Probe();
  AddEnv(*exits3, "PROBE_EXIT", "3");
  base::Result<std::string> first, second;
  std::vector<std::string> seen_on_return;
  b.OnLoop([&] {
    first = svc.CreateProcess(base::Background(), failing);
    second = svc.CreateProcess(base::Background(), exits3);
    seen_on_return = b.Names();
  });
  ASSERT_FALSE(first);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(*second, "executables1");
  EXPECT_EQ(seen_on_return, std::vector<std::string>{"executables.didlaunch"});
  ASSERT_TRUE(b.Await(2));
  auto got = b.Got();
  EXPECT_EQ(got[1].name, "executables.didexit");
  EXPECT_EQ(*got[1].info.Get<std::string>("executables.signature"), "executables1");
  EXPECT_FALSE(*got[1].info.Get<bool>("executables.exitsuccess"));
  ASSERT_TRUE(log_.Await("executable failed"));
  EXPECT_NE(log_.With("executable failed")[0].attrs["error"].find("exit status 3"), std::string::npos);
  b.OnLoop([&] { b.controller()->RemoveObservationsBy(&b); });
}

TEST_F(Externals, AsRootAnAccountRunsWithItsOwnIdentity) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  passwd* nobody = ::getpwnam("nobody");
  group* daemon = ::getgrnam("daemon");
  if (!nobody || !daemon) GTEST_SKIP() << "needs the accounts nobody and daemon";
  accounts_.push_back({"nobody", nobody->pw_uid, nobody->pw_gid, nobody->pw_dir, {}});
  WriteAccounts();
  int n = 64;
  std::vector<gid_t> groups(64);
  ASSERT_GE(::getgrouplist("nobody", nobody->pw_gid, groups.data(), &n), 0);
  groups.resize(static_cast<size_t>(n));
  std::sort(groups.begin(), groups.end());
  std::string want_groups;
  for (gid_t g : groups) want_groups += (want_groups.empty() ? "" : ",") + std::to_string(g);

  struct Case {
    std::optional<std::string> group;
    gid_t want_gid;
  } cases[] = {{std::nullopt, nobody->pw_gid}, {"daemon", daemon->gr_gid}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group.value_or("none"));
    auto e = Probe();
    e->PrivateUser = "nobody";
    if (c.group) e->PrivateGroup = *c.group;
    auto started = Start(base::Background(), e, logger_);
    ASSERT_TRUE(started) << started.error().Message();
    EXPECT_TRUE(Exited(*started).success);
    auto out = Lines(Slurp(Scratch("out")));
    EXPECT_TRUE(Has(out, "uid=" + std::to_string(nobody->pw_uid)));
    EXPECT_TRUE(Has(out, "gid=" + std::to_string(c.want_gid)));
    EXPECT_TRUE(Has(out, "groups=" + want_groups));
  }
}

TEST(Unique, CountsFromOneUnderItsPrefix) {
  Unique u("externals.assistants");
  EXPECT_EQ(u.Next(), "externals.assistants1");
  EXPECT_EQ(u.Next(), "externals.assistants2");
}

}  // namespace
}  // namespace executables
