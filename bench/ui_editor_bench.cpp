// An editor window's items: the conversion of an event's form elements into
// editor items against the editor framework making those elements, for
// events of 1, 20 and 100 actions (goal: the conversion at most half the
// cost of making the elements).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "broadcast/broadcast.h"
#include "common/specification/editor/editor.h"
#include "specification/inmemory/records.h"
#include "summary_reporter.h"
#include "ui/classic/classic.h"
#include "ui/classic/editor_extension.h"
#include "ui/defaults/defaults.h"

namespace {

namespace editor = common::specification::editor;
using ui::classic::Classic;

Classic& View() {
  static Classic* view = [] {
    if (base::Error err = ui::defaults::SetDynamicDefaults()) {
      std::fprintf(stderr, "defaults: %s\n", err.Message().c_str());
      std::abort();
    }
    // Never destroyed: the view logic lives to the end of the process.
    auto* bc = broadcast::NewBroadcastController("bench", nullptr, base::Logger()).release();
    static std::string folder = "/tmp/ui-editor-bench-" + std::to_string(::getpid());
    // Warnings only: the threshold's line is the one the conversion may log.
    base::Logger quiet(base::NewTextHandler([](std::string_view) { return base::Error(); },
                                            {.level = base::Level::kError}));
    auto made = ui::classic::New(*bc, "1", "1", folder, nullptr, nullptr, nullptr, "/uii", quiet);
    if (!made) {
      std::fprintf(stderr, "view logic: %s\n", made.error().Message().c_str());
      std::abort();
    }
    return (new std::shared_ptr<Classic>(*made))->get();
  }();
  return *view;
}

// An event with one daily trigger and n actions of mixed kinds.
std::shared_ptr<specification::inmemory::Event> withActions(int n) {
  const char* actions[] = {
      R"({"type":"warn","seconds":30,"message":"Soon"})",
      R"({"type":"sleep","seconds":600})",
      R"({"type":"execute external","external":{"type":"external","executable":"/bin/true","arguments":["-v"]}})",
      R"({"type":"audio volume","level":40})",
      R"({"type":"await inactivity","secondsOfInactivity":600})",
  };
  std::string list;
  for (int i = 0; i < n; ++i) list += (i ? "," : "") + std::string(actions[i % 5]);
  std::string json = R"({"name":"Bench","triggers":[{"type":"daily"}],"actions":[)" + list + "]}";
  auto ev = std::make_shared<specification::inmemory::Event>();
  if (base::Error err = base::json::Unmarshal(json, *ev)) {
    std::fprintf(stderr, "event: %s\n", err.Message().c_str());
    std::abort();
  }
  return ev;
}

std::vector<editor::element::Element> elementsOf(const specification::inmemory::Event& ev) {
  editor::Exclusions x = editor::Exclusions::New();
  auto documents = ui::classic::Classic::EventEditor();
  if (!documents) {
    std::fprintf(stderr, "documents: %s\n", documents.error().Message().c_str());
    std::abort();
  }
  auto got = (*documents)->ElementsFor(base::Background(), ev, x, nullptr,
                                       ui::classic::extensionFunc(**documents, {}));
  if (!got) {
    std::fprintf(stderr, "elements: %s\n", got.error().Message().c_str());
    std::abort();
  }
  return *got;
}

void BM_ElementsFor(benchmark::State& state) {
  auto ev = withActions(static_cast<int>(state.range(0)));
  size_t count = 0;
  for (auto _ : state) {
    std::vector<editor::element::Element> elements = elementsOf(*ev);
    count = elements.size();
    benchmark::DoNotOptimize(elements);
  }
  state.counters["elements"] = static_cast<double>(count);
}

void BM_ConvertElementsToItems(benchmark::State& state) {
  const std::vector<editor::element::Element> elements = elementsOf(*withActions(static_cast<int>(state.range(0))));
  size_t count = 0;
  for (auto _ : state) {
    auto items = View().convertElementsToItems(base::Background(), "editor-bench", elements);
    if (!items) {
      state.SkipWithError(items.error().Message().c_str());
      return;
    }
    count = items->size();
    benchmark::DoNotOptimize(items);
  }
  state.counters["items"] = static_cast<double>(count);
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1);
  if (!qkbench::Smoke()) b->Arg(20)->Arg(100);
  b->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_ElementsFor)->Apply(sizes);
BENCHMARK(BM_ConvertElementsToItems)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
  // The documents are read, and the bodies of the blocks an event of each
  // size shows parsed, before any timing.
  View();
  for (int n : {1, 20, 100}) (void)elementsOf(*withActions(n));
  return qkbench::RunWithSummary(argc, argv, [](const qkbench::SummaryReporter& r) {
    for (const char* n : {"1", "20", "100"}) {
      double elements = r.Time(std::string("BM_ElementsFor/") + n);
      double items = r.Time(std::string("BM_ConvertElementsToItems/") + n);
      if (elements > 0 && items > 0) {
        std::printf("event of %s actions: items / elements %.2fx (goal: at most 0.5x)\n", n, items / elements);
      }
    }
  });
}
