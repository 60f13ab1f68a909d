// GET /api/build/version on one kept-alive TLS connection through the
// daemon's whole stack (a listener set serving the schedule table mounted at
// "/api/", each request handed to the run loop, the sentry, the call's
// scope, the JSON encoder) against a bare network/http TLS server that
// answers the same bytes, both driven by one raw OpenSSL client with the
// same key. The summary gives the stack's requests per second as a share of
// the bare server's (goal: at least 0.5), from the medians of nine
// interleaved runs of each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/build.h"
#include "api/defaults/defaults.h"
#include "api/http.h"
#include "authentication/authenticator.h"
#include "authentication/certificate.h"
#include "authentication/sentry.h"
#include "authorisation/authorisation.h"
#include "base/context.h"
#include "base/http/http.h"
#include "broadcast/broadcast.h"
#include "client/defaults.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "internal/requests/requests.h"
#include "network/http/server.h"
#include "network/servers/servers.h"
#include "runloop/runloop.h"
#include "specification/api/fakes_testing.h"
#include "specification/api/web.h"
#include "specification/inmemory/records.h"
#include "summary_reporter.h"
#include "tls_client.h"

namespace {

namespace rt = ::common::specification::runtime;

const std::string kBody = "{\"version\":\"1.2.3\"}\n";

// The bench key as the daemon's server certificate.
class keeper final : public certificate::HasCertificate {
 public:
  base::Result<certificate::TLSCertificateRef> SelfSignedCertificate(const base::Context&) override {
    auto tls = std::make_shared<certificate::TLSCertificate>();
    tls->Certificate = {qkbench::TheKey().cert.Raw()};
    tls->PrivateKey = qkbench::TheKey().key;
    tls->Leaf = qkbench::TheKey().cert;
    return certificate::TLSCertificateRef(tls);
  }
};

void check(const base::Error& err) {
  if (err) std::fprintf(stderr, "ERROR OCCURRED: %s\n", err.Message().c_str());
}

// The schedule table behind the sentry over fakes (the real build facade),
// served on a loopback socket of a listener set whose handlers run on a
// loop of their own.
class Stack {
 public:
  Stack() { check(build()); }
  ~Stack() {
    set_.reset();  // before the loop that serves its handlers
    if (stop_) stop_();
    if (loopThread_.joinable()) loopThread_.join();
  }
  int port = 0;

 private:
  base::Error build() {
    QK_RETURN_IF_ERROR(api::defaults::SetDynamicDefaults());
    specification::fakes::Fakes f;
    auto made = specification::NewAPIWithSentry(
        sentry_, f.client, f.timeZone, f.log, f.power, f.domainStore, f.authorisation, f.astronomic, f.audio,
        f.softwareUpdate, f.eventStore, f.scheduler, f.onDemand, f.notifications,
        std::make_shared<api::Build>("1.2.3", "20261218.000000", nullptr), f.listen);
    if (!made) return made.error();
    table_ = specification::NewWebInterface(rt::annotation::MissingAnnotator(), *made);
    QK_RETURN_IF_ERROR(table_->AppendMethod("POST"));
    QK_RETURN_IF_ERROR(table_->Routes([this](rt::web::Route r) { return client::addDefaultRights(rights_, r); }));
    auto onLoop = QK_TRY(internal::RunloopInputHandler(*loop_, "requests", base::Logger()));
    table_->RefineHandler(rt::web::HandlerType::kAll, onLoop);
    set_->SetDefaultRights({specification::AuthorisationRule::kUniversal});
    QK_RETURN_IF_ERROR(api::Mount(*table_, "/api/", base::Logger(), [this](std::string_view pattern, base::http::Handler h) {
      set_->Handle(pattern, std::move(h));
    }));
    QK_RETURN_IF_ERROR(set_->SetNetwork(base::Background(), "bench", specification::ProtocolFamily::kIPv4,
                                       "127.0.0.1", std::nullopt, std::nullopt, nullptr, {}, {}));
    for (auto& s : QK_TRY(set_->Sockets(base::Background()))) {
      if (s->PrivateURLs && !s->PrivateURLs->empty()) {
        const std::string& url = s->PrivateURLs->front();
        port = std::stoi(url.substr(url.rfind(':') + 1));
      }
    }
    auto [running, stop] = base::WithCancel(base::Background());
    stop_ = stop;
    loopThread_ = std::thread([this, running = running] { (void)loop_->Run(running); });
    return {};
  }

  std::unique_ptr<runloop::RunLoop> loop_ = runloop::New();
  broadcast::BroadcastController bc_{"bench", loop_.get(), base::Logger()};
  keeper keeper_;
  authorisation::Authorisation rights_{bc_, base::Logger()};
  authentication::Certificate store_{bc_, base::Logger(), keeper_};
  authentication::Authenticator auth_{base::Logger(), store_};
  std::shared_ptr<authentication::Sentry> sentry_ =
      std::make_shared<authentication::Sentry>(base::Logger(), auth_, rights_, std::set<std::string>{});
  std::shared_ptr<specification::WebInterface> table_;
  std::unique_ptr<network::servers::Servers> set_ = network::servers::New(bc_, keeper_, "bench", base::Logger());
  base::CancelFunc stop_;
  std::thread loopThread_;
};

// A bare TLS server of network/http answering the stack's bytes.
class Bare : public qkbench::BareServer {
 public:
  Bare()
      : BareServer([](base::http::ResponseWriter& w, base::http::Request&) {
          w.Header().Set("Content-Type", "application/json");
          (void)w.Write(kBody);
        }) {}
};

template <class Server>
void BM_Version(benchmark::State& state) {
  Server s;
  qkbench::Conn c;
  if (!c.Open(s.port)) {
    state.SkipWithError("connect failed");
    return;
  }
  for (auto _ : state) {
    if (!c.Get(false, "/api/build/version") || c.body != kBody) {
      state.SkipWithError(("request failed: " + c.body).c_str());
      break;
    }
  }
}

BENCHMARK(BM_Version<Stack>)->Name("Version/stack")->UseRealTime();
BENCHMARK(BM_Version<Bare>)->Name("Version/bare")->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Nine runs of each, the two taking turns: the summary compares medians.
  std::vector<char*> args = qkbench::Repeated(argc, argv, 9);
  return qkbench::RunWithSummary(static_cast<int>(args.size()) - 1, args.data(), [](const qkbench::SummaryReporter& r) {
    double stack = r.Time("Version/stack/real_time");
    double bare = r.Time("Version/bare/real_time");
    if (stack <= 0 || bare <= 0) return;
    std::printf("GET /api/build/version: stack %.0f/s, bare %.0f/s, stack/bare throughput %.2fx (goal >= 0.5x)\n",
                1e9 / stack, 1e9 / bare, bare / stack);
  });
}
