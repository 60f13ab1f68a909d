// Flattening an event of 20 triggers, 10 conditions and 20 actions into a
// fresh tree for the editor, beside encoding the same in-memory event as
// JSON. The summary gives the ratio of the two (goal: at most 2).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>

#include "base/json/json.h"
#include "common/specification/runtime/flatten/flatten.h"
#include "summary_reporter.h"
#include "specification/inmemory/records.h"

namespace {

// List repeats these in order. Twenty triggers from eight entries use the first four three times
// and the other four twice. The empty object stands for a trigger without even a type.
const char* const kTriggers[] = {
    R"({})",
    R"({"type":"daily","secondsFromMidnight":3600,"days":["Monday","Friday"],"quiet":true})",
    R"({"type":"cron","cron":{"type":"segmented","minute":"5","hour":"*/2"}})",
    R"({"type":"power state","now":"battery","filter":{"name":"InternalBattery-0","options":["case sensitive"]}})",
    R"({"type":"notification","scope":"host","context":[{"name":"k","value":"v"},{"name":"j","value":"w"}]})",
    R"({"type":"sun","at":"dusk","geolocation":{"latitude":47.3769,"longitude":8.5417},"offset":-600})",
    R"({"type":"application","process":{"type":"bundle identifier","bundleIdentifier":"com.example"}})",
    R"({"type":"user session time","sessionAge":600,"wakeUp":true})",
};

// Five entries, so the event's ten conditions hold each of them twice.
const char* const kConditions[] = {
    R"({})",
    R"({"type":"days","invert":true,"days":["Saturday","Sunday"]})",
    R"({"type":"time range","notBefore":3600,"notAfter":7200})",
    R"({"type":"sun","notBefore":"sunrise","notAfter":"dusk","geolocation":{"latitude":47.3769}})",
    R"({"type":"running processes","processes":[{"name":"Finder"},{"type":"bundle identifier","bundleIdentifier":"com.example"}]})",
};

// Five entries, so twenty actions hold each four times. Two of the raw strings run over a line
// end; the break and the indentation fall between JSON tokens, where whitespace has no meaning. A
// comma lost between entries would silently join two of them into one string.
const char* const kActions[] = {
    R"({})",
    R"({"type":"await duration","seconds":600,"availability":"power on","notifyCancel":false})",
    R"({"type":"execute external","external":{"type":"inline","inline":"echo hello","arguments":["-c","x"],
        "additionalEnvironment":[{"name":"A","value":"1"}],"softResourceLimits":{"cpuTime":10}}})",
    R"({"type":"warn","seconds":60,"image":"caution","message":"Shutting down soon",
        "context":[{"name":"k","value":"v"}]})",
    R"({"type":"launch application","applicationDescription":{"path":"/Applications/X.app","open":["a","b"]}})",
};

template <size_t N>
std::string List(const char* const (&items)[N], int count) {
  // Joins count entries into a JSON array, starting over after the last: with N = 5, i = 7 takes
  // entry 2. A count of 0 gives "[]".
  std::string out = "[";
  // The separator is wrapped in std::string because two character pointers can't be added.
  for (int i = 0; i < count; ++i) out += std::string(i ? "," : "") + items[i % N];
  return out + "]";
}

const specification::inmemory::Event& TheEvent() {
  // Decoded once and never deleted. Both benchmarks read this one event through a const reference,
  // so they work on the same input.
  static const specification::inmemory::Event* event = [] {
    auto* e = new specification::inmemory::Event;
    // Adjacent literals are joined before any + applies, so the first two lines form one string
    // ending in the triggers key.
    const std::string text = R"({"uniqueID":"E","name":"Night","notes":"","behaviours":["can perform on demand"],)"
                             R"("triggers":)" + List(kTriggers, 20) +
                             R"(,"criteria":{"requires":"all","conditions":)" + List(kConditions, 10) +
                             R"(},"actions":)" + List(kActions, 20) + "}";
    if (base::Error err = base::json::Unmarshal(text, *e)) {
      std::fprintf(stderr, "event: %s\n", err.Message().c_str());
      // Neither benchmark has anything to measure without the event, so a text that doesn't decode
      // ends the process with the reason on stderr.
      std::abort();
    }
    return e;
  }();
  return *event;
}

void BM_Flatten(benchmark::State& state) {
  // Fetched before the loop, which keeps the JSON decoding out of the time.
  const auto& event = TheEvent();
  const base::Context ctx = base::Background();
  for (auto _ : state) {
    // Each iteration starts from an empty tree, so nothing is carried over from the last one;
    // building and freeing it are both timed.
    common::specification::runtime::flatten::Flatten tree;
    if (base::Error err = event.Flatten_(ctx, tree)) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(tree);
  }
}
BENCHMARK(BM_Flatten)->Unit(benchmark::kMicrosecond);

void BM_EncodeJSON(benchmark::State& state) {
  const auto& event = TheEvent();
  for (auto _ : state) {
    // The result holds either the text or an error, hence the test before it counts as a success.
    auto text = base::json::Marshal(event);
    if (!text) state.SkipWithError(text.error().Message().c_str());
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_EncodeJSON)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return qkbench::RunWithSummary(argc, argv, [](const qkbench::SummaryReporter& r) {
    double ours = r.Time("BM_Flatten"), peer = r.Time("BM_EncodeJSON");
    // Both times are in microseconds, so the unit cancels: 30 us against 20 us prints 1.50x. The
    // guards also keep a zero out of the division.
    if (ours > 0 && peer > 0) std::printf("flatten / JSON encoding: %.2fx (goal: at most 2x)\n", ours / peer);
  });
}
