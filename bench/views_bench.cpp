// Encoding 1,000 events as JSON through their scoped views, as an API answer
// does, beside encoding the same records directly. The summary gives the
// speed of the views against the records (goal: at least 0.9).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "common/specification/runtime/core/scope.h"
#include "specification/views.h"
#include "specification/wire.h"
#include "summary_reporter.h"

namespace {

// Times the JSON encoding of one set of events held in two forms. Events decodes the texts once
// and makes a view on each record, so both benchmarks write out the same data. They share the loop
// in encode, which differs only in the list it is given, and main turns their two times into a
// relative speed.
constexpr int kEvents = 1000;

// Used in turn; 1,000 is not a multiple of three, so the first text occurs 334 times and the
// others 333. Adjacent raw strings join without a separator, so the comma between two members has
// to be inside one of them.
const char* const kEventsText[] = {
    R"({"uniqueID":"A","name":"Nightly","triggers":[{"type":"daily","days":["Monday"]}],"actions":[{"type":"sleep"}]})",
    R"({"uniqueID":"B","enabled":false,"notes":"<quiet> & \"calm\"","behaviours":["can perform on demand"],)"
    R"("criteria":{"requires":"all","conditions":[{"type":"days","invert":true}]},"accessRights":["can read"]})",
    R"({"uniqueID":"C","actions":[{"type":"execute external","external":{"type":"inline","inline":"echo hi"}},)"
    R"({"type":"warn","seconds":60,"message":"soon"}],"triggers":[{"type":"cron","cron":{"type":"single","expression":"0 3 * * *"}}]})",
};

// The lists run in step: views[i] is made from records[i].
struct events {
  std::vector<std::shared_ptr<specification::privateEvent>> records;
  std::vector<std::shared_ptr<specification::ScopedEvent>> views;
};

const events& Events() {
  static const events* e = [] {
    auto* out = new events;
    // One scope is shared by all the views, so making it is not a cost of each event.
    auto scope = std::make_shared<specification::apiScope>(specification::apiScope{
        std::make_shared<common::specification::runtime::Scope>(base::Background(), nullptr, nullptr), nullptr});
    for (int i = 0; i < kEvents; ++i) {
      auto record = std::make_shared<specification::privateEvent>();
      if (base::Error err = base::json::Unmarshal(kEventsText[i % std::size(kEventsText)], *record)) {
        std::fprintf(stderr, "%s\n", err.Message().c_str());
      }
      out->records.push_back(record);
      out->views.push_back(specification::newScopedEvent(record, scope));
    }
    return out;
  }();
  return *e;
}

// Encodes the whole list as one text per iteration. A template, because the two lists have
// different element types.
template <class List>
void encode(benchmark::State& state, const List& list) {
  for (auto _ : state) {
    auto text = base::json::Marshal(list);
    if (!text) state.SkipWithError(text.error().Message().c_str());
    benchmark::DoNotOptimize(text);
  }
  qkbench::RecordsPerSecond(state, kEvents);
}

// Events() is evaluated before encode starts, so building the lists at the first use stays out of
// the timing.
void BM_EncodeRecords(benchmark::State& state) { encode(state, Events().records); }
BENCHMARK(BM_EncodeRecords)->Unit(benchmark::kMillisecond);

void BM_EncodeViews(benchmark::State& state) { encode(state, Events().views); }
BENCHMARK(BM_EncodeViews)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  qkbench::SummaryReporter reporter([](const qkbench::SummaryReporter& r) {
    double views = r.Time("BM_EncodeViews"), records = r.Time("BM_EncodeRecords");
    if (views > 0 && records > 0) {
      // The records' time is on top, so higher is better: 9 ms for the records and 10 ms for the
      // views print 0.90.
      std::printf("views / records speed: %.2f (goal: at least 0.9)\n", records / views);
    }
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
