// The per-user assistants' replies as the root daemon reads them: this
// process registers as a graphical assistant of its own service, and
// answers each of the daemon's requests (the running applications,
// whether a window is full screen, an external run) with the input: its
// first byte chooses the status, the rest is the body. Each exchange ends,
// with its value or an error; the applications read encode as JSON and
// read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "assistants/assistant.h"
#include "assistants/assistants.h"
#include "authentication/localpeer/localpeer.h"
#include "base/http/http.h"
#include "base/log.h"
#include "broadcast/broadcast.h"
#include "network/http/server.h"
#include "round_trip.h"
#include "specification/inmemory/records.h"

namespace {

std::mutex mu;
int replyStatus = 200;
std::string replyBody;

struct Served {
  base::Logger quiet{base::NewTextHandler([](std::string_view) { return base::Error(); }, {})};
  std::unique_ptr<broadcast::BroadcastController> bc = broadcast::NewBroadcastController("fuzz", nullptr, quiet);
  std::unique_ptr<assistants::Controller> controller;
  std::unique_ptr<network::http::Server> server;
  std::thread serving;
};

Served* served = nullptr;

[[noreturn]] void fail(std::string_view what) {
  std::fprintf(stderr, "assistant_replies_fuzz: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The daemon takes this process's account for an administrator's.
  authentication::localpeer::SetGroupLookup([](std::string_view) -> base::Result<std::string> { return "0"; });
  // A short folder: socket paths must fit.
  const std::string dir = "/tmp/qk-ar" + std::to_string(::getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  served = new Served();  // ended by QkFuzzEnd, never freed
  auto made = assistants::New(base::Background(), served->bc.get(), dir + "/assist.sock", served->quiet);
  if (!made) fail("service: " + made.error().Message());
  served->controller = std::move(*made);

  assistants::Assistant self(dir + "/assist.sock", served->quiet);
  auto offer = self.offer(base::Background());
  if (!offer) fail("offer: " + offer.error().Message());
  served->server = std::make_unique<network::http::Server>(network::http::ServerOptions{
      .handler = [](base::http::ResponseWriter& w, base::http::Request&) {
        std::lock_guard lock(mu);
        w.WriteHeader(replyStatus);
        (void)w.Write(replyBody);
      }});
  auto ln = network::http::ListenUnix(offer->response.Address);
  if (!ln) fail("listen: " + ln.error().Message());
  served->serving = std::thread([ln = *ln] { (void)served->server->Serve(ln); });
  if (base::Error err = self.registerWith(base::Background(), offer->response.AssistantToken(), true)) {
    fail("register: " + err.Message());
  }
  if (served->controller->AssistantSignatures().size() != 1) fail("no assistant registered");
  return 0;
}

// The replay's end: the service's threads stop before the process's statics
// go (left running, the server's poller ended the daemon's connections, hung
// up at exit, into objects already destroyed: a crash after the last input in
// about one run of two hundred on a loaded machine).
extern "C" void QkFuzzEnd() {
  served->controller.reset();
  (void)served->server->Close();
  if (served->serving.joinable()) served->serving.join();
  served->server.reset();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr int kStatuses[] = {200, 200, 200, 204, 302, 404, 500, 400};
  {
    std::lock_guard lock(mu);
    replyStatus = size == 0 ? 200 : kStatuses[data[0] % std::size(kStatuses)];
    replyBody = size == 0 ? "" : std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
  }
  const base::Context ctx = base::Background();
  auto apps = served->controller->RunningApplications(ctx);
  if (apps) {
    for (const auto& app : *apps) {
      if (!app) __builtin_trap();
      fuzz::JSONWritesBack(*app);
    }
  }
  (void)served->controller->IsFullScreen(ctx);
  auto external = std::make_shared<specification::inmemory::External>();
  external->PrivateType = specification::ExternalType::kExternal;
  external->PrivateExecutable = "/bin/true";
  external->PrivateUser = "QKE:logged in";
  (void)served->controller->ExecuteExternal(ctx, external);
  return 0;
}
