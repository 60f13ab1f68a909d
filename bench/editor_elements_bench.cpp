// The form elements of an event from the embedded documents, against a
// bare parse of the HTML its shown blocks render (goal: at most 15x for 40
// items), and the growth from 40 items to 200 (goal: at most 6x). Also
// prints how long reading the documents takes, and reading their headers
// alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/json/json.h"
#include "common/specification/editor/block/functions.h"
#include "common/specification/editor/documents/documents.h"
#include "common/specification/editor/editor.h"
#include "common/specification/editor/execute.h"
#include "specification/inmemory/records.h"
#include "gumbo_parse.h"
#include "summary_reporter.h"

namespace {

namespace editor = common::specification::editor;

// Built afresh for each reading, so that both readings in main start from the same functions. The
// fixed zone, 3600 seconds east of UTC, keeps the templates' zone independent of the machine's
// setting.
base::htmltemplate::Template baseTemplate() {
  return base::htmltemplate::Template("").Funcs(
      editor::block::TemplateFuncs(base::SystemClock(), base::FixedZone("CET", 3600)));
}

// The first call reads and parses the documents, and later ones return the same editor, which is
// never deleted. Whoever calls first pays for the reading; main does so before the benchmarks run,
// which keeps that cost out of their loops. A failed reading ends the process, so callers need no
// check.
const editor::Editor& Documents() {
  static const editor::Editor* e = [] {
    auto* made = new editor::Editor;
    if (base::Error err = made->AppendBlocksFromFS(baseTemplate(), *editor::documents::Tree())) {
      std::fprintf(stderr, "documents: %s\n", err.Message().c_str());
      std::abort();
    }
    return made;
  }();
  return *e;
}

// An event of n items, a third each of triggers, conditions and actions, of
// mixed kinds, some with their optional fields set.
std::shared_ptr<specification::inmemory::Event> mixed(int n) {
  const char* triggers[] = {R"({"type":"once","scatter":600})", R"({"type":"daily"})",
                            R"({"type":"cron","cron":{"type":"segmented","minute":"5"}})",
                            R"({"type":"log in","sessionType":"graphical"})"};
  const char* conditions[] = {R"({"type":"days","days":["Monday"]})", R"({"type":"power state","state":"battery"})",
                              R"({"type":"running processes","processes":[{"type":"name","name":"mail"}]})"};
  const char* actions[] = {R"({"type":"sleep","seconds":600})", R"({"type":"warn","seconds":30,"message":"Soon"})",
                           R"({"type":"execute external","external":{"type":"external","executable":"/bin/true",)"
                           R"("arguments":["-v"]}})"};
  std::string t, c, a;
  for (int i = 0; i < n; ++i) {
    // The remainder of i picks the list and i / 3 the kind within it, so each list cycles through
    // its own kinds. For i = 16 the remainder is 1, a condition, and 16 / 3 = 5, 5 % 3 = 2 gives
    // the running processes one. With n = 40 there are 14 triggers, 13 conditions and 13 actions.
    std::string& list = i % 3 == 0 ? t : i % 3 == 1 ? c : a;
    // The comma goes before every item but a list's first, so a list left empty by a small n still
    // gives a valid JSON array.
    list += list.empty() ? "" : ",";
    list += i % 3 == 0 ? triggers[i / 3 % 4] : i % 3 == 1 ? conditions[i / 3 % 3] : actions[i / 3 % 3];
  }
  std::string json = R"({"name":"Mixed","triggers":[)" + t + R"(],"criteria":{"conditions":[)" + c +
                     R"(]},"actions":[)" + a + "]}";
  auto ev = std::make_shared<specification::inmemory::Event>();
  if (base::Error err = base::json::Unmarshal(json, *ev)) {
    std::fprintf(stderr, "event: %s\n", err.Message().c_str());
    std::abort();
  }
  return ev;
}

void BM_ElementsFor(benchmark::State& state) {
  auto ev = mixed(static_cast<int>(state.range(0)));
  size_t count = 0;
  for (auto _ : state) {
    // Fresh in each iteration, so nothing a call may leave in x reaches the next one; making it is
    // part of the measured time.
    editor::Exclusions x = editor::Exclusions::New();
    auto elements = Documents().ElementsFor(base::Background(), *ev, x, nullptr, nullptr);
    if (!elements) {
      state.SkipWithError(elements.error().Message().c_str());
      return;
    }
    count = elements->size();
    benchmark::DoNotOptimize(elements);
  }
  state.counters["elements"] = static_cast<double>(count);
}
// The summary in main looks these runs up by name, argument included, and Rendered builds its
// event with the same 40; a changed size has to be changed in all three places.
BENCHMARK(BM_ElementsFor)->Arg(40)->Arg(200)->Unit(benchmark::kMicrosecond);

// The HTML the shown blocks of the 40-item event render, end to end.
const std::string& Rendered() {
  // Rendered once, at the first call. BM_ParseRendered makes that call while passing its argument,
  // before the parsing starts, so the rendering is not counted as parse time.
  static const std::string html = [] {
    auto ev = mixed(40);
    editor::Exclusions x = editor::Exclusions::New();
    auto blocks = Documents().BlocksFor(base::Background(), *ev, x);
    if (!blocks) std::abort();
    std::string out;
    for (const editor::MatchedBlock& mb : *blocks) {
      auto html = editor::BlockContentWithVariableIndexes(base::Background(), mb, *ev, nullptr, {});
      if (!html) {
        // A block that fails to render ends the process rather than being skipped: with its HTML
        // left out, the bare parse would look cheaper and the ratio in the summary worse.
        std::fprintf(stderr, "%s: %s\n", mb.UniqueID().c_str(), html.error().Message().c_str());
        std::abort();
      }
      out += *html;
    }
    return out;
  }();
  return html;
}

void BM_ParseRendered(benchmark::State& state) {
  qkbench::ParseFragments(state, Rendered());
  state.counters["bytes"] = static_cast<double>(Rendered().size());
}
BENCHMARK(BM_ParseRendered)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  auto began = std::chrono::steady_clock::now();
  // This has to be the first use of Documents() in the process, since the time taken here is that
  // of building its static editor. An earlier call would leave only a look-up to measure.
  size_t read = Documents().Blocks().size();
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  began = std::chrono::steady_clock::now();
  // Serves only this timing; the benchmarks use the fully read editor from Documents().
  editor::Editor deferred;
  if (base::Error err = deferred.AppendBlocksFromFS(baseTemplate(), *editor::documents::Tree(),
                                                    editor::block::Templates::kDefer)) {
    std::fprintf(stderr, "documents: %s\n", err.Message().c_str());
    return 1;
  }
  double headers = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  std::printf("reading the %zu embedded documents: %.1f ms; their headers alone (the bodies parsed as each is "
              "first shown, as the daemon reads them): %.1f ms\n",
              read, ms, headers);
  return qkbench::RunWithSummary(argc, argv, [](const qkbench::SummaryReporter& r) {
    double forty = r.Time("BM_ElementsFor/40"), two_hundred = r.Time("BM_ElementsFor/200");
    double parse = r.Time("BM_ParseRendered");
    // Each ratio is printed only when both of its times are above zero, which also rules out a
    // division by zero.
    if (forty > 0 && parse > 0) {
      std::printf("elements of 40 items / bare parse of their %zu bytes of HTML: %.2fx (goal: at most 15x)\n",
                  Rendered().size(), forty / parse);
    }
    // Five times the items would take 5x at strictly linear cost, so the goal of 6x leaves a fifth
    // on top for growth beyond that.
    if (forty > 0 && two_hundred > 0) {
      std::printf("elements of 200 items / of 40: %.2fx (goal: at most 6x)\n", two_hundred / forty);
    }
  });
}
