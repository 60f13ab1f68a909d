// Feeds any input to the daemon services kept in the state file ("qkc.log",
// "qkc.sources", "qkc.fileconfiguration") as the state file's reader hands
// them their value, and to the event-source document decoder as a fetched
// body: nothing may crash, what a store accepts once it accepts again after
// a restart, and from the second snapshot on nothing changes; a document
// that decodes gives events that all have an ID and write as a property
// list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/io/io.h"
#include "base/log.h"
#include "broadcast/broadcast.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"
#include "events/domains/domains.h"
#include "fileconfiguration/fileconfiguration.h"
#include "logging/logging.h"
#include "model_hooks.h"
#include "sources/fetch.h"
#include "sources/sources.h"
#include "timer/timer.h"

namespace {

base::Logger quiet() {
  return base::Logger(base::NewTextHandler([](std::string_view) { return base::Error(); }));
}

// What every iteration shares: nothing of it keeps state between restores.
struct Shared {
  Shared()
      : ctx(base::WithClock(base::Background(), std::make_shared<base::FakeClock>(base::Unix(1800000000, 0)))),
        bc(broadcast::NewBroadcastController("fuzz", nullptr, quiet())),
        made(timer::New(ctx, quiet())),
        domains(events::domains::New(*bc)),
        fetch(std::make_unique<sources::Fetch>(*bc, quiet(), "fuzz")) {}

  base::Context ctx;
  std::unique_ptr<broadcast::BroadcastController> bc;
  timer::Made made;
  std::unique_ptr<events::domains::Domains> domains;
  std::unique_ptr<sources::Fetch> fetch;
};

Shared& shared() {
  static auto* s = new Shared();
  return *s;
}

std::string encode(const base::reflect::Any& value, common::plist::Format format) {
  auto bytes = common::plist::Marshal(value, format);
  if (!bytes) std::abort();
  return *bytes;
}

using Make = std::function<std::unique_ptr<persistence::PropertyListStore>()>;

// Restores a new store from value, then, as at each restart, another from
// the snapshot before.
void restarts(const base::reflect::Any& value, const Make& make) {
  const base::Context& ctx = shared().ctx;
  base::reflect::Any current = value;
  std::string previous;
  for (int restart = 0; restart < 3; ++restart) {
    auto store = make();
    if (store->RestoreFromPropertyList(ctx, current)) {
      if (restart == 0) return;
      std::abort();
    }
    auto written = store->CreatePropertyList(ctx);
    if (!written) std::abort();
    std::string xml = encode(*written, common::plist::Format::kXML);
    if (restart == 2 && xml != previous) std::abort();
    previous = std::move(xml);
    current = base::reflect::Any();
    if (common::plist::Unmarshal(encode(*written, common::plist::Format::kBinary), current).err) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = (fuzz::installHooks(), true);
  (void)installed;
  Shared& s = shared();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  auto sources = sources::New(*s.bc, *s.made.timer, *s.domains, *s.fetch, quiet());
  auto events = sources->decodeData(s.ctx, std::make_shared<base::io::StringReader>(std::string(bytes)));
  if (events) {
    for (const auto& event : *events) {
      auto record = std::dynamic_pointer_cast<specification::inmemory::Event>(event);
      if (!record || !record->UniqueID().value) std::abort();
      (void)encode(base::reflect::Any(*record), common::plist::Format::kBinary);
    }
  }

  base::reflect::Any value;
  if (common::plist::Unmarshal(bytes, value).err) return 0;
  restarts(value, [&] { return sources::New(*s.bc, *s.made.timer, *s.domains, *s.fetch, quiet()); });
  restarts(value, [&] { return logging::New(s.ctx, *s.bc, quiet(), nullptr, {}); });
  restarts(value, [&] {
    return fileconfiguration::New(*s.bc, quiet(), "/api/", [](auto&, auto&) {}, "/nonexistent");
  });
  return 0;
}
