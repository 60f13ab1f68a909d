// Test helper: the schedule's route table over loopback TLS as the service
// hub serves it: mounted at "/api/" on a loopback listener set whose default
// right is "universal", each route's rule registered from the table, its
// handlers on a run loop, with curl as the client.
//
//   client::testing::ScheduleMount mount(services, rights);
//   ASSERT_FALSE(mount.Serve(ctx, api, loop));
//   EXPECT_EQ(mount.curl("/api/build/version", {}), (Answer{200, "..."}));
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/http.h"
#include "authentication/authentication_testing.h"
#include "authorisation/authorisation.h"
#include "base/exec/exec.h"
#include "base/exec/wait_testing.h"
#include "base/x509/x509.h"
#include "client/defaults.h"
#include "internal/requests/requests.h"
#include "network/servers/servers.h"
#include "runloop/runloop.h"
#include "specification/api/web.h"

namespace client::testing {

struct Answer {
  int status = 0;  // 0: no response
  std::string body;
  bool operator==(const Answer&) const = default;
};
inline void PrintTo(const Answer& a, std::ostream* os) { *os << a.status << " " << ::testing::PrintToString(a.body); }

struct Request {
  Request(std::string method = "POST", std::vector<std::string> headers = {}, std::string body = "",
          bool certificate = false)
      : method(std::move(method)), headers(std::move(headers)), body(std::move(body)), certificate(certificate) {}
  std::string method;
  std::vector<std::string> headers;
  std::string body;  // sent as JSON when not empty
  bool certificate;  // an administrator's certificate, as the notary issues it
};

class ScheduleMount {
 public:
  // services and rights outlive the mount.
  ScheduleMount(authentication::testing::Services& services, authorisation::Authorisation& rights)
      : services_(services), rights_(rights) {}
  ~ScheduleMount() {
    local_.reset();
    std::filesystem::remove_all(dir_);
  }
  ScheduleMount(const ScheduleMount&) = delete;
  ScheduleMount& operator=(const ScheduleMount&) = delete;

  // Builds the route table over api, registers every route's default rule,
  // serves its handlers on loop (which must run for requests to be
  // answered, through its input of that name) and listens on 127.0.0.1; ctx
  // is every request's base context.
  base::Error Serve(const base::Context& ctx, std::shared_ptr<specification::API> api, runloop::RunLoop& loop,
                    const std::string& input = "requests") {
    namespace rt = ::common::specification::runtime;
    table = specification::NewWebInterface(rt::annotation::MissingAnnotator(), std::move(api));
    QK_RETURN_IF_ERROR(table->AppendMethod("POST"));
    QK_RETURN_IF_ERROR(table->Routes([this](rt::web::Route r) { return addDefaultRights(rights_, r); }));
    auto onLoop = QK_TRY(internal::RunloopInputHandler(loop, input, services_.logger));
    table->RefineHandler(rt::web::HandlerType::kAll, onLoop);
    local_->SetDefaultRights({specification::AuthorisationRule::kUniversal});
    QK_RETURN_IF_ERROR(api::Mount(*table, "/api/", services_.logger,
                                  [this](std::string_view pattern, base::http::Handler h) {
                                    local_->Handle(pattern, std::move(h));
                                  }));
    local_->Handle("GET /api/", base::http::NotFoundHandler());
    local_->Handle("POST /api/", base::http::NotFoundHandler());
    QK_RETURN_IF_ERROR(local_->SetNetwork(ctx, "local", specification::ProtocolFamily::kIPv4, "127.0.0.1",
                                          std::nullopt, std::nullopt, nullptr, {}, {}));
    for (auto& s : QK_TRY(local_->Sockets(base::Background()))) {
      if (s->PrivateURLs && !s->PrivateURLs->empty()) url = s->PrivateURLs->front();
    }
    if (url.empty()) return base::New("no listening URL");
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ + "/ca.pem") << base::x509::EncodePEM("CERTIFICATE", services_.keeper.tls()->Leaf.Raw());
    authentication::testing::ClientCertificate admin = services_.Issue(services_.self);
    std::ofstream(dir_ + "/cert.pem") << admin.pem;
    std::ofstream(dir_ + "/key.pem") << admin.keyPEM;
    return {};
  }

  // Stops listening (before the loop that serves the handlers stops).
  void Stop() { local_.reset(); }

  Answer curl(const std::string& path, Request req) const { return curlAt(url, path, std::move(req)); }
  // The same at another base URL (another socket serving the table).
  Answer curlAt(const std::string& root, const std::string& path, Request req) const {
    // HTTP/1.1: over HTTP/2 the server hands a request without body on
    // with an unknown length, which a route with input refuses.
    std::vector<std::string> args = {"-sS", "--http1.1", "--cacert", dir_ + "/ca.pem", "-w", "\n%{http_code}",
                                     "-X", req.method};
    if (req.certificate) args.insert(args.end(), {"--cert", dir_ + "/cert.pem", "--key", dir_ + "/key.pem"});
    for (std::string& h : req.headers) args.insert(args.end(), {"-H", std::move(h)});
    if (!req.body.empty()) {
      std::string file = dir_ + "/body.json";
      std::ofstream(file) << req.body;
      args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", "@" + file});
    }
    args.push_back(root + path);
    auto cmd = base::exec::Command("/usr/bin/curl", args);
    auto out = base::exec::testing::OutputBounded(cmd, "curl's answer from " + path);
    if (!out) return {};
    size_t cut = out->rfind('\n');
    return {std::atoi(out->c_str() + cut + 1), out->substr(0, cut)};
  }
  // The route's path on the mount.
  static std::string path(std::string route) {
    std::replace(route.begin(), route.end(), '.', '/');
    return "/api/" + route;
  }

  std::shared_ptr<specification::WebInterface> table;
  std::string url;

 private:
  authentication::testing::Services& services_;
  authorisation::Authorisation& rights_;
  std::string dir_ =
      std::filesystem::temp_directory_path() / ("qk-schedule-mount-" + std::to_string(::getpid()));
  std::unique_ptr<network::servers::Servers> local_ =
      network::servers::New(*services_.bc, services_.keeper, "local", services_.logger);
};

}  // namespace client::testing
