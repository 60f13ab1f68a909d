// What one change costs the run loop: storing one new event (a dated
// trigger, one sleep action) into an engine built as the daemon builds it,
// with n = 100 and 10,000 events stored, measured as the loop's time for the
// store's cycle (its closure, the scheduler queueing the event, the deferred
// deliveries and the state file's snapshot at the cycle's end; the writer's
// disk work runs on its own thread). A cycle's time is the round trip of a
// closure and the one after it, less the same for two empty closures. The
// summary gives both sizes and 10,000 over 100 (goals: 10,000 within 5 ms,
// at most 2x).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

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

void BM_StoreOne(benchmark::State& state) {
  enginetest::Harness& h = Engine(state.range(0));
  static int64_t i = 0;  // a new event every time, across repetitions
  for (auto _ : state) {
    auto event = Event("change-" + std::to_string(i), i);
    ++i;
    auto t0 = std::chrono::steady_clock::now();
    base::Error err;
    h.OnLoop([&] { err = h.Engine().Events->Set(kHost, event); });
    h.OnLoop([] {});
    state.SetIterationTime(Seconds(std::chrono::steady_clock::now() - t0));
    if (err) {
      state.SkipWithError(err.Message().c_str());
      break;
    }
    state.PauseTiming();
    h.Settle();
    state.ResumeTiming();
  }
}

void BM_Empty(benchmark::State& state) {
  enginetest::Harness& h = Engine(state.range(0));
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    h.OnLoop([] {});
    h.OnLoop([] {});
    state.SetIterationTime(Seconds(std::chrono::steady_clock::now() - t0));
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int64_t n : {int64_t{100}, int64_t{10000}}) {
    if (qkbench::Smoke() && n > 100) continue;
    benchmark::RegisterBenchmark("BM_StoreOne", BM_StoreOne)
        ->Arg(n)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(qkbench::Smoke() ? 2 : 40)
        ->Repetitions(qkbench::Smoke() ? 1 : 3);
    benchmark::RegisterBenchmark("BM_Empty", BM_Empty)
        ->Arg(n)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(qkbench::Smoke() ? 2 : 40)
        ->Repetitions(qkbench::Smoke() ? 1 : 3);
  }
  int rc = qkbench::RunWithSummary(argc, argv, [](const qkbench::SummaryReporter& runs) {
    auto cycle = [&](int n) {
      std::string s = "BM_StoreOne/" + std::to_string(n) + "/";
      std::string e = "BM_Empty/" + std::to_string(n) + "/";
      return runs.MinTime(s) - runs.MinTime(e);
    };
    double small = cycle(100), large = cycle(10000);
    if (small > 0 && large > 0) {
      std::printf("one stored event's cycle: 100 events %.2f ms, 10,000 events %.2f ms; 10,000 / 100: %.2fx "
                  "(goals: within 5 ms, at most 2x)\n",
                  small, large, large / small);
    }
  });
  made.clear();
  return rc;
}
