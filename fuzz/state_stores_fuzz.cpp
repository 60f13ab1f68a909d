// Feeds any property list to the event model's stores as the state file's
// reader hands a store its value ("qke.domains", "qke.events", "qke.history",
// "qke.store", "qke.actions"): nothing may crash, and restarting on what a store wrote
// must settle (see restarts).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "actions/store.h"
#include "base/context.h"
#include "base/log.h"
#include "broadcast/broadcast.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"
#include "events/domains/domains.h"
#include "events/events.h"
#include "events/history/history.h"
#include "model_hooks.h"
#include "specification/inmemory/records.h"
#include "specification/record.h"
#include "store/store.h"

namespace {

using Dictionary = std::map<std::string, base::reflect::Any>;

// Every trigger belongs to one event.
struct Triggers : events::history::Triggers {
  base::Result<events::history::TriggerOwner> EventIDWithTriggerID(std::string_view) const override {
    return events::history::TriggerOwner{"E", 0};
  }
};

// A fresh engine's event model: ".engine" and ".host", and under ".host"
// one event per key of value when it is a dictionary (so that a history
// keeps its records).
struct Model {
  explicit Model(const base::reflect::Any& value)
      : bc(broadcast::NewBroadcastController("fuzz", nullptr, base::Logger())),
        domains(events::domains::New(*bc)),
        collection(events::New(*bc, *domains, base::Logger())),
        history(events::history::New(*bc, *collection, triggers)),
        kv(store::NewStore("engine", bc.get())),
        actions(actions::NewStore()) {
    if (domains->SetWithTypeEngine(".engine", ".engine") || domains->SetWithTypeDevice(".host", ".host")) std::abort();
    if (const auto* keys = value.As<Dictionary>()) {
      for (const auto& [key, ignored] : *keys) {
        auto event = std::make_shared<specification::inmemory::Event>();
        event->PrivateUniqueID = specification::UniqueID(key);
        // Expanded as a restore would store it.
        if (event->ExpandDefaults_(base::Background()) || domains->SetEvent(".host", event)) std::abort();
      }
    }
  }

  std::unique_ptr<broadcast::BroadcastController> bc;
  Triggers triggers;
  std::unique_ptr<events::domains::Domains> domains;
  std::unique_ptr<events::Events> collection;
  std::unique_ptr<events::history::History> history;
  std::unique_ptr<store::Store> kv;
  std::unique_ptr<actions::Store> actions;
};

std::string encode(const base::reflect::Any& value, common::plist::Format format) {
  auto bytes = common::plist::Marshal(value, format);
  if (!bytes) std::abort();
  return *bytes;
}

// Restores a fresh model's store from value, then, as at each restart,
// another model made alike from the snapshot before. What a store accepts
// once it must accept again, and from the second snapshot on nothing may
// change. (Not from the first: the codec mends texts that are not UTF-8 on
// the way, and a mended ID or key may sort elsewhere.)
void restarts(const base::reflect::Any& value,
              const std::function<persistence::PropertyListStore&(Model&)>& pick) {
  const base::Context ctx = base::Background();
  base::reflect::Any current = value;
  std::string previous;
  for (int restart = 0; restart < 3; ++restart) {
    Model model(value);
    if (pick(model).RestoreFromPropertyList(ctx, current)) {
      if (restart == 0) return;
      std::abort();
    }
    auto written = pick(model).CreatePropertyList(ctx);
    if (!written) return;  // an event that no longer decodes: reported, not lost
    // The state file is binary: what is compared is what the next start
    // reads.
    std::string bytes = encode(*written, common::plist::Format::kBinary);
    if (restart == 2 && bytes != previous) std::abort();
    current = base::reflect::Any();
    if (common::plist::Unmarshal(bytes, current).err) std::abort();
    previous = std::move(bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = (fuzz::installHooks(), true);
  (void)installed;
  base::reflect::Any value;
  if (common::plist::Unmarshal(std::string_view(reinterpret_cast<const char*>(data), size), value).err) return 0;
  restarts(value, [](Model& m) -> persistence::PropertyListStore& { return *m.domains; });
  restarts(value, [](Model& m) -> persistence::PropertyListStore& { return *m.collection; });
  restarts(value, [](Model& m) -> persistence::PropertyListStore& { return *m.history; });
  restarts(value, [](Model& m) -> persistence::PropertyListStore& { return *m.kv; });
  restarts(value, [](Model& m) -> persistence::PropertyListStore& { return *m.actions; });
  return 0;
}
