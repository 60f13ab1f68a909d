// What one change costs the run loop: storing one new event (a dated
// trigger, one sleep action) into an engine built as the daemon builds it,
// with n = 100 and 10,000 events stored, measured as the loop's time for the
// store's cycle (its closure, the scheduler queueing the event, the deferred
// deliveries and the state file's snapshot at the cycle's end; the writer's
// disk work runs on its own thread). A cycle's time is the round trip of a
// closure and the one after it, less the same for two empty closures. Each
// stored event is removed again once its cycle has settled (untimed), so
// that every cycle stores into n events. Both sizes live in one process and
// are measured three ways:
//   interleaved  the sizes take turns cycle by cycle: load on a shared
//                machine and the state of caches and allocator reach both
//                alike (each size's data was pushed out by the other's cycle);
//   in runs      runs of cycles at one size: its data stays cached as far as
//                it fits, but the loop rests while the writer encodes the
//                snapshot, and that rest grows with the size (a loop woken
//                after a longer rest finds colder caches: at 100 events the
//                rest is short and every cycle runs warm);
//   rested       in runs, with the loop resting the same time before every
//                measured cycle (and before every empty one) at both sizes;
//   back to back in runs that settle only at their end: a burst of stores,
//                each while the writer may still encode the last snapshot.
// Each measurement starts after a few unmeasured cycles. The summary gives,
// for each way, the median cycle of each size with its quartiles, and
// 10,000 over 100 (goals: 10,000 within 5 ms, at most 2x).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <thread>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/json/json.h"
#include "enginetest/harness.h"
#include "events/domains/domains.h"
#include "platform/external/external.h"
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

// An engine with n events stored, and its measured cycles (ms). The engines
// of both sizes live side by side; the stand-ins' path table is one for the
// process, so each takes it over for its own cycles (the other rests
// settled meanwhile).
struct Size {
  int64_t n = 0;
  std::unique_ptr<enginetest::Harness> h;
  int64_t next = 0;  // a new event every time
  std::map<std::string, std::vector<double>> store, empty;  // by mode

  void Use() const { platform::external::UseStandIns(h->Folder()); }
};

// Made in main, taken down before it returns (while what they use is still
// there), the last made first.
std::vector<Size> sizes;

void Make(int64_t n) {
  Size& s = sizes.emplace_back();
  s.n = n;
  s.h = std::make_unique<enginetest::Harness>(Start(), Quiet());
  enginetest::Harness& h = *s.h;
  h.OnLoop([&] {
    for (int64_t i = 0; i < n; ++i) (void)h.Engine().Events->Set(kHost, Event("event-" + std::to_string(i), i));
  });
  h.Settle();
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

constexpr int kWarmUp = 20;
constexpr int kCycles = 400;

double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  auto at = v.begin() + static_cast<std::ptrdiff_t>(q * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), at, v.end());
  return *at;
}

// The loop's rest before a measured cycle in the rested runs.
constexpr auto kRest = std::chrono::milliseconds(20);

// One store's cycle at s, timed (after the rest, if any), then its event
// removed again (untimed); negative when the store or the removal failed.
// Unless told not to settle, the engine settles after each (the writer has
// written, nothing is left to run).
double StoreCycle(Size& s, std::chrono::milliseconds rest = {}, bool settle = true) {
  enginetest::Harness& h = *s.h;
  s.Use();
  const int64_t i = s.next++;
  const std::string id = "change-" + std::to_string(i);
  auto event = Event(id, i);
  std::this_thread::sleep_for(rest);
  auto t0 = std::chrono::steady_clock::now();
  base::Error err;
  h.OnLoop([&] { err = h.Engine().Events->Set(kHost, event); });
  h.OnLoop([] {});
  double ms = Ms(std::chrono::steady_clock::now() - t0);
  if (settle) h.Settle();
  if (!err) h.OnLoop([&] { err = h.Engine().Events->Remove(kHost, specification::UniqueID(id)); });
  if (settle) h.Settle();
  if (err) {
    std::fprintf(stderr, "%s\n", err.Message().c_str());
    return -1;
  }
  return ms;
}

double EmptyCycle(Size& s, std::chrono::milliseconds rest = {}) {
  enginetest::Harness& h = *s.h;
  std::this_thread::sleep_for(rest);
  auto t0 = std::chrono::steady_clock::now();
  h.OnLoop([] {});
  h.OnLoop([] {});
  return Ms(std::chrono::steady_clock::now() - t0);
}

// Keeps a measured cycle of s under mode.
void Keep(Size& s, const std::string& mode, double store, double empty) {
  s.store[mode].push_back(store);
  s.empty[mode].push_back(empty);
}

// Each iteration is one cycle of every size, the order turned round at
// every other one; its time is that of the stores.
void BM_Interleaved(benchmark::State& state) {
  int64_t k = 0;
  for (auto _ : state) {
    double total = 0;
    for (size_t j = 0; j < sizes.size(); ++j) {
      Size& s = sizes[k % 2 == 0 ? j : sizes.size() - 1 - j];
      double ms = StoreCycle(s);
      if (ms < 0) {
        state.SkipWithError("store failed");
        return;
      }
      double empty = EmptyCycle(s);
      if (k >= kWarmUp) Keep(s, "interleaved", ms, empty);
      total += ms;
    }
    state.SetIterationTime(total / 1000);
    ++k;
  }
}

// The same in runs: each iteration is kRun cycles of one size, the sizes
// taking turns by iteration, the first cycles of each run unmeasured (the
// other size's run left the caches to it); the rested runs wait kRest
// before each measured cycle, and the runs back to back settle only at
// their end (a burst of stores: the writer encodes while the next store
// runs, and still holds the snapshot the next one changes).
constexpr int kRun = 25;
constexpr int kRunWarmUp = 5;

void InRuns(benchmark::State& state, const std::string& mode, std::chrono::milliseconds rest, bool settle = true) {
  const int run = qkbench::Smoke() ? 2 : kRun;
  int64_t k = 0;
  for (auto _ : state) {
    Size& s = sizes[k % sizes.size()];
    double total = 0;
    for (int c = 0; c < run; ++c) {
      double ms = StoreCycle(s, rest, settle);
      if (ms < 0) {
        state.SkipWithError("store failed");
        return;
      }
      double empty = EmptyCycle(s, rest);
      if (c >= kRunWarmUp) Keep(s, mode, ms, empty);
      total += ms;
    }
    s.h->Settle();
    state.SetIterationTime(total / 1000);
    ++k;
  }
}

void BM_InRuns(benchmark::State& state) { InRuns(state, "in runs", {}); }
void BM_Rested(benchmark::State& state) { InRuns(state, "rested", kRest); }
void BM_BackToBack(benchmark::State& state) { InRuns(state, "back to back", {}, false); }

}  // namespace

int main(int argc, char** argv) {
  for (int64_t n : {int64_t{100}, int64_t{10000}}) {
    if (qkbench::Smoke() && n > 100) continue;
    Make(n);
  }
  benchmark::RegisterBenchmark("BM_Interleaved", BM_Interleaved)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(qkbench::Smoke() ? 2 : kWarmUp + kCycles);
  // Half as many cycles as interleaved (a 10,000 cycle waits for two
  // snapshots of the writer's).
  const int64_t runs = kCycles / (kRun - kRunWarmUp);
  for (auto [name, fn] : {std::pair{"BM_InRuns", &BM_InRuns}, std::pair{"BM_Rested", &BM_Rested},
                          std::pair{"BM_BackToBack", &BM_BackToBack}}) {
    benchmark::RegisterBenchmark(name, fn)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(qkbench::Smoke() ? 1 : runs);
  }
  int rc = qkbench::RunWithSummary(argc, argv, [](const qkbench::SummaryReporter&) {
    if (sizes.size() < 2) return;
    const Size& small = sizes.front();
    const Size& large = sizes.back();
    for (const std::string mode : {"interleaved", "in runs", "rested", "back to back"}) {
      // A cycle's time less an empty one's, at the quantile q of each.
      auto cycle = [&](const Size& s, double q) {
        auto store = s.store.find(mode);
        auto empty = s.empty.find(mode);
        if (store == s.store.end() || empty == s.empty.end()) return 0.0;
        return Quantile(store->second, q) - Quantile(empty->second, q);
      };
      double a = cycle(small, 0.5), b = cycle(large, 0.5);
      if (a <= 0 || b <= 0) continue;
      std::printf("one stored event's cycle, %s (median of %zu, quartiles in brackets): 100 events %.3f ms "
                  "[%.3f, %.3f], 10,000 events %.3f ms [%.3f, %.3f]; 10,000 / 100: %.2fx (goals: within 5 ms, "
                  "at most 2x)\n",
                  mode.c_str(), small.store.at(mode).size(), a, cycle(small, 0.25), cycle(small, 0.75), b,
                  cycle(large, 0.25), cycle(large, 0.75), b / a);
    }
  });
  while (!sizes.empty()) {
    sizes.back().Use();
    sizes.pop_back();
  }
  return rc;
}
