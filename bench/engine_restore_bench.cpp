// Restoring the engine: n events in ".host", each with one trigger and one
// sleep action, restored from a state file and queued by an engine built as
// the daemon builds it (from reading the file to the last trigger queued; the
// file is written before the clock starts), for n = 1,000 and 10,000, each
// size five times, in one row per shape of the dates against the order of
// the IDs (the order the file restores them in):
//   spread   once, daily or cron triggers at times spread over the day
//   one      every event on one date
//   rising   once dates rising with the ID
//   falling  once dates falling as the ID rises
//   ties     a dozen dates, each given to a batch of consecutive IDs, the
//            batches' dates out of order
// The summary gives each shape's shortest times and the cost of 10,000 over
// the cost of 1,000 (goals: 10,000 within 0.5 s, at most 11x), beside the
// cost of encoding the restored spread state as each write of the state file
// does, and of decoding the spread files into the untyped tree alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <utility>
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

enum class Shape { kSpread, kOne, kRising, kFalling, kTies };
constexpr std::pair<Shape, const char*> kShapes[] = {
    {Shape::kSpread, "spread"}, {Shape::kOne, "one"}, {Shape::kRising, "rising"},
    {Shape::kFalling, "falling"}, {Shape::kTies, "ties"}};

// A once trigger the given number of seconds after the next midnight (always
// ahead of the clock).
std::string OnceAfterMidnight(int64_t second) {
  return R"({"type":"once","date":")" +
         base::Date(2026, base::Month::kJanuary, 6, 0, 0, 0, 0, base::UTC()).Add(second * base::Second)
             .Format(base::kRFC3339) +
         R"("})";
}

// The state file of n events of a shape, made once per size and shape.
const std::string& State(int64_t n, Shape shape) {
  static std::map<std::pair<int64_t, Shape>, std::string> made;
  auto found = made.find({n, shape});
  if (found != made.end()) return found->second;
  enginetest::Harness h(Start(), Quiet());
  h.OnLoop([&] {
    for (int64_t i = 0; i < n; ++i) {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "event-%05lld", static_cast<long long>(i));  // IDs sort as i does
      const std::string id = buffer;
      const int64_t second = (i * 7919) % 86400;
      const int64_t batch = i / ((n + 11) / 12);
      std::string trigger;
      switch (shape == Shape::kSpread ? i % 3 : 3) {
        case 0:
          trigger = OnceAfterMidnight(second);
          break;
        case 1:
          trigger = R"({"type":"daily","secondsFromMidnight":)" + std::to_string(second) +
                    R"(,"days":["Saturday","Sunday","Monday","Tuesday","Wednesday","Thursday","Friday"]})";
          break;
        case 2:
          trigger = R"({"type":"cron","cron":{"type":"single","expression":")" + std::to_string(second / 60 % 60) +
                    " " + std::to_string(second / 3600) + R"( * * *"}})";
          break;
        default:
          trigger = OnceAfterMidnight(shape == Shape::kOne      ? 0
                                      : shape == Shape::kRising  ? i
                                      : shape == Shape::kFalling ? n - i
                                                                 : batch * 7 % 12 * 3600);
      }
      std::string json = R"({"uniqueID":")" + id + R"(","name":")" + id + R"(","triggers":[)" + trigger +
                         R"(],"criteria":{"conditions":[]},"actions":[{"type":"sleep","seconds":60}]})";
      auto event = std::make_shared<specification::inmemory::Event>();
      if (base::Error err = base::json::Unmarshal(json, *event)) std::fprintf(stderr, "%s\n", err.Message().c_str());
      (void)h.Engine().Events->Set(specification::UniqueID(events::domains::kHostDomainID), event);
    }
  });
  auto bytes = h.Snapshot();
  return made[{n, shape}] = bytes.value_or("");
}

// The state file the daemon finds at start: the snapshot, and no earlier
// file.
base::Result<std::string> StateFile(const std::string& snapshot) {
  std::map<std::string, base::reflect::Any> values;
  QK_RETURN_IF_ERROR(common::plist::Unmarshal(snapshot, values).err);
  std::map<std::string, base::reflect::Any> root{{"snapshot", values}, {"legacy", std::vector<uint8_t>{}}};
  return common::plist::Marshal(root, common::plist::Format::kBinary);
}

void BM_Restore(benchmark::State& state, Shape shape) {
  const std::string& bytes = State(state.range(0), shape);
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

// The restored engine's snapshot taken and encoded to the binary form, as
// each write of the state file encodes it.
void BM_Snapshot(benchmark::State& state) {
  auto file = StateFile(State(state.range(0), Shape::kSpread));
  auto h = std::make_unique<enginetest::Harness>(Start(), Quiet());
  base::Error err = file ? persistence::WriteFileAtomically(h->StatePath(), *file) : file.error();
  if (err || (err = h->RestoreState())) {
    state.SkipWithError(err.Message().c_str());
    return;
  }
  h->Settle();
  for (auto _ : state) {
    auto bytes = h->Snapshot();
    if (!bytes) {
      state.SkipWithError(bytes.error().Message().c_str());
      break;
    }
    benchmark::DoNotOptimize(bytes->data());
  }
}

// The same file decoded into the untyped tree, as the restore's first step.
void BM_Decode(benchmark::State& state) {
  const std::string& bytes = State(state.range(0), Shape::kSpread);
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
  for (const auto& [shape, name] : kShapes) {
    auto* b = benchmark::RegisterBenchmark((std::string("BM_Restore/") + name).c_str(), BM_Restore, shape)
                  ->Unit(benchmark::kMillisecond)
                  ->Iterations(1)
                  ->Repetitions(repetitions);
    b->Arg(1000);
    if (!qkbench::Smoke()) b->Arg(10000);
  }
  auto* e = benchmark::RegisterBenchmark("BM_Snapshot", BM_Snapshot)->Unit(benchmark::kMillisecond)->Iterations(10);
  e->Arg(1000);
  if (!qkbench::Smoke()) e->Arg(10000);
  auto* d = benchmark::RegisterBenchmark("BM_Decode", BM_Decode)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1)
                ->Repetitions(repetitions);
  d->Arg(1000);
  if (!qkbench::Smoke()) d->Arg(10000);
  return qkbench::RunWithSummary(argc, argv, [](const qkbench::SummaryReporter& runs) {
    for (const auto& [shape, name] : kShapes) {
      const std::string row = std::string("BM_Restore/") + name;
      double small = runs.MinTime(row + "/1000/");
      double large = runs.MinTime(row + "/10000/");
      if (small > 0 && large > 0) {
        std::printf(
            "%s (shortest of 5): 1,000 events %.1f ms, 10,000 events %.1f ms; 10,000 / 1,000: %.2fx "
            "(goal: at most 11x, 10,000 within 500 ms)\n",
            row.c_str(), small, large, large / small);
      }
    }
    // Both sizes' shortest times of a row that is no restore.
    auto sizes = [&](const std::string& row, const char* what) {
      double small = runs.MinTime(row + "/1000/");
      double large = runs.MinTime(row + "/10000/");
      if (small > 0 && large > 0) {
        std::printf("%s: 1,000 events %.1f ms, 10,000 events %.1f ms (%s)\n", row.c_str(), small, large, what);
      }
    };
    sizes("BM_Snapshot", "the spread state encoded as a write of the state file encodes it");
    sizes("BM_Decode", "the spread file into the untyped tree alone");
  });
}
