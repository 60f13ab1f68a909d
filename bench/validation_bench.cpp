// Validating 10,000 events (triggers, criteria and actions of several kinds,
// one event in eight with failures to report) beside encoding the same
// events as JSON. The summary gives the ratio of the two (goal: validating
// costs less than encoding).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "summary_reporter.h"
#include "specification/validators.h"
#include "specification/wire.h"

namespace {

// The smoke run's schedule is a tenth of it.
const int kEvents = qkbench::Smoke() ? 1000 : 10000;

// Events takes these in turn, and both sizes of the schedule divide by eight, so each text makes
// up exactly an eighth: 1,250 of 10,000 or 125 of 1,000. Adding a text changes those shares. Event
// D has an empty name and an audio volume of 150. The line breaks inside the raw strings reach the
// JSON parser, so they may stand only between tokens, never within a quoted value.
const char* const kEventTexts[] = {
    R"({"uniqueID":"A","name":"Night","notes":"Sleep at night","triggers":[{"type":"daily","secondsFromMidnight":82800,
        "days":["Monday","Tuesday","Wednesday"],"scatter":600}],
        "criteria":{"requires":"all","conditions":[{"type":"time range","notBefore":3600,"notAfter":7200},
        {"type":"power state","state":"battery"}]},
        "actions":[{"type":"warn","seconds":30,"message":"Sleeping soon","context":[{"name":"k","value":"v"}]},
        {"type":"sleep","seconds":600}]})",
    R"({"uniqueID":"B","name":"Backup","image":"disk","triggers":[{"type":"once","date":"2026-01-01T00:00:00Z"}],
        "criteria":{"conditions":[{"type":"running processes","processes":[{"name":"Finder"},{"name":"Mail"}]}]},
        "actions":[{"type":"execute external","external":{"type":"external","executable":"/usr/bin/backup",
        "arguments":["-v","--all"],"user":"admin","additionalEnvironment":[{"name":"HOME","value":"/var/root"}]}}]})",
    R"({"uniqueID":"C","name":"Quiet","behaviours":["can perform on demand"],"triggers":[],
        "criteria":{"conditions":[{"type":"audio volume","level":40,"comparison":"greater than"},
        {"type":"sun","notBefore":"sunrise","geolocation":{"latitude":47.37,"longitude":8.54}}]},
        "actions":[{"type":"audio volume","level":10},{"type":"notification","notification":"com.example.quiet"}]})",
    R"({"uniqueID":"D","name":"","tool":"ab","triggers":[],
        "criteria":{"conditions":[{"type":"start up","seconds":30}]},
        "actions":[{"type":"sleep","seconds":10},{"type":"audio volume","level":150}]})",
    R"({"uniqueID":"E","name":"Launch","triggers":[],"criteria":{"conditions":[{"type":"days","days":["Friday"]}]},
        "actions":[{"type":"launch application","applicationDescription":{"path":"/Applications/Mail.app",
        "open":["a.eml"],"behaviours":["new instance"]}},{"type":"await duration","seconds":600,"drift":5}]})",
    R"({"uniqueID":"F","name":"Log out","triggers":[],"criteria":{"conditions":[]},
        "actions":[{"type":"await inactivity","secondsOfInactivity":900},{"type":"log out"}]})",
    R"({"uniqueID":"G","name":"Cron","triggers":[],"criteria":{"conditions":[{"type":"user session time","sessionAge":600}]},
        "actions":[{"type":"await cron","cron":{"type":"single","expression":"0 0 * * * *"}},{"type":"restart"}]})",
    R"({"uniqueID":"H","name":"Remaining","triggers":[],"criteria":{"conditions":[{"type":"power remaining",
        "currentCapacity":20,"secondsRemaining":-600,"filter":{"name":"InternalBattery-0"}}]},
        "actions":[{"type":"await power remaining","capacity":10},{"type":"shut down"}]})",
};

// Decodes the events at the first call and keeps them for the life of the program. Both benchmarks
// ask for them before their loops, so the decoding is not timed and both work on the same records.
// Unique IDs repeat every eight events, which does not matter here because each event is validated
// and encoded by itself.
const std::vector<std::shared_ptr<specification::privateEvent>>& Events() {
  static const auto* events = [] {
    auto* out = new std::vector<std::shared_ptr<specification::privateEvent>>();
    for (int i = 0; i < kEvents; ++i) {
      auto e = std::make_shared<specification::privateEvent>();
      // Stops the program at the first text that does not decode: a shorter or half-filled list
      // would make the rates, which count kEvents, wrong. The texts repeat, so a bad one shows up
      // within the first eight events.
      if (base::Error err = base::json::Unmarshal(kEventTexts[i % std::size(kEventTexts)], *e)) {
        std::fprintf(stderr, "event %d: %s\n", i, err.Message().c_str());
        std::abort();
      }
      out->push_back(std::move(e));
    }
    return out;
  }();
  return *events;
}

// Validates each event in turn and counts those with something to report.
void BM_Validate(benchmark::State& state) {
  const auto& events = Events();
  const base::Context ctx = base::Background();
  for (auto _ : state) {
    size_t reports = 0;
    for (const auto& e : events) {
      // The result has two levels. An error in r means that the validation itself did not
      // complete, and ends the benchmark; a value that is not null is a report on the event, which
      // is an expected outcome here.
      auto r = specification::ValidateEvent(ctx, e.get());
      if (!r) {
        state.SkipWithError(r.error().Message().c_str());
        return;
      }
      // The comparison adds 1 for an event with a report and 0 otherwise; one event in eight gives
      // 1,250 of 10,000.
      reports += *r != nullptr;
    }
    // Using the count keeps the compiler from dropping the work that leads to it.
    benchmark::DoNotOptimize(reports);
  }
  qkbench::RecordsPerSecond(state, kEvents);
}
BENCHMARK(BM_Validate)->Unit(benchmark::kMillisecond);

// The yardstick for BM_Validate: the same events, each encoded into a text of its own rather than
// as one array. The sum of the lengths serves only to keep the results in use.
void BM_EncodeJSON(benchmark::State& state) {
  const auto& events = Events();
  for (auto _ : state) {
    size_t bytes = 0;
    for (const auto& e : events) {
      auto text = base::json::Marshal(*e);
      if (!text) {
        // Leaves at the first failure, before a rate is set, as BM_Validate does.
        state.SkipWithError(text.error().Message().c_str());
        return;
      }
      bytes += text->size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  qkbench::RecordsPerSecond(state, kEvents);
}
BENCHMARK(BM_EncodeJSON)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  qkbench::SummaryReporter reporter([](const qkbench::SummaryReporter& r) {
    // The names must match the registered functions, since the times are looked up by them.
    double ours = r.Time("BM_Validate"), peer = r.Time("BM_EncodeJSON");
    // 30 ms of validating against 40 ms of encoding prints 0.75x, which meets the goal; above 1
    // validating is the slower of the two.
    if (ours > 0 && peer > 0) std::printf("validate / JSON encode: %.2fx (goal: below 1x)\n", ours / peer);
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
