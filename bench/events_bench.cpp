// The event model's everyday costs, on a schedule of 500 events (a daily
// trigger and an action each) in ".host": replacing the domain by the same
// events (what every fetch of a source does: each event encoded and
// compared, nothing posted), looking one event up through the domains (a
// decode), listing every effective event sorted (a copy each), and the
// shared list the API's events route collects on the run loop (a new top
// level over each stored record).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "broadcast/broadcast.h"
#include "events/domains/domains.h"
#include "events/events.h"
#include "specification/inmemory/records.h"

namespace {

namespace inmemory = specification::inmemory;

constexpr int kEvents = 500;

std::vector<events::EventPtr> MakeEvents() {
  std::vector<events::EventPtr> out;
  for (int i = 0; i < kEvents; ++i) {
    auto e = std::make_shared<inmemory::Event>();
    e->PrivateUniqueID = "0190f3a2-7c4e-7b1d-9a55-" + std::to_string(100000000000 + i);
    e->PrivateName = "Nightly backup " + std::to_string((i * 7919) % kEvents);
    e->PrivateEnabled = true;
    auto daily = std::make_shared<inmemory::Trigger>();
    daily->PrivateType = specification::TriggerType::kDaily;
    daily->PrivateSecondsFromMidnight = 3600 * (i % 24);
    e->PrivateTriggers = {daily};
    auto sleep = std::make_shared<inmemory::Action>();
    sleep->PrivateType = specification::ActionType::kSleep;
    e->PrivateActions = {sleep};
    out.push_back(e);
  }
  return out;
}

struct Model {
  Model() : bc(broadcast::NewBroadcastController("bench", nullptr, base::Logger())), list(MakeEvents()) {
    domains = events::domains::New(*bc);
    if (domains->SetWithTypeEngine(".engine", ".engine") || domains->SetWithTypeDevice(".host", ".host") ||
        domains->ReplaceEvents(".host", list)) {
      std::abort();
    }
    collection = events::New(*bc, *domains, base::Logger());
  }

  std::unique_ptr<broadcast::BroadcastController> bc;
  std::vector<events::EventPtr> list;
  std::unique_ptr<events::domains::Domains> domains;
  std::unique_ptr<events::Events> collection;
};

void BM_ReplaceUnchanged(benchmark::State& state) {
  Model m;
  for (auto _ : state) {
    base::Error err = m.collection->Replace(".host", m.list);
    if (err) state.SkipWithError(err.Message().c_str());
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_ReplaceUnchanged)->Unit(benchmark::kMillisecond);

void BM_EventLookup(benchmark::State& state) {
  Model m;
  specification::UniqueID id = m.list[kEvents / 2]->UniqueID().value.value();
  for (auto _ : state) {
    auto event = m.collection->Event(id);
    if (!event || *event == nullptr) state.SkipWithError("not found");
    benchmark::DoNotOptimize(event);
  }
}
BENCHMARK(BM_EventLookup)->Unit(benchmark::kMicrosecond);

// Every effective event sorted, by one of the two lists.
void BM_Listed(benchmark::State& state, base::Result<std::vector<events::EventPtr>> (events::Events::*listed)() const) {
  Model m;
  for (auto _ : state) {
    auto list = (m.collection.get()->*listed)();
    if (!list) state.SkipWithError(list.error().Message().c_str());
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK_CAPTURE(BM_Listed, Sorted, &events::Events::List)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Listed, SharedSorted, &events::Events::SharedList)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
