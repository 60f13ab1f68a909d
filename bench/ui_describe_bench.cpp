// Describing 1,000 events (three actions, two triggers, a criteria list)
// and naming their pictures, against encoding the same scoped events as
// JSON in the same run (goal: at most 2x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "specification/inmemory/records.h"
#include "specification/views.h"
#include "summary_reporter.h"
#include "ui/describe/describe.h"
#include "ui/describe/describe_testing.h"
#include "ui/imageassistant/imageassistant.h"

namespace {

namespace spec = ::specification;

// The events are parsed once, on first use, and shared by both benchmarks and the summary's count.
// A smoke run makes 10 of them.
const std::vector<std::shared_ptr<spec::inmemory::Event>>& Events() {
  static const auto events = [] {
    std::vector<std::shared_ptr<spec::inmemory::Event>> out;
    int count = qkbench::Smoke() ? 10 : 1000;
    for (int i = 0; i < count; ++i) {
      // Event i has its daily trigger i minutes after midnight: i = 999 gives 59,940 seconds, or
      // 16:39. The modulo would wrap only from i = 1440.
      std::string json =
          R"({"uniqueID":"E)" + std::to_string(i) +
          R"(","name":"Nightly","actions":[{"type":"sleep","seconds":600},)"
          R"({"type":"execute external","external":{"type":"external","executable":"/usr/local/bin/backup.sh"}},)"
          R"({"type":"shut down"}],"triggers":[{"type":"daily","secondsFromMidnight":)" +
          std::to_string(60 * i % 86400) +
          R"(,"days":["Monday","Tuesday","Wednesday","Thursday","Friday"],"availability":"wake up"},)"
          R"({"type":"once","date":"2025-03-01T06:45:00Z","scatter":600}],)"
          R"("criteria":{"requires":"all","conditions":[{"type":"days"},{"type":"time range"}]}})";
      auto e = std::make_shared<spec::inmemory::Event>();
      // Unmarshal returns an error that tests true on failure; stopping here keeps a partly filled
      // event out of the measurements.
      if (base::json::Unmarshal(json, *e)) std::abort();
      out.push_back(std::move(e));
    }
    return out;
  }();
  return events;
}

// Wraps the shared events anew on each call. Both benchmarks call it inside their timed loops, so
// the cost of scoping is on both sides of the ratio.
std::vector<std::shared_ptr<spec::ScopedEvent>> Scoped() {
  auto scope = ui::describe::testing::NewScope();
  std::vector<std::shared_ptr<spec::ScopedEvent>> out;
  for (const auto& e : Events()) out.push_back(spec::newScopedEvent(e, scope));
  return out;
}

void BM_Describe(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& e : Scoped()) {
      auto d = ui::describe::Event(base::Background(), e);
      auto path = ui::imageassistant::UIIdentifierPathForScopedEvent("/uii", e);
      if (!d || !path) {
        // A run marked this way is skipped by the reporter, so the summary finds no time for it
        // and prints no ratio.
        state.SkipWithError("describing failed");
        return;
      }
      // Keeps the compiler from discarding work whose result is otherwise unused.
      benchmark::DoNotOptimize(d->text);
      benchmark::DoNotOptimize(*path);
    }
  }
  state.counters["events"] = static_cast<double>(Events().size());
}
BENCHMARK(BM_Describe)->Unit(benchmark::kMillisecond);

void BM_EncodeJSON(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& e : Scoped()) {
      auto text = base::json::Marshal(*e);
      if (!text) {
        state.SkipWithError(text.error().Message().c_str());
        return;
      }
      benchmark::DoNotOptimize(*text);
    }
  }
}
// The reporter stores times in each benchmark's own unit, so this unit must match BM_Describe's
// for the ratio to hold.
BENCHMARK(BM_EncodeJSON)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return qkbench::RunWithSummary(argc, argv, [](const qkbench::SummaryReporter& r) {
    double describe = r.Time("BM_Describe"), json = r.Time("BM_EncodeJSON");
    // Either time is 0 when a command-line filter leaves that benchmark out, and the check also
    // avoids dividing by zero. Times of 6 ms and 4 ms would print 1.50x.
    if (describe > 0 && json > 0) {
      std::printf("describing + picture paths / JSON encoding of %zu scoped events: %.2fx (goal: at most 2x)\n",
                  Events().size(), describe / json);
    }
  });
}
