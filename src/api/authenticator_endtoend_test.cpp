// The authenticator and keep-alive facades behind the protocol router,
// mounted at "/api/" on real listeners as the daemon mounts them, their
// handlers on a run loop, with curl and the project's client as clients and
// the platform stand-in's PAM.
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <thread>

#include "api/authenticator.h"
#include "api/http.h"
#include "api/protocol/protocol.h"
#include "authentication/authentication_testing.h"
#include "authentication/notary/notary.h"
#include "authentication/sentry.h"
#include "authorisation/authorisation.h"
#include "base/exec/exec.h"
#include "base/http/io.h"
#include "base/io/io.h"
#include "internal/requests/requests.h"
#include "network/client/client.h"
#include "network/http/client.h"
#include "network/http/tls_testing.h"
#include "network/servers/servers.h"
#include "runloop/runloop.h"
#include "specification/inmemory/records.h"

namespace api {
namespace {

namespace rt = ::common::specification::runtime;
using ::specification::AuthorisationRule;
using authentication::testing::ClientCertificate;

struct Reply {
  int status = 0;  // 0: no response
  std::string body;
};

// A client of one kind, sending JSON bodies by POST to a path of its server.
using Call = std::function<Reply(const std::string& path, const std::string& body)>;

class EndToEnd : public ::testing::Test, public authentication::testing::Services {
 protected:
  void SetUp() override {
    network::servers::SetStopTimeout(500 * base::Millisecond);
    std::filesystem::create_directories(dir_);
    sentry_ = std::make_shared<authentication::Sentry>(
        logger.WithGroup("sentry"), auth, rights_,
        std::set<std::string>{"authenticator.methods", "authenticator.authentication", "authenticator.converse"});
    auto authAPI = authentication::specification::NewAPIWithSentry(sentry_, std::make_shared<Authenticator>(auth));
    ASSERT_TRUE(authAPI) << authAPI.error().Message();
    auto router = protocol::NewWebInterface(sentry_, rt::annotation::MissingAnnotator(), *authAPI, *observer_);
    ASSERT_TRUE(router) << router.error().Message();
    router_ = *router;  // the mounted handlers call into it
    auto onLoop = internal::RunloopInputHandler(loop_, "requests", logger);
    ASSERT_TRUE(onLoop) << onLoop.error().Message();
    (*router)->RefineHandler(rt::web::HandlerType::kAll, *onLoop);
    // Every route's right, as the hub registers them.
    ASSERT_FALSE((*router)->Routes([&](rt::web::Route r) -> base::Error {
      AuthorisationRule rule = r.Variable ? AuthorisationRule::kUniversal : AuthorisationRule::kAdministrator;
      if (r.Option("right") == "universal") rule = AuthorisationRule::kUniversal;
      return rights_.AddRight(r.Name, rule, rule);
    }));

    local_->SetDefaultRights({AuthorisationRule::kUniversal});
    for (network::servers::Servers* set : {local_.get(), sockets_.get()}) {
      ASSERT_FALSE(Mount(**router, "/api/", logger, [set](std::string_view pattern, base::http::Handler h) {
        set->Handle(pattern, std::move(h));
      }));
      // Who the sentry says the client is.
      set->Handle("GET /userid", [this](base::http::ResponseWriter& w, base::http::Request& r) {
        auto user = sentry_->UserID(r.Context());
        (void)w.Write(user ? *user : user.error().Message());
      });
    }
    ASSERT_FALSE(local_->SetNetwork(ctx, "local", ::specification::ProtocolFamily::kIPv4, "127.0.0.1", std::nullopt,
                                    std::nullopt, nullptr, {}, {}));
    ASSERT_FALSE(local_->SetLocal(ctx, "local.unix", unixPath_));
    ASSERT_FALSE(sockets_->SetNetwork(ctx, "remote", ::specification::ProtocolFamily::kIPv4, "127.0.0.1",
                                      std::nullopt, std::nullopt, nullptr, {}, {}));
    localURL_ = URL(*local_, "local");
    socketsURL_ = URL(*sockets_, "remote");

    std::ofstream(dir_ + "/ca.pem") << CA();
    auto [running, stop] = base::WithCancel(base::Background());
    stopLoop_ = stop;
    loopThread_ = std::jthread([this, running = running] { (void)loop_.Run(running); });
  }
  void TearDown() override {
    local_.reset();
    sockets_.reset();
    stopLoop_();
    loopThread_.join();
    authentication::localpeer::SetGroupLookup(nullptr);
    std::filesystem::remove_all(dir_);
  }

  static std::string URL(network::servers::Servers& set, const std::string& id) {
    auto sockets = set.Sockets(base::Background()).value();
    for (auto& s : sockets)
      if (s->PrivateUniqueID && s->PrivateUniqueID->value == id && s->PrivateURLs && !s->PrivateURLs->empty())
        return s->PrivateURLs->front();
    ADD_FAILURE() << "no URL for " << id;
    return "";
  }
  std::string CA() const {
    const auto& raw = keeper.tls()->Leaf.Raw();
    return base::x509::EncodePEM("CERTIFICATE", raw);
  }

  // The project's client (its own cookie jar), with a client certificate
  // when given.
  Call Client(const std::string& base, const ClientCertificate* cert = nullptr) {
    auto client = std::make_shared<network::http::Client>(
        network::http::testing::Opts(CA(), true, cert ? cert->pem : "", cert ? cert->keyPEM : ""));
    return [client, base](const std::string& path, const std::string& body) -> Reply {
      auto req = base::http::NewRequest("POST", base + path, std::make_shared<base::io::StringReader>(body));
      if (!req) return {};
      req->header.Set("Content-Type", "application/json");
      auto resp = client->Do(*req);
      if (!resp) return {};
      auto text = base::http::ReadAll(*resp->body, 1 << 20);
      (void)resp->body->Close();
      return {resp->status_code, text.value_or("")};
    };
  }
  // curl, keeping its cookies in a file of its own; over the unix socket
  // when asked.
  Call Curl(const std::string& base, bool overUnix = false) {
    std::string jar = dir_ + "/cookies." + std::to_string(++curls_);
    std::string ca = dir_ + "/ca.pem";
    std::string socket = overUnix ? unixPath_ : "";
    return [=](const std::string& path, const std::string& body) -> Reply {
      std::vector<std::string> args = {"-sS", "--cacert", ca, "-b", jar, "-c", jar, "-H",
                                       "Content-Type: application/json", "-w", "\n%{http_code}"};
      if (!body.empty()) args.insert(args.end(), {"--data-binary", body});
      if (!socket.empty()) args.insert(args.end(), {"--unix-socket", socket});
      args.push_back(base + path);
      auto cmd = base::exec::Command("/usr/bin/curl", args);
      auto out = cmd.Output();
      if (!out) return {};
      size_t cut = out->rfind('\n');
      return {std::atoi(out->c_str() + cut + 1), out->substr(0, cut)};
    };
  }

  // Authenticates by PAM as a client would: user name to echoed prompts,
  // password to the others, "" to messages; gives the final message type.
  static std::string LogIn(const Call& call, const std::string& user, const std::string& password) {
    Reply chosen = call("/api/authenticator/authenticate", R"({"token":"PAM"})");
    EXPECT_EQ(chosen.body, "{\"requireExchange\":true}\n");
    nlohmann::json replies = nlohmann::json::array();
    for (int turn = 0; turn < 10; turn++) {
      Reply step = call("/api/authenticator/exchange", nlohmann::json{{"replies", replies}}.dump());
      EXPECT_EQ(step.status, 200) << step.body;
      if (step.status != 200) return "";
      replies = nlohmann::json::array();
      nlohmann::json answer = nlohmann::json::parse(step.body);
      for (const auto& m : answer["messages"]) {
        std::string type = m["type"];
        if (type == "success" || type == "denied") return type;
        replies.push_back(type != "prompt" ? "" : m["echo"] ? user : password);
      }
    }
    ADD_FAILURE() << "no end";
    return "";
  }

  std::string dir_ = std::filesystem::temp_directory_path() / ("qk-endtoend-" + std::to_string(::getpid()));
  std::string unixPath_ = dir_ + "/qk.socket";
  authorisation::Authorisation rights_{*bc, logger};
  std::shared_ptr<authentication::Sentry> sentry_;
  std::unique_ptr<observer::Observer> observer_ = observer::New(logger);
  std::shared_ptr<rt::web::Router> router_;
  runloop::RunLoop loop_;
  std::unique_ptr<network::servers::Servers> local_ = network::servers::New(*bc, keeper, "local", logger);
  std::unique_ptr<network::servers::Servers> sockets_ = network::servers::New(*bc, keeper, "sockets", logger);
  std::string localURL_, socketsURL_;
  base::CancelFunc stopLoop_;
  std::jthread loopThread_;
  int curls_ = 0;
};

const Reply kRequired{403, "authorisation required\n"};

bool operator==(const Reply& a, const Reply& b) { return a.status == b.status && a.body == b.body; }
void PrintTo(const Reply& r, std::ostream* os) { *os << r.status << " " << ::testing::PrintToString(r.body); }

TEST_F(EndToEnd, PAMWithCurlAndWithTheClient) {
  for (Call call : {Curl(localURL_), Client(localURL_)}) {
    EXPECT_EQ(call("/api/keepalive/ping", ""), (Reply{200, "{}\n"}));
    EXPECT_EQ(call("/api/authenticator/reset", ""), kRequired);
    EXPECT_EQ(call("/api/authenticator/exchange", R"({"replies":[]})"), (Reply{400, "method is required\n"}));
    EXPECT_EQ(LogIn(call, "alice", authentication::testing::kPassword), "success");
    EXPECT_EQ(call("/api/authenticator/reset", ""), (Reply{200, "{}\n"}));
    EXPECT_EQ(call("/api/authenticator/authenticate", R"({"token":"PAM"})"),
              (Reply{400, "already authenticated\n"}));
  }
}

TEST_F(EndToEnd, DeniedAndCancelledExchanges) {
  Call call = Client(localURL_);
  EXPECT_EQ(LogIn(call, "alice", "battery staple"), "denied");
  EXPECT_EQ(call("/api/authenticator/reset", ""), kRequired);
  EXPECT_EQ(LogIn(call, "bob", authentication::testing::kPassword), "denied");  // no administrator

  // Cancelled midway: one denial, and the method is to be chosen again.
  EXPECT_EQ(call("/api/authenticator/authenticate", R"({"token":"PAM"})").body, "{\"requireExchange\":true}\n");
  Reply first = call("/api/authenticator/exchange", R"({"replies":[]})");
  EXPECT_EQ(nlohmann::json::parse(first.body)["messages"][0]["type"], "prompt");
  EXPECT_EQ(call("/api/authenticator/exchange", R"({"replies":[]})"),
            (Reply{200, "{\"messages\":[{\"type\":\"denied\"}]}\n"}));
  EXPECT_EQ(call("/api/authenticator/exchange", R"({"replies":[]})"), (Reply{400, "method is required\n"}));
  EXPECT_EQ(call("/api/authenticator/converse", R"({"items":[]})"), (Reply{400, "invalid request\n"}));
}

TEST_F(EndToEnd, AStalledConversationFreesTheLoop) {
  ASSERT_FALSE(machine.Tool({"reply", "pam", "0", "", "", "--hang"}));
  authentication::SetPAMLimit(500 * base::Millisecond);
  Call call = Client(localURL_);
  EXPECT_EQ(call("/api/authenticator/authenticate", R"({"token":"PAM"})").status, 200);
  EXPECT_EQ(call("/api/authenticator/exchange", R"({"replies":[]})"),
            (Reply{200, "{\"messages\":[{\"type\":\"denied\"}]}\n"}));
  // The loop serves again, and the method is cleared.
  EXPECT_EQ(call("/api/authenticator/exchange", R"({"replies":[]})"), (Reply{400, "method is required\n"}));
}

TEST_F(EndToEnd, AnExchangeAssociatesTheClientCertificate) {
  ClientCertificate cert = ClientCertificate::Issue(ctx, foreign.tls(), "");
  Call first = Client(localURL_, &cert);
  EXPECT_EQ(first("/api/authenticator/methods", ""), (Reply{200, "{\"methods\":[\"PAM\"]}\n"}));
  EXPECT_EQ(LogIn(first, "alice", authentication::testing::kPassword), "success");

  // A new session presenting the certificate authenticates with it.
  Call later = Client(socketsURL_, &cert);
  EXPECT_EQ(later("/api/authenticator/methods", ""), (Reply{200, "{\"methods\":[\"PAM\",\"certificate\"]}\n"}));
  EXPECT_EQ(later("/api/authenticator/reset", ""), kRequired);  // no default rights: nothing passive
  EXPECT_EQ(later("/api/authenticator/authenticate", R"({"token":"certificate"})"), (Reply{200, "{}\n"}));
  EXPECT_EQ(later("/api/authenticator/reset", ""), (Reply{200, "{}\n"}));
  // Reset emptied the key store.
  EXPECT_EQ(Client(localURL_, &cert)("/api/authenticator/methods", ""), (Reply{200, "{\"methods\":[\"PAM\"]}\n"}));
}

TEST_F(EndToEnd, NotaryCertificates) {
  // The tool's client, notarised as this process's uid, which the test's
  // user database maps to alice.
  auto notary = authentication::notary::New(ctx, dir_ + "/notary", logger);
  ASSERT_TRUE(notary) << notary.error().Message();
  ASSERT_FALSE((*notary)->SetCertificate(keeper.tls()));
  (*notary)->SetURL({localURL_});
  auto tool = network::client::New(dir_ + "/notary");
  ASSERT_TRUE(tool) << tool.error().Message();
  ASSERT_FALSE((*tool)->Notarise(base::Background()));
  auto http = (*tool)->HTTPClient();
  ASSERT_TRUE(http) << http.error().Message();
  auto call = [&](std::string_view name, network::client::Parameters parameters) -> base::Error {
    auto req = QK_TRY((*tool)->NewRequestWithContext(base::Background(), name, parameters));
    auto resp = QK_TRY(http->Do(req));
    base::reflect::Any value;
    return (*tool)->UnmarshalResponse(base::Background(), resp, value);
  };
  const network::client::Parameters byCertificate{{"token", base::reflect::Any(std::string("certificate"))}};
  EXPECT_FALSE(call("authenticator.authenticate", byCertificate));
  EXPECT_FALSE(call("authenticator.reset", {}));
  EXPECT_FALSE(call("authenticator.deauthenticate", {}));
  (void)(*notary)->Shutdown();

  // Expired on the daemon's clock, or issued by another authority.
  ClientCertificate foreignCA = ClientCertificate::Issue(ctx, foreign.tls(), "501");
  ClientCertificate expired = Issue("501");
  clock->Advance(2 * 24 * base::Hour);
  base::Error late = call("authenticator.authenticate", byCertificate);
  EXPECT_TRUE(late && late.Message().find("require authenticated certificate") != std::string::npos)
      << (late ? late.Message() : "ok");
  for (const ClientCertificate* cert : {&foreignCA, &expired}) {
    // The loopback set keeps the connection; a socket without default
    // rights closes it before answering.
    Call kept = Client(localURL_, cert);
    EXPECT_EQ(kept("/api/authenticator/authenticate", R"({"token":"certificate"})"),
              (Reply{400, "require authenticated certificate\n"}));
    EXPECT_EQ(kept("/api/keepalive/ping", ""), (Reply{200, "{}\n"}));
    Call closed = Client(socketsURL_, cert);
    EXPECT_EQ(closed("/api/authenticator/authenticate", R"({"token":"certificate"})").status, 0);
  }
  EXPECT_EQ(log->With("authentication failed, connection limited to default rights").size(), 3u);
  EXPECT_EQ(log->With("authentication failed, closing connection").size(), 2u);
}

TEST_F(EndToEnd, LocalPeers) {
  EXPECT_EQ(Client(localURL_)("/api/authenticator/authenticate", R"({"token":"local peer"})"),
            (Reply{400, "expect domain socket\n"}));
  // curl is no authority: neither this process nor in a trusted group.
  authentication::localpeer::SetGroupLookup([](std::string_view) -> base::Result<std::string> { return "4242"; });
  Call overUnix = Curl("https://127.0.0.1", true);
  EXPECT_EQ(overUnix("/api/authenticator/methods", ""), (Reply{200, "{\"methods\":[\"PAM\",\"local peer\"]}\n"}));
  EXPECT_EQ(overUnix("/api/authenticator/authenticate", R"({"token":"local peer"})"), (Reply{400, "untrusted\n"}));
  EXPECT_EQ(log->With("denying authentication of non-authority user").size(), 1u);
  EXPECT_EQ(overUnix("/api/authenticator/reset", ""), kRequired);
  // Yet the sentry knows who it is.
  auto who = base::exec::Command("/usr/bin/curl", {"-sS", "--cacert", dir_ + "/ca.pem", "--unix-socket", unixPath_,
                                                   "https://127.0.0.1/userid"});
  EXPECT_EQ(who.Output().value_or(""), self);
}

}  // namespace
}  // namespace api
