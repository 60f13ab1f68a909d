#include "assistants/assistant.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "assistants/token/token.h"
#include "base/build_path_testing.h"
#include "base/exec/exec.h"
#include "base/exec/wait_testing.h"
#include "base/http/io.h"
#include "network/http/server.h"
#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "specification/inmemory/records.h"

namespace assistants {
namespace {

namespace fs = std::filesystem;
using platform::testing::Eventually;

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string TempDir() {
  static int serial = 0;
  std::string dir = "/tmp/qk-at" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A daemon socket in this process answering "/assist" with a fixed reply.
class FakeDaemon {
 public:
  FakeDaemon(const std::string& socket, int code, std::string body)
      : server_({.handler = [code, body](base::http::ResponseWriter& w, base::http::Request&) {
          w.WriteHeader(code);
          (void)w.Write(body);
        }}) {
    auto ln = network::http::ListenUnix(socket);
    EXPECT_TRUE(ln);
    if (!ln) return;
    serving_ = std::thread([this, ln = *ln] { (void)server_.Serve(ln); });
  }
  ~FakeDaemon() {
    (void)server_.Close();
    if (serving_.joinable()) serving_.join();
  }

 private:
  network::http::Server server_;
  std::thread serving_;
};

TEST(Offer, RepliesAreCheckedBeforeAnythingElse) {
  std::string dir = TempDir();
  std::string at104 = "/" + std::string(103, 'a');
  struct Case {
    std::string name;
    int code;
    std::string body;
    std::string want_error;  // empty: accepted
  } cases[] = {
      {"both empty", 200, R"({"address":"","token":""})", "empty address"},
      {"empty token", 200, R"({"address":"/x","token":""})", "empty token"},
      {"a third field", 200, R"({"address":"/x","token":"t","extra":1})", "extra"},
      {"104 bytes", 200, R"({"address":")" + at104 + R"(","token":"t"})", ""},
      {"105 bytes", 200, R"({"address":")" + at104 + R"(b","token":"t"})", "exceeded max socket name length"},
      {"declined", 406, "", "assistance declined"},
      {"other status", 500, "", "Internal Server Error (500)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string socket = dir + "/d.sock";
    ::unlink(socket.c_str());
    FakeDaemon daemon(socket, c.code, c.body);
    Assistant a(socket, base::Logger());
    auto got = a.offer(base::Background());
    if (c.want_error.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->response.Address, at104);
      EXPECT_EQ(got->credentials->Pid, ::getpid());
    } else {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().Message().find(c.want_error), std::string::npos) << got.error().Message();
      // The retry loop tells a declined offer by identity.
      EXPECT_EQ(base::Is(got.error(), ErrAssistanceDeclined), c.code == 406);
    }
  }
  fs::remove_all(dir);
}

TEST(Offer, AnUntrustedDaemonSocketIsSentNothing) {
  std::string dir = TempDir();
  std::string socket = dir + "/d.sock";
  auto listener = base::exec::Command(QK_ASSISTANT_HELPER, {dir, "listen", socket, dir + "/bytes"});
  auto ready = listener.StdoutPipe();
  ASSERT_TRUE(ready);
  ASSERT_FALSE(listener.Start());
  char buf[8];
  ASSERT_GT((*ready)->Read(buf).n, 0u);
  authentication::localpeer::SetGroupLookup([](std::string_view) -> base::Result<std::string> { return "4242"; });
  auto got = Assistant(socket, base::Logger()).offer(base::Background());
  authentication::localpeer::SetGroupLookup(nullptr);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "untrusted");
  EXPECT_TRUE(Eventually([&] { return Slurp(dir + "/bytes") == "0\n"; })) << Slurp(dir + "/bytes");
  (void)listener.Kill();
  (void)listener.Wait();
  fs::remove_all(dir);
}

// The daemon's service here, one assistant process on a machine of its own.
class Served : public ::testing::Test {
 protected:
  void SetUp() override {
    authentication::localpeer::SetGroupLookup([](std::string_view) -> base::Result<std::string> { return "0"; });
    dir_ = TempDir();
    helper_machine_ = std::make_unique<platform::testing::StandInMachine>();
    probe_ = helper_machine_->File("probe");
    fs::copy_file(QK_PROBE, probe_);
    fs::permissions(probe_, fs::perms(0755));
    auto me = platform::LookupUserId(std::to_string(::geteuid()));
    ASSERT_TRUE(me);
    account_ = me->Username;
    ASSERT_FALSE(helper_machine_->ToolWithInput(
        {"write", "accounts.json"},
        base::Sprintf(R"([{"name":"%s","uid":%s,"gid":%s,"home":"%s","groups":[],"environment":[]}])", me->Username,
                      me->Uid, me->Gid, me->HomeDir)));
    daemon_machine_ = std::make_unique<platform::testing::StandInMachine>();
    auto c = New(base::Background(), b_.controller(), dir_ + "/assist.sock", logger_);
    ASSERT_TRUE(c) << c.error().Message();
    svc_ = std::move(*c);
    b_.Observe(svc_.get());
    helper_ = base::exec::Command(QK_ASSISTANT_HELPER, {helper_machine_->dir(), "serve", dir_ + "/assist.sock"});
    helper_.Stderr = base::exec::Redirect::kCapture;
    ASSERT_FALSE(helper_.Start());
    id_ = std::to_string(::geteuid()) + "." + std::to_string(helper_.Pid());
    if (!Eventually([&] { return svc_->AssistantSignatures() == std::vector<std::string>{id_}; })) {
      stopped_ = true;
      (void)helper_.Kill();
      (void)helper_.Wait();
      FAIL() << "the assistant did not register:\n" << helper_.CapturedStderr();
    }
  }
  void TearDown() override {
    if (!stopped_) {
      (void)helper_.Kill();
      (void)helper_.Wait();
    }
    if (svc_) (void)svc_->Shutdown(base::Background());
    svc_.reset();
    daemon_machine_.reset();
    helper_machine_.reset();
    authentication::localpeer::SetGroupLookup(nullptr);
    fs::remove_all(dir_);
  }
  base::Error Terminate() {
    stopped_ = true;
    (void)helper_.Signal(SIGTERM);
    return base::exec::testing::WaitBounded(helper_, "the assistant to exit on SIGTERM");
  }
  std::shared_ptr<specification::inmemory::External> Probe(std::string user) {
    auto e = std::make_shared<specification::inmemory::External>();
    e->PrivateType = specification::ExternalType::kExternal;
    e->PrivateExecutable = probe_;
    e->PrivateUser = std::move(user);
    e->PrivateRedirectStandardOut = dir_ + "/out";
    return e;
  }
  static void AddEnv(specification::inmemory::External& e, std::string name, std::string value) {
    auto v = std::make_shared<specification::inmemory::EnvironmentVariable>();
    v->PrivateName = std::move(name);
    v->PrivateValue = std::move(value);
    if (!e.PrivateAdditionalEnvironment) e.PrivateAdditionalEnvironment.emplace();
    e.PrivateAdditionalEnvironment->push_back(v);
  }

  std::string dir_;
  std::unique_ptr<platform::testing::StandInMachine> helper_machine_, daemon_machine_;
  std::string probe_, account_;
  platform::testing::LoopedBroadcasts b_;
  platform::testing::LogCapture log_;
  base::Logger logger_{std::shared_ptr<base::Handler>(&log_, [](base::Handler*) {})};
  std::unique_ptr<Controller> svc_;
  base::exec::Cmd helper_;
  std::string id_;
  bool stopped_ = false;
};

TEST_F(Served, OnlyTheDaemonProcessWithTheRequestHashIsServed) {
  ProfileRef p = *svc_->profileWithUID(id_);
  std::string hash = token::Hash(p->Token(), svc_->addr());
  auto out = base::exec::Command(QK_ASSISTANT_HELPER, {dir_, "get", p->Address(), "/fullscreen", hash}).Output();
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(*out, "401\n");
  // From the daemon itself, without the hash.
  auto req = base::http::NewRequest("GET", "http://./fullscreen");
  auto resp = network::http::Client(p->Address()).Do(*req);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status_code, 401);
  EXPECT_EQ(base::io::ReadAll(*resp->body).value_or(""), "Unauthorized\n");
  EXPECT_EQ(svc_->IsFullScreen(base::Background()).value_or(true), false);
  // Any other path is not found.
  int status = 0;
  EXPECT_FALSE(svc_->do_(base::Background(), matchGraphical(), "/Applications",
                         [&](const ProfileRef&, network::http::Response& r) {
                           status = r.status_code;
                           (void)r.body->Close();
                         }));
  EXPECT_EQ(status, 404);
  EXPECT_FALSE(Terminate());
  EXPECT_NE(helper_.CapturedStderr().find("msg=\"unauthorised request\""), std::string::npos);
  EXPECT_NE(helper_.CapturedStderr().find("msg=\"unauthorised request token\""), std::string::npos);
  EXPECT_NE(helper_.CapturedStderr().find("msg=\"request not found\""), std::string::npos);
}

TEST_F(Served, ExecuteRunsAsTheAssistantsAccountAndOutlivesTheDaemon) {
  // A failing external: 200 at once, an empty body, "executable failed".
  auto failing = Probe("QKE:logged in");
  AddEnv(*failing, "PROBE_EXIT", "1");
  auto body = base::json::Marshal(failing);
  ASSERT_TRUE(body);
  auto req = base::http::NewRequest("POST", "http://./execute", std::make_shared<base::io::StringReader>(*body));
  int status = 0;
  std::string reply = "<none>";
  EXPECT_FALSE(svc_->doWithRequest(matchGraphical(), *req, [&](const ProfileRef&, network::http::Response& r) {
    status = r.status_code;
    reply = base::io::ReadAll(*r.body).value_or("<error>");
    (void)r.body->Close();
  }));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(reply, "");
  // The operation returns once the external has ended.
  EXPECT_FALSE(svc_->ExecuteExternal(base::Background(), failing));
  EXPECT_EQ(log_.With("executed external").size(), 1u);

  // "QKE:active user" is the assistant's own account; the daemon going away
  // leaves the process running.
  fs::remove(dir_ + "/out");
  auto waiting = Probe("QKE:active user");
  AddEnv(*waiting, "PROBE_AWAIT", dir_ + "/go");
  body = base::json::Marshal(waiting);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  req = base::http::NewRequestWithContext(ctx, "POST", "http://./execute", std::make_shared<base::io::StringReader>(*body));
  std::thread daemon([&, r = *req] {
    (void)svc_->doWithRequest(matchGraphical(), r, [&](const ProfileRef&, network::http::Response& resp) {
      (void)base::io::ReadAll(*resp.body);
      (void)resp.body->Close();
    });
  });
  ASSERT_TRUE(Eventually([&] { return Slurp(dir_ + "/out").find("pid=") != std::string::npos; }));
  cancel();
  daemon.join();
  std::string out = Slurp(dir_ + "/out");
  EXPECT_NE(out.find("uid=" + std::to_string(::geteuid()) + "\n"), std::string::npos);
  EXPECT_NE(out.find("env=USER=" + account_ + "\n"), std::string::npos);
  std::string pid = out.substr(out.find("pid=") + 4);
  pid = pid.substr(0, pid.find('\n'));
  EXPECT_TRUE(fs::exists("/proc/" + pid)) << "the external ended with the daemon's request";
  std::ofstream(dir_ + "/go") << "";
  EXPECT_TRUE(Eventually([&] { return !fs::exists("/proc/" + pid); }));

  EXPECT_FALSE(Terminate());
  std::string log = helper_.CapturedStderr();
  EXPECT_NE(log.find("msg=\"executable failed\""), std::string::npos);
  EXPECT_NE(log.find("msg=exited"), std::string::npos);
}

TEST_F(Served, EndingTheRunContextDeregistersOnce) {
  EXPECT_FALSE(Terminate());
  EXPECT_NE(helper_.CapturedStderr().find("served\n"), std::string::npos);
  EXPECT_TRUE(svc_->AssistantSignatures().empty());
  ASSERT_TRUE(Eventually([&] {
    auto n = b_.Names();
    return std::count(n.begin(), n.end(), "assistants.diddisconnect") == 1;
  }));
  auto n = b_.Names();
  EXPECT_EQ(std::count(n.begin(), n.end(), "assistants.diddisconnect"), 1);
}

}  // namespace
}  // namespace assistants
