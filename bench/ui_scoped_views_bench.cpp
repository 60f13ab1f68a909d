// The status menu's items written as JSON through the interface model's
// scoped list (a read-only application of the API, "classic.statusitems",
// each item handed out as a scoped view) over 1,000 and 10,000 in-memory
// menu items (a form and two sub-items each), beside encoding the same
// in-memory list directly. The summary gives the time per item, the scoped
// list against the plain encoding (goal: at most 1.5) and how the total
// grows from 1,000 to 10,000 items (goal: at most 12), each from the
// medians of nine interleaved runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/json/json.h"
#include "common/specification/runtime/annotation/annotator.h"
#include "common/specification/runtime/core/slice_iterator.h"
#include "common/specification/runtime/frame/frame.h"
#include "summary_reporter.h"
#include "ui/specification/api.h"
#include "ui/specification/classic_testing.h"
#include "ui/specification/inmemory/hooks_testing.h"
#include "ui/specification/inmemory/records.h"

namespace {

namespace rt = ::common::specification::runtime;
namespace frame = ::common::specification::runtime::frame;
namespace uis = ::ui::specification;
using ItemList = std::vector<std::shared_ptr<uis::inmemory::MenuItem>>;

const ItemList& Prepared(int n) {
  static std::map<int, ItemList> made;
  auto [it, fresh] = made.try_emplace(n);
  for (int i = 0; fresh && i < n; ++i) {
    auto item = std::make_shared<uis::inmemory::MenuItem>();
    std::string text = base::Sprintf(
        R"({"id":"item-%d","type":"item","icon":"clock","text":"Event %d","subtext":"in %d minutes",)"
        R"("tooltip":"","form":{"id":"item trigger on demand","action":"/classic/status-items-trigger-ondemand/%d"},)"
        R"("subitems":[{"id":"item-%d-delay","type":"item","icon":"","text":"Delay","subtext":"","tooltip":""},)"
        R"({"id":"item-%d-cancel","type":"item","icon":"","text":"Cancel","subtext":"","tooltip":""}]})",
        i, i, i % 60, i, i, i);
    if (base::Error err = base::json::Unmarshal(text, *item)) std::fprintf(stderr, "%s\n", err.Message().c_str());
    it->second.push_back(std::move(item));
  }
  return it->second;
}

// The status items as the API writes them: one read-only application.
std::string Scoped(const uis::API& api, uis::fakes::RecordingClassic& classic, const ItemList& items) {
  classic.statusItems = {rt::NewSliceIterator(items).value(), {}};
  classic.journal.clear();
  classic.contexts.clear();
  std::string out;
  // The route table's annotator when the codex has no texts.
  base::Error err = api.ApplyImpotently(base::Background(), rt::annotation::MissingAnnotator(), rt::NewLineLogger(nullptr),
                                        [&](const base::Context&, uis::ScopedImpotentAPI& s) {
                                          frame::ListResult got = s.Classic.StatusItems();
                                          if (got.err) return got.err;
                                          auto text = got.list->MarshalJSON();
                                          if (!text) return text.error();
                                          out = std::move(*text);
                                          return base::Error();
                                        });
  if (err) std::fprintf(stderr, "%s\n", err.Message().c_str());
  return out;
}

void BM_ScopedList(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  uis::inmemory::testhooks::Hooks hooks;
  auto classic = std::make_shared<uis::fakes::RecordingClassic>();
  auto api = uis::NewAPI(classic);
  if (!api) {
    state.SkipWithError(api.error().Message().c_str());
    return;
  }
  const ItemList& items = Prepared(n);
  auto plain = base::json::Marshal(items);
  if (!plain || Scoped(**api, *classic, items) != *plain) {
    state.SkipWithError("the scoped list is not the plain encoding");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(Scoped(**api, *classic, items));
  qkbench::RecordsPerSecond(state, n);
}

void BM_Plain(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const ItemList& items = Prepared(n);
  for (auto _ : state) {
    auto text = base::json::Marshal(items);
    if (!text) state.SkipWithError(text.error().Message().c_str());
    benchmark::DoNotOptimize(text);
  }
  qkbench::RecordsPerSecond(state, n);
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000);
  if (!qkbench::Smoke()) b->Arg(10000);
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_ScopedList)->Apply(Sizes);
BENCHMARK(BM_Plain)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
  // Nine runs of each benchmark, taking turns: the summary compares medians.
  std::vector<char*> args = qkbench::Repeated(argc, argv, 9);
  argc = static_cast<int>(args.size()) - 1;
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  qkbench::SummaryReporter reporter([](const qkbench::SummaryReporter& r) {
    for (int n : {1000, 10000}) {
      double scoped = r.Time(base::Sprintf("BM_ScopedList/%d", n)), plain = r.Time(base::Sprintf("BM_Plain/%d", n));
      if (scoped <= 0 || plain <= 0) continue;
      std::printf("%d items: %.2f us per item through the scoped list, %.2f us plain; scoped / plain: %.2f "
                  "(goal: at most 1.5)\n",
                  n, scoped * 1000 / n, plain * 1000 / n, scoped / plain);
    }
    double small = r.Time("BM_ScopedList/1000"), large = r.Time("BM_ScopedList/10000");
    if (small > 0 && large > 0) std::printf("10,000 / 1,000 items: %.2f (goal: at most 12)\n", large / small);
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
