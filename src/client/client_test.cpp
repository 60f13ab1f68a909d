#include "client/client.h"
#include "client/defaults.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include "api/defaults/defaults.h"
#include "api/http.h"
#include "api/variabletrigger.h"
#include "authentication/authentication_testing.h"
#include "authorisation/authorisation.h"
#include "base/clock.h"
#include "base/exec/exec.h"
#include "base/exec/streaming_testing.h"
#include "base/exec/wait_testing.h"
#include "base/http/recorder.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "base/wait_testing.h"
#include "base/x509/x509.h"
#include "broadcast/recorder_testing.h"
#include "broadcast/scoped.h"
#include "certificate/certificate_testing.h"
#include "common/specification/runtime/web/router.h"
#include "engine/engine.h"
#include "internal/log_testing.h"
#include "internal/requests/requests.h"
#include "logging/logging.h"
#include "network/discovery/discovery.h"
#include "network/eventstream/eventstream.h"
#include "common/specification/runtime/web/api.h"
#include "network/http/tls_testing.h"
#include "network/servers/servers.h"
#include "notification/notification.h"
#include "observer/observer.h"
#include "persistence/controller.h"
#include "platform/platform_testing.h"
#include "softwareupdate/softwareupdate.h"
#include "sources/sources.h"
#include "ui/defaults/defaults.h"
#include "ui/ui.h"

namespace client {
namespace {

// A hub over an engine on a loop of its own (never run) and a stand-in
// machine.
class Hub : public ::testing::Test {
 protected:
  void SetUp() override {
    // As every start of the executable installs them.
    ASSERT_FALSE(api::defaults::SetDynamicDefaults());
    ASSERT_FALSE(ui::defaults::SetDynamicDefaults());
    char tmpl[] = "/tmp/qk-hub.XXXXXX";
    dir = ::mkdtemp(tmpl);
    state = persistence::New("hub", dir, lines.Logger());
    engine = engine::New(ctx, *loop, bc, state.get(), dir + "/assist", lines.Logger()).value();
    logService = logging::New(ctx, bc, lines.Logger(), nullptr, {});
  }
  void TearDown() override {
    hub.reset();
    network::discovery::SetPlatform({});
    EXPECT_FALSE(engine->Close());
    engine.reset();
    ::unsetenv("kivo_stress");
    std::filesystem::remove_all(dir);
  }
  base::Result<std::unique_ptr<Client>> Make(const std::string& testFolder) {
    return New(ctx, *loop, bc, *engine, dir + "/notary", *logService, nullptr, "1.2.3", "20261016.134205", testFolder,
               lines.Logger());
  }

  platform::testing::StandInMachine machine;
  base::Context ctx = base::Background();
  internal::testing::Lines lines;
  std::unique_ptr<runloop::RunLoop> loop = runloop::New();
  broadcast::BroadcastController bc{"test", loop.get(), base::Logger()};
  std::string dir;
  std::unique_ptr<persistence::PersistenceController> state;
  std::unique_ptr<engine::Engine> engine;
  std::unique_ptr<logging::Logger> logService;
  std::unique_ptr<Client> hub;
};

TEST_F(Hub, StoresFollowTheEnginesAndShutdownRunsOnce) {
  // The stress setting counts only in the regression-test mode.
  ::setenv("kivo_stress", "1", 1);
  auto made = Make("");
  ASSERT_TRUE(made) << made.error().Message();
  hub = std::move(*made);
  EXPECT_EQ(hub->localDomain, "Local");
  EXPECT_EQ(authentication::notary::ClientCertificateLifetime(), 24 * base::Hour);
  EXPECT_EQ(certificate::ValidityPeriod(), 730 * 24 * base::Hour);

  std::vector<std::string> keys = engine->Continuation->Keys();
  ASSERT_GE(keys.size(), 9u);
  std::vector<std::string> hubKeys(keys.end() - 9, keys.end());
  EXPECT_EQ(hubKeys, (std::vector<std::string>{"qkc.log", "qkc.authorisation", "qkc.notification", "qkc.certificates",
                                               "qkc.certificateauthentication", "qkc.softwareupdate", "qkc.sources",
                                               "qkc.servers", "qkc.fileconfiguration"}));
  EXPECT_EQ(keys.size(), engine::Stores(*engine).size() + 9);

  EXPECT_TRUE(std::filesystem::exists(dir + "/notary"));
  EXPECT_FALSE(hub->Shutdown(ctx));
  EXPECT_FALSE(std::filesystem::exists(dir + "/notary"));
  EXPECT_FALSE(hub->Shutdown(ctx));
  EXPECT_EQ(lines.With("client shut down already called").size(), 1u);
}

TEST_F(Hub, NeedsTheDatedAndTheSessionTimeTriggers) {
  // An engine whose triggers lack the session-time kind.
  std::unique_ptr<triggers::Triggers> all = std::move(engine->Triggers);
  engine->Triggers = triggers::New(bc, lines.Logger());
  ASSERT_FALSE(engine->Triggers->AddController(::specification::TriggerType::kOnce,
                                               all->Controller(::specification::TriggerType::kOnce)));
  auto made = Make("");
  engine->Triggers = std::move(all);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Message(), "missing trigger user session time");
}

TEST_F(Hub, NeedsTheSupportDirectoryEvenInTheTestMode) {
  // The test folder takes the support directory's place for the browser
  // users' states, but the directory is asked for all the same.
  ASSERT_FALSE(machine.ToolWithInput({"write", "replies.json"},
                                     R"({"supportdirectory":{"status":1,"stderr":"no support directory"}})"));
  auto made = Make(dir + "/run1");
  // The platform's failure, unchanged.
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Message(), "exit status 1");
}

TEST_F(Hub, StressShortensTheLifetimesInTheTestMode) {
  ::setenv("kivo_stress", "1", 1);
  auto made = Make(dir + "/run1/");
  ASSERT_TRUE(made) << made.error().Message();
  hub = std::move(*made);
  EXPECT_EQ(hub->localDomain, "test-run1");
  EXPECT_EQ(authentication::notary::ClientCertificateLifetime(), 10 * base::Second);
  EXPECT_EQ(certificate::ValidityPeriod(), 60 * base::Second);
  EXPECT_FALSE(hub->Shutdown(ctx));
  authentication::notary::SetClientCertificateLifetime(authentication::notary::kDefaultClientCertificateLifetime);
  certificate::SetValidityPeriod(certificate::kDefaultValidityPeriod);
}

// ---- The hub's broadcasts and what it makes known -----------------------------

// The components' notifications come back from the hub, with their own info,
// under the variables they change, or under their own names when no variable
// is mapped.
TEST_F(Hub, BridgesComponentNotificationsToVariables) {
  auto made = Make("");
  ASSERT_TRUE(made) << made.error().Message();
  hub = std::move(*made);
  broadcast::testing::Recorder rec(bc);
  rec.Observe(hub.get());
  using broadcast::Identity;
  struct Row {
    broadcast::Broadcaster from;
    std::vector<std::string> names;
    std::string variable;  // "": passed on under its own name
  };
  const Row rows[] = {
      {Identity(*logService), {"logging.didsend"}, "log.recent"},
      {Identity(*logService), {"logging.didsetfilter"}, "log.filterlevel"},
      {Identity(*engine->Scheduler), {"scheduler.enabled.didchange"}, "scheduler.enabled"},
      {Identity(*engine->Scheduler),
       {"scheduler.pending.conditions.didadd", "scheduler.pending.conditions.didremove",
        "scheduler.performing.actions.didadd", "scheduler.performing.actions.didremove"},
       "scheduler.active"},
      {Identity(*engine->Scheduler), {"scheduler.something.else"}, ""},
      {Identity(*engine->Events), {"events.set", "events.remove"}, "eventstore.events"},
      {Identity(*engine->Assistants), {"assistants.didconnect", "assistants.diddisconnect"}, "scheduler.assistants"},
      {Identity(*engine->OnDemand), {"ondemand.didadd", "ondemand.didremove"}, "ondemand.available"},
      {Identity(*hub->variablePending), {"scheduler.pending"}, ""},
      {Identity(*hub->Notification),
       {"notifications.current", "notifications.notifyperiod", "notifications.postponeperiod"},
       ""},
      {Identity(*engine->Warnings),
       {"warnings.didadd", "warnings.didremove", "warnings.warningperiod"},
       "notifications.warning"},
      {hub->Servers->Self(), {"api.servers.didset", "api.servers.didremove"}, "listen.sockets"},
      {Identity(*hub->Sources), {"sources.didset", "sources.didremove"}, "listen.sources"},
      {Identity(*hub->Sources), {"sources.didbeginfetch"}, ""},
      {Identity(*hub->Authorisation), {"authorisation.rights.didchange"}, "authorisation.rights"},
      {Identity(*engine->PowerSourceBridge),
       {"powersource.didbegincharging", "powersource.didendcharging", "powersource.didconnect",
        "powersource.diddisconnect", "powersource.statedidchange", "powersource.healthdidchange",
        "powersource.currentcapacitydidchange", "powersource.secondsremainingdidchange"},
       "power.sources"},
      {Identity(*engine->Domains), {"domains.set", "domains.removed"}, "domainstore.domains"},
      {Identity(*hub->softwareUpdate), {"softwareupdate.automatic.didchange"}, "softwareupdate.automatic"},
      {Identity(*hub->softwareUpdate), {"softwareupdate.available.didchange"}, "softwareupdate.available"},
      {Identity(*hub->softwareUpdate), {"softwareupdate.state.didchange"}, "softwareupdate.state"},
      {Identity(*hub->softwareUpdate), {"softwareupdate.statemessage.didchange"}, "softwareupdate.statemessage"},
      {Identity(*hub->softwareUpdate), {"softwareupdate.stateprogress.didchange"}, "softwareupdate.stateprogress"},
      {Identity(*hub->softwareUpdate), {"softwareupdate.didcheck"}, ""},
  };
  size_t renamed = 0;
  for (const Row& row : rows) {
    for (const std::string& name : row.names) {
      SCOPED_TRACE(name);
      // Other observers of the component may post too: the hub's re-post is
      // the one that carries this very info map.
      broadcast::Info info{{"k", std::string("v")}};
      rec.Clear();
      bc.Post(ctx, row.from, name, info);
      std::vector<std::string> reposted;
      for (const auto& p : rec.posts) {
        if (Same(p.info, info)) reposted.push_back(p.name);
      }
      EXPECT_EQ(reposted, std::vector<std::string>{row.variable.empty() ? name : row.variable});
      if (!row.variable.empty()) ++renamed;
    }
  }
  // Only a change of name is logged.
  EXPECT_EQ(lines.With("msg=\"bridging notification\"").size(), renamed);
  EXPECT_EQ(lines.With("observerbridge.from=warnings.warningperiod observerbridge.to=notifications.warning").size(),
            1u);

  // The components' own posts, as they make them.
  rec.Clear();
  ASSERT_FALSE(engine->Scheduler->SetEnabled(ctx, !engine->Scheduler->Enabled()));
  logService->SetFilterLevel(ctx, ::specification::MessageLevel::kDebug);
  ASSERT_FALSE(hub->Authorisation->ApplyRight(ctx, ::specification::UniqueID("keepalive.ping"),
                                              ::specification::AuthorisationRule::kAdministrator));
  engine->Warnings->SetWarningPeriod(engine->Warnings->WarningPeriod() + 1);
  std::vector<std::string> names = rec.Names();
  for (std::string variable : {"scheduler.enabled", "log.filterlevel", "authorisation.rights", "notifications.warning"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), variable), names.end()) << variable;
  }
}

// The published instances and the responders' ends, kept by the test in
// place of the network.
struct KeptResponder : network::discovery::Responder {
  KeptResponder(std::vector<std::string>& withdrawn, std::string name) : withdrawn(withdrawn), name(std::move(name)) {}
  void Shutdown() override { withdrawn.push_back(name); }
  std::vector<std::string>& withdrawn;
  std::string name;
};

TEST_F(Hub, AdvertisesTheSocketSetAndHandsTheLoopbackPortOver) {
  std::vector<std::string> published, withdrawn;
  network::discovery::Platform kept;
  kept.Register = [&](const std::string& instance, std::string_view service, const std::string& domain, int64_t port,
                      std::vector<std::string> text,
                      std::vector<base::Interface>) -> base::Result<std::unique_ptr<network::discovery::Responder>> {
    std::string line = base::Sprintf("%s.%s.%s:%d", instance, service, domain, port);
    for (const std::string& t : text) line += " " + t;
    published.push_back(line);
    return std::make_unique<KeptResponder>(withdrawn, instance);
  };
  network::discovery::SetPlatform(kept);
  auto made = Make(dir + "/run1");
  ASSERT_TRUE(made) << made.error().Message();
  hub = std::move(*made);
  EXPECT_TRUE(published.empty());

  ASSERT_FALSE(hub->Servers->SetNetwork(ctx, "s1", ::specification::ProtocolFamily::kIPv4, "127.0.0.1", std::nullopt,
                                        std::nullopt, nullptr, {}, {}));
  auto sockets = hub->Servers->Sockets(ctx);
  ASSERT_TRUE(sockets && sockets->size() == 1);
  const int64_t port = *network::discovery::socketPort(ctx, *sockets->front());
  EXPECT_EQ(published, std::vector<std::string>{base::Sprintf("s1._qk._tcp.local.:%d txtvers=1 api=qkctl vers=1.2.3 pf=4",
                                                              port)});

  // The loopback socket is handed to the platform under the set's name, and
  // never advertised.
  ASSERT_FALSE(hub->CreateLocalSocket(ctx));
  ASSERT_TRUE(machine.AwaitJournal("\"effect\":\"port\""));
  auto handed = machine.JournalWith("\"effect\":\"port\"");
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_NE(handed[0].find("\"name\":\"kivo.tarnwick.test-run1\""), std::string::npos) << handed[0];
  EXPECT_EQ(published.size(), 1u);

  // The port notification is revoked before the advertisements go.
  EXPECT_FALSE(hub->Shutdown(ctx));
  EXPECT_EQ(withdrawn, std::vector<std::string>{"s1"});
  std::vector<std::string> all = lines.Get();
  auto at = [&](std::string_view text) {
    return std::find_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(text) != l.npos; }) -
           all.begin();
  };
  EXPECT_LT(at("revoking port notify"), at("removing discoverable"));
  EXPECT_LT(at("removing discoverable"), static_cast<std::ptrdiff_t>(all.size()));
  // A set that changes after the stop is not advertised again.
  ASSERT_FALSE(hub->Servers->RemoveAll(ctx));
  EXPECT_EQ(published.size(), 1u);
}

// ---- The observation stream as clients meet it --------------------------------

using base::exec::testing::Streaming;

// A hub on a fake clock serving its loopback set, with the three variables
// allowed and observed as the schedule table will have them.
class HubStream : public Hub {
 protected:
  void SetUp() override {
    ctx = base::WithClock(base::Background(), clock);
    Hub::SetUp();
    auto made = Make("");
    ASSERT_TRUE(made) << made.error().Message();
    hub = std::move(*made);
    hub->observer->Allow(kVariables);
    bc.AddObserver(hub->observer.get(), hub.get(), kVariables);
    // The certificate as the state file restores it, with the program's one
    // key: the loopback set would make a key for every test.
    ASSERT_FALSE(hub->Certificates->RestoreFromPropertyList(ctx, certificate::testing::SavedState(ctx)));
    ASSERT_FALSE(hub->local->SetNetwork(ctx, "local", ::specification::ProtocolFamily::kIPv4, "127.0.0.1",
                                        std::nullopt, std::nullopt, nullptr, {}, {}));
    auto sockets = hub->local->Sockets(ctx);
    ASSERT_TRUE(sockets) << sockets.error().Message();
    for (auto& socket : *sockets) {
      if (socket->PrivateURLs && !socket->PrivateURLs->empty()) url = socket->PrivateURLs->front();
    }
    ASSERT_FALSE(url.empty());
    auto tls = hub->Certificates->SelfSignedCertificate(ctx);
    ASSERT_TRUE(tls) << tls.error().Message();
    std::ofstream(dir + "/ca.pem") << base::x509::EncodePEM("CERTIFICATE", (*tls)->Leaf.Raw());
    auto input = runloop::NewInput(*loop, "test");
    ASSERT_TRUE(input) << input.error().Message();
    posts = std::move(*input);
    auto [running, stop] = base::WithCancel(base::Background());
    stopLoop = stop;
    loopThread = std::async(std::launch::async, [this, running = running] { (void)loop->Run(running); });
  }
  void TearDown() override {
    if (hub) {
      EXPECT_FALSE(hub->Shutdown(ctx));
    }
    if (stopLoop) stopLoop();
    if (loopThread.valid()) base::testing::ReadyOrEnd(loopThread, "the loop to stop");
    Hub::TearDown();
  }

  // One request by curl with the cookie jar: "<status> <body>".
  std::string Call(const std::string& path, const std::string& body, const std::string& jar = "jar") {
    std::vector<std::string> args = {"-sS", "--cacert", dir + "/ca.pem", "-b", dir + "/" + jar, "-c", dir + "/" + jar,
                                     "-H", "Content-Type: application/json", "-w", "%{http_code}", "--data-binary",
                                     body, url + path};
    auto cmd = base::exec::Command("/usr/bin/curl", args);
    auto out = base::exec::testing::OutputBounded(cmd, "curl's answer from " + path);
    if (!out) return out.error().Message();
    return out->substr(out->size() - 3) + " " + out->substr(0, out->size() - 3);
  }
  std::unique_ptr<Streaming> Stream(std::vector<std::string> extra = {}, const std::string& jar = "jar",
                                    const std::string& path = "/api/observer/observe") {
    std::vector<std::string> args = {"-sS", "-N", "-D", "-", "--cacert", dir + "/ca.pem", "-b", dir + "/" + jar,
                                     "-c", dir + "/" + jar, "-H", "Accept: text/event-stream"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(url + path);
    return std::make_unique<Streaming>(std::move(args));
  }
  // Waits until n streams of es (the observer's when none) are open.
  void Opened(size_t n, network::eventstream::EventStream* es = nullptr) {
    if (es == nullptr) es = &hub->observer->streams;
    for (int i = 0; i < 1000 && es->Pending().size() != n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(es->Pending().size(), n) << "streams open";
  }
  // Runs fn on the loop and waits for it.
  void OnLoop(std::function<void()> fn) {
    auto done = std::make_shared<std::promise<void>>();
    ASSERT_FALSE(posts.Enqueue([&fn, done] {
      fn();
      done->set_value();
    }));
    // What fn holds is this frame's: the case cannot go on without it.
    base::testing::ReadyOrEnd(done->get_future(), "a closure's turn on the loop");
  }
  // Broadcasts the names in one cycle of the loop with the clock at ms, and
  // waits until that cycle has distributed them.
  void Post(int64_t ms, const std::vector<std::string>& names) {
    OnLoop([&] {
      clock->Set(base::UnixMilli(ms));
      for (const std::string& name : names) bc.Post(ctx, hub.get(), name);
    });
    OnLoop([] {});
  }

  const std::vector<std::string> kVariables = {"scheduler.enabled", "scheduler.pending", "scheduler.active"};
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>(
      base::UnixMilli(base::SystemClock()->Now().UnixMilli()));
  std::string url;
  runloop::Input posts;
  base::CancelFunc stopLoop;
  std::future<void> loopThread;
};

TEST_F(HubStream, ObservedNamesReachTheStreamOncePerCycle) {
  const std::string enabled = "event: scheduler.enabled\ndata:\n";
  const std::string active = "event: scheduler.active\ndata:\n";
  for (std::string proto : {"--http1.1", "--http2"}) {
    SCOPED_TRACE(proto);
    const std::string jar = "jar" + proto;
    EXPECT_EQ(Call("/api/observer/add", R"({"variable":"scheduler.enabled"})", jar), "200 {}\n");
    auto s = Stream({proto}, jar);
    Opened(1);
    Post(300, {"scheduler.enabled"});
    EXPECT_EQ(s->Until("\n\n"), enabled + "id: 8c\n\n");
    EXPECT_NE(s->Head().find(proto == "--http2" ? "http/2 200" : "http/1.1 200"), std::string::npos) << s->Head();
    EXPECT_NE(s->Head().find("content-type: text/event-stream"), std::string::npos) << s->Head();

    // Added while the stream is open: the session's list is read per batch.
    EXPECT_EQ(Call("/api/observer/add", R"({"variable":"scheduler.active"})", jar), "200 {}\n");
    Post(301, {"scheduler.enabled", "scheduler.pending", "scheduler.active", "scheduler.enabled",
               "scheduler.enabled"});
    EXPECT_EQ(s->Until("id: 8d\n\n"), enabled + "id: 8c\n\n" + enabled + "\n" + active + "id: 8d\n\n");
    s.reset();
    Opened(0);
  }
  // Any other request of the route is an ordinary call on the run loop.
  EXPECT_EQ(Call("/api/observer/observe", "", "jar--http2"),
            "200 {\"observe\":[\"scheduler.active\",\"scheduler.enabled\"]}\n");
  EXPECT_EQ(Call("/api/observer/add", R"({"variable":"scheduler.nothing"})"), "400 invalid observation variable\n");
}

TEST_F(HubStream, AResumingClientGetsWhatChangedSince) {
  for (const std::string& name : kVariables) {
    EXPECT_EQ(Call("/api/observer/add", R"({"variable":")" + name + "\"}"), "200 {}\n");
  }
  const std::string active = "event: scheduler.active\ndata:\n\n";
  const std::string pending = "event: scheduler.pending\ndata:\nid: 8c\n\n";
  struct Case {
    std::string id, resumed;
  };
  for (const Case& c : std::vector<Case>{{"2s", active + pending},
                                         {"2S", active + pending},
                                         {"-1", "event: scheduler.enabled\ndata:\n\n" + active + pending},
                                         {"0", ""},
                                         {"zz!", ""}}) {
    SCOPED_TRACE(c.id);
    Post(100, {"scheduler.enabled"});
    Post(300, {"scheduler.pending", "scheduler.active"});
    auto s = Stream({"-H", "Last-Event-ID: " + c.id});
    Opened(1);
    if (!c.resumed.empty()) {
      EXPECT_EQ(s->Until(c.resumed), c.resumed);
    }
    // What follows is live.
    Post(400, {"scheduler.enabled"});
    EXPECT_EQ(s->Until("id: b4\n\n"), c.resumed + "event: scheduler.enabled\ndata:\nid: b4\n\n");
    s.reset();
    Opened(0);
  }
  EXPECT_EQ(lines.With("ignoring malformed header").size(), 1u);
}

TEST_F(HubStream, StreamsOpenOnlyAsTheRuleAndTheCapAllow) {
  // A second stream of the same session, and a third beyond the cap.
  hub->observer->streams.MaxStreams.Set(2);
  auto a = Stream();
  auto b = Stream();
  Opened(2);
  auto c = Stream();
  EXPECT_EQ(c->Until("\n"), "Service Unavailable\n");
  EXPECT_NE(c->Head().find(" 503"), std::string::npos) << c->Head();
  a.reset();
  b.reset();
  Opened(0);

  // The rule in force binds the stream as it binds any call.
  OnLoop([&] {
    EXPECT_FALSE(hub->Authorisation->ApplyRight(ctx, "observer.observe",
                                                ::specification::AuthorisationRule::kAdministrator));
  });
  auto refused = Stream();
  EXPECT_EQ(refused->Until("\n"), "authorisation required\n");
  EXPECT_NE(refused->Head().find(" 403"), std::string::npos) << refused->Head();
  EXPECT_EQ(hub->observer->streams.Pending().size(), 0u);
  OnLoop([&] { EXPECT_FALSE(hub->Authorisation->ApplyRight(ctx, "observer.observe", std::nullopt)); });

  // An unauthenticated client on a connection that is not local.
  authentication::testing::Session remote(
      ctx, std::make_shared<authentication::testing::FakeConn>("tcp", "192.0.2.1:8443"), {});
  base::http::Request r = base::http::NewTestRequest("GET", "/api/observer/observe").value().WithContext(remote.ctx);
  r.header.Set("Accept", "text/event-stream");
  base::http::ResponseRecorder w;
  hub->routers->Route("observer.observe")->APIHandler(w, r, nullptr);
  EXPECT_EQ(w.code, 403);
  EXPECT_EQ(w.body, "authorisation required\n");
}

// A client that shows a certificate the daemon signed is its user, whether
// or not its session signed in (a user who is no administrator never
// does): with the anonymous share of the streams taken, its stream opens,
// the observer's and the front's alike (the desktop programs stream the
// front), while another anonymous one is refused.
TEST_F(HubStream, AUserWithTheDaemonsCertificateStreamsBesideTheAnonymous) {
  auto tls = hub->Certificates->SelfSignedCertificate(ctx);
  ASSERT_TRUE(tls) << tls.error().Message();
  auto issued = authentication::testing::ClientCertificate::Issue(ctx, *tls, "501");
  std::ofstream(dir + "/cert.pem") << issued.pem;
  std::ofstream(dir + "/key.pem") << issued.keyPEM;
  const std::vector<std::string> asUser = {"--cert", dir + "/cert.pem", "--key", dir + "/key.pem"};
  struct Case {
    const char* name;
    network::eventstream::EventStream* es;
    std::string path;
  };
  for (const Case& c : {Case{"observer", &hub->observer->streams, "/api/observer/observe"},
                        Case{"front", &hub->userInterface->Stream(), "/"}}) {
    SCOPED_TRACE(c.name);
    c.es->MaxAnonymousStreams.Set(2);
    auto a = Stream({}, "jar-a", c.path);
    auto b = Stream({}, "jar-b", c.path);
    Opened(2, c.es);
    auto refused = Stream({}, "jar-c", c.path);
    EXPECT_EQ(refused->Until("\n"), "Service Unavailable\n");
    EXPECT_NE(refused->Head().find(" 503"), std::string::npos) << refused->Head();
    auto user = Stream(asUser, "jar-user", c.path);
    Opened(3, c.es);
    ASSERT_TRUE(user->Opened()) << "the user's stream's head";
    EXPECT_NE(user->Head().find(" 200"), std::string::npos) << user->Head();
    a.reset();
    b.reset();
    user.reset();
    Opened(0, c.es);
  }
}

// Every route asks for its right before it reads its body: an anonymous
// client's body to a route of the administrator's is refused unread,
// whatever it holds, while a route it may call decodes its body (and
// refuses what does not decode).
TEST_F(HubStream, ARouteAsksForItsRightBeforeItDecodesTheBody) {
  std::string many = "{\"events\":[";
  for (int i = 0; i < 100001; ++i) many += i ? ",{}" : "{}";
  many += "]}";
  std::ofstream(dir + "/many.json") << many;
  struct Case {
    std::string path, body, answer;
  };
  for (const Case& c : std::vector<Case>{{"/api/eventstore/store", "{", "403 authorisation required\n"},
                                         {"/api/eventstore/store", "@" + dir + "/many.json",
                                          "403 authorisation required\n"},
                                         {"/api/observer/add", "{", "400 Bad Request\n"}}) {
    SCOPED_TRACE(c.path + " " + c.body);
    EXPECT_EQ(Call(c.path, c.body), c.answer);
  }
  EXPECT_TRUE(lines.With("request body holds more than 100000 records").empty());
}

// Every route of the API asks its caller's right at its request's head,
// before any byte of its body is read: with every route's rule the
// administrator's, an anonymous client's head declaring 32 MiB (the body
// never sent) is answered 403 at once for each route the table holds but
// those the sentry exempts, and a path that names no route 404, none with
// a "100 Continue".
TEST_F(HubStream, EveryRouteIsRefusedAtItsHeadWithItsBodyUnread) {
  std::vector<std::string> names;
  ASSERT_FALSE(hub->routers->Routes([&](common::specification::runtime::web::Route route) {
    if (route.HasMethod("POST")) names.push_back(route.Name);
    return base::Error();
  }));
  ASSERT_GT(names.size(), 60u);
  OnLoop([&] {
    for (const std::string& name : names) {
      base::Error err = hub->Authorisation->ApplyRight(ctx, ::specification::UniqueID(name),
                                                      ::specification::AuthorisationRule::kAdministrator);
      EXPECT_FALSE(err) << name << ": " << err.Message();
    }
  });
  std::ifstream caFile(dir + "/ca.pem");
  const std::string ca((std::istreambuf_iterator<char>(caFile)), std::istreambuf_iterator<char>());
  auto head = [](const std::string& path) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Expect: 100-continue\r\nContent-Length: 33554432\r\n\r\n";
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    if (std::find(kSentryExemptions.begin(), kSentryExemptions.end(), name) != kSentryExemptions.end()) continue;
    const std::string answer = network::http::testing::AnswerToAHead(url, ca, head(api::patternFromRequest("/api/", name)));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 ")) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\nauthorisation required\n")) << answer;
  }
  const std::string unknown = network::http::testing::AnswerToAHead(url, ca, head("/api/nonexistent/op"));
  EXPECT_TRUE(unknown.starts_with("HTTP/1.1 404 ")) << unknown;
  EXPECT_TRUE(unknown.ends_with("\r\n\r\n404 page not found\n")) << unknown;
}

// Handlers of the socket sets run on the loop. One that replaces the very
// socket it came in on gets its answer, and one that throws is answered 500;
// either way the loop runs on and the next request is served.
// A body past the API's cap is answered 413 by the sockets themselves, over
// both protocols, none of it read (its length is declared past the cap),
// though they read bodies up to a principal's share of the body budget,
// three times the API's cap, elsewhere.
TEST_F(HubStream, ABodyPastTheAPIsCapIsAnswered413) {
  const std::string big = dir + "/big.json";
  std::ofstream(big) << std::string(common::specification::runtime::web::kDefaultMaxBodyBytes + 1, ' ');
  for (std::string proto : {"--http1.1", "--http2"}) {
    SCOPED_TRACE(proto);
    std::vector<std::string> args = {"-sS", "--cacert", dir + "/ca.pem", proto, "-H", "Content-Type: application/json",
                                     "-w", "%{http_code}", "--data-binary", "@" + big, url + "/api/observer/add"};
    auto cmd = base::exec::Command("/usr/bin/curl", args);
    auto out = base::exec::testing::OutputBounded(cmd, "curl's answer to a body past the cap");
    ASSERT_TRUE(out) << out.error().Message();
    EXPECT_EQ(*out, "Request Entity Too Large: http: request body too large\n413");
  }
  EXPECT_EQ(Call("/api/observer/add", R"({"variable":"scheduler.enabled"})"), "200 {}\n");
}

TEST_F(HubStream, TheLoopOutlivesHandlersThatReplaceTheirSocketOrThrow) {
  auto onLoop = internal::RunloopInputHandler(*loop, "test.requests", lines.Logger());
  ASSERT_TRUE(onLoop) << onLoop.error().Message();
  auto onLoopHandler = [wrap = *onLoop](base::http::Handler h) {
    return [wrap, h](base::http::ResponseWriter& w, base::http::Request& r) { wrap(w, r, h); };
  };
  const int64_t port = std::stoll(url.substr(url.rfind(':') + 1));
  base::Error replaced = base::New("not run");
  std::string domain;
  hub->local->Handle("POST /test/replace", onLoopHandler([&](base::http::ResponseWriter& w, base::http::Request&) {
    replaced = hub->local->SetNetwork(ctx, "local", ::specification::ProtocolFamily::kIPv4, "127.0.0.1",
                                      ::specification::Port(port), std::nullopt, nullptr, {domain}, {});
    (void)w.Write("replaced");
  }));
  hub->local->Handle("POST /test/throw", onLoopHandler([](base::http::ResponseWriter&, base::http::Request&) {
    throw std::runtime_error("boom");
  }));

  EXPECT_EQ(Call("/test/throw", ""), "500 ");
  EXPECT_EQ(lines.With("recovery from panic").size(), 1u);
  EXPECT_EQ(Call("/api/observer/add", R"({"variable":"scheduler.enabled"})"), "200 {}\n");

  // Twice: a new socket serves the same way.
  for (std::string d : {"again.", "more."}) {
    SCOPED_TRACE(d);
    domain = d;
    EXPECT_EQ(Call("/test/replace", ""), "200 replaced");
    EXPECT_FALSE(replaced) << replaced.Message();
    OnLoop([] {});
    // The replacement listens on the same address.
    EXPECT_EQ(Call("/api/observer/add", R"({"variable":"scheduler.active"})"), "200 {}\n");
  }
}

}  // namespace
}  // namespace client
