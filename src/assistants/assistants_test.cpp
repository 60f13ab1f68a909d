#include "assistants/assistants.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "assistants/assistant.h"
#include "assistants/assistants_testing.h"
#include "assistants/token/token.h"
#include "authentication/localpeer/localpeer.h"
#include "base/build_path_testing.h"
#include "base/client_lines.h"
#include "base/clock.h"
#include "base/exec/exec.h"
#include "base/http/io.h"
#include "base/json/json.h"
#include "network/http/server.h"
#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "specification/inmemory/records.h"

namespace assistants {
namespace {

namespace fs = std::filesystem;
using platform::testing::Eventually;

std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

base::http::Request MakeRequest(std::string_view method, std::string_view url, std::string body = "") {
  auto r = base::http::NewRequestWithContext(
      base::Background(), method, url, body.empty() ? nullptr : std::make_shared<base::io::StringReader>(body));
  EXPECT_TRUE(r);
  if (!r) return base::http::Request();
  return std::move(*r);
}

struct Answer {
  int code = 0;
  std::string body;
};

Answer Send(const std::string& socket, base::http::Request req) {
  auto resp = network::http::Client(socket).Do(req);
  if (!resp) return {-1, resp.error().Message()};
  auto body = base::io::ReadAll(*resp->body);
  (void)resp->body->Close();
  return {resp->status_code, body.value_or("")};
}

using testing::AssistantProcess;
using testing::Folder;
using testing::Service;

// ---- "/assist", from this process as the assistant ---------------------------

TEST(Assist, OfferRegistrationAndDeregistration) {
  Folder dir;
  Service svc(dir.File("assist.sock"));
  std::string me = std::to_string(::geteuid()) + "." + std::to_string(::getpid());

  Answer offer = Send(svc.socket(), MakeRequest("GET", "http://./assist"));
  ASSERT_EQ(offer.code, 200) << offer.body;
  assistResponse got;
  ASSERT_FALSE(base::json::Unmarshal(offer.body, got));
  std::string want_path = dir.path() + "/" + std::to_string(::geteuid()) + "/" + std::to_string(::getpid());
  EXPECT_EQ(got.Address, want_path);
  EXPECT_EQ(got.Token.size(), 43u);
  EXPECT_TRUE(offer.body.ends_with("}\n"));
  struct stat st{};
  ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0711u);
  ASSERT_EQ(::stat((dir.path() + "/" + std::to_string(::geteuid())).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0770u);
  ASSERT_TRUE(svc.broadcasts().Await(1));
  EXPECT_EQ(svc.Names()[0], "assistants.didappear");
  EXPECT_EQ(*svc.broadcasts().Got()[0].info.Get<std::string>("assistants.profileid"), me);
  // The same process is offered the same token.
  EXPECT_EQ(Send(svc.socket(), MakeRequest("GET", "http://./assist")).body, offer.body);

  auto post = [&](std::string auth, std::string body) {
    auto r = MakeRequest("POST", "http://./assist", std::move(body));
    r.header.Set("Content-Type", "application/x-www-form-urlencoded");
    r.header.Set("Authorization", std::move(auth));
    return Send(svc.socket(), std::move(r));
  };
  std::string hash = got.AssistantToken();
  struct Case {
    std::string name;
    std::string method, path, auth, body;
    int want;
    std::string want_body;
  } refused[] = {
      {"the token itself", "POST", "/assist", got.Token, "graphical=true", 401, "Unauthorized\n"},
      {"not yet listening", "POST", "/assist", hash, "graphical=true", 406, "Not Acceptable\n"},
      {"never registered", "DELETE", "/assist", hash, "", 401, "Unauthorized\n"},
      {"other method", "PUT", "/assist", hash, "", 405, "Method Not Allowed\n"},
      {"trailing slash", "GET", "/assist/", "", "", 404, "404 page not found\n"},
      {"body past the cap", "POST", "/assist", hash, "graphical=" + std::string(64 << 10, 'x'), 413, ""},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto r = MakeRequest(c.method, "http://." + c.path, c.body);
    r.header.Set("Authorization", c.auth);
    r.header.Set("Content-Type", "application/x-www-form-urlencoded");
    Answer a = Send(svc.socket(), std::move(r));
    EXPECT_EQ(a.code, c.want);
    if (!c.want_body.empty()) {
      EXPECT_EQ(a.body, c.want_body);
    }
    EXPECT_TRUE(svc->AssistantSignatures().empty());
  }

  auto listener = network::http::ListenUnix(got.Address);
  ASSERT_TRUE(listener) << listener.error().Message();
  EXPECT_EQ(post(hash, "graphical=true").code, 200);
  EXPECT_EQ(svc->AssistantSignatures(), std::vector<std::string>{me});
  EXPECT_EQ(svc->HasGraphicsAccess(base::Background(), me).value_or(false), true);
  EXPECT_EQ(post(hash, "graphical=").code, 200);
  EXPECT_EQ(svc->HasGraphicsAccess(base::Background(), me).value_or(true), false);
  EXPECT_EQ(svc->Username(base::Background(), me).value_or(""), platform::LookupUserId(std::to_string(::geteuid()))->Username);
  auto unknown = svc->Username(base::Background(), "1.2");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "unknown profile id");

  auto del = MakeRequest("DELETE", "http://./assist");
  del.header.Set("Authorization", hash);
  EXPECT_EQ(Send(svc.socket(), del).code, 200);
  EXPECT_TRUE(svc->AssistantSignatures().empty());
  EXPECT_EQ(Send(svc.socket(), del).code, 401);

  ASSERT_TRUE(svc.broadcasts().Await(5));
  EXPECT_EQ(svc.Names(), (std::vector<std::string>{"assistants.didappear", "assistants.didappear",
                                                   "assistants.didconnect", "assistants.didconnect",
                                                   "assistants.diddisconnect"}));
  ::unlink(got.Address.c_str());
}

TEST(Assist, AnAssistingPathPastTheSocketLimitIsRefused) {
  // A socket folder long enough that "<folder>/<uid>/<pid>" exceeds 104
  // bytes while the socket's own path still fits.
  Folder base;
  std::string dir = base.path() + "/" + std::string(101 - base.path().size(), 'd');
  fs::create_directories(dir);
  Service svc(dir + "/s");
  Answer a = Send(svc.socket(), MakeRequest("GET", "http://./assist"));
  EXPECT_EQ(a.code, 500);
  EXPECT_TRUE(fs::is_directory(dir + "/" + std::to_string(::geteuid())));
  ASSERT_EQ(svc.log().With("exceeds max socket length").size(), 1u);
  EXPECT_EQ(svc.log().With("exceeds max socket length")[0].attrs["max"], "104");
}

TEST(Assist, ShutdownRemovesTheSocketAndKeepsNoBroadcast) {
  Folder dir;
  auto svc = std::make_unique<Service>(dir.File("assist.sock"));
  EXPECT_TRUE(fs::exists(svc->socket()));
  EXPECT_FALSE((**svc).Shutdown(base::Background()));
  EXPECT_FALSE(fs::exists(svc->socket()));
  EXPECT_TRUE(svc->log().Await("assistant service closed"));
  EXPECT_TRUE(svc->log().With("assistant serve error").empty());
}

TEST(ProfileSlice, SortsGraphicalFirstThenByUserThenAddress) {
  auto make = [](std::string uid, bool graphical, std::string addr) {
    auto c = std::make_shared<authentication::localpeer::Credentials>();
    c->Uid = std::move(uid);
    c->Pid = 1;
    return std::make_shared<Profile>(std::move(addr), "t", c, graphical);
  };
  ProfileSlice s{{make("502", false, "/a"), make("503", true, "/b"), make("501", true, "/c"), make("501", true, "/a")}};
  s.Sort();
  std::vector<std::string> got;
  for (const auto& p : s.profiles) got.push_back(p->Address() + "@" + p->Credentials()->Uid);
  EXPECT_EQ(got, (std::vector<std::string>{"/a@501", "/c@501", "/b@503", "/a@502"}));
  EXPECT_TRUE(s.profiles[0]->Equal(make("9", false, "/a").get()));
  EXPECT_FALSE(s.profiles[0]->Equal(nullptr));
  EXPECT_EQ(s.profiles[0]->String(), "/a (501.1)");
}

// ---- The operations, against assistant processes ------------------------------

class Operations : public ::testing::Test {
 protected:
  // Each case counts its own lines.
  void SetUp() override { Limit(1000); }
  void TearDown() override { base::SetClientLineLimitForTesting(nullptr); }
  // The lines a client causes pass a limiter of perSecond on clock_.
  void Limit(int perSecond) {
    clientLines_ = std::make_unique<base::ClientLines>(base::ClientLines::Options{perSecond, clock_});
    base::SetClientLineLimitForTesting(clientLines_.get());
  }

  testing::TrustHelpers trust_;
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>(
      base::Date(2026, base::Month::kMarch, 1, 0, 0, 0, 0, base::UTC()), base::FakeClock::Options{.monotonic = true});
  std::unique_ptr<base::ClientLines> clientLines_;
};

TEST_F(Operations, NoAssistantMeansNoConnection) {
  Folder dir;
  Service svc(dir.File("assist.sock"));
  auto apps = svc->RunningApplications(base::Background());
  ASSERT_TRUE(apps);
  EXPECT_TRUE(apps->empty());
  EXPECT_EQ(svc->IsFullScreen(base::Background()).value_or(true), false);
  EXPECT_FALSE(svc->LogOut(base::Background()));
  EXPECT_TRUE(svc.log().With("requesting assistant do").empty());
}

TEST_F(Operations, AssistantsAnswerInProfileOrder) {
  Folder dir;
  Service svc(dir.File("assist.sock"));
  AssistantProcess a(dir.File("assist.sock")), b(dir.File("assist.sock"));
  ASSERT_FALSE(a.machine().ToolWithInput({"write", "applications.json"},
                                         R"([{"pid":10,"id":"a.app","local":"A","path":"/A.app","policy":"regular"}])"));
  ASSERT_FALSE(b.machine().ToolWithInput({"write", "applications.json"},
                                         R"([{"pid":20,"id":"b.app","local":"B","path":"/B.app","policy":"regular"}])"));
  ASSERT_FALSE(a.machine().ToolWithInput({"write", "system.json"}, R"({"fullScreen":true,"graphical":true})"));
  ASSERT_FALSE(b.machine().ToolWithInput({"write", "system.json"}, R"({"fullScreen":true,"graphical":true})"));
  ASSERT_TRUE(svc.Registered({a.ID(), b.ID()}));
  // Same user: the lower address (the lower process id text) comes first.
  bool a_first = dir.path() + "/0/" + std::to_string(std::stoll(a.ID().substr(2))) <
                 dir.path() + "/0/" + std::to_string(std::stoll(b.ID().substr(2)));

  auto apps = svc->RunningApplications(base::Background());
  ASSERT_TRUE(apps) << apps.error().Message();
  ASSERT_EQ(apps->size(), 2u);
  EXPECT_EQ((*apps)[0]->ID, a_first ? "a.app" : "b.app");

  auto full = svc->IsFullScreen(base::Background());
  ASSERT_TRUE(full) << full.error().Message();
  EXPECT_TRUE(*full);

  // Both logged-in assistants get the same launch description.
  auto desc = std::make_shared<specification::inmemory::ApplicationDescription>();
  desc->PrivatePath = "/Applications/Mail.app";
  desc->PrivateUser = "QKE:logged in";
  ASSERT_FALSE(svc->LaunchApplication(base::Background(), desc));
  auto ja = a.machine().JournalWith("\"description\"");
  auto jb = b.machine().JournalWith("\"description\"");
  ASSERT_EQ(ja.size(), 1u);
  ASSERT_EQ(jb.size(), 1u);
  EXPECT_NE(ja[0].find("Mail.app"), std::string::npos);
  EXPECT_EQ(ja[0].substr(ja[0].find("description")), jb[0].substr(jb[0].find("description")));

  EXPECT_FALSE(a.Terminate());
  EXPECT_FALSE(b.Terminate());
  EXPECT_TRUE(Eventually([&] { return svc->AssistantSignatures().empty(); }));
  EXPECT_NE(a.Log().find("shutting down"), std::string::npos);
  // The first true answer ends the exchange: the second is never asked.
  auto asked = [](const std::string& log) {
    size_t n = 0;
    for (size_t at = 0; (at = log.find("msg=served url=/fullscreen", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  EXPECT_EQ(asked(a.Log()) + asked(b.Log()), 1u);
}

TEST_F(Operations, DeadAndImpostorAssistantsFailTheirExchangeOnly) {
  Folder dir;
  Service svc(dir.File("assist.sock"));
  AssistantProcess dead(dir.File("assist.sock")), impostor(dir.File("assist.sock"));
  ASSERT_TRUE(svc.Registered({dead.ID(), impostor.ID()}));
  std::string dead_path = (*svc->profileWithUID(dead.ID()))->Address();
  std::string taken_path = (*svc->profileWithUID(impostor.ID()))->Address();
  dead.Kill();
  impostor.Kill();
  ::unlink(dead_path.c_str());
  ::unlink(taken_path.c_str());
  // Another process now listens where the assistant did.
  auto listener = base::exec::Command(QK_ASSISTANT_HELPER, {dir.path(), "listen", taken_path, dir.File("bytes")});
  auto ready = listener.StdoutPipe();
  ASSERT_TRUE(ready);
  ASSERT_FALSE(listener.Start());
  char buf[8];
  ASSERT_GT((*ready)->Read(buf).n, 0u);

  auto full = svc->IsFullScreen(base::Background());
  ASSERT_FALSE(full);
  std::string text = full.error().Message();
  EXPECT_NE(text.find("dial unix " + dead_path), std::string::npos) << text;
  EXPECT_NE(text.find("trust " + taken_path), std::string::npos) << text;
  EXPECT_TRUE(Eventually([&] { return ReadText(dir.File("bytes")) == "0\n"; })) << ReadText(dir.File("bytes"));
  EXPECT_EQ(svc.log().With("assistant do failed").size(), 2u);
  (void)listener.Kill();
  (void)listener.Wait();
}

// This process as an assistant of its own: canned answers on its socket.
// An assistant runs as its user: a reply past its bound is read no further
// and counts as malformed, and the lines of its malformed replies are
// written at most twice a second for that user, then counted.
TEST_F(Operations, StatusesAreLoggedRedirectsNotFollowedAndRepliesBounded) {
  Folder dir;
  Service svc(dir.File("assist.sock"));
  Answer offer = Send(svc.socket(), MakeRequest("GET", "http://./assist"));
  assistResponse got;
  ASSERT_FALSE(base::json::Unmarshal(offer.body, got));
  std::vector<std::string> paths;
  std::mutex mu;
  // Past the first answer, /applications answers this many empty records.
  std::atomic<int64_t> empties = -1;
  network::http::Server server({.handler = [&](base::http::ResponseWriter& w, base::http::Request& r) {
    {
      std::lock_guard lock(mu);
      paths.push_back(r.url.path + " " + r.header.Get("Authorization"));
    }
    if (r.url.path == "/logout") return base::http::Error(w, "no", 500);
    if (r.url.path == "/redirect") return base::http::Redirect(w, r, "/elsewhere", 302);
    if (r.url.path == "/applications" && empties >= 0) {
      std::string list = "[";
      for (int64_t i = 0; i < empties; ++i) list += i ? ",{}" : "{}";
      (void)w.Write(list + "]");
      return;
    }
    if (r.url.path == "/applications") {
      const std::string app = R"({"pid":10,"id":"a.app","local":"A","path":"/A.app","policy":"regular"},)";
      (void)w.Write("[");
      for (int64_t n = 0; n <= (int64_t{8} << 20); n += static_cast<int64_t>(app.size())) (void)w.Write(app);
      (void)w.Write(app.substr(0, app.size() - 1) + "]");
    }
    if (r.url.path == "/fullscreen") (void)w.Write(std::string(4 << 10, ' ') + "true");
  }});
  auto ln = network::http::ListenUnix(got.Address);
  ASSERT_TRUE(ln);
  std::thread serving([&] { (void)server.Serve(*ln); });
  auto post = MakeRequest("POST", "http://./assist", "graphical=true");
  post.header.Set("Content-Type", "application/x-www-form-urlencoded");
  post.header.Set("Authorization", got.AssistantToken());
  ASSERT_EQ(Send(svc.socket(), std::move(post)).code, 200);

  EXPECT_FALSE(svc->LogOut(base::Background()));
  ASSERT_EQ(svc.log().With("assistant returned an error").size(), 1u);
  EXPECT_EQ(svc.log().With("assistant returned an error")[0].attrs["statuscode"], "500");
  int status = 0;
  EXPECT_FALSE(svc->do_(base::Background(), matchGraphical(), "/redirect",
                        [&](const ProfileRef&, network::http::Response& resp) {
                          status = resp.status_code;
                          (void)resp.body->Close();
                        }));
  EXPECT_EQ(status, 302);
  auto apps = svc->RunningApplications(base::Background());
  ASSERT_TRUE(apps) << apps.error().Message();
  EXPECT_TRUE(apps->empty());
  EXPECT_EQ(svc->IsFullScreen(base::Background()).value_or(true), false);
  auto malformed = svc.log().With("malformed response");
  ASSERT_EQ(malformed.size(), 2u);
  for (auto& line : malformed) EXPECT_NE(line.attrs["error"].find("http: request body too large"), std::string::npos);
  std::string request_hash = token::Hash(got.Token, svc.socket());
  EXPECT_EQ(paths, (std::vector<std::string>{"/logout " + request_hash, "/redirect " + request_hash,
                                             "/applications " + request_hash, "/fullscreen " + request_hash}));
  Limit(2);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(svc->IsFullScreen(base::Background()).value_or(true), false);
  EXPECT_EQ(svc.log().With("malformed response").size(), 4u);
  EXPECT_TRUE(svc.log().With("client lines left out").empty());
  clock_->Advance(base::Second);
  auto told = svc.log().With("client lines left out");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].attrs["principal"], "uid " + std::to_string(::geteuid()));
  EXPECT_EQ(told[0].attrs["lines"], "998");

  // Within its length, a reply of more records than a session runs is
  // malformed too; as many as a session may run are read.
  empties = internal::kMaxApplications + 1;
  apps = svc->RunningApplications(base::Background());
  ASSERT_TRUE(apps) << apps.error().Message();
  EXPECT_TRUE(apps->empty());
  malformed = svc.log().With("malformed response");
  ASSERT_FALSE(malformed.empty());
  EXPECT_NE(malformed.back().attrs["error"].find("json: document too large"), std::string::npos)
      << malformed.back().attrs["error"];
  empties = internal::kMaxApplications;
  apps = svc->RunningApplications(base::Background());
  ASSERT_TRUE(apps) << apps.error().Message();
  EXPECT_EQ(apps->size(), static_cast<size_t>(internal::kMaxApplications));
  (void)server.Close();
  serving.join();
  ::unlink(got.Address.c_str());
}

}  // namespace
}  // namespace assistants
