// The trigger base's bookkeeping: one trigger added and removed while n
// others are queued, for n = 10 and n = 10,000, in arrival order and in a
// kind's date order. The summary gives the cost with 10,000 queued over the
// cost with 10 (goal: at most 2x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "broadcast/broadcast.h"
#include "specification/inmemory/records.h"
#include "summary_reporter.h"
#include "triggers/trigger/trigger.h"

namespace {

base::Time T0() { return base::Date(2026, base::Month::kMarch, 2, 9, 0, 0, 0, base::UTC()); }

triggers::trigger::TriggerPtr Once(base::Time date) {
  auto t = std::make_shared<specification::inmemory::Trigger>();
  t->PrivateType = specification::TriggerType::kOnce;
  t->PrivateDate = date;
  return t;
}

base::Time DateOf(const triggers::trigger::TriggerPtr& t) {
  return *std::static_pointer_cast<specification::inmemory::Trigger>(t)->PrivateDate;
}

void run(benchmark::State& state, bool dated) {
  auto bc = broadcast::NewBroadcastController("bench", nullptr, base::Logger());
  triggers::trigger::Base b(*bc, base::Logger());
  if (dated) {
    b.Less = [](const triggers::trigger::Identified& x, const triggers::trigger::Identified& y) {
      return triggers::trigger::Base::LessAnswer{DateOf(x.T) < DateOf(y.T), {}};
    };
  }
  base::Context ctx;
  for (int64_t i = 0; i < state.range(0); i++) {
    (void)b.Add(ctx, "queued-" + std::to_string(i), Once(T0().Add(i * base::Second)));
  }
  // Later than every queued trigger, as the next date of a dated kind is.
  auto measured = Once(T0().Add(base::Hour * 24 * 30));
  for (auto _ : state) {
    (void)b.Add(ctx, "measured", measured);
    (void)b.Remove(ctx, "measured");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_AddAndRemove(benchmark::State& state) { run(state, false); }
void BM_AddAndRemoveDated(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_AddAndRemove)->Arg(10)->Arg(10000);
BENCHMARK(BM_AddAndRemoveDated)->Arg(10)->Arg(10000);

}  // namespace

int main(int argc, char** argv) {
  return qkbench::RunWithSummary(argc, argv, [](const qkbench::SummaryReporter& runs) {
    for (const char* name : {"BM_AddAndRemove", "BM_AddAndRemoveDated"}) {
      double small = runs.Time(std::string(name) + "/10");
      double large = runs.Time(std::string(name) + "/10000");
      if (small > 0 && large > 0) std::printf("%s, 10,000 queued / 10 queued: %.2fx\n", name, large / small);
    }
  });
}
