// The scheduler daemon as a process on a folder of its own, with a stand-in
// machine and curl as the client.
#include <fcntl.h>
#include <netdb.h>
#include <openssl/ssl.h>
#include <pwd.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "authorisation/authorisation.h"
#include "base/build_path_testing.h"
#include "base/exec/exec.h"
#include "base/exec/streaming_testing.h"
#include "base/exec/wait_testing.h"
#include "base/filetime_testing.h"
#include "base/json/json.h"
#include "base/time.h"
#include "base/x509/x509.h"
#include "network/http/tls_testing.h"
#include "broadcast/broadcast.h"
#include "broadcast/looped_testing.h"
#include "client/defaults.h"
#include "cmd/fileconfiguration.h"
#include "common/plist/dates_testing.h"
#include "common/plist/deferred.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "specification/api/web.h"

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

// One effect in the stand-in machine's journal.
struct JournalLine {
  std::string effect;
  std::map<std::string, std::string> detail;
};
QK_RECORD(JournalLine, QK_FIELD(effect, "json:\"effect\""), QK_FIELD(detail, "json:\"detail\""))
QK_DEFINE_RECORD(JournalLine)

// The log service's recent messages.
struct LogLine {
  std::string level, group, message;
};
QK_RECORD(LogLine, QK_FIELD(level, "json:\"level\""), QK_FIELD(group, "json:\"group\""),
          QK_FIELD(message, "json:\"message\""))
QK_DEFINE_RECORD(LogLine)
struct RecentLog {
  std::vector<LogLine> recent;
};
QK_RECORD(RecentLog, QK_FIELD(recent, "json:\"recent\""))
QK_DEFINE_RECORD(RecentLog)

// One request of a curl run: the route, its JSON body ("" none, made when
// its run starts), and its answer.
struct Call {
  std::string route;
  std::function<std::string()> body = nullptr;
  int status = 0;
  int connects = 0;  // connections curl opened for it
  std::string answer = "";
};

// The top-level keys of a JSON object, in byte order ("?" when it is none).
std::vector<std::string> KeysOf(const std::string& json) {
  std::map<std::string, base::json::RawMessage> object;
  if (base::json::Unmarshal(json, object)) return {"?"};
  std::vector<std::string> keys;
  for (const auto& [key, value] : object) keys.push_back(key);
  return keys;
}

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

  // Starts qkd scheduler -x dir; its standard output goes to out.log. With
  // relative, the folder is named from its parent as the working directory.
  void Start(std::vector<std::string> env = {}, bool relative = false) {
    out = dir + "/out-" + std::to_string(++starts) + ".log";
    outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::filesystem::path folder(dir);
    std::vector<std::string> args = {"scheduler", "-x", relative ? folder.filename().string() : dir};
    args.insert(args.end(), flags.begin(), flags.end());
    std::string program = QK_QKD;
    if (!wrap.empty()) {
      // The wrapper's words, then the daemon's.
      args.insert(args.begin(), program);
      args.insert(args.begin(), wrap.begin() + 1, wrap.end());
      program = wrap.front();
    }
    // Under a service manager's usual limit of descriptors (soft and hard),
    // not the test's own.
    args.insert(args.begin(), {"--nofile=" + std::to_string(kDescriptors) + ":" + std::to_string(kDescriptors), "--",
                               program});
    program = "/usr/bin/prlimit";
    proc = std::make_unique<base::exec::Cmd>(base::exec::Command(program, args));
    if (relative) proc->Dir = folder.parent_path().string();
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
  int Wait(std::chrono::milliseconds bound = base::testing::kWaitBound) {
    (void)base::exec::testing::WaitBounded(*proc, "qkd to exit", bound);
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
  // sends it; writes key.pem, csr.pem, cert.pem and anchor.pem. The key is
  // the test program's (its pool's: openssl's own search would take a
  // quarter of a second), the request openssl's.
  NotaryReply Notarise() {
    auto key = base::x509::MarshalPKCS8PrivateKey(base::x509::GenerateRSAKey(2048).value());
    WriteFile(dir + "/key.pem", base::x509::EncodePEM("PRIVATE KEY", key.value()));
    auto req = base::exec::Command("/usr/bin/openssl", {"req", "-new", "-key", dir + "/key.pem", "-subj", "/CN=x",
                                                        "-out", dir + "/csr.pem"});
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

  // Starts the daemon and asks its notary for a certificate: the loopback
  // URL, "" (and a failure) when either fails.
  std::string StartNotarised(std::vector<std::string> env = {}) {
    Start(std::move(env));
    if (!Eventually([&] { return Logged("msg=starting"); })) {
      ADD_FAILURE() << Out();
      return "";
    }
    NotaryReply reply = Notarise();
    if (reply.url.size() != 1) {
      ADD_FAILURE() << "notary URLs: " << reply.url.size();
      return "";
    }
    return reply.url[0];
  }

  // curl's status line and body for a GET of path on url, or a POST of a
  // JSON body.
  // With a jar, the session's cookie is kept there between calls.
  std::pair<std::string, std::string> Curl(const std::string& url, const std::string& path, bool withCert,
                                           const std::string& body = "", const std::string& jar = "") {
    std::vector<std::string> args{"-sS", "-g", "--cacert", dir + "/anchor.pem", "-w", "\n%{http_code}"};
    if (withCert) args.insert(args.end(), {"--cert", dir + "/cert.pem", "--key", dir + "/key.pem"});
    if (!jar.empty()) args.insert(args.end(), {"-b", dir + "/" + jar, "-c", dir + "/" + jar});
    if (!body.empty()) args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
    args.push_back(url + path);
    auto cmd = base::exec::Command("/usr/bin/curl", args);
    cmd.Stdout = base::exec::Redirect::kCapture;
    cmd.Stderr = base::exec::Redirect::kCapture;
    (void)base::exec::testing::RunBounded(cmd, "curl's answer from " + path);
    std::string got = cmd.CapturedStdout();
    size_t nl = got.rfind('\n');
    if (nl == std::string::npos) return {"", got + cmd.CapturedStderr()};
    return {got.substr(nl + 1), got.substr(0, nl)};
  }

  // Runs the calls in one curl process, which keeps its connection from
  // one to the next (HTTP/1.1 keep-alive, or one HTTP/2 session): each
  // POSTed with its body as JSON, to url's "/api/<area>/<operation>".
  void CurlRun(const std::string& url, std::vector<Call*> calls, std::vector<std::string> options) {
    std::string config;
    for (size_t i = 0; i < calls.size(); ++i) {
      Call& c = *calls[i];
      std::string route = c.route;
      std::replace(route.begin(), route.end(), '.', '/');
      if (i > 0) config += "next\n";
      config += "url = \"" + url + "/api/" + route + "\"\n";
      config += base::Sprintf("output = \"%s/answer-%d\"\n", dir, i);
      config += "write-out = \"%{http_code} %{num_connects}\\n\"\n";
      config += "request = \"POST\"\n";
      for (const std::string& o : options) config += o + "\n";
      std::string body = c.body ? c.body() : "";
      if (!body.empty()) {
        WriteFile(base::Sprintf("%s/body-%d", dir, i), body);
        config += "header = \"Content-Type: application/json\"\n";
        config += base::Sprintf("data-binary = \"@%s/body-%d\"\n", dir, i);
      }
    }
    WriteFile(dir + "/curl.config", config);
    auto cmd = base::exec::Command("/usr/bin/curl", {"-sS", "-K", dir + "/curl.config"});
    cmd.Stdout = base::exec::Redirect::kCapture;
    cmd.Stderr = base::exec::Redirect::kCapture;
    (void)base::exec::testing::RunBounded(cmd, "curl's answers to its run of calls");
    std::istringstream lines(cmd.CapturedStdout());
    for (size_t i = 0; i < calls.size(); ++i) {
      lines >> calls[i]->status >> calls[i]->connects;
      calls[i]->answer = ReadFile(base::Sprintf("%s/answer-%d", dir, i));
    }
    EXPECT_EQ(cmd.CapturedStderr(), "") << config;
  }
  // The TLS options of a run: the notary's anchor, and the certificate.
  std::vector<std::string> CurlOptions(bool withCert) const {
    std::vector<std::string> o = {"cacert = \"" + dir + "/anchor.pem\""};
    if (withCert) o.insert(o.end(), {"cert = \"" + dir + "/cert.pem\"", "key = \"" + dir + "/key.pem\""});
    return o;
  }
  // An event stream of the session kept in jar (curl -N), with the
  // certificate.
  std::unique_ptr<base::exec::testing::Streaming> Stream(const std::string& url, const std::string& jar) {
    return std::make_unique<base::exec::testing::Streaming>(std::vector<std::string>{
        "-sS", "-N", "-D", "-", "--cacert", dir + "/anchor.pem", "--cert", dir + "/cert.pem", "--key",
        dir + "/key.pem", "-b", dir + "/" + jar, "-c", dir + "/" + jar, "-H", "Accept: text/event-stream",
        url + "/api/observer/observe"});
  }
  // The machine's journal, oldest first.
  std::vector<JournalLine> Journal() {
    auto cmd = base::exec::Command(QK_PLATFORM_MACHINE, {"journal", machine});
    std::vector<JournalLine> out;
    std::istringstream lines(cmd.Output().value_or(""));
    for (std::string line; std::getline(lines, line);) {
      JournalLine entry;
      if (!base::json::Unmarshal(line, entry)) out.push_back(std::move(entry));
    }
    return out;
  }

  // qkctl (the same executable) through the daemon's notary: its exit
  // status and standard output.
  std::pair<int, std::string> Qkctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"tool", "-url", "notary://" + dir + "/notary"});
    auto cmd = base::exec::Command(QK_QKD, args);
    cmd.Stdout = base::exec::Redirect::kCapture;
    cmd.Stderr = base::exec::Redirect::kCapture;
    (void)base::exec::testing::RunBounded(cmd, base::Sprintf("qkctl %q", args));
    int status = cmd.State() ? cmd.State()->ExitCode() : -1;
    EXPECT_EQ(cmd.CapturedStderr(), "") << base::Sprintf("%q", args);
    return {status, cmd.CapturedStdout()};
  }

  static constexpr int kDescriptors = 1024;
  std::string dir, machine, out;
  // What Start runs the daemon under (a program and its first words), and
  // its further flags.
  std::vector<std::string> wrap, flags;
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
  for (std::string name : {"kivo.tarnwick.qkd.log", "notary", "assist/assist"}) {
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
  // Pictures come from the loopback socket (only), to anyone.
  auto image = Curl(reply.url[0], "/uii/builtin/sleep", false);
  EXPECT_EQ(image.first, "200");
  EXPECT_TRUE(image.second.starts_with("\x89PNG")) << image.second.substr(0, 40);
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
  // Modified in a later second, as the daemon reads it on its clock.
  ASSERT_TRUE(base::filetime::SetModified(dir + "/qkd.plist", base::Unix(::time(nullptr) + 5, 0)));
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

// A stop that outlasts its bound (a write the disk holds up: its sync,
// held by a library preloaded into the daemon until the test lets it go)
// ends the process by the bound, with status 0, after one line that tells
// how many changes in effect are not stored. One that the disk holds a few
// seconds ends once the write is done, and the change is kept.
TEST_F(Daemon, AStopWaitsForAHeldWriteWithinItsBound) {
  auto enabled = [&](bool on) {
    WriteFile(dir + "/qkd.plist",
              std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array><dict>"
                          "<key>parameters</key><dict><key>enabled</key><") +
                  (on ? "true" : "false") +
                  "/></dict><key>request</key><string>scheduler.setenabled</string></dict></array></plist>\n");
    ::chmod((dir + "/qkd.plist").c_str(), 0600);
  };
  const std::string hold = dir + "/hold";
  struct Case {
    const char* name;
    // How long after the stop the write is let go; none: never.
    std::optional<std::chrono::seconds> release;
  };
  for (const Case& c : {Case{"held a few seconds", std::chrono::seconds(5)}, Case{"held past the bound", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    enabled(true);
    // The hold before what this process has preloaded (the tests' RSA key
    // source), which the daemon's first start would otherwise do without.
    const char* preloaded = ::getenv("LD_PRELOAD");
    Start({std::string("LD_PRELOAD=") + QK_HOLD_SYNC + (preloaded ? std::string(" ") + preloaded : ""),
           "QK_HOLD_SYNC=" + hold, "ASAN_OPTIONS=verify_asan_link_order=0"});
    ASSERT_TRUE(Eventually([&] { return Logged("fileconfiguration.request=scheduler.setenabled"); })) << Out();
    // Answered once stored, with every change before it.
    ASSERT_EQ(Qkctl({"scheduler.setenabled", "enabled:boolean=true"}).first, 0) << Out();
    // Held from here on: the hang-up's writes wait at their sync. The first
    // may be of the scheduler's own restart, before the file's change is
    // in effect; the stop comes once it is (a query waits for no write).
    WriteFile(hold, "");
    enabled(false);
    ASSERT_TRUE(base::filetime::SetModified(dir + "/qkd.plist", base::Unix(::time(nullptr) + 5, 0)));
    ::kill(proc->Pid(), SIGHUP);
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(hold + ".held"); }))
        << "a write held at its sync\n" << Out();
    ASSERT_TRUE(Eventually([&] {
      return Qkctl({"-format", "json", "scheduler.enabled"}) == std::pair<int, std::string>{0, "false\n"};
    })) << "the hang-up's change in effect\n" << Out();
    ::kill(proc->Pid(), SIGTERM);
    if (c.release) {
      // Longer than the stop waited before, well inside the hub's 10 s.
      std::this_thread::sleep_for(*c.release);
      std::filesystem::remove(hold);
    }
    EXPECT_EQ(Wait(std::chrono::seconds(30)), 0) << Out();
    std::filesystem::remove(hold);
    std::filesystem::remove(hold + ".held");
    const std::string log = Out();
    // The hang-up's changes (one or more), told by the last resort.
    const size_t lost = log.find("msg=\"changes in effect not stored at the stop\" changes=");
    if (lost != std::string::npos) {
      EXPECT_FALSE(log.substr(lost).starts_with("msg=\"changes in effect not stored at the stop\" changes=0 "));
    }
    const size_t outlasted = log.find("msg=\"stop outlasted its bound: exiting with work in flight\"");
    if (c.release) {
      EXPECT_EQ(lost, std::string::npos) << log;
      EXPECT_EQ(outlasted, std::string::npos) << log;
    } else {
      ASSERT_NE(lost, std::string::npos) << log;
      EXPECT_NE(log.rfind("level=ERROR", lost), std::string::npos);
      EXPECT_LT(lost, outlasted) << log;
    }
    // Started again on its state alone: the change is there when it was
    // written.
    std::filesystem::remove(dir + "/qkd.plist");
    Start();
    ASSERT_TRUE(Eventually([&] { return Logged("msg=starting"); })) << Out();
    EXPECT_EQ(Qkctl({"-format", "json", "scheduler.enabled"}),
              (std::pair<int, std::string>{0, c.release ? "false\n" : "true\n"}));
    Stop(SIGTERM);
  }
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

// A folder is one daemon's for its whole life: a second start on it (or on
// its state file's folder) ends at once, saying who holds it, before it
// touches any of the first one's files or sockets; the first goes on.
TEST_F(Daemon, ASecondDaemonOnItsFolderEndsAtOnceAndTheFirstGoesOn) {
  Start();
  ASSERT_TRUE(Eventually([&] { return Logged("msg=starting"); })) << Out();
  const pid_t first = proc->Pid();
  auto inode = [&](const std::string& name) {
    struct stat st{};
    return ::lstat((dir + "/" + name).c_str(), &st) == 0 ? st.st_ino : 0;
  };
  const ino_t notary = inode("notary"), assist = inode("assist/assist");
  ASSERT_NE(notary, 0u);
  const std::string other = dir + "/other";
  struct Case {
    std::string name;
    std::vector<std::string> args;
  };
  for (const Case& c : {Case{"the same folder", {"scheduler", "-x", dir}},
                        Case{"the same state folder", {"scheduler", "-x", other, "-persistence", dir}}}) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 10 * base::Second);
    auto second = base::exec::CommandContext(ctx, QK_QKD, c.args);
    second.Stdout = base::exec::Redirect::kCapture;
    second.Stderr = base::exec::Redirect::kCapture;
    (void)second.Run();
    cancel();
    ASSERT_TRUE(second.State());
    ASSERT_TRUE(second.State()->Exited()) << "the second daemon did not end within 10 s";
    EXPECT_EQ(second.State()->ExitCode(), 1);
    EXPECT_EQ(second.CapturedStdout(), "");
    const std::string err = second.CapturedStderr();
    EXPECT_EQ(Count(err, "\n"), 1u) << err;
    EXPECT_NE(err.find("scheduler: folder " + dir + " is in use by the running daemon of pid " +
                       std::to_string(first) + "\n"), std::string::npos) << err;
    const std::string log = ReadFile(dir + "/kivo.tarnwick.qkd.log");
    EXPECT_EQ(Count(log, "msg=scheduler identity="), 1u) << log;
    EXPECT_EQ(log.find("pid=" + std::to_string(second.Pid()) + " "), std::string::npos) << log;
    EXPECT_EQ(inode("notary"), notary);
    EXPECT_EQ(inode("assist/assist"), assist);
    auto [status, answer] = Qkctl({"-format", "json", "keepalive.ping"});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(answer, "{}\n");
  }
  EXPECT_FALSE(std::filesystem::exists(other + "/notary"));
  Stop(SIGTERM);
}

TEST_F(Daemon, ServesTheScheduleAPIAndStopsOnARestartRequest) {
  const std::string url = StartNotarised();
  ASSERT_FALSE(url.empty());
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
  // The schedule's rules are those its defaults give each route.
  broadcast::BroadcastController bc{"test", nullptr, base::Logger()};
  authorisation::Authorisation defaults(bc, base::Logger());
  auto table = specification::NewWebInterface(common::specification::runtime::annotation::MissingAnnotator(), nullptr);
  ASSERT_FALSE(table->Routes(
      [&](common::specification::runtime::web::Route r) { return client::addDefaultRights(defaults, r); }));
  EXPECT_EQ(rights.size(), 11 + specification::Operations().size());
  std::map<std::string, std::string> rule;
  for (const RightEntry& r : rights) {
    EXPECT_EQ(r.rule, r.defaultRule) << r.signature;
    rule[r.signature] = r.rule;
    bool protocol = r.signature.starts_with("authenticator.") || r.signature.starts_with("keepalive.") ||
                    r.signature.starts_with("observer.");
    if (protocol) continue;
    auto want = defaults.Rule(base::Background(), r.signature);
    ASSERT_TRUE(want && *want) << r.signature << " is no route of the schedule";
    EXPECT_EQ(r.rule, (*want)->String()) << r.signature;
  }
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
  // The state file holds the engine's nine stores and the hub's nine.
  std::map<std::string, common::plist::Deferred> file, snapshot;
  ASSERT_FALSE(common::plist::Unmarshal(ReadFile(dir + "/kivo.tarnwick.qkd.plist"), file).err);
  ASSERT_FALSE(file["snapshot"].Decode(snapshot));
  std::vector<std::string> keys;
  for (const auto& [key, part] : snapshot) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"qkc.authorisation", "qkc.certificateauthentication", "qkc.certificates",
                                            "qkc.fileconfiguration", "qkc.log", "qkc.notification", "qkc.servers",
                                            "qkc.softwareupdate", "qkc.sources", "qke.actions", "qke.domains",
                                            "qke.events", "qke.history", "qke.modifications", "qke.ondemand",
                                            "qke.scheduler", "qke.store", "qke.warnings"}));
}

// A full disk: a store is answered 507 with what became of it (in effect,
// not yet on disk), listed at once, and a client that repeats it gets the
// same event and the same answer while the disk stays full: the repeat
// changes nothing, but what it would confirm is not on disk. A refusal
// keeps its own answer whatever the disk does. Queries and
// pings meanwhile answer as ever. Once space returns the state file's
// writer stores it without another request; and a repeat answered 200
// finds its change on disk. The state folder is a small file system of the
// daemon's own mount namespace, filled and emptied through its root.
TEST_F(Daemon, AFullDiskAnswersWhatBecameOfTheChange) {
  if (!base::exec::Command("/usr/bin/unshare", {"-rm", "true"}).Output()) GTEST_SKIP() << "no mount namespace here";
  const std::string state = dir + "/state";
  std::filesystem::create_directories(state);
  wrap = {"/usr/bin/unshare", "-rm", "/bin/sh", "-c", "mount -t tmpfs -o size=4m tmpfs \"$0\" && exec \"$@\"", state};
  flags = {"-persistence", state};
  const std::string url = StartNotarised();
  ASSERT_FALSE(url.empty());
  const std::string seen = base::Sprintf("/proc/%d/root%s", proc->Pid(), state);
  const std::string file = seen + "/kivo.tarnwick.qkd.plist";
  auto store = [&](const std::string& uid) {
    return Curl(url, "/api/eventstore/store", true,
                R"({"events":[{"uniqueID":")" + uid + R"(","name":"the )" + uid +
                    R"(","triggers":[{"type":"once","date":"2031-06-01T09:00:00Z"}],)"
                    R"("criteria":{"conditions":[]},"actions":[{"type":"sleep","seconds":60}]}]})");
  };
  // How often the event list names uid; the list itself is answered 200.
  auto listed = [&](const std::string& uid) {
    const auto [code, events] = Curl(url, "/api/eventstore/events", true);
    EXPECT_EQ(code, "200") << events;
    const std::string quoted = "\"" + uid + "\"";
    size_t n = 0;
    for (size_t at = events.find(quoted); at != std::string::npos; at = events.find(quoted, at + 1)) ++n;
    return n;
  };
  // Every byte of the file system taken.
  auto fill = [&] {
    std::ofstream out(seen + "/fill", std::ios::binary);
    const std::string block(1 << 16, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  };
  auto linesSaying = [&](std::string_view what) {
    const std::string out = Out();
    size_t n = 0;
    for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
    return n;
  };
  ASSERT_EQ(store("before-full").first, "200");
  ASSERT_NE(ReadFile(file).find("before-full"), std::string::npos);

  fill();
  using Got = std::pair<std::string, std::string>;
  const Got pending{"507",
                    "Insufficient Storage: the change is in effect but not yet stored; it is stored with the next "
                    "write that succeeds\n"};
  EXPECT_EQ(store("while-full"), pending);
  EXPECT_EQ(listed("while-full"), 1u);
  // A refusal is answered as the refusal it is and asks for no write: a run
  // of them makes no snapshot, and so no line of a failed one (the
  // writer's own retries meanwhile make at most two).
  const size_t failedBefore = linesSaying("snapshot failed");
  EXPECT_EQ(Curl(url, "/api/eventstore/store", true, R"({"events":[)").first, "400");
  EXPECT_EQ(Curl(url, "/api/eventstore/store", true,
                 R"({"events":[{"uniqueID":"far","triggers":[{"type":"once","date":"10000-01-01T00:00:00Z"}],)"
                 R"("criteria":{"conditions":[]},"actions":[]}]})")
                .first,
            "400");
  std::vector<Call> anonymous(60, Call{"scheduler.setenabled", [] { return std::string(R"({"enabled":false})"); }});
  std::vector<Call*> run;
  for (Call& c : anonymous) run.push_back(&c);
  CurlRun(url, run, CurlOptions(false));
  for (const Call& c : anonymous) EXPECT_EQ(c.status, 403) << c.answer;
  EXPECT_LE(linesSaying("snapshot failed"), failedBefore + 2) << Out();
  EXPECT_EQ(listed("far"), 0u);
  // The same again changes nothing and is not done either.
  EXPECT_EQ(store("while-full"), pending);
  EXPECT_EQ(listed("while-full"), 1u);
  EXPECT_EQ(Curl(url, "/api/keepalive/ping", true), (Got{"200", "{}\n"}));
  // An action that only reads tells of no change, for either kind of client.
  for (bool withCertificate : {true, false}) {
    EXPECT_EQ(Curl(url, "/api/astronomic/sunobservation", withCertificate, R"({"date":"2030-06-01T12:00:00Z"})"),
              (Got{"200", "{\"date\":\"2030-06-02T03:47:59Z\"}\n"}))
        << withCertificate;
  }
  EXPECT_EQ(Curl(url, "/api/eventstore/history", true, R"({"uniqueID":"before-full"})").first, "200");
  // A connection's own state (its observers, its sign-in) is never stored:
  // a full disk refuses none of it.
  EXPECT_EQ(Curl(url, "/api/observer/add", true, R"({"variable":"scheduler.enabled"})", "jar"), (Got{"200", "{}\n"}));
  EXPECT_EQ(ReadFile(file).find("while-full"), std::string::npos);
  // Each 507 a line, as the administrator's other lines leave room: the
  // first of its kind always.
  const size_t notYet = linesSaying("msg=\"change in effect, not yet stored\"");
  EXPECT_GE(notYet, 1u) << Out();
  EXPECT_LE(notYet, 2u) << Out();
  // A client that repeats its change as fast as it can sets the pace of
  // these lines: a few a second, then their count.
  std::vector<Call> repeats(40, Call{"eventstore.store", [] {
                                       return std::string(
                                           R"({"events":[{"uniqueID":"while-full","name":"the while-full",)"
                                           R"("triggers":[{"type":"once","date":"2031-06-01T09:00:00Z"}],)"
                                           R"("criteria":{"conditions":[]},"actions":[{"type":"sleep","seconds":60}]}]})");
                                     }});
  run.clear();
  for (Call& c : repeats) run.push_back(&c);
  const auto began = std::chrono::steady_clock::now();
  CurlRun(url, run, CurlOptions(true));
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
  for (const Call& c : repeats) EXPECT_EQ(c.status, 507) << c.answer;
  EXPECT_TRUE(Eventually([&] { return Logged("msg=\"client lines left out\""); })) << Out();
  // Two a second however long the run took (a loaded machine's took 4 s).
  EXPECT_LE(linesSaying("msg=\"change in effect, not yet stored\""),
            notYet + 2 * static_cast<size_t>(took.count() + 2))
      << took.count() << " s\n" << Out();
  EXPECT_TRUE(Logged("msg=\"store snapshot failed\"")) << Out();

  std::filesystem::remove(seen + "/fill");
  EXPECT_TRUE(Eventually([&] { return ReadFile(file).find("while-full") != std::string::npos; }))
      << "the pending change on disk once space returned\n" << Out();
  EXPECT_TRUE(Eventually([&] { return Logged("msg=\"stored persistent snapshot\" continuation.after=failures"); }))
      << Out();

  // Full again; once space is back a repeat is told the change is not yet
  // stored until the writer's retry after its pause stores it, and then
  // done, its change on disk.
  fill();
  EXPECT_EQ(store("after-refill"), pending);
  std::filesystem::remove(seen + "/fill");
  EXPECT_TRUE(Eventually([&] {
    const auto answer = store("after-refill");
    EXPECT_TRUE(answer == pending || answer.first == "200") << answer.first << " " << answer.second;
    return answer.first == "200";
  })) << "a repeat answered done once the retry stored the change\n" << Out();
  EXPECT_NE(ReadFile(file).find("after-refill"), std::string::npos) << "answered 200 before the change was on disk";
  Stop(SIGTERM);
}

// A change answered 507 is kept by a stop that comes in the pause after the
// failure: once the disk takes writes again, the stop writes it, and the
// next start finds it; a stop on a disk that is full still says how many
// changes in effect it could not store. The state folder is a small file
// system of the daemon's own mount namespace; a process left in the
// namespace keeps it after the daemon, so that the file the stop left can
// be read and the daemon started again on it.
TEST_F(Daemon, AStopInThePauseAfterAFailureStoresWhatWasAnswered507) {
  if (!base::exec::Command("/usr/bin/unshare", {"-rm", "true"}).Output()) GTEST_SKIP() << "no mount namespace here";
  const std::string state = dir + "/state";
  std::filesystem::create_directories(state);
  struct Holder {
    pid_t pid = 0;
    ~Holder() {
      if (pid > 0) ::kill(pid, SIGKILL);
    }
  };
  // A daemon on a fresh file system, and the process that keeps it.
  auto start = [&](Holder& holder) {
    std::filesystem::remove(state + ".holder");
    wrap = {"/usr/bin/unshare", "-rm", "/bin/sh", "-c",
            "mount -t tmpfs -o size=4m tmpfs \"$0\" && { sleep 120 & echo $! >\"$0.holder\"; } && exec \"$@\"", state};
    flags = {"-persistence", state};
    const std::string url = StartNotarised();
    EXPECT_TRUE(Eventually([&] { return ReadFile(state + ".holder").find('\n') != std::string::npos; }))
        << "the namespace's keeper";
    holder.pid = std::atoi(ReadFile(state + ".holder").c_str());
    return url;
  };
  auto seen = [&](const Holder& holder) { return base::Sprintf("/proc/%d/root%s", holder.pid, state); };
  auto store = [&](const std::string& url, const std::string& uid) {
    return Curl(url, "/api/eventstore/store", true,
                R"({"events":[{"uniqueID":")" + uid + R"(","name":"the )" + uid +
                    R"(","triggers":[{"type":"once","date":"2031-06-01T09:00:00Z"}],)"
                    R"("criteria":{"conditions":[]},"actions":[{"type":"sleep","seconds":60}]}]})");
  };
  auto fill = [&](const Holder& holder) {
    std::ofstream out(seen(holder) + "/fill", std::ios::binary);
    const std::string block(1 << 16, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  };
  const std::string name = "/kivo.tarnwick.qkd.plist";
  const std::string pending = "507";

  // Full at the stop: nothing can be written, and the line says what is lost.
  {
    Holder holder;
    const std::string url = start(holder);
    ASSERT_FALSE(url.empty());
    fill(holder);
    EXPECT_EQ(store(url, "lost").first, pending);
    Stop(SIGTERM);
    const std::string out = Out();
    EXPECT_EQ(Count(out, "msg=\"changes in effect not stored at the stop\""), 1u) << out;
    EXPECT_NE(out.find("level=ERROR msg=\"changes in effect not stored at the stop\" continuation.changes="),
              std::string::npos)
        << out;
    EXPECT_EQ(ReadFile(seen(holder) + name).find("lost"), std::string::npos);
  }

  // Space returns inside the pause (the third failure's, 4 s), and the
  // stop comes before the retry.
  Holder holder;
  const std::string url = start(holder);
  ASSERT_FALSE(url.empty());
  fill(holder);
  EXPECT_EQ(store(url, "kept").first, pending);
  ASSERT_TRUE(Eventually([&] { return Logged("continuation.failures=3 continuation.retry=4s"); }))
      << "the third failure\n" << Out();
  std::filesystem::remove(seen(holder) + "/fill");
  ::kill(proc->Pid(), SIGTERM);
  EXPECT_EQ(Wait(), 0) << Out();
  EXPECT_TRUE(Logged("msg=\"stored persistent snapshot at the stop\"")) << Out();
  EXPECT_FALSE(Logged("changes in effect not stored")) << Out();
  const std::string kept = dir + "/kept";
  std::filesystem::create_directories(kept);
  std::filesystem::copy_file(seen(holder) + name, kept + name);
  wrap.clear();
  flags = {"-persistence", kept};
  const std::string again = StartNotarised();
  ASSERT_FALSE(again.empty());
  const auto [code, events] = Curl(again, "/api/eventstore/events", true);
  EXPECT_EQ(code, "200");
  EXPECT_NE(events.find("\"kept\""), std::string::npos) << events;
  Stop(SIGTERM);
}

// What the components change reaches event streams as the variables that
// clients follow, once per cycle.
TEST_F(Daemon, EventStreamsFollowTheVariables) {
  const std::string url = StartNotarised();
  ASSERT_FALSE(url.empty());
  using Got = std::pair<std::string, std::string>;
  const Got ok{"200", "{}\n"};
  auto post = [&](const std::string& path, const std::string& body) { return Curl(url, path, true, body, "jar"); };
  for (std::string variable : {"scheduler.enabled", "notifications.warning", "eventstore.events"}) {
    EXPECT_EQ(post("/api/observer/add", R"({"variable":")" + variable + "\"}"), ok) << variable;
  }
  auto stream = Stream(url, "jar");
  ASSERT_TRUE(stream->Opened());
  EXPECT_NE(stream->Head().find("content-type: text/event-stream"), std::string::npos) << stream->Head();
  auto events = [&](const std::string& variable) {
    return base::exec::testing::Streaming::Count(stream->Body(), "event: " + variable + "\n");
  };
  // Each hang-up's restart replays the (missing) configuration file last.
  auto hangUp = [&] {
    size_t replays = Count(Out(), "no file configuration to read");
    ::kill(proc->Pid(), SIGHUP);
    return Eventually([&] { return Count(Out(), "no file configuration to read") > replays; });
  };

  // Enabled, the restart's two changes share a cycle: one event. A later
  // change shows that nothing else came.
  ASSERT_TRUE(hangUp()) << Out();
  EXPECT_EQ(post("/api/notifications/setwarningperiod", R"({"seconds":5})"), ok);
  stream->Until("event: notifications.warning\n");
  EXPECT_EQ(events("scheduler.enabled"), 1u) << stream->Body();

  // Disabled, a restart leaves the scheduler alone.
  EXPECT_EQ(post("/api/scheduler/setenabled", R"({"enabled":false})"), ok);
  ASSERT_TRUE(hangUp()) << Out();
  EXPECT_EQ(post("/api/notifications/setwarningperiod", R"({"seconds":6})"), ok);
  stream->Until("event: notifications.warning\n", 2);
  EXPECT_EQ(events("scheduler.enabled"), 2u) << stream->Body();

  EXPECT_EQ(post("/api/eventstore/store",
                 R"({"events":[{"uniqueID":"e9","name":"e9","triggers":[],"criteria":{"conditions":[]},"actions":[]}]})"),
            ok);
  stream->Until("event: eventstore.events\n");
  EXPECT_EQ(events("eventstore.events"), 1u) << stream->Body();
  EXPECT_EQ(events("notifications.warning"), 2u) << stream->Body();
  Stop(SIGTERM);
}

// The browser interface on the loopback socket: its views as JSON, its
// stream naming the views that changes made stale, and each user's state
// kept in the folder's "classic-ui" when the daemon stops.
TEST_F(Daemon, ServesTheBrowserInterfaceOnTheLoopbackSocket) {
  const std::string url = StartNotarised();
  ASSERT_FALSE(url.empty());
  auto browse = [&](const std::string& path, std::vector<std::string> form = {}) {
    std::vector<std::string> args{"-sS", "--cacert", dir + "/anchor.pem", "--cert", dir + "/cert.pem", "--key",
                                  dir + "/key.pem", "-H", "Accept: application/json", "-w", "\n%{http_code}"};
    for (const std::string& f : form) args.insert(args.end(), {"-F", f});
    args.push_back(url + path);
    auto cmd = base::exec::Command("/usr/bin/curl", args);
    cmd.Stdout = base::exec::Redirect::kCapture;
    (void)base::exec::testing::RunBounded(cmd, "curl's answer from " + path);
    std::string got = cmd.CapturedStdout();
    size_t nl = got.rfind('\n');
    return nl == std::string::npos ? std::pair<std::string, std::string>{"", got}
                                   : std::pair<std::string, std::string>{got.substr(nl + 1), got.substr(0, nl)};
  };
  base::exec::testing::Streaming stream({"-sS", "-N", "-D", "-", "--cacert", dir + "/anchor.pem", "-H",
                                         "Accept: text/event-stream", url + "/"});
  ASSERT_TRUE(stream.Opened());
  EXPECT_NE(stream.Head().find("content-type: text/event-stream"), std::string::npos) << stream.Head();

  // An event stored through the API: the front's stream names the views.
  // It is in the state file by the time the answer comes.
  EXPECT_EQ(ReadFile(dir + "/kivo.tarnwick.qkd.plist").find("stored-before-answered"), std::string::npos);
  EXPECT_EQ(Curl(url, "/api/eventstore/store", true,
                 R"({"events":[{"uniqueID":"e9","name":"stored-before-answered","triggers":[],)"
                 R"("criteria":{"conditions":[]},"actions":[]}]})")
                .first,
            "200");
  EXPECT_NE(ReadFile(dir + "/kivo.tarnwick.qkd.plist").find("stored-before-answered"), std::string::npos);
  stream.Until("event: classic.eventstore\n");
  EXPECT_NE(stream.Body().find("event: classic.eventstore\n"), std::string::npos) << stream.Body();

  // The main list from the root, as JSON.
  auto items = browse("/");
  EXPECT_EQ(items.first, "200") << items.second;
  EXPECT_NE(items.second.find("\"items\": ["), std::string::npos) << items.second;

  auto listed = browse("/event-store");
  EXPECT_EQ(listed.first, "200") << listed.second;
  EXPECT_NE(listed.second.find("\"ZTk=\""), std::string::npos) << listed.second;
  // The administrator's toggle is recorded for undo in the user's state.
  auto toggled = browse("/event-store", {"+request=classic.eventstoretoggleenabled", "id=ZTk="});
  EXPECT_TRUE(toggled.first == "200" || toggled.first.starts_with("30")) << toggled.first << toggled.second;

  // The main window's switch stops the scheduler without asking.
  auto stopped = browse("/toggle-scheduler", {"without prompt=true"});
  EXPECT_TRUE(stopped.first == "200" || stopped.first.starts_with("30")) << stopped.first << stopped.second;
  EXPECT_EQ(Qkctl({"-format", "json", "scheduler.enabled"}), (std::pair<int, std::string>{0, "false\n"}));

  Stop(SIGTERM);
  std::vector<std::string> states;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/classic-ui")) {
    states.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(states.size(), 1u);
  EXPECT_TRUE(states[0].ends_with(".json.gz")) << states[0];
}

// The text after the first head in body, up to the next quote.
std::string TextAfter(const std::string& body, const std::string& head, size_t from = 0) {
  size_t at = body.find(head, from);
  if (at == std::string::npos) return "";
  at += head.size();
  return body.substr(at, body.find('"', at) - at);
}

// The ID of the queued trigger of an event in a list of queued triggers.
std::string TriggerOf(const std::string& list, const std::string& eventID) {
  size_t event = list.find("\"uniqueID\":\"" + eventID + "\"");
  if (event == std::string::npos) return "";
  size_t trigger = list.rfind("\"triggerID\":\"", event);
  return trigger == std::string::npos ? "" : TextAfter(list, "\"triggerID\":\"", trigger);
}

// Daemons whose configured sockets are advertised: their multicast stays in
// the network namespace of scripts/netns-test; elsewhere these skip.
class NamespaceDaemon : public Daemon {
 protected:
  void SetUp() override {
    if (std::getenv("QK_NETNS") == nullptr) GTEST_SKIP() << "needs scripts/netns-test";
    Daemon::SetUp();
  }
  void TearDown() override {
    if (!dir.empty()) Daemon::TearDown();
  }
};

TEST_F(NamespaceDaemon, EveryScheduleRouteByCurlAndQkctl) {
  // Software update asks a loopback address where nothing listens.
  const std::string url = StartNotarised({"kivo_update=https://127.0.0.1:9/feed"});
  ASSERT_FALSE(url.empty());
  auto post = [&](const std::string& path, const std::string& body) { return Curl(url, path, true, body); };
  using Got = std::pair<std::string, std::string>;
  const Got ok{"200", "{}\n"};

  const base::Time now = base::SystemClock()->Now().Truncate(base::Second).UTC();
  auto at = [](const base::Time& t) { return t.Format(base::kRFC3339); };
  // A once trigger inside the notify period that users may postpone or
  // cancel; each pass stores it for another date.
  base::Time due;
  auto e1 = [&] {
    return R"({"uniqueID":"e1","name":"e1","triggers":[{"type":"once","date":")" + at(due) +
           R"(","notifyPostpone":true,"notifyCancel":true}],"criteria":{"conditions":[]},"actions":[]})";
  };
  const std::string e2 =
      R"({"uniqueID":"e2","name":"e2","behaviours":["can perform on demand"],"triggers":[],"criteria":{"conditions":[]},)"
      R"("actions":[{"type":"audio volume","level":30,"audioDevice":"default output"}]})";
  const std::string e4 = R"({"uniqueID":"e4","name":"e4","triggers":[{"type":"once","date":")" +
                         at(now.Add(2 * base::Hour)) + R"("}],"criteria":{"conditions":[]},"actions":[]})";

  // Each route with a body it accepts and the keys of its answer, in an
  // order where each finds what it acts on; a run of curl starts at each
  // "fresh" entry (its body needs what the run before did).
  struct Entry {
    std::string route;
    std::function<std::string()> body;
    std::vector<std::string> keys;
    bool query = false, optional = false, fresh = false;
  };
  auto fixed = [](std::string body) { return [body] { return body; }; };
  auto pending = [&] { return Curl(url, "/api/scheduler/pending", false).second; };
  auto current = [&] { return Curl(url, "/api/notifications/current", false).second; };
  const std::vector<Entry> table = {
      {"client.localhostname", nullptr, {"localHostName"}, true},
      {"client.ethernetaddress", nullptr, {"ethernetAddress"}, true},
      {"client.ethernetaddresses", nullptr, {"ethernetAddresses"}, true},
      {"client.machinemodel", nullptr, {"machineModel"}, true},
      {"timezone.name", nullptr, {"name"}, true},
      {"timezone.utcoffset", nullptr, {"utcOffset"}, true},
      {"log.recent", nullptr, {"recent"}, true},
      {"log.filterlevel", nullptr, {"filterLevel"}, true},
      {"log.setfilterlevel", fixed(R"({"level":"debug"})"), {}},
      {"power.sources", nullptr, {"sources"}, true},
      {"domainstore.domains", nullptr, {"domains"}, true},
      {"authorisation.rights", nullptr, {"rights"}, true},
      {"authorisation.applyright", fixed(R"({"signature":"build.version","rule":"universal"})"), {}},
      {"astronomic.sunobservation", nullptr, {"date"}},
      {"audio.systemvolume", nullptr, {"systemVolume"}, true},
      {"audio.systemmastervolume", nullptr, {"systemMasterVolume"}, true},
      {"audio.systemmute", nullptr, {"systemMute"}, true},
      {"audio.volume", nullptr, {"volume"}, true},
      {"audio.mute", nullptr, {"mute"}, true},
      {"audio.setsystemvolume", fixed(R"({"level":40})"), {}},
      {"audio.setsystemmastervolume", fixed(R"({"level":40})"), {}},
      {"audio.setsystemmute", fixed(R"({"mute":false})"), {}},
      {"audio.setvolume", fixed(R"({"level":50})"), {}},
      {"audio.setmute", fixed(R"({"mute":false})"), {}},
      {"softwareupdate.automatic", nullptr, {"automatic"}, true},
      {"softwareupdate.state", nullptr, {"state"}, true},
      {"softwareupdate.statemessage", nullptr, {"stateMessage"}, true, true},
      {"softwareupdate.stateprogress", nullptr, {"stateProgress"}, true, true},
      {"softwareupdate.lastcheck", nullptr, {"lastCheck"}, true, true},
      {"softwareupdate.nextcheck", nullptr, {"nextCheck"}, true, true},
      {"softwareupdate.available", nullptr, {"available"}, true, true},
      {"softwareupdate.setautomatic", fixed(R"({"automatic":"off"})"), {}},
      {"softwareupdate.check", nullptr, {}},
      {"softwareupdate.install", nullptr, {}},
      {"eventstore.events", nullptr, {"events"}, true},
      {"eventstore.store", fixed(R"({"events":[)" + e4 + "]}"), {}},
      {"eventstore.history", fixed(R"({"uniqueID":"e4"})"), {"eventHistory"}},
      {"scheduler.enabled", nullptr, {"enabled"}, true},
      {"scheduler.pending", nullptr, {"pending"}, true},
      {"scheduler.active", nullptr, {"active"}, true},
      {"scheduler.assistants", nullptr, {"assistants"}, true},
      {"scheduler.setenabled", fixed(R"({"enabled":true})"), {}},
      {"scheduler.adjust",
       [&] {
         return R"({"triggerID":")" + TriggerOf(pending(), "e4") + R"(","date":")" + at(now.Add(3 * base::Hour)) +
                "\"}";
       },
       {}, false, false, true},
      // Each change of the trigger gives it a new ID.
      {"scheduler.reset", [&] { return R"({"triggerID":")" + TriggerOf(pending(), "e4") + "\"}"; }, {}, false, false,
       true},
      {"scheduler.cancel", [&] { return R"({"triggerID":")" + TriggerOf(pending(), "e4") + "\"}"; }, {}, false,
       false, true},
      {"eventstore.remove", fixed(R"({"uniqueID":"e4"})"), {}},
      {"ondemand.available", nullptr, {"available"}, true},
      {"ondemand.perform", fixed(R"({"uniqueID":"e2"})"), {}},
      {"notifications.current", nullptr, {"current"}, true},
      {"notifications.postponeperiod", nullptr, {"postponePeriod"}, true},
      {"notifications.warning", nullptr, {"warning"}, true},
      {"notifications.warningperiod", nullptr, {"warningPeriod"}, true},
      {"notifications.notifyperiod", nullptr, {"notifyPeriod"}, true},
      {"notifications.setpostponeperiod", fixed(R"({"seconds":3600})"), {}},
      {"notifications.postpone",
       [&] {
         return R"({"triggerID":")" + TriggerOf(current(), "e1") + R"(","date":")" + at(due.Add(4 * base::Minute)) +
                "\"}";
       },
       {}, false, false, true},
      // Postponed, the trigger has a new ID.
      {"notifications.cancel", [&] { return R"({"triggerID":")" + TriggerOf(current(), "e1") + "\"}"; }, {}, false,
       false, true},
      {"notifications.setwarningperiod", fixed(R"({"seconds":3})"), {}},
      {"notifications.setnotifyperiod", fixed(R"({"seconds":900})"), {}},
      {"build.version", nullptr, {"version"}, true},
      {"build.revision", nullptr, {"revision"}, true},
      {"listen.sockets", nullptr, {"sockets"}, true},
      {"listen.sources", nullptr, {"sources"}, true},
      {"listen.sourceoptions", nullptr, {"sourceOptions"}, true},
      {"listen.applysocket", fixed(R"({"uniqueID":"s1","interface":"127.0.0.1","port":0})"), {}},
      {"listen.removesocket", fixed(R"({"uniqueID":"s1"})"), {}},
      {"listen.setsourceoptions", fixed(R"({"options":{}})"), {}},
      {"listen.applysource", fixed(R"({"uniqueID":"src1","url":"https://127.0.0.1:9/e.plist"})"), {}},
      {"listen.fetchsource", fixed(R"({"uniqueID":"src1"})"), {}},
      {"listen.removesource", fixed(R"({"uniqueID":"src1"})"), {}},
  };
  // The rows are the model's routes, each once: a route added to the model
  // fails here, by name, until it has its row. build.restart alone has
  // none, since it would end the daemon; it is refused below by its right.
  {
    std::set<std::string> rows, routes;
    for (const Entry& e : table) EXPECT_TRUE(rows.insert(e.route).second) << e.route << ": two rows";
    for (const auto& op : ::specification::Operations()) {
      const std::string route(op.route);
      routes.insert(route);
      if (route == "build.restart") continue;
      EXPECT_TRUE(rows.contains(route)) << route << ": a route of the model without its row here (add one: the body "
                                                 "it accepts, at a place where what it acts on exists, and the keys "
                                                 "of its answer)";
    }
    for (const Entry& e : table) EXPECT_TRUE(routes.contains(e.route)) << e.route << ": no route of the model";
    ASSERT_TRUE(routes.contains("build.restart"));
    ASSERT_FALSE(HasFailure()) << "the table and the model's routes differ";
  }

  // The table through curl with the certificate, in runs of kept
  // connections; e1 and e2 stored first (again for the second pass).
  auto pass = [&](const std::string& protocol, base::Duration ahead) {
    SCOPED_TRACE(protocol);
    due = now.Add(ahead);
    EXPECT_EQ(post("/api/eventstore/store", R"({"events":[)" + e1() + "," + e2 + "]}"), ok);
    std::vector<Call> calls(table.size());
    std::vector<Call*> run;
    auto flush = [&] {
      if (!run.empty()) CurlRun(url, run, [&] {
        auto o = CurlOptions(true);
        o.push_back(protocol);
        return o;
      }());
      for (size_t i = 0; i < run.size(); ++i) {
        EXPECT_EQ(run[i]->connects, i == 0 ? 1 : 0) << run[i]->route << ": one connection per run";
      }
      run.clear();
    };
    for (size_t i = 0; i < table.size(); ++i) {
      if (table[i].fresh) flush();
      calls[i].route = table[i].route;
      calls[i].body = table[i].body;
      run.push_back(&calls[i]);
    }
    flush();
    for (size_t i = 0; i < table.size(); ++i) {
      const Entry& e = table[i];
      EXPECT_EQ(calls[i].status, 200) << e.route << ": " << calls[i].answer;
      std::vector<std::string> keys = KeysOf(calls[i].answer);
      if (e.optional && keys.empty()) continue;
      EXPECT_EQ(keys, e.keys) << e.route << ": " << calls[i].answer;
    }
  };
  pass("http1.1", 10 * base::Minute);
  // The stand-in took the volumes: 0.5 asked, 0.3 by e2's action.
  std::vector<std::string> volumes;
  for (JournalLine& j : Journal()) {
    if (j.effect == "volume" && j.detail["device"] == "output") volumes.push_back(j.detail["value"]);
  }
  EXPECT_EQ(volumes, (std::vector<std::string>{"0.5", "0.3"}));
  auto history = post("/api/eventstore/history", R"({"uniqueID":"e2"})");
  EXPECT_NE(history.second.find("\"performCount\":1"), std::string::npos) << history.second;
  EXPECT_EQ(Curl(url, "/api/notifications/current", false), (Got{"200", "{\"current\":[]}\n"}));
  pass("http2", 11 * base::Minute);

  // Queries as property lists: a dictionary each.
  std::vector<Call> queries;
  for (const Entry& e : table) {
    if (e.query) queries.push_back(Call{e.route});
  }
  std::vector<Call*> run;
  for (Call& c : queries) run.push_back(&c);
  auto plist = CurlOptions(true);
  plist.push_back("header = \"Accept: application/x-plist\"");
  CurlRun(url, run, plist);
  for (const Call& c : queries) {
    EXPECT_EQ(c.status, 200) << c.route;
    EXPECT_TRUE(c.answer.find("<plist version=\"1.0\"><dict>") != std::string::npos ||
                c.answer.find("<plist version=\"1.0\"><dict/>") != std::string::npos)
        << c.route << ": " << c.answer.substr(0, 300);
  }

  // Without certificate, every administrator's route is refused.
  std::map<std::string, std::string> rule;
  {
    std::vector<RightEntry> rights;
    auto [status, text] = Qkctl({"-format", "json", "authorisation.rights"});
    ASSERT_EQ(status, 0);
    ASSERT_FALSE(base::json::Unmarshal(text, rights)) << text;
    for (const RightEntry& r : rights) rule[r.signature] = r.rule;
  }
  std::vector<Call> refused;
  for (const Entry& e : table) {
    if (rule[e.route] != "administrator") continue;
    // A body that passes validation (the triggers are gone by now).
    std::string body = e.body ? e.body() : "";
    for (size_t at; (at = body.find(R"("triggerID":"")")) != std::string::npos;) {
      body.replace(at, 14, R"("triggerID":"t")");
    }
    refused.push_back(Call{e.route, fixed(body)});
  }
  refused.push_back(Call{"build.restart"});
  EXPECT_EQ(refused.size(), 25u);
  run.clear();
  for (Call& c : refused) run.push_back(&c);
  CurlRun(url, run, CurlOptions(false));
  for (const Call& c : refused) {
    EXPECT_EQ(c.status, 403) << c.route;
    EXPECT_EQ(c.answer, "authorisation required\n") << c.route;
  }

  // qkctl sends them as it does: without body, or a binary property list.
  // (The property-list writer writes an empty dictionary as an open and
  // a close tag.)
  auto emptyDict = [](const std::pair<int, std::string>& got) {
    return got.first == 0 && got.second.ends_with("<plist version=\"1.0\">\n\t<dict>\n\t</dict>\n</plist>\n");
  };
  auto ping = Qkctl({"keepalive.ping"});
  EXPECT_TRUE(emptyDict(ping)) << ping.second;
  auto [status, methods] = Qkctl({"-format", "json", "authenticator.methods"});
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(methods.starts_with("[\n\t\"PAM\"")) << methods;
  auto observed = Qkctl({"-format", "json", "observer.add", "variable=scheduler.enabled", "observer.observe"});
  EXPECT_EQ(observed.first, 0);
  EXPECT_NE(observed.second.find("\"observer.observe\": [\n\t\t\"scheduler.enabled\"\n\t]"), std::string::npos)
      << observed.second;
  WriteFile(dir + "/e3.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array><dict>"
            "<key>unique ID</key><string>e3</string><key>name</key><string>e3</string>"
            "<key>triggers</key><array/><key>criteria</key><dict><key>conditions</key><array/></dict>"
            "<key>actions</key><array/></dict></array></plist>\n");
  EXPECT_EQ(Qkctl({"eventstore.store", "events=(plist:file://" + dir + "/e3.plist)"}).first, 0);
  EXPECT_NE(Qkctl({"-format", "json", "eventstore.events"}).second.find("\"e3\""), std::string::npos);
  auto performed = Qkctl({"ondemand.perform", "unique ID=e2"});
  EXPECT_TRUE(emptyDict(performed)) << performed.second;

  // Both listener sets serve the protocol's routes and the schedule's, by
  // GET and by POST, at "/api/<area>/<operation>" only; a body that does
  // not decode is logged once, at debug level, under the set's group.
  EXPECT_EQ(post("/api/log/setfilterlevel", R"({"level":"debug"})"), ok);
  EXPECT_EQ(post("/api/listen/applysocket", R"({"uniqueID":"s2","interface":"127.0.0.1","port":0})"), ok);
  const std::string remote = TextAfter(post("/api/listen/sockets", "").second, R"("uRLs":[")");
  ASSERT_TRUE(remote.starts_with("https://127.0.0.1:")) << remote;
  for (auto [set, group] : std::vector<std::pair<std::string, std::string>>{{url, "localapirequest"},
                                                                          {remote, "remoteapirequest"}}) {
    SCOPED_TRACE(set);
    for (const char* body : {"", "{}"}) {
      EXPECT_EQ(Curl(set, "/api/keepalive/ping", false, body), ok) << body;
      EXPECT_EQ(Curl(set, "/api/build/version", false, body).first, "200") << body;
    }
    // The browser interface answers on the loopback socket alone, as JSON
    // only; its root takes every path that names nothing else there.
    EXPECT_EQ(Curl(set, "/audio/set-volume", true).first, set == url ? "406" : "404");
    EXPECT_EQ(Curl(set, "/event-store", true).first, set == url ? "406" : "404");
    EXPECT_EQ(Curl(set, "/uii/builtin/sleep", false).first, set == url ? "200" : "404");
    EXPECT_EQ(Curl(set, "/api/audio/set-volume", true).first, "404");
    EXPECT_EQ(Curl(set, "/api/audio/setvolume", true, R"({"level":20})"), ok);
    // The log service's recent messages carry their group.
    auto logged = [&] {
      RecentLog recent;
      EXPECT_FALSE(base::json::Unmarshal(post("/api/log/recent", "").second, recent));
      std::vector<std::string> lines;
      for (const LogLine& l : recent.recent) {
        if (l.group == group) lines.push_back(l.level + " " + l.message);
      }
      return lines;
    };
    EXPECT_EQ(Curl(set, "/api/audio/setvolume", true, "{").first, "400");
    EXPECT_EQ(logged(), std::vector<std::string>{"information unexpected end of JSON input"});
  }

  // Last, the restart: the orderly stop.
  EXPECT_EQ(post("/api/build/restart", ""), ok);
  EXPECT_EQ(Wait(), 0);
}

// A browser on the other end of the namespace's link sees the configured
// socket come and go; the loopback socket is never advertised, its port is
// handed to the platform instead.
TEST_F(NamespaceDaemon, AdvertisesTheConfiguredSocketsUntilTheStop) {
  base::exec::testing::Streaming browser({std::string(QK_SOURCE_DIR) + "/src/common/discovery/zeroconf/testdata/browse.py", "192.0.2.2"},
                                         "/usr/bin/python3");
  ASSERT_NE(browser.UntilOutput(R"("event": "ready")").find("ready"), std::string::npos);
  const std::string url = StartNotarised();
  ASSERT_FALSE(url.empty());
  const std::string port = url.substr(url.rfind(':') + 1);
  const std::string name = "kivo.tarnwick.test-" + std::filesystem::path(dir).filename().string();
  auto handed = [&] {
    for (JournalLine l : Journal()) {
      if (l.effect == "port" && l.detail["name"] == name && l.detail["port"] == port) return true;
    }
    return false;
  };
  ASSERT_TRUE(Eventually(handed)) << name << " " << port;
  EXPECT_FALSE(Logged("adding discoverable")) << "nothing configured, nothing advertised";

  EXPECT_EQ(Curl(url, "/api/listen/applysocket", true, R"({"uniqueID":"s1","interface":"127.0.0.1","port":0})"),
            (std::pair<std::string, std::string>{"200", "{}\n"}));
  std::string seen = browser.UntilOutput(R"("event": "added")");
  EXPECT_NE(seen.find(R"("name": "s1._qk._tcp.local.")"), std::string::npos) << seen;
  EXPECT_NE(seen.find(R"("api=qkctl")"), std::string::npos) << seen;

  ::kill(proc->Pid(), SIGTERM);
  EXPECT_EQ(Wait(), 0);
  seen = browser.UntilOutput(R"("event": "removed")");
  EXPECT_NE(seen.find(R"({"event": "removed", "name": "s1._qk._tcp.local."})"), std::string::npos) << seen;

  // The stop, in order: notary, port notification, advertisements.
  std::string log = Out();
  size_t stopping = log.find("msg=stopping");
  ASSERT_NE(stopping, std::string::npos) << log;
  std::vector<size_t> at;
  for (std::string step : {"msg=\"cleaning up\" notary.", "msg=\"revoking port notify\"",
                           "msg=\"removing discoverable\""}) {
    at.push_back(log.find(step, stopping));
    EXPECT_NE(at.back(), std::string::npos) << step << "\n" << log.substr(stopping);
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << log.substr(stopping);
}

// "-x run" is run/ of the working directory: its sockets, log and machine
// are found there, and the tool reaches it by the absolute path.
TEST_F(Daemon, ARelativeFolderIsTakenFromTheWorkingDirectory) {
  Start({}, true);
  ASSERT_TRUE(Eventually([&] { return Logged("msg=starting"); })) << Out();
  EXPECT_TRUE(Logged("msg=log path=" + dir + "/kivo.tarnwick.qkd.log")) << Out();
  EXPECT_TRUE(Logged("msg=\"platform assistant\" path=" + machine + "/")) << Out();
  auto [status, answer] = Qkctl({"-format", "json", "keepalive.ping"});
  EXPECT_EQ(status, 0) << answer;
  EXPECT_EQ(answer, "{}\n");
  Stop(SIGTERM);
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
// through the daemon's stand-in machine, and withdraws when signalled. The
// socket's folder, which the service opens to every user, is not the run
// folder: that stays its user's alone.
TEST_F(Daemon, AnAssistantConnectsAndDisconnects) {
  Start();
  ASSERT_TRUE(Eventually([&] { return Logged("msg=starting"); })) << Out();
  std::string assistantLog = dir + "/assistant.log";
  int fd = ::open(assistantLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  auto assistant = base::exec::Command(QK_QKD, {"assistant", "-addr", dir + "/assist/assist", "-log", ""});
  std::vector<std::string> env{"kivo_machine=" + machine};
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  assistant.Env = env;
  assistant.Stderr = base::exec::Redirect::kFile;
  assistant.StderrFile = fd;
  ASSERT_FALSE(assistant.Start());
  ::close(fd);
  bool connected = Eventually([&] { return Logged("assistants.didconnect"); });
  (void)assistant.Signal(SIGTERM);
  (void)base::exec::testing::WaitBounded(assistant, "the assistant to exit on SIGTERM");
  ASSERT_TRUE(connected) << Out() << ReadFile(assistantLog);
  auto mode = [](const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  };
  EXPECT_EQ(mode(dir), 0700u);
  EXPECT_EQ(mode(dir + "/assist"), 0711u);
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
  const std::string what = base::Sprintf("qkctl %q", args);
  auto cmd = base::exec::Command(QK_QKCTL, std::move(args));
  cmd.Stdout = base::exec::Redirect::kCapture;
  cmd.Stderr = base::exec::Redirect::kCapture;
  (void)base::exec::testing::RunBounded(cmd, what);
  QkctlRun r;
  if (cmd.State()) r.status = cmd.State()->ExitCode();
  r.out = cmd.CapturedStdout();
  r.err = cmd.CapturedStderr();
  return r;
}

// A date that the state file cannot write back (an offset carries it out
// of the years 0 to 9999 in UTC) is refused by the readers of outside input:
// a JSON body is answered 400 with the reason in the log, and the tool
// refuses its parameter; nothing of them is stored.
TEST_F(Daemon, DatesTheStateFileCannotWriteAreRefusedByEveryReader) {
  const std::string url = StartNotarised();
  ASSERT_FALSE(url.empty());
  auto event = [](const std::string& id, const std::string& date) {
    return R"({"events":[{"uniqueID":")" + id + R"(","name":")" + id + R"(","triggers":[{"type":"once","date":")" +
           date + R"("}],"criteria":{"conditions":[]},"actions":[]}]})";
  };
  EXPECT_EQ(Curl(url, "/api/eventstore/store", true, event("far-1", "0000-01-01T00:00:00+00:01")).first, "400");
  EXPECT_TRUE(Eventually([&] { return Logged("the date falls in the year -1 in UTC"); })) << Out();
  EXPECT_EQ(Curl(url, "/api/eventstore/store", true, event("far-2", "9999-12-31T23:59:59-00:01")).first, "400");
  EXPECT_TRUE(Eventually([&] { return Logged("the date falls in the year 10000 in UTC"); })) << Out();

  QkctlRun tool = RunQkctl({"-verbose", "-url", "notary://" + dir + "/notary", "scheduler.adjust", "trigger ID=x",
                            "date:date=0000-01-01T00:00:00+00:01"});
  EXPECT_EQ(tool.status, 1) << tool.out << tool.err;
  EXPECT_NE(tool.err.find("unable to parse date: 0000-01-01T00:00:00+00:01 falls in the year -1 in UTC"),
            std::string::npos)
      << tool.err;

  EXPECT_EQ(Curl(url, "/api/eventstore/store", true, event("near", "2031-06-01T09:00:00Z")).first, "200");
  auto listed = Curl(url, "/api/eventstore/events", true);
  EXPECT_EQ(listed.first, "200");
  EXPECT_NE(listed.second.find("\"near\""), std::string::npos) << listed.second;
  EXPECT_EQ(listed.second.find("far-"), std::string::npos) << listed.second;
  Stop(SIGTERM);
}

// A state file whose one event holds a date that no text form can write
// (one that an earlier daemon stored) restores every other event: that
// event alone is refused and logged, and the file is kept beside the next.
TEST_F(Daemon, AStateFileWithAnUnreadableEventRestoresTheOthers) {
  std::string url = StartNotarised();
  ASSERT_FALSE(url.empty());
  for (const char* id : {"first", "unreadable", "last"}) {
    const std::string date = std::string(id) == "unreadable" ? "2031-06-01T09:00:07Z" : "2031-06-01T09:00:00Z";
    EXPECT_EQ(Curl(url, "/api/eventstore/store", true,
                   R"({"events":[{"uniqueID":")" + std::string(id) + R"(","name":")" + id +
                       R"(","triggers":[{"type":"once","date":")" + date +
                       R"("}],"criteria":{"conditions":[]},"actions":[]}]})")
                  .first,
              "200");
  }
  Stop(SIGTERM);

  const std::string path = dir + "/kivo.tarnwick.qkd.plist";
  const base::Time stored = base::Date(2031, base::Month::kJune, 1, 9, 0, 7, 0, base::UTC());
  const std::string unreadable = common::plist::testing::WithUnreadableDate(ReadFile(path), stored);
  WriteFile(path, unreadable);

  url = StartNotarised();
  ASSERT_FALSE(url.empty());
  auto listed = Curl(url, "/api/eventstore/events", true);
  EXPECT_EQ(listed.first, "200");
  EXPECT_NE(listed.second.find("\"first\""), std::string::npos) << listed.second;
  EXPECT_NE(listed.second.find("\"last\""), std::string::npos) << listed.second;
  EXPECT_EQ(listed.second.find("\"unreadable\""), std::string::npos) << listed.second;
  EXPECT_TRUE(Logged("msg=\"restore failed\"")) << Out();
  EXPECT_TRUE(Logged("(\\\"unreadable\\\")")) << Out();
  EXPECT_TRUE(Logged("msg=\"store keeps what it restored\" continuation.key=qke.domains")) << Out();
  Stop(SIGTERM);
  size_t kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with("kivo.tarnwick.qkd.plist.unrestored-")) {
      EXPECT_EQ(ReadFile(entry.path().string()), unreadable);
      ++kept;
    }
  }
  EXPECT_EQ(kept, 1u);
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

// An anonymous crowd of kept-alive HTTP/1.1 connections to url over TLS
// (no certificate), each answered a ping as it opens and pinged again every
// second or so until the crowd goes: its connections stay in use, none is
// left to time out.
class Crowd {
 public:
  Crowd(const std::string& url, const std::string& anchor, int n) : conns_(static_cast<std::size_t>(n)) {
    ctx_ = network::http::testing::NewClientContext(anchor);
    static const unsigned char alpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    SSL_CTX_set_alpn_protos(ctx_, alpn, sizeof alpn);
    const std::string hostport = url.substr(url.find("://") + 3);
    const std::size_t colon = hostport.rfind(':');
    host_ = hostport.substr(0, colon);
    if (host_.starts_with("[")) host_ = host_.substr(1, host_.size() - 2);
    port_ = hostport.substr(colon + 1);
    // Pinged from the first on, while the rest open, well within the
    // daemon's idle time of 5 s.
    keeper_ = std::thread([this] {
      while (!done_) {
        for (Conn& c : conns_) {
          if (done_) break;
          if (c.alive && !Ping(c)) Drop(c);
        }
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, std::chrono::milliseconds(2500), [&] { return done_.load(); });
      }
    });
    std::vector<std::thread> opening;
    for (int t = 0; t < 4; ++t) {
      // Until the daemon takes no more (two handshakes in a row left
      // waiting).
      opening.emplace_back([this, t, n] {
        for (int i = t, failed = 0; i < n && failed < 2; i += 4) {
          const bool made = Connect(conns_[static_cast<std::size_t>(i)]);
          failed = made ? 0 : failed + 1;
          if (made) ++opened_;
        }
      });
    }
    for (auto& t : opening) t.join();
  }
  ~Crowd() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    keeper_.join();
    for (Conn& c : conns_) Drop(c);
    SSL_CTX_free(ctx_);
  }
  Crowd(const Crowd&) = delete;
  Crowd& operator=(const Crowd&) = delete;

  // The connections opened and answered, and those still open when last
  // pinged.
  int Opened() const { return opened_; }
  int Open() const {
    return static_cast<int>(std::count_if(conns_.begin(), conns_.end(), [](const Conn& c) { return c.alive.load(); }));
  }

 private:
  // Made by an opening thread, then the keeper's once alive.
  struct Conn {
    int fd = -1;
    SSL* ssl = nullptr;
    std::atomic<bool> alive{false};
  };
  bool Connect(Conn& c) {
    addrinfo hints{}, *ai = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    if (::getaddrinfo(host_.c_str(), port_.c_str(), &hints, &ai) != 0) return false;
    c.fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A daemon that accepts nothing more leaves the handshake waiting.
    timeval limit{2, 0};
    ::setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(c.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const bool connected = ::connect(c.fd, ai->ai_addr, ai->ai_addrlen) == 0;
    ::freeaddrinfo(ai);
    c.ssl = SSL_new(ctx_);
    SSL_set_fd(c.ssl, c.fd);
    if (!connected || SSL_connect(c.ssl) != 1 || !Ping(c)) {
      Drop(c);
      return false;
    }
    c.alive = true;
    return true;
  }
  // One ping on c and its whole answer.
  static bool Ping(Conn& c) {
    const std::string ask = "POST /api/keepalive/ping HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
    if (SSL_write(c.ssl, ask.data(), static_cast<int>(ask.size())) != static_cast<int>(ask.size())) return false;
    std::string got;
    char buf[4096];
    for (;;) {
      const std::size_t end = got.find("\r\n\r\n");
      if (end != std::string::npos) {
        const std::size_t at = got.find("Content-Length: ");
        const std::size_t length = at == std::string::npos ? 0 : std::stoul(got.substr(at + 16));
        if (got.size() >= end + 4 + length) return got.starts_with("HTTP/1.1 ");
      }
      const int n = SSL_read(c.ssl, buf, sizeof buf);
      if (n <= 0) return false;
      got.append(buf, static_cast<std::size_t>(n));
    }
  }
  static void Drop(Conn& c) {
    c.alive = false;
    if (c.ssl != nullptr) SSL_free(c.ssl);
    if (c.fd >= 0) ::close(c.fd);
    c.ssl = nullptr;
    c.fd = -1;
  }

  SSL_CTX* ctx_ = nullptr;
  std::string host_, port_;
  std::vector<Conn> conns_;
  std::atomic<int> opened_{0};
  std::atomic<bool> done_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::thread keeper_;
};

// Under a service's usual limit of 1,024 descriptors (soft and hard, as
// every daemon here runs) the daemon sizes its caps to them (its start line
// says so), and an anonymous
// crowd of 1,100 kept-alive connections, past where its descriptors would
// run out, keeps neither a user with a certificate nor the notary from
// being answered. (Sized for 20,000 descriptors, the caps ran past them at
// some 988 connections: accepts only waited, the user's connection with
// them, and the notary's accept loop ended at "too many open files",
// removing its socket.)
TEST_F(Daemon, ACrowdPastTheDescriptorsOfALimitOf1024KeepsNoUserOut) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max < 1500) GTEST_SKIP() << "the crowd needs 1,500 descriptors of this process's own";
  own.rlim_cur = own.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
  const std::string url = StartNotarised();
  ASSERT_FALSE(url.empty());
  EXPECT_TRUE(Logged("msg=starting descriptors=1024 connections=717 handshakes=179")) << Out();
  {
    Crowd crowd(url, ReadFile(dir + "/anchor.pem"), 1100);
    EXPECT_GE(crowd.Opened(), 1000);
    EXPECT_GE(crowd.Open(), 700);
    EXPECT_EQ(Curl(url, "/api/keepalive/ping", true), (std::pair<std::string, std::string>{"200", "{}\n"}))
        << "a user's fresh connection beside the crowd";
    NotaryReply again = Notarise();
    EXPECT_EQ(again.status, 200);
    EXPECT_FALSE(again.certificate.empty());
    EXPECT_EQ(Curl(url, "/api/keepalive/ping", true).first, "200") << "with the notary's new certificate";
  }
  EXPECT_FALSE(Logged("too many open files")) << Out();
}

}  // namespace
}  // namespace cmd
