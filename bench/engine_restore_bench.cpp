// Restoring the engine: n events in ".host", each with a once, daily or
// cron trigger (at times spread over the day) and one sleep action,
// restored from a state file and queued by an engine built as the daemon
// builds it (from reading the file to the last trigger queued; the file is
// written before the clock starts), for n = 1,000 and 10,000, each size five
// times. The summary
// gives both shortest times and the cost of 10,000 over the cost of 1,000
// (goals: 10,000 within 0.5 s, at most 11x), beside the cost of decoding
// the same files into the untyped tree alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "common/plist/marshal.h"
#include "common/plist/unmarshal.h"
#include "enginetest/harness.h"
#include "persistence/controller.h"
#include "specification/inmemory/records.h"
#include "summary_reporter.h"

namespace {

// Errors only: a restore queues every trigger with an info line.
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
  h.OnLoop([&] {
    for (int64_t i = 0; i < n; ++i) {
      std::string id = "event-" + std::to_string(i);
      const int64_t second = (i * 7919) % 86400;
      std::string trigger;
      switch (i % 3) {
        case 0:  // the next day, so always ahead of the clock
          trigger = R"({"type":"once","date":")" +
                    base::Date(2026, base::Month::kJanuary, 6, 0, 0, 0, 0, base::UTC())
                        .Add(second * base::Second)
                        .Format(base::kRFC3339) +
                    R"("})";
          break;
        case 1:
          trigger = R"({"type":"daily","secondsFromMidnight":)" + std::to_string(second) +
                    R"(,"days":["Saturday","Sunday","Monday","Tuesday","Wednesday","Thursday","Friday"]})";
          break;
        default:
          trigger = R"({"type":"cron","cron":{"type":"single","expression":")" + std::to_string(second / 60 % 60) +
                    " " + std::to_string(second / 3600) + R"( * * *"}})";
      }
      std::string json = R"({"uniqueID":")" + id + R"(","name":")" + id + R"(","triggers":[)" + trigger +
                         R"(],"criteria":{"conditions":[]},"actions":[{"type":"sleep","seconds":60}]})";
      auto event = std::make_shared<specification::inmemory::Event>();
      if (base::Error err = base::json::Unmarshal(json, *event)) std::fprintf(stderr, "%s\n", err.Message().c_str());
      (void)h.Engine().Events->Set(specification::UniqueID(events::domains::kHostDomainID), event);
    }
  });
  auto bytes = h.Snapshot();
  return made[n] = bytes.value_or("");
}

// The state file the daemon finds at start: the snapshot, and no earlier
// file.
base::Result<std::string> StateFile(const std::string& snapshot) {
  std::map<std::string, base::reflect::Any> values;
  QK_RETURN_IF_ERROR(common::plist::Unmarshal(snapshot, values).err);
  std::map<std::string, base::reflect::Any> root{{"snapshot", values}, {"legacy", std::vector<uint8_t>{}}};
  return common::plist::Marshal(root, common::plist::Format::kBinary);
}

void BM_Restore(benchmark::State& state) {
  const std::string& bytes = State(state.range(0));
  auto file = StateFile(bytes);
  if (bytes.empty() || !file) {
    state.SkipWithError("no state");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto h = std::make_unique<enginetest::Harness>(Start(), Quiet());
    base::Error written = persistence::WriteFileAtomically(h->StatePath(), *file);
    state.ResumeTiming();
    if (base::Error err = written ? written : h->RestoreState()) {
      state.SkipWithError(err.Message().c_str());
      break;
    }
    h->Settle();
    state.PauseTiming();
    size_t queued = 0;
    h->OnLoop([&] { queued = h->DateKind().Len(); });
    if (queued != static_cast<size_t>(state.range(0))) state.SkipWithError("not every event queued");
    h.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same file decoded into the untyped tree, as the restore's first step.
void BM_Decode(benchmark::State& state) {
  const std::string& bytes = State(state.range(0));
  for (auto _ : state) {
    std::map<std::string, base::reflect::Any> tree;
    auto [format, err] = common::plist::Unmarshal(bytes, tree);
    if (err) {
      state.SkipWithError(err.Message().c_str());
      break;
    }
    benchmark::DoNotOptimize(tree);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // One restore per run, each size run five times: the summary takes each
  // size's shortest run. The runs of the sizes take turns (in a random
  // order), so that a burst of load meets both sizes alike and moves their
  // ratio less than a burst over one size's five runs.
  const int repetitions = qkbench::Smoke() ? 1 : 5;
  std::vector<char*> args(argv, argv + argc);
  static char interleaving[] = "--benchmark_enable_random_interleaving=true";
  const bool ordered = std::any_of(argv + 1, argv + argc, [](const char* arg) {
    return std::string_view(arg).starts_with("--benchmark_enable_random_interleaving");
  });
  if (!qkbench::Smoke() && !ordered && argc > 0) args.insert(args.begin() + 1, interleaving);
  args.push_back(nullptr);
  argc = static_cast<int>(args.size()) - 1;
  argv = args.data();
  auto* b = benchmark::RegisterBenchmark("BM_Restore", BM_Restore)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1)
                ->Repetitions(repetitions);
  auto* d = benchmark::RegisterBenchmark("BM_Decode", BM_Decode)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1)
                ->Repetitions(repetitions);
  b->Arg(1000);
  d->Arg(1000);
  if (!qkbench::Smoke()) {
    b->Arg(10000);
    d->Arg(10000);
  }
  return qkbench::RunWithSummary(argc, argv, [](const qkbench::SummaryReporter& runs) {
    double small = runs.MinTime("BM_Restore/1000/");
    double large = runs.MinTime("BM_Restore/10000/");
    if (small > 0 && large > 0) {
      std::printf(
          "BM_Restore (shortest of 5): 1,000 events %.1f ms, 10,000 events %.1f ms; 10,000 / 1,000: %.2fx "
          "(goal: at most 11x, 10,000 within 500 ms)\n",
          small, large, large / small);
    }
    double decodeSmall = runs.MinTime("BM_Decode/1000/");
    double decodeLarge = runs.MinTime("BM_Decode/10000/");
    if (decodeSmall > 0 && decodeLarge > 0) {
      std::printf("BM_Decode: 1,000 events %.1f ms, 10,000 events %.1f ms (the file into the untyped tree alone)\n",
                  decodeSmall, decodeLarge);
    }
  });
}
