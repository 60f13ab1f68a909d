// Feeds any input to the daemon as its file configuration (qkd.plist in a
// configuration folder that passes the security test), applied as at
// start-up: the file is read, each request it holds becomes a request of
// the API, replayed with the privileged identity, and served by a handler
// that answers as the API may (a status chosen by the input's first byte).
// Nothing may crash; every replayed request is a POST under the API's base,
// and one with a body carries the parameters as a property-list
// dictionary that reads back.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/http/http.h"
#include "base/io/io.h"
#include "base/log.h"
#include "broadcast/broadcast.h"
#include "common/plist/unmarshal.h"
#include "fileconfiguration/fileconfiguration.h"

namespace {

constexpr std::string_view kBase = "/api/";

base::Logger quiet() {
  return base::Logger(base::NewTextHandler([](std::string_view) { return base::Error(); }));
}

struct Shared {
  Shared()
      : ctx(base::WithClock(base::Background(), std::make_shared<base::FakeClock>(base::Unix(1800000000, 0)))),
        bc(broadcast::NewBroadcastController("fuzz", nullptr, quiet())) {
    char folder[] = "/tmp/fileconfiguration-fuzz-XXXXXX";
    if (::mkdtemp(folder) == nullptr) std::abort();
    dir = folder;
    ::chmod(dir.c_str(), 0700);
  }
  base::Context ctx;
  std::unique_ptr<broadcast::BroadcastController> bc;
  std::string dir;
};

Shared& shared() {
  static auto* s = new Shared();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Shared& s = shared();
  const std::string path = s.dir + "/qkd.plist";
  {
    std::ofstream out(path, std::ios::trunc | std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ::chmod(path.c_str(), 0600);
  const int status = size > 0 && (data[0] & 1) ? 400 : 200;

  auto handler = [status](base::http::ResponseWriter& w, base::http::Request& r) {
    if (r.method != "POST" || !r.url.path.starts_with(kBase)) std::abort();
    if (r.body) {
      auto bytes = base::io::ReadAll(*r.body);
      if (!bytes) std::abort();
      std::map<std::string, base::reflect::Any> parameters;
      if (common::plist::Unmarshal(*bytes, parameters).err) std::abort();
    }
    w.WriteHeader(status);
  };
  {
    // A new applier each time: none has applied this file before. Its end
    // waits for the replay.
    auto applier = fileconfiguration::New(*s.bc, quiet(), std::string(kBase), handler, s.dir);
    (void)applier->ApplyConfiguration(s.ctx, "qkd.plist");
  }
  return 0;
}
