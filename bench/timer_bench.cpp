// The wall-clock timer's bookkeeping: one entry scheduled and removed by role
// while n other entries wait, for n = 10 and n = 10,000. The summary gives
// the cost with 10,000 entries over the cost with 10 (goal: at most 2x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "summary_reporter.h"
#include "timer/timer.h"

namespace {

base::Time T0() { return base::Date(2026, base::Month::kMarch, 2, 9, 0, 0, 0, base::UTC()); }

void BM_ScheduleAndRemove(benchmark::State& state) {
  auto clock = std::make_shared<base::FakeClock>(T0());
  auto ctx = base::WithClock(base::Background(), clock);
  auto made = timer::New(ctx, base::Logger());
  for (int64_t i = 0; i < state.range(0); i++) {
    // Spread over a day, every one later than the entry measured.
    made.timer->ScheduleWithTime(T0().Add(base::Hour + i * base::Second), "role-" + std::to_string(i % 97), [] {});
  }
  for (auto _ : state) {
    made.timer->ScheduleWithTime(T0().Add(30 * base::Minute), "measured", [] {});
    made.timer->RemoveScheduledWithRole("measured");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScheduleAndRemove)->Arg(10)->Arg(10000);

}  // namespace

int main(int argc, char** argv) {
  return qkbench::RunWithSummary(argc, argv, [](const qkbench::SummaryReporter& runs) {
    double small = runs.Time("BM_ScheduleAndRemove/10");
    double large = runs.Time("BM_ScheduleAndRemove/10000");
    if (small > 0 && large > 0) std::printf("\nschedule and remove, 10,000 queued / 10 queued: %.2fx\n", large / small);
  });
}
