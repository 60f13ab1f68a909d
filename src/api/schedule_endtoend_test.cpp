// The schedule's route table over loopback TLS, mounted at "/api/" on a
// listener set as the daemon mounts it, its handlers on a run loop, with
// curl as the client and recording fakes behind the sentry: what a browser
// sends for another site, and a body of too many records, are refused
// before anything runs.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "api/defaults/defaults.h"
#include "api/http.h"
#include "authentication/authentication_testing.h"
#include "base/exec/exec.h"
#include "base/x509/x509.h"
#include "internal/requests/requests.h"
#include "network/servers/servers.h"
#include "runloop/runloop.h"
#include "specification/api/fakes_testing.h"
#include "specification/api/web.h"
#include "specification/inmemory/records.h"

namespace api {
namespace {

namespace rt = ::common::specification::runtime;

// Lets everything through and counts the calls it was asked about.
struct allowAll final : rt::Sentry {
  // Counting works from this const method because asked is mutable, and it is atomic because the
  // server side adds to it while the test's thread reads it.
  base::Error Enforce(const base::Context&, const std::vector<std::string>&) const override {
    ++asked;
    return {};
  }
  mutable std::atomic<int> asked = 0;
};

// Equality covers status and body together, so one EXPECT_EQ checks the whole response.
struct Answer {
  int status = 0;  // 0: no response
  std::string body;
  bool operator==(const Answer&) const = default;
};
void PrintTo(const Answer& a, std::ostream* os) { *os << a.status << " " << ::testing::PrintToString(a.body); }

class ScheduleOverTLS : public ::testing::Test, public authentication::testing::Services {
 protected:
  // The order matters: routes are refined and mounted before SetNetwork puts the listener on its
  // address, and the loop starts last, before a test sends its first request.
  void SetUp() override {
    network::servers::SetStopTimeout(500 * base::Millisecond);
    std::filesystem::create_directories(dir_);
    ASSERT_FALSE(api::defaults::SetDynamicDefaults());
    auto made = fakes_.NewWithSentry(sentry_);
    ASSERT_TRUE(made) << made.error().Message();
    table_ = ::specification::NewWebInterface(rt::annotation::MissingAnnotator(), *made);
    ASSERT_FALSE(table_->AppendMethod("POST"));
    // The wrapped handler passes requests to loop_, so nothing is answered through it until
    // loopThread_ runs the loop.
    auto onLoop = internal::RunloopInputHandler(loop_, "requests", logger);
    ASSERT_TRUE(onLoop) << onLoop.error().Message();
    table_->RefineHandler(rt::web::HandlerType::kAll, *onLoop);
    local_->SetDefaultRights({::specification::AuthorisationRule::kUniversal});
    ASSERT_FALSE(Mount(*table_, "/api/", logger, [this](std::string_view pattern, base::http::Handler h) {
      local_->Handle(pattern, std::move(h));
    }));
    // No port is fixed here; the address to call is read back from the sockets below.
    ASSERT_FALSE(local_->SetNetwork(ctx, "local", ::specification::ProtocolFamily::kIPv4, "127.0.0.1", std::nullopt,
                                    std::nullopt, nullptr, {}, {}));
    auto sockets = local_->Sockets(base::Background()).value();
    for (auto& s : sockets) {
      if (s->PrivateURLs && !s->PrivateURLs->empty()) url_ = s->PrivateURLs->front();
    }
    ASSERT_FALSE(url_.empty());
    // The server's own leaf certificate serves as curl's CA file, so curl's certificate check
    // stays on. The temporary stream closes at the end of the statement, so the file is complete
    // before curl reads it.
    std::ofstream(dir_ + "/ca.pem") << base::x509::EncodePEM("CERTIFICATE", keeper.tls()->Leaf.Raw());
    auto [running, stop] = base::WithCancel(base::Background());
    stopLoop_ = stop;
    // The thread holds its own copy of the context, since the local one ends with SetUp.
    loopThread_ = std::jthread([this, running = running] { (void)loop_.Run(running); });
  }
  // The listeners go first, while the loop still runs and can finish a request already handed to
  // it. The loop is cancelled before the join, which would otherwise wait for ever: the jthread's
  // own stop request is not passed to Run.
  void TearDown() override {
    local_.reset();
    stopLoop_();
    loopThread_.join();
    std::filesystem::remove_all(dir_);
  }

  // curl to the route's path with the header lines and a JSON body.
  Answer curl(const std::string& path, std::vector<std::string> headers, const std::string& body = "") {
    // The -w format puts a newline and the status code after the body, so the last line of the
    // output is always the status.
    std::vector<std::string> args = {"-sS", "--cacert", dir_ + "/ca.pem", "-w", "\n%{http_code}"};
    for (std::string& h : headers) args.insert(args.end(), {"-H", std::move(h)});
    // Without a body curl sends a GET, with one a POST. The body travels through a file because
    // the large one, about 300 kB, exceeds what Linux takes as a single argument.
    if (!body.empty()) {
      std::string file = dir_ + "/body.json";
      std::ofstream(file) << body;
      args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", "@" + file});
    }
    args.push_back(url_ + path);
    auto out = base::exec::Command("/usr/bin/curl", args).Output();
    // Without -f, curl exits normally on a 403 or 400, so status 0 stands for a failed run and not
    // for a refusal.
    if (!out) return {};
    // For the output "{}\n\n200" the cut is at the second newline: status 200, body "{}\n", the
    // body's own newline kept.
    size_t cut = out->rfind('\n');
    return {std::atoi(out->c_str() + cut + 1), out->substr(0, cut)};
  }

  // The process ID keeps test processes running at the same time out of each other's files.
  std::string dir_ = std::filesystem::temp_directory_path() / ("qk-schedule-tls-" + std::to_string(::getpid()));
  ::specification::fakes::Fakes fakes_;
  std::shared_ptr<allowAll> sentry_ = std::make_shared<allowAll>();
  std::shared_ptr<::specification::WebInterface> table_;
  runloop::RunLoop loop_;
  std::unique_ptr<network::servers::Servers> local_ = network::servers::New(*bc, keeper, "local", logger);
  std::string url_;
  base::CancelFunc stopLoop_;
  std::jthread loopThread_;
};

TEST_F(ScheduleOverTLS, CrossSiteRequestsAndOversizedBodiesAreRefusedBeforeAnythingRuns) {
  // Two accepted calls set the baseline: one with no Origin at all, one whose Origin is the
  // listener's own URL.
  EXPECT_EQ(curl("/api/scheduler/enabled", {}), (Answer{200, "{\"enabled\":true}\n"}));
  EXPECT_EQ(curl("/api/audio/setvolume", {"Origin: " + url_}, R"({"level":30})"), (Answer{200, "{}\n"}));
  EXPECT_EQ(sentry_->asked, 2);

  const Answer refused{403, "cross-origin request refused\n"};
  EXPECT_EQ(curl("/api/audio/setvolume", {"Origin: https://evil.example"}), refused);
  // No Origin is sent here: Sec-Fetch-Site alone is enough for the refusal, on a route that only
  // reads too.
  EXPECT_EQ(curl("/api/scheduler/enabled", {"Sec-Fetch-Site: cross-site"}), refused);

  std::string events;
  // The first record goes without a comma, which makes 100000 empty records in 299999 characters
  // of valid JSON.
  for (int i = 0; i < 100000; ++i) events += i ? ",{}" : "{}";
  EXPECT_EQ(curl("/api/eventstore/store", {}, "{\"events\":[" + events + "]}"), (Answer{400, "Bad Request\n"}));

  // The count is still 2 and the journal holds just the first two calls, so the three refused
  // requests reached neither the sentry nor a fake.
  EXPECT_EQ(sentry_->asked, 2);
  EXPECT_EQ(fakes_.journal, (::specification::fakes::Journal{"scheduler.enabled", "audio.setvolume 30"}));
}

}  // namespace
}  // namespace api
