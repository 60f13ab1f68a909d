// The scheduler daemon as a process on a folder of its own, with a stand-in
// machine and curl as the client.
#include <fcntl.h>
#include <pwd.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/exec/exec.h"
#include "base/json/json.h"
#include "broadcast/looped_testing.h"
#include "cmd/fileconfiguration.h"

namespace cmd {
namespace {

using broadcast::testing::Eventually;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct NotaryReply {
  std::string anchor, certificate;
  std::vector<std::string> url;
  int32_t status = 0;
};
QK_RECORD(NotaryReply, QK_FIELD(anchor, "json:\"anchor\""), QK_FIELD(certificate, "json:\"certificate\""),
          QK_FIELD(url, "json:\"url\""), QK_FIELD(status, "json:\"status\""))
QK_DEFINE_RECORD(NotaryReply)

// One entry of the rights table as qkctl prints it (under the property
// list's keys).
struct RightEntry {
  std::string signature, rule, defaultRule;
};
QK_RECORD(RightEntry, QK_FIELD(signature, "json:\"signature\""), QK_FIELD(rule, "json:\"rule\""),
          QK_FIELD(defaultRule, "json:\"default rule\""))
QK_DEFINE_RECORD(RightEntry)

// One daemon on a folder with a stand-in machine whose administrator is
// this test's user.
class Daemon : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qk-d.XXXXXX";
    dir = ::mkdtemp(tmpl);
    machine = dir + "/machine";
    Tool({"init", machine});
    // The account of this test's user, as the client certificate names it.
    std::string accounts = base::Sprintf(
        "[{\"name\":\"%s\",\"uid\":%d,\"gid\":%d,\"home\":\"/\",\"groups\":[\"admin\"],\"environment\":[]}]",
        ::getpwuid(::getuid())->pw_name, ::getuid(), ::getgid());
    auto write = base::exec::Command(QK_PLATFORM_MACHINE, {"write", machine, "accounts.json"});
    write.Stdin = accounts;
    ASSERT_FALSE(write.Run());
    WriteFile(machine + "/pam.d/login", "account required pam_permit.so\n");
  }
  void TearDown() override {
    Stop(SIGKILL);
    if (::getenv("QK_KEEP") == nullptr) std::filesystem::remove_all(dir);
  }

  void Tool(std::vector<std::string> args) {
    auto cmd = base::exec::Command(QK_PLATFORM_MACHINE, std::move(args));
    ASSERT_FALSE(cmd.Run());
  }

  // Starts qkd scheduler -x dir; its standard output goes to out.log.
  void Start(std::vector<std::string> env = {}) {
    out = dir + "/out-" + std::to_string(++starts) + ".log";
    outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    proc = std::make_unique<base::exec::Cmd>(base::exec::Command(QK_QKD, {"scheduler", "-x", dir}));
    if (!env.empty()) {
      std::vector<std::string> all;
      for (char** e = environ; *e != nullptr; ++e) all.emplace_back(*e);
      all.insert(all.end(), env.begin(), env.end());
      proc->Env = all;
    }
    proc->Stdout = base::exec::Redirect::kFile;
    proc->StdoutFile = outFd;
    proc->Stderr = base::exec::Redirect::kFile;
    proc->StderrFile = outFd;
    ASSERT_FALSE(proc->Start());
  }
  std::string Out() const { return ReadFile(out); }
  bool Logged(const std::string& what) const { return Out().find(what) != std::string::npos; }
  // The exit status once it ended (-1: killed by a signal).
  int Wait() {
    (void)proc->Wait();
    ::close(outFd);
    int status = proc->State() ? proc->State()->ExitCode() : -1;
    proc.reset();
    return status;
  }
  void Stop(int sig) {
    if (!proc) return;
    (void)proc->Signal(sig);
    Wait();
  }

  // A certificate request to the notary socket, by raw JSON as any client
  // sends it; writes key.pem, csr.pem, cert.pem and anchor.pem.
  NotaryReply Notarise() {
    auto req = base::exec::Command("/usr/bin/openssl", {"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                                        dir + "/key.pem", "-subj", "/CN=x", "-out", dir + "/csr.pem"});
    EXPECT_FALSE(req.Run());
    std::string body = base::json::Marshal(std::map<std::string, std::string>{{"csr", ReadFile(dir + "/csr.pem")}}).value();
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = dir + "/notary";
    std::memcpy(addr.sun_path, path.data(), path.size());
    NotaryReply reply;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      ADD_FAILURE() << "no notary at " << path;
      return reply;
    }
    timeval guard{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    (void)::send(fd, body.data(), body.size(), MSG_NOSIGNAL);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    EXPECT_FALSE(base::json::Unmarshal(text, reply)) << text;
    WriteFile(dir + "/cert.pem", reply.certificate);
    WriteFile(dir + "/anchor.pem", reply.anchor);
    return reply;
  }

  // curl's status line and body for a GET of path on url, or a POST of a
  // JSON body.
  std::pair<std::string, std::string> Curl(const std::string& url, const std::string& path, bool withCert,
                                           const std::string& body = "") {
    std::vector<std::string> args{"-sS", "-g", "--cacert", dir + "/anchor.pem", "-w", "\n%{http_code}"};
    if (withCert) args.insert(args.end(), {"--cert", dir + "/cert.pem", "--key", dir + "/key.pem"});
    if (!body.empty()) args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
    args.push_back(url + path);
    auto cmd = base::exec::Command("/usr/bin/curl", args);
    cmd.Stdout = base::exec::Redirect::kCapture;
    cmd.Stderr = base::exec::Redirect::kCapture;
    (void)cmd.Run();
    std::string got = cmd.CapturedStdout();
    size_t nl = got.rfind('\n');
    if (nl == std::string::npos) return {"", got + cmd.CapturedStderr()};
    return {got.substr(nl + 1), got.substr(0, nl)};
  }

  // qkctl (the same executable) through the daemon's notary: its exit
  // status and standard output.
  std::pair<int, std::string> Qkctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"tool", "-url", "notary://" + dir + "/notary"});
    auto cmd = base::exec::Command(QK_QKD, args);
    cmd.Stdout = base::exec::Redirect::kCapture;
    cmd.Stderr = base::exec::Redirect::kCapture;
    (void)cmd.Run();
    int status = cmd.State() ? cmd.State()->ExitCode() : -1;
    EXPECT_EQ(cmd.CapturedStderr(), "") << base::Sprintf("%q", args);
    return {status, cmd.CapturedStdout()};
  }

  std::string dir, machine, out;
  int outFd = -1, starts = 0;
  std::unique_ptr<base::exec::Cmd> proc;
};

TEST_F(Daemon, ServesTheNotaryAndTheAPIThenStopsInOrderOnSIGTERM) {
  // A configuration file asking for a ping, applied at start.
  WriteFile(dir + "/qkd.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array><dict>"
            "<key>request</key><string>keepalive.ping</string></dict></array></plist>\n");
  ::chmod((dir + "/qkd.plist").c_str(), 0600);
  Start();
  ASSERT_TRUE(Eventually([&] { return Logged("msg=starting"); })) << Out();
  // Standard output and standard error are one file here: each record once.
  EXPECT_EQ(Count(Out(), "msg=starting"), 1u) << Out();
  for (std::string name : {"kivo.tarnwick.qkd.log", "notary", "assist"}) {
    EXPECT_TRUE(std::filesystem::exists(dir + "/" + name)) << name;
  }
  EXPECT_TRUE(Logged("level=DEBUG")) << "debug lines reach standard output";
  EXPECT_TRUE(Logged("msg=\"update notary urls\" notarybridge.urls=[]"));
  ASSERT_TRUE(Eventually([&] { return Logged("msg=\"file configuration request\""); })) << Out();
  EXPECT_TRUE(Logged("fileconfiguration.request=keepalive.ping fileconfiguration.status=ok")) << Out();

  NotaryReply reply = Notarise();
  EXPECT_EQ(reply.status, 200);
  ASSERT_EQ(reply.url.size(), 1u);
  EXPECT_TRUE(reply.url[0].starts_with("https://[::1]:")) << reply.url[0];
  EXPECT_FALSE(reply.anchor.empty());
  EXPECT_FALSE(reply.certificate.empty());

  auto ping = Curl(reply.url[0], "/api/keepalive/ping", false);
  EXPECT_EQ(ping.first, "200") << ping.second;
  EXPECT_EQ(ping.second, "{}\n");
  EXPECT_EQ(Curl(reply.url[0], "/api/none/here", false).first, "404");
  auto refused = Curl(reply.url[0], "/api/authenticator/reset", false);
  EXPECT_EQ(refused.first, "403");
  EXPECT_NE(refused.second.find("authorisation required"), std::string::npos) << refused.second;
  auto allowed = Curl(reply.url[0], "/api/authenticator/reset", true);
  EXPECT_EQ(allowed.first, "200") << allowed.second;

  // A hang-up replays the file only once it changed.
  // Counted in the log file, which has each record once.
  auto requests = [&] { return Count(ReadFile(dir + "/kivo.tarnwick.qkd.log"), "msg=\"file configuration request\""); };
  size_t applied = requests();
  ::kill(proc->Pid(), SIGHUP);
  ASSERT_TRUE(Eventually([&] { return Logged("client restart after HUP signal"); }));
  ASSERT_TRUE(Eventually([&] { return Logged("file configuration has already been applied"); })) << Out();
  EXPECT_EQ(requests(), applied);
  struct timespec later[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 5, 0}};
  ::utimensat(AT_FDCWD, (dir + "/qkd.plist").c_str(), later, 0);
  ::kill(proc->Pid(), SIGHUP);
  ASSERT_TRUE(Eventually([&] { return requests() == applied + 1; }))
      << Out();

  ::kill(proc->Pid(), SIGTERM);
  ::kill(proc->Pid(), SIGTERM);  // absorbed
  EXPECT_EQ(Wait(), 0);
  std::string log = Out();
  size_t signal = log.find("msg=\"stopping after signal\" signal=SIGTERM");
  size_t stopping = log.find("msg=stopping", signal);
  ASSERT_NE(signal, std::string::npos) << log;
  ASSERT_NE(stopping, std::string::npos) << log;
  EXPECT_EQ(log.find("update notary urls", stopping), std::string::npos) << "the bridge stopped first";
  EXPECT_FALSE(std::filesystem::exists(dir + "/notary"));
  EXPECT_EQ(log.find("level=ERROR", stopping), std::string::npos) << log.substr(stopping);
  // -x installs no per-user agents, at start or at stop.
  EXPECT_EQ(log.find("bootstrap."), std::string::npos) << log;
  EXPECT_EQ(log.find("assistant executable"), std::string::npos) << log;
  // Nothing was written outside the folder's machine.
  EXPECT_TRUE(std::filesystem::exists(dir + "/kivo.tarnwick.qkd.plist"));
}

TEST_F(Daemon, RestartsOnItsStateAfterAKill) {
  Start();
  ASSERT_TRUE(Eventually([&] { return Logged("msg=starting"); })) << Out();
  std::string anchor = Notarise().anchor;
  ASSERT_FALSE(anchor.empty());
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(dir + "/kivo.tarnwick.qkd.plist"); }));
  Stop(SIGKILL);

  Start();
  ASSERT_TRUE(Eventually([&] { return Logged("msg=starting"); })) << Out();
  std::string again = Notarise().anchor;
  // The same authority key signs (the certificate may be renewed).
  auto key = [](const std::string& pem) {
    auto cmd = base::exec::Command("/usr/bin/openssl", {"x509", "-noout", "-pubkey"});
    cmd.Stdin = pem;
    return cmd.Output().value_or("");
  };
  EXPECT_EQ(key(again), key(anchor));
  EXPECT_FALSE(key(anchor).empty());
  Stop(SIGTERM);
}

TEST_F(Daemon, ServesTheScheduleAPIAndStopsOnARestartRequest) {
  Start();
  ASSERT_TRUE(Eventually([&] { return Logged("msg=starting"); })) << Out();
  NotaryReply reply = Notarise();
  ASSERT_EQ(reply.url.size(), 1u);
  const std::string url = reply.url[0];
  using Got = std::pair<std::string, std::string>;
  EXPECT_EQ(Curl(url, "/api/scheduler/enabled", false), (Got{"200", "{\"enabled\":true}\n"}));

  // qkctl, as a user runs it, agrees with curl.
  EXPECT_EQ(Qkctl({"-format", "json", "scheduler.enabled"}), (std::pair<int, std::string>{0, "true\n"}));
  EXPECT_EQ(Qkctl({"scheduler.setenabled", "enabled:boolean=false"}).first, 0);
  EXPECT_EQ(Qkctl({"-format", "json", "scheduler.enabled"}), (std::pair<int, std::string>{0, "false\n"}));
  EXPECT_EQ(Curl(url, "/api/scheduler/enabled", false), (Got{"200", "{\"enabled\":false}\n"}));

  // The protocol's eleven routes and the schedule's seventy have rights,
  // each its table's rule.
  auto [status, text] = Qkctl({"-format", "json", "authorisation.rights"});
  ASSERT_EQ(status, 0) << text;
  std::vector<RightEntry> rights;
  ASSERT_FALSE(base::json::Unmarshal(text, rights)) << text;
  EXPECT_EQ(rights.size(), 81u);
  std::map<std::string, std::string> rule;
  size_t administrator = 0;
  for (const RightEntry& r : rights) {
    EXPECT_EQ(r.rule, r.defaultRule) << r.signature;
    rule[r.signature] = r.rule;
    bool protocol = r.signature.starts_with("authenticator.") || r.signature.starts_with("keepalive.") ||
                    r.signature.starts_with("observer.");
    if (!protocol && r.rule == "administrator") ++administrator;
  }
  EXPECT_EQ(administrator, 25u);
  for (auto [signature, want] : std::vector<std::pair<std::string, std::string>>{
           {"scheduler.setenabled", "administrator"},
           {"scheduler.enabled", "universal"},
           {"build.restart", "administrator"},
           {"build.version", "universal"},
           {"notifications.postpone", "universal"},
           {"listen.applysocket", "administrator"},
           {"log.recent", "administrator"}}) {
    EXPECT_EQ(rule[signature], want) << signature;
  }

  // The schedule's variables may be observed; other names may not.
  EXPECT_EQ(Curl(url, "/api/observer/add", false, R"({"variable":"scheduler.enabled"})"), (Got{"200", "{}\n"}));
  EXPECT_EQ(Curl(url, "/api/observer/add", false, R"({"variable":"scheduler.nothing"})").first, "400");

  // An action for administrators only: refused without certificate, then
  // the orderly stop.
  EXPECT_EQ(Curl(url, "/api/build/restart", false).first, "403");
  EXPECT_EQ(Curl(url, "/api/build/restart", true), (Got{"200", "{}\n"}));
  EXPECT_EQ(Wait(), 0);
  EXPECT_TRUE(Logged("msg=stopping")) << Out();
  // The hub's stores are in the state file.
  std::string state = ReadFile(dir + "/kivo.tarnwick.qkd.plist");
  EXPECT_NE(state.find("qkc.notification"), std::string::npos);
  EXPECT_NE(state.find("qkc.softwareupdate"), std::string::npos);
}

TEST_F(Daemon, StartUpFailuresOpenNoLoopbackSocket) {
  Start({"kivo_localport=x"});
  EXPECT_EQ(Wait(), 1);
  EXPECT_TRUE(Logged("msg=\"strconv.Atoi: parsing")) << Out();
  EXPECT_FALSE(Logged("urls=[https"));
}

// A state file that cannot be restored stops no start: the failure is
// logged, and the file is kept, byte for byte, beside the one written over
// it.
TEST_F(Daemon, AnUnrestorableStateFileIsKeptAndTheDaemonStarts) {
  const std::string path = dir + "/kivo.tarnwick.qkd.plist";
  const std::string unrestorable =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>snapshot</key>"
      "<array/></dict></plist>\n";
  WriteFile(path, unrestorable);
  Start();
  ASSERT_TRUE(Eventually([&] { return Logged("msg=starting"); })) << Out();
  EXPECT_TRUE(Logged("msg=\"restore failed\"")) << Out();
  // The first state is written by the writer thread after the first cycle
  // with changes: a stop before it would leave nothing to compare.
  ASSERT_TRUE(Eventually([&] { return ReadFile(path) != unrestorable; })) << "the daemon wrote no state";
  Stop(SIGTERM);
  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("kivo.tarnwick.qkd.plist.unrestored-")) kept.push_back(entry.path().string());
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(ReadFile(kept[0]), unrestorable);
}

// The assistant mode offers itself to the daemon on its assistant socket,
// through the daemon's stand-in machine, and withdraws when signalled.
TEST_F(Daemon, AnAssistantConnectsAndDisconnects) {
  Start();
  ASSERT_TRUE(Eventually([&] { return Logged("msg=starting"); })) << Out();
  std::string assistantLog = dir + "/assistant.log";
  int fd = ::open(assistantLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  auto assistant = base::exec::Command(QK_QKD, {"assistant", "-addr", dir + "/assist", "-log", ""});
  std::vector<std::string> env{"kivo_machine=" + machine};
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  assistant.Env = env;
  assistant.Stderr = base::exec::Redirect::kFile;
  assistant.StderrFile = fd;
  ASSERT_FALSE(assistant.Start());
  ::close(fd);
  bool connected = Eventually([&] { return Logged("assistants.didconnect"); });
  (void)assistant.Signal(SIGTERM);
  (void)assistant.Wait();
  ASSERT_TRUE(connected) << Out() << ReadFile(assistantLog);
  EXPECT_TRUE(Logged("msg=notify assistants.notification=assistants.didconnect")) << Out();
  ASSERT_TRUE(assistant.State());
  EXPECT_EQ(assistant.State()->ExitCode(), 0) << ReadFile(assistantLog);
  EXPECT_TRUE(Eventually([&] { return Logged("assistants.diddisconnect"); })) << Out();
  std::string text = ReadFile(assistantLog);
  EXPECT_NE(text.find("msg=\"platform assistant\" path=" + machine + "/"), std::string::npos) << text;
  EXPECT_EQ(text.find("msg=response"), std::string::npos) << text;
}

// qkctl against the daemon, as a process.
struct QkctlRun {
  int status = -1;
  std::string out, err;
};
QkctlRun RunQkctl(std::vector<std::string> args) {
  auto cmd = base::exec::Command(QK_QKCTL, std::move(args));
  cmd.Stdout = base::exec::Redirect::kCapture;
  cmd.Stderr = base::exec::Redirect::kCapture;
  (void)cmd.Run();
  QkctlRun r;
  if (cmd.State()) r.status = cmd.State()->ExitCode();
  r.out = cmd.CapturedStdout();
  r.err = cmd.CapturedStderr();
  return r;
}

// Collect mode asks the daemon for its settings and writes the requests
// that restore them.
TEST_F(Daemon, CollectModeWritesTheDaemonsSettings) {
  Start();
  ASSERT_TRUE(Eventually([&] { return Logged("msg=starting"); })) << Out();
  std::string url = "notary://" + dir + "/notary";
  QkctlRun r = RunQkctl({"-url", url, "-verbose", "-to-file-configuration", dir + "/out/settings"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("- not affect existing events\n"), std::string::npos) << r.err;
  std::string written = ReadFile(dir + "/out/settings.plist");
  for (std::string request : {"log.setfilterlevel", "notifications.setnotifyperiod",
                              "notifications.setwarningperiod", "scheduler.setenabled"}) {
    EXPECT_NE(written.find("<string>" + request + "</string>"), std::string::npos) << request << "\n" << written;
  }
  EXPECT_EQ(written.find("eventstore.store"), std::string::npos) << written;

  // The file read back sets the same settings on the daemon.
  r = RunQkctl({"-url", url, "-format", "json", "-from-file-configuration", dir + "/out/settings.plist"});
  EXPECT_EQ(r.status, 0) << r.err;

  // With an event, the file replaces the daemon's events with it.
  WriteFile(dir + "/events.json",
            R"([{"uniqueID":"e1","name":"x","triggers":[],"criteria":{"conditions":[]},"actions":[]}])");
  r = RunQkctl({"-url", url, "eventstore.store", "events=(json:file://" + dir + "/events.json)"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = RunQkctl({"-url", url, "-verbose", "-to-file-configuration", dir + "/out/one"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("- replace all existing events, with 1 events\n"), std::string::npos) << r.err;
  written = ReadFile(dir + "/out/one.plist");
  EXPECT_NE(written.find("<key>name</key>\n\t\t\t\t\t\t<string>x</string>"), std::string::npos) << written;
  EXPECT_NE(written.find("<key>replace existing</key>\n\t\t\t\t<true/>"), std::string::npos) << written;
  EXPECT_NE(written.find("<string>eventstore.store</string>"), std::string::npos) << written;
}

// Written in place as root: the daemon is sent a hang-up and applies the
// file.
TEST_F(Daemon, AFileWrittenInPlaceIsApplied) {
  if (::geteuid() != 0) GTEST_SKIP() << "writes as root only";
  Start();
  ASSERT_TRUE(Eventually([&] { return Logged("msg=starting"); })) << Out();
  std::filesystem::create_directories(dir + "/bin");
  std::filesystem::create_symlink(QK_COMMANDS, dir + "/bin/killall");
  FileConfigurationSettings.Set({dir, dir + "/bin/killall"});
  ::setenv("kivo_killall_pid", std::to_string(proc->Pid()).c_str(), 1);
  base::Error err = applyFileConfiguration(base::Background(), {{"keepalive.ping", {}}});
  ::unsetenv("kivo_killall_pid");
  FileConfigurationSettings.Set({});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(Eventually([&] { return Logged("client restart after HUP signal"); })) << Out();
  EXPECT_TRUE(Eventually([&] { return Logged("fileconfiguration.request=keepalive.ping fileconfiguration.status=ok"); }))
      << Out();
}

}  // namespace
}  // namespace cmd
