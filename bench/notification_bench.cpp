// The notification tracker over many dated triggers: n events in ".host",
// each with one "once" trigger (dates spread over the next day, none within
// the notify period), restored from a state file by an engine built as the
// daemon builds it with the tracker watching its date and user-session-time
// controllers; then a change of the notify period, which re-evaluates every
// tracked trigger. For n = 1,000 and 10,000; the summary gives the cost of
// 10,000 over the cost of 1,000 for each (goal: at most 12x; a tracker that
// visits every note at each harvest would be near 100x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "base/json/json.h"
#include "enginetest/harness.h"
#include "notification/notification.h"
#include "specification/enumerations.h"
#include "specification/inmemory/records.h"
#include "summary_reporter.h"

namespace {

// Errors only: every tracked trigger logs an info line.
base::Logger Quiet() {
  return base::Logger(base::NewTextHandler(base::StderrWriter(), base::TextHandlerOptions{base::Level::kError}));
}

base::Time Start() { return base::Date(2026, base::Month::kJanuary, 5, 6, 0, 0, 0, base::UTC()); }

// The state file of n such events, made once per size.
const std::string& State(int64_t n) {
  static std::map<int64_t, std::string> made;
  auto found = made.find(n);
  if (found != made.end()) return found->second;
  enginetest::Harness h(Start(), Quiet());
  const base::Time first = base::Date(2026, base::Month::kJanuary, 6, 0, 0, 0, 0, base::UTC());
  h.OnLoop([&] {
    for (int64_t i = 0; i < n; ++i) {
      std::string id = "event-" + std::to_string(i);
      std::string date = first.Add(((i * 7919) % 86400) * base::Second).Format(base::kRFC3339);
      std::string json = R"({"uniqueID":")" + id + R"(","name":")" + id +
                         R"(","triggers":[{"type":"once","date":")" + date +
                         R"(","notifyPostpone":true}],"criteria":{"conditions":[]},"actions":[{"type":"sleep","seconds":60}]})";
      auto event = std::make_shared<specification::inmemory::Event>();
      if (base::Error err = base::json::Unmarshal(json, *event)) std::fprintf(stderr, "%s\n", err.Message().c_str());
      (void)h.Engine().Events->Set(specification::UniqueID(events::domains::kHostDomainID), event);
    }
  });
  auto bytes = h.Snapshot();
  return made[n] = bytes.value_or("");
}

// A harness with the tracker wired as the service hub wires it.
struct Tracked {
  Tracked() {
    h->OnLoop([&] {
      scheduler = notification::FromScheduler(*h->Engine().Scheduler);
      tracker = std::make_unique<notification::Notification>(
          h->Broadcast(), Quiet(), notification::kDefaultNotifyPeriod, notification::kDefaultPostponePeriod,
          h->Timer(), *h->Engine().TriggerAssistant, *scheduler);
      for (auto type : {specification::TriggerType::kOnce, specification::TriggerType::kUserSessionTime}) {
        if (base::Error err = tracker->AddTrigger(h->Engine().Triggers->Controller(type))) {
          std::fprintf(stderr, "%s\n", err.Message().c_str());
        }
      }
    });
  }
  ~Tracked() {
    h->OnLoop([&] { tracker.reset(); });
  }
  base::Error Restore(const std::string& bytes) {
    QK_RETURN_IF_ERROR(h->Restore(bytes));
    h->Settle();
    return {};
  }
  base::Error SetNotifyPeriod(int64_t seconds) {
    base::Error err;
    h->OnLoop([&] { err = tracker->SetNotifyPeriod(h->Context(), seconds); });
    h->Settle();
    return err;
  }
  // With a notify period beyond every date, each event notifies.
  bool EveryEventTracked(int64_t n) {
    if (SetNotifyPeriod(2 * 86400)) return false;
    size_t listed = 0;
    h->OnLoop([&] {
      auto list = tracker->NotifyingQueueTriggers(h->Context());
      if (list) listed = list->size();
    });
    return listed == static_cast<size_t>(n);
  }

  std::unique_ptr<enginetest::Harness> h = std::make_unique<enginetest::Harness>(Start(), Quiet());
  std::unique_ptr<notification::TriggerScheduler> scheduler;
  std::unique_ptr<notification::Notification> tracker;
};

void BM_Restore(benchmark::State& state) {
  const std::string& bytes = State(state.range(0));
  if (bytes.empty()) {
    state.SkipWithError("no state");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto t = std::make_unique<Tracked>();
    state.ResumeTiming();
    if (base::Error err = t->Restore(bytes)) {
      state.SkipWithError(err.Message().c_str());
      break;
    }
    state.PauseTiming();
    if (!t->EveryEventTracked(state.range(0))) state.SkipWithError("not every event tracked");
    t.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_NotifyPeriod(benchmark::State& state) {
  const std::string& bytes = State(state.range(0));
  if (bytes.empty()) {
    state.SkipWithError("no state");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto t = std::make_unique<Tracked>();
    if (base::Error err = t->Restore(bytes)) {
      state.SkipWithError(err.Message().c_str());
      break;
    }
    base::Error err;
    state.ResumeTiming();
    t->h->OnLoop([&] { err = t->tracker->SetNotifyPeriod(t->h->Context(), 1800); });
    state.PauseTiming();
    if (err) {
      state.SkipWithError(err.Message().c_str());
      break;
    }
    if (!t->EveryEventTracked(state.range(0))) state.SkipWithError("not every event tracked");
    t.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

int main(int argc, char** argv) {
  auto* restore = benchmark::RegisterBenchmark("BM_Restore", BM_Restore)->Unit(benchmark::kMillisecond)->Iterations(1);
  auto* period =
      benchmark::RegisterBenchmark("BM_NotifyPeriod", BM_NotifyPeriod)->Unit(benchmark::kMillisecond)->Iterations(1);
  restore->Arg(1000);
  period->Arg(1000);
  if (!qkbench::Smoke()) {
    restore->Arg(10000);
    period->Arg(10000);
  }
  return qkbench::RunWithSummary(argc, argv, [](const qkbench::SummaryReporter& runs) {
    for (const char* name : {"BM_Restore", "BM_NotifyPeriod"}) {
      double small = runs.Time(std::string(name) + "/1000/iterations:1");
      double large = runs.Time(std::string(name) + "/10000/iterations:1");
      if (small > 0 && large > 0) {
        std::printf("%s: 1,000 events %.1f ms, 10,000 events %.1f ms; 10,000 / 1,000: %.2fx (goal: at most 12x)\n",
                    name, small, large, large / small);
      }
    }
  });
}
