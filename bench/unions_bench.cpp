// Decoding and expanding 10,000 mixed actions and conditions from JSON into
// the flat wire records, beside nlohmann-json parsing the same text into its
// DOM. The summary gives the ratio of the two (goal: at most 2).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "nlohmann_peer.h"
#include "summary_reporter.h"
#include "specification/hooks.h"
#include "specification/wire.h"

namespace unionsbench {

// What a request carries: actions and the conditions of criteria.
struct Batch {
  // One record type serves for all kinds of action, so a mixed list needs no class for each kind.
  std::vector<std::shared_ptr<specification::privateAction>> Actions;
  std::vector<std::shared_ptr<specification::privateCondition>> Conditions;
};
// The tags must stay the same as the two keys that Text writes.
QK_RECORD(Batch, QK_FIELD(Actions, "json:\"actions\""), QK_FIELD(Conditions, "json:\"conditions\""))
QK_DEFINE_RECORD(Batch)

}  // namespace unionsbench

namespace {

// Counts both lists together: Text puts half, 5,000, in each. Keep it even, or the rate would
// count a record that is not in the text.
constexpr int kRecords = 10000;

// Text repeats these eight in turn, 625 times each. The empty object stands for a record that has
// no type at all.
const char* const kActions[] = {
    R"({})",
    R"({"type":"await daily","secondsFromMidnight":3600,"quiet":true})",
    R"({"type":"await duration","seconds":600,"availability":"power on","notifyCancel":false})",
    R"({"type":"await power state","now":"unknown","before":"ac power","filter":{"name":"InternalBattery-0"}})",
    R"({"type":"execute external","external":{"type":"inline","inline":"echo hello","arguments":["-c","x"]}})",
    R"({"type":"notification","scope":"host","context":[{"name":"k","value":"v"},{"name":"j","value":"w"}]})",
    R"({"type":"await once","date":"2025-03-14T09:05:03+01:00","drift":-3})",
    R"({"type":"warn","seconds":60,"image":"caution","message":"Shutting down <soon> & \"now\""})",
};

// Also eight, so entry n here always falls at the same positions as action n. The time range has
// one bound as a quoted number and one as a plain number, so both spellings are decoded.
const char* const kConditions[] = {
    R"({})",
    R"({"type":"days","invert":true})",
    R"({"type":"time range","notBefore":"3600","notAfter":7200})",
    R"({"type":"date range","notBefore":"2025-03-14T09:05:03Z","notAfter":"2025-04-14T09:05:03Z"})",
    R"({"type":"sun","notBefore":"sunrise","notAfter":"dusk","geolocation":{"latitude":47.3769}})",
    R"({"type":"running processes","processes":[{"name":"Finder"},{"type":"bundle identifier","bundleIdentifier":"com.example"}]})",
    R"({"type":"battery health","comparison":"greater than"})",
    R"({"type":"sample"})",
};

// Builds the text at the first call and returns the same string afterwards, so both benchmarks
// parse identical bytes. The string is never freed, which leaves nothing to destroy at exit.
const std::string& Text() {
  static const std::string* text = [] {
    std::string actions, conditions;
    for (int i = 0; i < kRecords / 2; ++i) {
      // The comma operator puts both appends under the one condition: neither list starts with a
      // separator.
      if (i) actions += ",", conditions += ",";
      actions += kActions[i % std::size(kActions)];
      conditions += kConditions[i % std::size(kConditions)];
    }
    return new std::string(R"({"actions":[)" + actions + R"(],"conditions":[)" + conditions + "]}");
  }();
  return *text;
}

// Sets the two global hooks to constant answers, a fixed date and a null geolocation without an
// error, so that these defaults depend on neither the clock nor the machine. It has to run before
// ExpandDefaults_ is called.
void InstallHooks() {
  specification::ActionAwaitOnceDateDefault = [](const base::Context&) {
    return specification::Got<base::Time>{base::Date(2025, base::Month::kMarch, 14, 9, 0, 0, 0, base::UTC()), {}};
  };
  specification::ConditionSunGeolocationDefault = [](const base::Context&) {
    return specification::Got<std::shared_ptr<specification::Geolocation>>{};
  };
}

void BM_DecodeAndExpand(benchmark::State& state) {
  InstallHooks();
  const std::string& text = Text();
  const base::Context ctx = base::Background();
  for (auto _ : state) {
    // A new batch each time, so decoding starts from empty lists; freeing the records is part of
    // the time measured.
    unionsbench::Batch batch;
    base::Error err = base::json::Unmarshal(text, batch);
    for (const auto& a : batch.Actions) {
      // Once err is set, by the decoding or by an earlier record, the rest are passed over, so the
      // error reported below is the first one.
      if (!err) err = a->ExpandDefaults_(ctx);
    }
    for (const auto& c : batch.Conditions) {
      if (!err) err = c->ExpandDefaults_(ctx);
    }
    if (err) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(batch);
  }
  qkbench::RecordsPerSecond(state, kRecords);
}
BENCHMARK(BM_DecodeAndExpand)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) { qkbench::NlohmannParse(state, Text(), kRecords); }
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has taken the flags it knows out of argv; whatever remains is an unknown argument
  // and ends the program with 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  qkbench::SummaryReporter reporter([](const qkbench::SummaryReporter& r) {
    double ours = r.Time("BM_DecodeAndExpand"), peer = r.Time("BM_NlohmannParse");
    // Lower is better: 60 ms against 40 ms prints 1.50x. Nothing is printed unless both times are
    // above zero.
    if (ours > 0 && peer > 0) std::printf("decode and expand / nlohmann parse: %.2fx (goal: at most 2x)\n", ours / peer);
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
