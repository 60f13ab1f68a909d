// The search for the next cron time against the plain alternative, and sun
// times.
//
//   BM_CronNext/i: cron::Next for expression i from a fixed start; its
//     "speedup" counter is the time of one minute-by-minute walk
//     (matchesDate and matchesTime at every whole minute until both hold)
//     over the same span, divided by the time of one Next. The walk runs
//     once per expression, outside the timed loop, and must find the same
//     time.
//   BM_SunTimes: sunrise and sunset at Greenwich for each day of a year.
//   BM_SunNextTime: astronomic::NextTime of the sunset from each day of a
//     year.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "astronomic/astronomic.h"
#include "cron/cron.h"
#include "cron/cron_internal.h"

namespace {

const char* const kExpressions[] = {
    "@yearly",          // once a year: the walk covers months
    "0 0 1 1,7 *",      // twice a year
    "0 0 13 * +FRI",    // Friday the 13th
    "@monthly",
    "0 9 * * MON-FRI",  // the next weekday morning
    "*/15 * * * *",     // the next quarter hour
};

base::Time Start() { return base::Date(2024, base::Month::kMay, 15, 10, 0, 0, 0, base::UTC()); }

base::Time Walk(const cron::Expression& e, base::Time t) {
  for (;;) {
    t = t.Add(base::Minute);
    if (*cron::detail::matchesDate(e, t) && *cron::detail::matchesTime(e, t)) return t;
  }
}

void BM_CronNext(benchmark::State& state) {
  auto e = cron::Parse(kExpressions[state.range(0)]);
  if (!e) {
    state.SkipWithError(e.error().Message().c_str());
    return;
  }
  const base::Time start = Start();
  auto walkBegin = std::chrono::steady_clock::now();
  const base::Time walked = Walk(*e, start);
  const double walkNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - walkBegin).count();
  if (*cron::Next(*e, start) != walked) {
    state.SkipWithError("Next and the walk disagree");
    return;
  }

  auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto t = cron::Next(*e, start);
    benchmark::DoNotOptimize(t);
  }
  const double nextNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count() /
                        static_cast<double>(state.iterations());
  state.SetLabel(kExpressions[state.range(0)]);
  state.counters["speedup"] = walkNs / nextNs;
  state.counters["minutes_walked"] = static_cast<double>(walked.Sub(start) / base::Minute);
}
BENCHMARK(BM_CronNext)->DenseRange(0, std::size(kExpressions) - 1);

void BM_SunTimes(benchmark::State& state) {
  const double horizon = astronomic::EventFor(astronomic::Event::kSunrise)->horizon;
  const base::Time first = base::Date(2024, base::Month::kJanuary, 1, 12, 0, 0, 0, base::UTC());
  for (auto _ : state) {
    for (int d = 0; d < 366; ++d) {
      auto t = astronomic::SunTimes(first.Add(d * 24 * base::Hour), horizon, 51.476853, -0.0005);
      benchmark::DoNotOptimize(t);
    }
  }
  state.SetItemsProcessed(state.iterations() * 366);
}
BENCHMARK(BM_SunTimes);

void BM_SunNextTime(benchmark::State& state) {
  auto ctx = base::Background();
  const base::Time first = base::Date(2024, base::Month::kJanuary, 1, 12, 0, 0, 0, base::UTC());
  for (auto _ : state) {
    for (int d = 0; d < 366; ++d) {
      auto t = astronomic::NextTime(ctx, astronomic::Event::kSunset, first.Add(d * 24 * base::Hour),
                                    0, 51.476853, -0.0005);
      benchmark::DoNotOptimize(t);
    }
  }
  state.SetItemsProcessed(state.iterations() * 366);
}
BENCHMARK(BM_SunNextTime);

}  // namespace

BENCHMARK_MAIN();
