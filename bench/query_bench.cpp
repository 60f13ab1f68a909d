// Evaluating `event.actions[n].type="sleep"` against an event of 1,000 and
// of 10,000 actions, beside flattening the same event (what every
// evaluation of the editor follows). The summary gives the growth from 1,000
// to 10,000 actions (goal: at most 12x) and evaluation against flattening
// (goal: at most 2x), and the parse of a digest query.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "base/json/json.h"
#include "common/specification/editor/query/query.h"
#include "common/specification/runtime/flatten/flatten.h"
#include "specification/inmemory/records.h"
#include "summary_reporter.h"

namespace {

namespace query = common::specification::editor::query;
namespace flatten = common::specification::runtime::flatten;

const specification::inmemory::Event& EventOf(int64_t actions) {
  static auto* events = new std::map<int64_t, specification::inmemory::Event*>;
  auto& e = (*events)[actions];
  if (e == nullptr) {
    std::string text = R"({"uniqueID":"E","name":"Night","actions":[)";
    for (int64_t i = 0; i < actions; ++i) {
      text += i ? "," : "";
      text += i % 2 ? R"({"type":"warn","seconds":60,"message":"soon"})" : R"({"type":"sleep"})";
    }
    text += "]}";
    e = new specification::inmemory::Event;
    if (base::Error err = base::json::Unmarshal(text, *e)) {
      std::fprintf(stderr, "event: %s\n", err.Message().c_str());
      std::abort();
    }
  }
  return *e;
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000);
  if (!qkbench::Smoke()) b->Arg(10000);
}

void BM_Evaluate(benchmark::State& state) {
  const auto& event = EventOf(state.range(0));
  flatten::Flatten tree;
  if (base::Error err = event.Flatten_(base::Background(), tree)) state.SkipWithError(err.Message().c_str());
  auto q = query::Parse(R"(event.actions[n].type="sleep")");
  if (!q) {
    state.SkipWithError(q.error().Message().c_str());
    return;
  }
  for (auto _ : state) {
    auto matches = query::Evaluate(base::Background(), tree, *q, nullptr);
    if (!matches || static_cast<int64_t>(matches->size()) != state.range(0) / 2) {
      state.SkipWithError("wrong matches");
      break;
    }
    benchmark::DoNotOptimize(matches);
  }
}
BENCHMARK(BM_Evaluate)->Apply(Sizes)->Unit(benchmark::kMillisecond);

void BM_Flatten(benchmark::State& state) {
  const auto& event = EventOf(state.range(0));
  for (auto _ : state) {
    flatten::Flatten tree;
    if (base::Error err = event.Flatten_(base::Background(), tree)) state.SkipWithError(err.Message().c_str());
    benchmark::DoNotOptimize(tree);
  }
}
BENCHMARK(BM_Flatten)->Apply(Sizes)->Unit(benchmark::kMillisecond);

// One lexing thread per parse: the editor parses each block's queries once.
// Each round a text not parsed before (a text parsed before is looked up in
// what the process kept), of the same length.
void BM_ParseDigest(benchmark::State& state) {
  uint32_t round = 0;
  for (auto _ : state) {
    char digest[33];
    std::snprintf(digest, sizeof digest, "c9fab33e9458412c527c3fe8%08x", round++);
    auto q = query::Parse(std::string(R"(event.actions[n].external.inline:md5(value) eq ")") + digest + "\"");
    if (!q) state.SkipWithError(q.error().Message().c_str());
    benchmark::DoNotOptimize(q);
  }
}
BENCHMARK(BM_ParseDigest)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return qkbench::RunWithSummary(argc, argv, [](const qkbench::SummaryReporter& r) {
    double small = r.Time("BM_Evaluate/1000"), large = r.Time("BM_Evaluate/10000");
    double flat = r.Time("BM_Flatten/10000");
    if (small > 0 && large > 0)
      std::printf("evaluate 10,000 / 1,000 actions: %.2fx (goal: at most 12x)\n", large / small);
    if (large > 0 && flat > 0)
      std::printf("evaluate / flatten at 10,000 actions: %.2fx (goal: at most 2x)\n", large / flat);
    if (double parse = r.Time("BM_ParseDigest"); parse > 0) std::printf("parse of the digest query: %.1f us\n", parse);
  });
}
