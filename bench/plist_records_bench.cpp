// Records through property lists: encoding and decoding a list of records in
// the binary and XML forms, beside the JSON codec on the same records in the
// same run. Prints each operation's time relative to JSON after the table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/budget.h"
#include "base/json/json.h"
#include "common/plist/marshal.h"
#include "common/plist/records_testing.h"
#include "common/plist/unmarshal.h"
#include "summary_reporter.h"

namespace {

using namespace common::plist;
using recordstest::Event;
using recordstest::MakeEvent;

struct Fixture {
  std::vector<Event> events;
  std::string binary, xml, json;
};

// n records, made once per count.
const std::vector<Event>& Events(int n) {
  static std::map<int, std::vector<Event>> made;
  auto& v = made[n];
  if (v.empty()) {
    for (int i = 0; i < n; ++i) v.push_back(MakeEvent(i));
  }
  return v;
}

const Fixture& Data() {
  static const Fixture f = [] {
    Fixture f;
    f.events = Events(2000);
    f.binary = *Marshal(f.events, Format::kBinary);
    f.xml = *Marshal(f.events, Format::kXML);
    f.json = *base::json::Marshal(f.events);
    return f;
  }();
  return f;
}

// Each benchmark takes its fixture before its timed loop: the first to run
// would otherwise time the fixture's making.
void BM_Encode_Binary(benchmark::State& state) {
  const Fixture& data = Data();
  for (auto _ : state) benchmark::DoNotOptimize(Marshal(data.events, Format::kBinary));
}
void BM_Encode_XML(benchmark::State& state) {
  const Fixture& data = Data();
  for (auto _ : state) benchmark::DoNotOptimize(Marshal(data.events, Format::kXML));
}
void BM_Encode_JSON(benchmark::State& state) {
  const Fixture& data = Data();
  for (auto _ : state) benchmark::DoNotOptimize(base::json::Marshal(data.events));
}
void BM_Decode_Binary(benchmark::State& state) {
  const Fixture& data = Data();
  for (auto _ : state) {
    std::vector<Event> out;
    if (Unmarshal(data.binary, out).err) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
}
void BM_Decode_XML(benchmark::State& state) {
  const Fixture& data = Data();
  for (auto _ : state) {
    std::vector<Event> out;
    if (Unmarshal(data.xml, out).err) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
}
void BM_Decode_JSON(benchmark::State& state) {
  const Fixture& data = Data();
  for (auto _ : state) {
    std::vector<Event> out;
    if (base::json::Unmarshal(data.json, out)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
}

// The cost per record of the binary form as the list grows: flat when
// nothing in the encoding is worse than linear.
void BM_Encode_Binary_Records(benchmark::State& state) {
  const std::vector<Event>& events = Events(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Marshal(events, Format::kBinary));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// What a decode builds per byte of its binary document, as its budget
// counts it (base::ScopedBudget's Spent: every record and list item at its
// size, every text each time a value holds it), for the densest legal shape
// (a list of empty records, a few bytes each) and for a shared text (1,000
// records whose titles are one 3,992-byte text, held once by the
// document). A change to what a decode counts or to what the reader shares
// moves "built_per_byte".
void BM_Built_PerByte(benchmark::State& state) {
  static const std::string dense = *Marshal(std::vector<std::map<std::string, int>>(20000), Format::kBinary);
  static const std::string shared = [] {
    std::vector<Event> events(1000);
    for (Event& e : events) e.Title = std::string(3992, 't');
    return *Marshal(events, Format::kBinary);
  }();
  const std::string& doc = state.range(0) == 0 ? dense : shared;
  int64_t built = 0;
  for (auto _ : state) {
    std::vector<Event> out;
    base::ScopedBudget budget(base::kBudgetCap);
    if (Unmarshal(doc, out).err) state.SkipWithError("decode failed");
    built = budget.Spent();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(state.range(0) == 0 ? "dense" : "shared text");
  state.counters["built_per_byte"] = static_cast<double>(built) / static_cast<double>(doc.size());
  state.counters["document_bytes"] = static_cast<double>(doc.size());
}

BENCHMARK(BM_Encode_Binary)->Unit(benchmark::kMillisecond);
constexpr int kRecordCounts[] = {1000, 2000, 4000, 8000, 16000, 32000};
BENCHMARK(BM_Encode_Binary_Records)
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (int n : kRecordCounts) {
        b->Arg(n);
        if (qkbench::Smoke()) break;
      }
    })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode_XML)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode_JSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_Binary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_XML)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_JSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Built_PerByte)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Prints the table as usual, then each form's time over JSON's.
int main(int argc, char** argv) {
  return qkbench::RunWithSummary(argc, argv, [](const qkbench::SummaryReporter& runs) {
    std::printf("\ntime, form / JSON:\n");
    for (const char* op : {"Encode", "Decode"}) {
      double json = runs.Time(std::string("BM_") + op + "_JSON");
      for (const char* form : {"Binary", "XML"}) {
        double t = runs.Time(std::string("BM_") + op + "_" + form);
        if (t > 0 && json > 0) std::printf("  %s %-6s %.2fx\n", op, form, t / json);
      }
    }
    std::printf("  (%zu records: %zu bytes binary, %zu bytes XML, %zu bytes JSON)\n", Data().events.size(),
                Data().binary.size(), Data().xml.size(), Data().json.size());
    double lo = 0, hi = 0;
    std::printf("\nbinary encoding, time per record:\n");
    for (int n : kRecordCounts) {
      std::string name = "BM_Encode_Binary_Records/" + std::to_string(n);
      double rate = runs.Counter(name, "items_per_second");
      if (rate <= 0) continue;
      double ns = 1e9 / rate;
      std::printf("  %6d records %8.0f ns\n", n, ns);
      lo = lo == 0 ? ns : std::min(lo, ns);
      hi = std::max(hi, ns);
    }
    if (lo > 0) std::printf("  slowest / fastest: %.2fx\n", hi / lo);
  });
}
