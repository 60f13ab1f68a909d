// What one change costs the run loop: storing one new event (a dated
// trigger, one sleep action) into an engine built as the daemon builds it,
// with n = 100 and 10,000 events stored, measured as the loop's time for the
// store's cycle (its closure, the scheduler queueing the event, the deferred
// deliveries and the state file's snapshot at the cycle's end; the writer's
// disk work runs on its own thread). A cycle's time is the round trip of a
// closure and the one after it, less the same for two empty closures. Each
// size first stores a few events unmeasured (warm caches, the writer's first
// snapshots), then times every cycle on its own: the summary gives the
// median cycle of each size and 10,000 over 100 (goals: 10,000 within 5 ms,
// at most 2x), so that a burst of load on a shared machine moves a few
// cycles, not the figure.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/json/json.h"
#include "enginetest/harness.h"
#include "events/domains/domains.h"
#include "specification/inmemory/records.h"
#include "summary_reporter.h"

namespace {

base::Logger Quiet() {
  return base::Logger(base::NewTextHandler(base::StderrWriter(), base::TextHandlerOptions{base::Level::kError}));
}

base::Time Start() { return base::Date(2026, base::Month::kJanuary, 5, 6, 0, 0, 0, base::UTC()); }

const specification::UniqueID kHost(events::domains::kHostDomainID);

std::shared_ptr<specification::inmemory::Event> Event(const std::string& id, int64_t i) {
  const std::string date =
      base::Date(2026, base::Month::kJanuary, 6, 0, 0, 0, 0, base::UTC()).Add((i * 7919) % 86400 * base::Second)
          .Format(base::kRFC3339);
  std::string json = R"({"uniqueID":")" + id + R"(","name":")" + id + R"(","triggers":[{"type":"once","date":")" +
                     date + R"("}],"criteria":{"conditions":[]},"actions":[{"type":"sleep","seconds":60}]})";
  auto event = std::make_shared<specification::inmemory::Event>();
  if (base::Error err = base::json::Unmarshal(json, *event)) std::fprintf(stderr, "%s\n", err.Message().c_str());
  return event;
}

// The engines with n events stored, made once per size; taken down before
// main returns, while what they use is still there.
std::map<int64_t, std::unique_ptr<enginetest::Harness>> made;

enginetest::Harness& Engine(int64_t n) {
  auto& h = made[n];
  if (h) return *h;
  h = std::make_unique<enginetest::Harness>(Start(), Quiet());
  h->OnLoop([&] {
    for (int64_t i = 0; i < n; ++i) (void)h->Engine().Events->Set(kHost, Event("event-" + std::to_string(i), i));
  });
  h->Settle();
  return *h;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

constexpr int kWarmUp = 20;
constexpr int kCycles = 400;

// Every measured cycle's time of a benchmark and size, in ms.
std::map<std::string, std::vector<double>> cycles;

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// One timed iteration per cycle, after the warm-up ones; the iteration's
// time is also kept for the median.
template <class F>
void Cycles(benchmark::State& state, const std::string& name, F&& cycle) {
  std::vector<double>& kept = cycles[name + "/" + std::to_string(state.range(0))];
  int64_t n = 0;
  for (auto _ : state) {
    double ms = cycle();
    state.SetIterationTime(ms / 1000);
    if (ms < 0) {
      state.SkipWithError("store failed");
      break;
    }
    if (n++ >= kWarmUp) kept.push_back(ms);
  }
}

void BM_StoreOne(benchmark::State& state) {
  enginetest::Harness& h = Engine(state.range(0));
  static int64_t i = 0;  // a new event every time
  Cycles(state, "store", [&] {
    auto event = Event("change-" + std::to_string(i), i);
    ++i;
    auto t0 = std::chrono::steady_clock::now();
    base::Error err;
    h.OnLoop([&] { err = h.Engine().Events->Set(kHost, event); });
    h.OnLoop([] {});
    double ms = Seconds(std::chrono::steady_clock::now() - t0) * 1000;
    if (err) {
      std::fprintf(stderr, "%s\n", err.Message().c_str());
      return -1.0;
    }
    h.Settle();
    return ms;
  });
}

void BM_Empty(benchmark::State& state) {
  enginetest::Harness& h = Engine(state.range(0));
  Cycles(state, "empty", [&] {
    auto t0 = std::chrono::steady_clock::now();
    h.OnLoop([] {});
    h.OnLoop([] {});
    return Seconds(std::chrono::steady_clock::now() - t0) * 1000;
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = qkbench::Smoke() ? 2 : kWarmUp + kCycles;
  for (int64_t n : {int64_t{100}, int64_t{10000}}) {
    if (qkbench::Smoke() && n > 100) continue;
    for (auto [name, fn] : {std::pair{"BM_StoreOne", &BM_StoreOne}, std::pair{"BM_Empty", &BM_Empty}}) {
      benchmark::RegisterBenchmark(name, fn)->Arg(n)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(
          iterations);
    }
  }
  int rc = qkbench::RunWithSummary(argc, argv, [](const qkbench::SummaryReporter&) {
    auto cycle = [&](int n) {
      return Median(cycles["store/" + std::to_string(n)]) - Median(cycles["empty/" + std::to_string(n)]);
    };
    double small = cycle(100), large = cycle(10000);
    if (small > 0 && large > 0) {
      std::printf("one stored event's cycle (median of %d): 100 events %.3f ms, 10,000 events %.3f ms; "
                  "10,000 / 100: %.2fx (goals: within 5 ms, at most 2x)\n",
                  kCycles, small, large, large / small);
    }
  });
  made.clear();
  return rc;
}
