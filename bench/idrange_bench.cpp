// Element ranges of a 10,000-element page: one identifier against 1,000. The
// page is parsed once and walked once whatever the number asked for, so the
// larger request costs little more than the smaller (goal: at most 1.5x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "base/http/recorder.h"
#include "common/middleware/idrange/idrange.h"
#include "summary_reporter.h"

namespace {

constexpr int kElements = 10000;

const std::string& Page() {
  static const std::string page = [] {
    std::string html = "<!DOCTYPE html><html><head><title>Schedule</title></head><body><main>\n";
    for (int i = 0; i < kElements; ++i) {
      std::string n = std::to_string(i);
      html += "<div id=\"e" + n + "\" class=\"event\">Event " + n + " &amp; <b>more</b></div>\n";
    }
    return html + "</main></body></html>\n";
  }();
  return page;
}

// "id=e0 e10 e20 ...": count identifiers spread over the page.
std::string Range(int count) {
  std::string range = "id=";
  for (int i = 0; i < count; ++i) range += (i ? " e" : "e") + std::to_string(i * (kElements / count));
  return range;
}

void BM_Range(benchmark::State& state) {
  auto handler = common::middleware::idrange::RangeByID([](base::http::ResponseWriter& w, base::http::Request&) {
    w.Header().Set("Content-Type", "text/html; charset=utf-8");
    (void)w.Write(Page());
  });
  auto r = base::http::NewTestRequest("GET", "/events");
  if (!r) {
    state.SkipWithError(r.error().Message().c_str());
    return;
  }
  r->header.Set("Range", Range(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    base::http::ResponseRecorder rec;
    handler(rec, *r);
    if (rec.code != 206) {
      state.SkipWithError(("status " + std::to_string(rec.code) + ": " + rec.body).c_str());
      return;
    }
    benchmark::DoNotOptimize(rec.body);
  }
}
BENCHMARK(BM_Range)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return qkbench::RunWithSummary(argc, argv, [](const qkbench::SummaryReporter& r) {
    double one = r.Time("BM_Range/1"), thousand = r.Time("BM_Range/1000");
    if (one > 0 && thousand > 0) {
      std::printf("1,000 ids / 1 id of a %d-element page: %.2fx (goal: at most 1.5x)\n", kElements, thousand / one);
    }
  });
}
