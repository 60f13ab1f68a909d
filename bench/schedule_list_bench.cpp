// Listing the schedule's events as "eventstore.events" answers them: the
// route's API handler, served through the recorder, over 1,000 and 10,000
// in-memory events (a once trigger and an audio-volume action each) from a
// store that hands out prepared records, beside encoding the same events as
// {"events":[...]} directly. The summary gives the time per event, how it
// grows from 1,000 to 10,000 events (goal: at most 1.25) and the handler
// against the plain encoding (goal: at most 1.5), each from the medians of
// nine interleaved runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/defaults/defaults.h"
#include "base/format.h"
#include "base/http/recorder.h"
#include "base/json/json.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "specification/api/web.h"
#include "specification/inmemory/records.h"
#include "summary_reporter.h"

namespace {

namespace rt = ::common::specification::runtime;
namespace frame = ::common::specification::runtime::frame;
using EventList = std::vector<std::shared_ptr<specification::inmemory::Event>>;

// What the plain encoding writes: the answer's one member.
struct listed {
  EventList events;
};
QK_RECORD(listed, QK_FIELD(events, "json:\"events\""))
QK_DEFINE_RECORD(listed)

// Hands out the prepared events; answers nothing else.
class store final : public specification::EventStoreAPI {
 public:
  explicit store(const EventList& events) : events_(events) {}
  frame::Collected Events(const base::Context&) override {
    return {rt::NewSliceIterator(events_).value(), {}};
  }
  base::Error Store(const base::Context&, std::shared_ptr<rt::Iterator>, const bool&) override { return {}; }
  base::Error Remove(const base::Context&, const specification::UniqueID&) override { return {}; }
  frame::Fetched<specification::EventHistory> History(const base::Context&, const specification::UniqueID&) override {
    return {};
  }
  std::string String() const override { return "EventStore"; }

 private:
  const EventList& events_;
};

const EventList& Prepared(int n) {
  static std::map<int, EventList> made;
  auto [it, fresh] = made.try_emplace(n);
  for (int i = 0; fresh && i < n; ++i) {
    auto event = std::make_shared<specification::inmemory::Event>();
    std::string text = base::Sprintf(
        R"({"uniqueID":"event-%d","name":"Event %d","triggers":[{"type":"once","date":"2026-12-18T10:00:00Z"}],)"
        R"("criteria":{"conditions":[]},"actions":[{"type":"audio volume","level":%d}]})",
        i, i, i % 101);
    if (base::Error err = base::json::Unmarshal(text, *event)) std::fprintf(stderr, "%s\n", err.Message().c_str());
    it->second.push_back(std::move(event));
  }
  return it->second;
}

// The table over a store of n events.
std::shared_ptr<specification::WebInterface> Table(int n) {
  if (base::Error err = api::defaults::SetDynamicDefaults()) std::fprintf(stderr, "%s\n", err.Message().c_str());
  auto api = specification::NewAPI(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   std::make_shared<store>(Prepared(n)), nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!api) std::fprintf(stderr, "%s\n", api.error().Message().c_str());
  return specification::NewWebInterface(rt::annotation::MissingAnnotator(), *api);
}

std::string Answer(const specification::WebInterface& table) {
  base::http::Request r = base::http::NewTestRequest("GET", "/api/eventstore/events").value();
  base::http::ResponseRecorder w;
  table.Route("eventstore.events")->APIHandler(w, r, nullptr);
  return std::move(w.body);
}

void BM_Handler(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto table = Table(n);
  auto plain = base::json::Encode(listed{Prepared(n)});
  if (!plain || Answer(*table) != *plain) {
    state.SkipWithError("the handler's answer is not the plain encoding");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(Answer(*table));
  qkbench::RecordsPerSecond(state, n);
}

void BM_Plain(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  listed doc{Prepared(n)};
  for (auto _ : state) {
    auto text = base::json::Marshal(doc);
    if (!text) state.SkipWithError(text.error().Message().c_str());
    benchmark::DoNotOptimize(text);
  }
  qkbench::RecordsPerSecond(state, n);
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000);
  if (!qkbench::Smoke()) b->Arg(10000);
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Handler)->Apply(Sizes);
BENCHMARK(BM_Plain)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
  // Nine runs of each benchmark, taking turns: the summary compares medians.
  std::vector<char*> args = qkbench::Repeated(argc, argv, 9);
  argc = static_cast<int>(args.size()) - 1;
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  qkbench::SummaryReporter reporter([](const qkbench::SummaryReporter& r) {
    for (int n : {1000, 10000}) {
      double handler = r.Time(base::Sprintf("BM_Handler/%d", n)), plain = r.Time(base::Sprintf("BM_Plain/%d", n));
      if (handler <= 0 || plain <= 0) continue;
      std::printf("%d events: %.2f us per event through the handler, %.2f us plain; handler / plain: %.2f (goal: at most 1.5)\n",
                  n, handler * 1000 / n, plain * 1000 / n, handler / plain);
    }
    double small = r.Time("BM_Handler/1000"), large = r.Time("BM_Handler/10000");
    if (small > 0 && large > 0) {
      std::printf("per event, 10,000 / 1,000: %.2f (goal: at most 1.25)\n", (large / 10000) / (small / 1000));
    }
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
